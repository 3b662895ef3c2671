/*
 * Turns the store's records into compact big-endian bytes and back, and maps enumeration values to
 * their stored names. Encoders append fields to a byte vector and throw when a value does not fit
 * its field, except short texts, which are cut. Decoders pull fields through a Reader that checks
 * the bytes left before it reads. Fields carry no tags, so a decoder must read in exactly the
 * order and widths its encoder writes. Decoders that take an offset also return the bytes
 * consumed, so a caller can walk records laid end to end.
 */
#include "pipeline/brain/v2/store/schema.h"

#include <array>

#include "common/text.h"

namespace pipeline::brain::v2::store {

namespace {

// Position matters: index i names the enumerator numbered i + 1, so CONCEPT (1) sits at 0 and
// EXAMPLE (7) at 6. The link and step tables follow the same rule.
constexpr std::array<std::string_view, 7> NODE_TYPE_NAMES = {"CONCEPT", "PROCEDURE", "CONTRAST", "RULE",
                                                             "PRINCIPLE", "LINK", "EXAMPLE"};
constexpr std::array<std::string_view, 8> LINK_TYPE_NAMES = {"REQUIRES", "ENABLES",    "SIMILAR",
                                                             "CONTRASTS", "PART_OF",   "USES",
                                                             "ELABORATES", "EXEMPLIFIES"};
// Levels are numbered from 0, so index and number agree and the conversions for this table shift
// nothing.
constexpr std::array<std::string_view, 4> LEVEL_NAMES = {"EXAMPLE", "PATTERN", "RULE", "PRINCIPLE"};
constexpr std::array<std::string_view, 6> STEP_TYPE_NAMES = {"CALL", "TRANSFORM", "CONDITION",
                                                             "LOOP", "RETURN",    "ASSIGN"};

// Exact, case-sensitive scan; -1 means no match, which the name readers turn into a FormatError.
template <std::size_t N>
int index_of(const std::array<std::string_view, N>& names, std::string_view name) {
    for (std::size_t i = 0; i < N; ++i)
        if (names[i] == name) return static_cast<int>(i);
    return -1;
}

// High byte first: 4242 (0x1092) becomes 10 92. Bits above the low 16 are dropped without notice,
// so callers check the range beforehand; 65536 would be written as 00 00.
void put16(Bytes& out, std::uint64_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

// Writes the low n bytes of v, highest first, with n at most 8. The test-then-decrement loop lets
// the unsigned index reach 0 without wrapping: for n = 4 the shifts are 24, 16, 8, 0.
void put_be(Bytes& out, std::uint64_t v, std::size_t n) {
    for (std::size_t i = n; i-- > 0;) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Reads big-endian integers from a byte view, refusing any read past its end.
class Reader {
public:
    // An offset equal to the size is accepted and fails at the first read instead. Refusing larger
    // ones establishes pos_ <= size, which the subtraction in need() relies on. The view and the
    // label are not copied, so both must outlive the reader.
    Reader(ByteView bytes, std::size_t offset, const char* what) : bytes_(bytes), pos_(offset), what_(what) {
        if (offset > bytes.size())
            throw FormatError(std::string(what_) + ": offset " + std::to_string(offset) + " is past the end (" +
                              std::to_string(bytes.size()) + " bytes)");
    }
    // Compares with the bytes left rather than computing pos_ + n, which could overflow for a huge
    // n.
    void need(std::size_t n) const {
        if (bytes_.size() - pos_ < n)
            throw FormatError(std::string(what_) + " truncated: needs " + std::to_string(n) + " bytes at offset " +
                              std::to_string(pos_) + ", " + std::to_string(bytes_.size() - pos_) + " left");
    }
    // Each step shifts the earlier bytes up by eight bits: 10 92 gives 0x10, then 0x1092 = 4242.
    // The position moves only after the check has passed.
    std::uint64_t be(std::size_t n) {
        need(n);
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < n; ++i) v = (v << 8) | bytes_[pos_ + i];
        pos_ += n;
        return v;
    }
    // Returns a view into the caller's buffer, not a copy; the decoders copy what they keep.
    ByteView take(std::size_t n) {
        need(n);
        ByteView v = bytes_.subspan(pos_, n);
        pos_ += n;
        return v;
    }
    std::size_t pos() const { return pos_; }

private:
    ByteView bytes_;
    std::size_t pos_;
    const char* what_;
};

// Ids are 64-bit in memory but 16-bit in records, so this must run before put16 would cut them. It
// hands the id back so that the check can sit inside the write expression.
std::int64_t checked_id(std::int64_t id, const char* what) {
    if (id < 0 || id > 65535)
        throw FormatError(std::string(what) + " " + std::to_string(id) + " does not fit in 16 bits");
    return id;
}

// The length byte counts the text after the cut, so cutting comes first; 255 is the most one byte
// can state. An empty text becomes a single zero byte.
void put_short_text(Bytes& out, const std::string& text) {
    const std::string cut = utf8_prefix(text, 255);
    out.push_back(static_cast<std::uint8_t>(cut.size()));
    out.insert(out.end(), cut.begin(), cut.end());
}

std::string read_short_text(Reader& r) {
    const std::size_t n = r.be(1);
    return decode_text(r.take(n));
}

}  // namespace

// Undoes the offset of one between numbers and indexes. A value outside the enumeration, 0
// included (it wraps to a huge index), makes at() throw std::out_of_range, not FormatError.
std::string_view name_of(NodeType t) { return NODE_TYPE_NAMES.at(static_cast<std::size_t>(t) - 1); }
std::string_view name_of(LinkType t) { return LINK_TYPE_NAMES.at(static_cast<std::size_t>(t) - 1); }
std::string_view name_of(CompressionLevel l) { return LEVEL_NAMES.at(static_cast<std::size_t>(l)); }
std::string_view name_of(StepType t) { return STEP_TYPE_NAMES.at(static_cast<std::size_t>(t) - 1); }

NodeType node_type_from_name(std::string_view name) {
    const int i = index_of(NODE_TYPE_NAMES, name);
    if (i < 0) throw FormatError("Unknown node type: " + std::string(name));
    return static_cast<NodeType>(i + 1);
}
LinkType link_type_from_name(std::string_view name) {
    const int i = index_of(LINK_TYPE_NAMES, name);
    if (i < 0) throw FormatError("Unknown link type: " + std::string(name));
    return static_cast<LinkType>(i + 1);
}
CompressionLevel compression_level_from_name(std::string_view name) {
    const int i = index_of(LEVEL_NAMES, name);
    if (i < 0) throw FormatError("Unknown compression level: " + std::string(name));
    return static_cast<CompressionLevel>(i);
}
StepType step_type_from_name(std::string_view name) {
    const int i = index_of(STEP_TYPE_NAMES, name);
    if (i < 0) throw FormatError("Unknown step type: " + std::string(name));
    return static_cast<StepType>(i + 1);
}
// The range is checked before the cast, because casting a stray byte such as 9 would give a
// NodeType that matches no enumerator. The bound is written by hand and must grow with the
// enumeration.
NodeType node_type_from_number(int n) {
    if (n < 1 || n > 7) throw FormatError("Invalid node type: " + std::to_string(n));
    return static_cast<NodeType>(n);
}
LinkType link_type_from_number(int n) {
    if (n < 1 || n > 8) throw FormatError("Invalid link type: " + std::to_string(n));
    return static_cast<LinkType>(n);
}

Bytes encode_text(std::string_view text) { return Bytes(text.begin(), text.end()); }

std::string decode_text(ByteView bytes) {
    std::string s(bytes.begin(), bytes.end());
    if (!common::is_valid_utf8(s)) throw FormatError("Invalid UTF-8 text");
    return s;
}

std::string utf8_prefix(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return std::string(text);
    // text[end] is the first byte left out, and it exists because the text is longer than
    // max_bytes. If it is a continuation byte, the cut falls inside a character. For "a" plus 100
    // three-byte characters and a limit of 255, end goes from 255 to 253: one byte plus 84 whole
    // characters.
    std::size_t end = max_bytes;
    // Step back over continuation bytes so the cut never splits a character.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return std::string(text.substr(0, end));
}

// 255 becomes 01 FF and 256 becomes 02 01 00.
Bytes encode_number(std::uint64_t value) {
    std::size_t size = 8;
    if (value <= 0xFF) size = 1;
    else if (value <= 0xFFFF) size = 2;
    else if (value <= 0xFFFFFFFFull) size = 4;
    Bytes out{static_cast<std::uint8_t>(size)};
    put_be(out, value, size);
    return out;
}

std::pair<std::uint64_t, std::size_t> decode_number(ByteView bytes, std::size_t offset) {
    Reader r(bytes, offset, "Number");
    const std::size_t size = r.be(1);
    // Only the widths the encoder uses are accepted. The width need not be the smallest, though:
    // 02 00 05 reads as 5 with three bytes consumed.
    if (size != 1 && size != 2 && size != 4 && size != 8)
        throw FormatError("Invalid number size: " + std::to_string(size));
    return {r.be(size), 1 + size};
}

// Count and lengths are 16-bit fields, so the checks keep put16 from cutting them. The items {}
// and {1, 2, 3} become 00 02, 00 00, 00 03 01 02 03; an empty list is just 00 00.
Bytes encode_list(const std::vector<Bytes>& items) {
    if (items.size() > 65535) throw FormatError("Too many items: " + std::to_string(items.size()) + " (max 65535)");
    Bytes out;
    put16(out, items.size());
    for (const Bytes& item : items) {
        if (item.size() > 65535)
            throw FormatError("Item too large: " + std::to_string(item.size()) + " bytes (max 65535)");
        put16(out, item.size());
        out.insert(out.end(), item.begin(), item.end());
    }
    return out;
}

std::pair<std::vector<Bytes>, std::size_t> decode_list(ByteView bytes, std::size_t offset) {
    Reader r(bytes, offset, "List");
    const std::size_t count = r.be(2);
    std::vector<Bytes> items;  // grown per item read, never reserved from the untrusted count
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t n = r.be(2);
        const ByteView v = r.take(n);
        items.emplace_back(v.begin(), v.end());
    }
    // The position counts from the start of the buffer, so the offset is taken off to give the
    // bytes consumed.
    return {std::move(items), r.pos() - offset};
}

Bytes Edge::to_bytes() const {
    Bytes out;
    put16(out, static_cast<std::uint64_t>(checked_id(from_id, "Edge source id")));
    put16(out, static_cast<std::uint64_t>(checked_id(to_id, "Edge target id")));
    out.push_back(static_cast<std::uint8_t>(link_type));
    return out;
}

Edge Edge::from_bytes(ByteView bytes) {
    Reader r(bytes, 0, "Edge");
    Edge e;
    e.from_id = static_cast<std::int64_t>(r.be(2));
    e.to_id = static_cast<std::int64_t>(r.be(2));
    // The type byte is validated here, so 0 or anything above 8 throws; the ids need no check,
    // since two bytes always fit.
    e.link_type = link_type_from_number(static_cast<int>(r.be(1)));
    return e;
}

// Must stay in step with to_bytes, name cut included. The eight header bytes are type 1, id 2,
// name length 1, data length 2 and edge count 2; a 10-byte name, 20 data bytes and two edges give
// 8 + 10 + 20 + 10 = 48.
std::size_t Node::byte_size() const {
    return HEADER_SIZE + utf8_prefix(name, 255).size() + data.size() + Edge::SIZE * edges.size();
}

// Oversized data or edge lists are refused before any memory is reserved, whereas a long name is
// shortened. A bad id throws midway, but the partial bytes are local and never reach the caller.
Bytes Node::to_bytes() const {
    if (data.size() > 65535)
        throw FormatError("Data too large: " + std::to_string(data.size()) + " bytes (max 65535)");
    if (edges.size() > 65535)
        throw FormatError("Too many edges: " + std::to_string(edges.size()) + " (max 65535)");
    Bytes out;
    out.reserve(byte_size());
    out.push_back(static_cast<std::uint8_t>(node_type));
    put16(out, static_cast<std::uint64_t>(checked_id(node_id, "Node id")));
    put_short_text(out, name);
    put16(out, data.size());
    out.insert(out.end(), data.begin(), data.end());
    put16(out, edges.size());
    for (const Edge& e : edges) {
        const Bytes b = e.to_bytes();
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

std::pair<Node, std::size_t> Node::from_bytes(ByteView bytes, std::size_t offset) {
    Reader r(bytes, offset, "Node");
    Node n;
    n.node_type = node_type_from_number(static_cast<int>(r.be(1)));
    n.node_id = static_cast<std::int64_t>(r.be(2));
    n.name = read_short_text(r);
    const std::size_t d = r.be(2);
    const ByteView data = r.take(d);
    // Copied out of the view, so the node does not depend on the input buffer afterwards.
    n.data.assign(data.begin(), data.end());
    const std::size_t e = r.be(2);
    r.need(e * Edge::SIZE);  // the whole edge list must be present before any of it is kept
    // The check above bounds this reservation: the bytes for all e edges are already known to be
    // there.
    n.edges.reserve(e);
    for (std::size_t i = 0; i < e; ++i) n.edges.push_back(Edge::from_bytes(r.take(Edge::SIZE)));
    return {std::move(n), r.pos() - offset};
}

// Each count is one byte, hence the limit of 255 per list. Both counts come before both lists,
// correct entries first, and the reader depends on that order to tell them apart.
Bytes ContrastEntry::to_bytes() const {
    if (correct.size() > 255)
        throw FormatError("Too many correct methods: " + std::to_string(correct.size()) + " (max 255)");
    if (wrong.size() > 255)
        throw FormatError("Too many wrong methods: " + std::to_string(wrong.size()) + " (max 255)");
    Bytes out;
    put16(out, static_cast<std::uint64_t>(checked_id(concept_id, "Concept id")));
    out.push_back(static_cast<std::uint8_t>(correct.size()));
    out.push_back(static_cast<std::uint8_t>(wrong.size()));
    for (const auto* list : {&correct, &wrong}) {
        for (const auto& [method, reason] : *list) {
            put16(out, static_cast<std::uint64_t>(checked_id(method, "Method id")));
            put_short_text(out, reason);
        }
    }
    put_short_text(out, boundary);
    // 65535 passes checked_id but equals NO_RULE, so a rule with that id reads back as absent.
    put16(out, static_cast<std::uint64_t>(rule_id ? checked_id(*rule_id, "Rule id") : NO_RULE));
    return out;
}

std::pair<ContrastEntry, std::size_t> ContrastEntry::from_bytes(ByteView bytes, std::size_t offset) {
    Reader r(bytes, offset, "ContrastEntry");
    ContrastEntry c;
    c.concept_id = static_cast<std::int64_t>(r.be(2));
    const std::size_t n_correct = r.be(1);
    const std::size_t n_wrong = r.be(1);
    // One loop reads both lists and splits them by index: with 2 correct and 1 wrong, entries 0
    // and 1 go to correct and entry 2 to wrong.
    for (std::size_t i = 0; i < n_correct + n_wrong; ++i) {
        const auto method = static_cast<std::int64_t>(r.be(2));
        std::string reason = read_short_text(r);
        (i < n_correct ? c.correct : c.wrong).emplace_back(method, std::move(reason));
    }
    c.boundary = read_short_text(r);
    const auto rule = static_cast<std::int64_t>(r.be(2));
    if (rule != NO_RULE) c.rule_id = rule;
    return {std::move(c), r.pos() - offset};
}

// Four magic characters with no terminator, then 2 + 4 + 4 bytes, make up the 14 of SIZE.
Bytes BrainFileHeader::to_bytes() const {
    Bytes out(MAGIC.begin(), MAGIC.end());
    put16(out, VERSION);
    put_be(out, node_count, 4);
    put_be(out, edge_count, 4);
    return out;
}

}  // namespace pipeline::brain::v2::store
