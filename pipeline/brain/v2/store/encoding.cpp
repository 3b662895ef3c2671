/*
 * Holds nodes in a vector and finds them through two maps: name to id, and id to position in the
 * vector. Changes go through add_node, update_node and remove_node, which keep the maps in step
 * and set the dirty flag that a successful save clears. The binary path runs from to_bytes through
 * save to load and from_bytes, while to_json and from_json carry the same nodes as text. The
 * builders at the end take a fresh id, encode the text, attach the edges and hand the node to
 * add_node.
 */
#include "pipeline/brain/v2/store/encoding.h"

#include <algorithm>
#include <deque>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <unordered_set>

#include "common/fs.h"
#include "common/hash.h"
#include "common/text.h"

namespace pipeline::brain::v2::store {

namespace fs = std::filesystem;
using common::Json;

namespace {

std::string to_hex(const Bytes& b) {
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    out.reserve(b.size() * 2);
    for (std::uint8_t c : b) {
        out.push_back(HEX[c >> 4]);
        out.push_back(HEX[c & 0xF]);
    }
    return out;
}

// Reverses to_hex and accepts no separators. "6669" becomes 6*16+6 = 102 and 6*16+9 = 105; an
// empty text gives empty data, which is how a node without a data field is imported.
Bytes from_hex(std::string_view s) {
    if (s.size() % 2) throw FormatError("Invalid hexadecimal data: odd length");
    Bytes out;
    out.reserve(s.size() / 2);
    for (std::size_t i = 0; i < s.size(); i += 2) {
        const int hi = common::hex_value(s[i]), lo = common::hex_value(s[i + 1]);
        if (hi < 0 || lo < 0) throw FormatError("Invalid hexadecimal data at position " + std::to_string(i));
        out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    }
    return out;
}

// The magic as a readable quoted text, hex-escaping what is not printable ASCII.
std::string show_magic(ByteView m) {
    std::string out = "'";
    for (std::uint8_t c : m) {
        // The quote and the backslash are escaped too, so the quoted text in the error message can
        // be read in one way only.
        if (c >= 0x20 && c < 0x7F && c != '\'' && c != '\\') {
            out.push_back(static_cast<char>(c));
        } else {
            static constexpr char HEX[] = "0123456789abcdef";
            out += "\\x";
            out.push_back(HEX[c >> 4]);
            out.push_back(HEX[c & 0xF]);
        }
    }
    return out + "'";
}

// A missing field, a null, a text and a number with a fraction such as 1.0 are all refused with
// the same message.
std::int64_t json_int(const Json& j, const char* key) {
    const auto it = j.find(key);
    if (it == j.end() || !it->is_number_integer()) throw FormatError(std::string("Node field \"") + key + "\" must be an integer");
    return it->get<std::int64_t>();
}

std::string json_text(const Json& j, const char* key, bool required) {
    const auto it = j.find(key);
    // An explicit null counts as missing: it is an error for a required field and an empty text
    // for an optional one.
    if (it == j.end() || it->is_null()) {
        if (required) throw FormatError(std::string("Node field \"") + key + "\" is missing");
        return {};
    }
    if (!it->is_string()) throw FormatError(std::string("Node field \"") + key + "\" must be a text");
    return it->get<std::string>();
}

}  // namespace

void BrainFile::add_node(Node node) {
    // Checked before the maps or the vector are touched, so a refused node leaves no trace.
    if (index_.count(node.node_id)) throw FormatError("Node " + std::to_string(node.node_id) + " already exists");
    // The size before push_back is the position the new node will get. Both map entries must be
    // written before the node is moved away, as they read its id and name.
    index_[node.node_id] = nodes_.size();
    names_[node.name] = node.node_id;
    nodes_.push_back(std::move(node));
    dirty_ = true;
}

const Node* BrainFile::get_node(std::int64_t id) const {
    const auto it = index_.find(id);
    return it == index_.end() ? nullptr : &nodes_[it->second];
}

const Node* BrainFile::get_by_name(std::string_view name) const {
    const auto it = names_.find(std::string(name));
    // Names lead to ids rather than to positions, so this map stays right when nodes move within
    // the vector.
    return it == names_.end() ? nullptr : get_node(it->second);
}

// Replaces the whole node, edges included, and keeps its position. A caller that wants to change
// one field copies the node from get_node, edits the copy and passes it here.
void BrainFile::update_node(Node node) {
    const auto it = index_.find(node.node_id);
    if (it == index_.end()) throw FormatError("Node " + std::to_string(node.node_id) + " not found");
    Node& old = nodes_[it->second];
    // The names must be compared while the old node is still in place; after the move below, the
    // old name is gone.
    if (old.name != node.name) {
        names_.erase(old.name);
        names_[node.name] = node.node_id;
    }
    old = std::move(node);
    dirty_ = true;
}

bool BrainFile::remove_node(std::int64_t id) {
    const auto it = index_.find(id);
    if (it == index_.end()) return false;
    // Copied out because the position is needed for two erasures, and reindex then discards the
    // map entry it came from.
    const std::size_t pos = it->second;
    names_.erase(nodes_[pos].name);
    nodes_.erase(nodes_.begin() + static_cast<std::ptrdiff_t>(pos));
    // Edges can be held by a node at either end, so the remaining nodes are all searched;
    // otherwise they would keep links to an id that no longer exists.
    for (Node& n : nodes_) {
        std::erase_if(n.edges, [id](const Edge& e) { return e.from_id == id || e.to_id == id; });
    }
    // The erase moved the later nodes down by one. With three nodes, removing position 1 puts the
    // last node at 1 while the map still says 2.
    reindex();
    dirty_ = true;
    return true;
}

void BrainFile::reindex() {
    index_.clear();
    for (std::size_t i = 0; i < nodes_.size(); ++i) index_[nodes_[i].node_id] = i;
}

// One above the highest id in use: ids 3 and 9 give 10, and gaps are not filled. Since the search
// starts at 0, a store with only negative ids gives 1. Removing the node with the highest id makes
// that id available again.
std::int64_t BrainFile::next_id() const {
    std::int64_t top = 0;
    for (const Node& n : nodes_) top = std::max(top, n.node_id);
    return nodes_.empty() ? 1 : top + 1;
}

std::size_t BrainFile::edge_count() const {
    std::size_t total = 0;
    for (const Node& n : nodes_) total += n.edges.size();
    return total;
}

std::vector<Node> BrainFile::find_by_type(NodeType type) const {
    std::vector<Node> out;
    for (const Node& n : nodes_)
        if (n.node_type == type) out.push_back(n);
    return out;
}

// The queue holds ids with their distance from the start. For edges 1->2->3, each held by its
// first node, and depth 2, it takes (1,0), (2,1) and (3,2); node 3 is returned but not expanded,
// because 2 < 2 is false. An unknown start id gives an empty list.
std::vector<Node> BrainFile::find_connected(std::int64_t id, std::optional<LinkType> type, std::size_t depth) const {
    std::vector<Node> out;
    std::deque<std::pair<std::int64_t, std::size_t>> queue{{id, 0}};
    std::unordered_set<std::int64_t> visited;
    while (!queue.empty()) {
        const auto [n, d] = queue.front();
        queue.pop_front();
        // A node is marked when it leaves the queue, not when it enters, so an id reached from two
        // nodes may be queued twice; the second copy is dropped here.
        if (visited.count(n) || d > depth) continue;
        visited.insert(n);
        const Node* node = get_node(n);
        // An edge may name an id the store does not hold. Such an id is skipped.
        if (!node) continue;
        if (n != id) out.push_back(*node);
        if (d < depth) {
            for (const Edge& e : node->edges) {
                // The type limits which edges are walked, not just which nodes are returned, so a
                // node behind an edge of another type is not reached that way.
                if (type && e.link_type != *type) continue;
                // The holder may be either end of the edge, so the walk goes to the end that is
                // not the current node.
                const std::int64_t other = e.from_id == n ? e.to_id : e.from_id;
                if (!visited.count(other)) queue.emplace_back(other, d + 1);
            }
        }
    }
    return out;
}

// The header comes first because the reader needs its node count to know how many node records
// follow. Nodes are written in insertion order, which is therefore the order after loading.
Bytes BrainFile::to_bytes() const {
    BrainFileHeader h;
    h.node_count = static_cast<std::uint32_t>(nodes_.size());
    h.edge_count = static_cast<std::uint32_t>(edge_count());
    Bytes out = h.to_bytes();
    for (const Node& n : nodes_) {
        const Bytes b = n.to_bytes();
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

std::size_t BrainFile::save(std::optional<fs::path> path) {
    // A path given here is used for this call alone: path_ keeps its value, and a later save
    // without an argument goes there.
    const std::optional<fs::path> target = path ? path : path_;
    if (!target) throw std::runtime_error("No path specified");
    const Bytes bytes = to_bytes();  // an encoding failure leaves the file and the dirty flag as they were
    common::write_atomic(*target, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), 0600);
    dirty_ = false;
    return bytes.size();
}

BrainFile BrainFile::from_bytes(ByteView bytes) {
    // This must come first: the reads of the magic, version and count below rely on the 14 header
    // bytes being present.
    if (bytes.size() < BrainFileHeader::SIZE)
        throw FormatError("File too small: " + std::to_string(bytes.size()) + " bytes");
    const ByteView magic = bytes.subspan(0, 4);
    if (!std::equal(magic.begin(), magic.end(), BrainFileHeader::MAGIC.begin()))
        throw FormatError("Invalid file magic: " + show_magic(magic) + " (expected 'BRv2')");
    // The version is big-endian, so bytes 0 and 2 read as 2. It is refused only when it is higher
    // than the supported one.
    const unsigned version = (unsigned{bytes[4]} << 8) | bytes[5];
    if (version > BrainFileHeader::VERSION)
        throw FormatError("Unsupported version: " + std::to_string(version) + " (max " +
                          std::to_string(BrainFileHeader::VERSION) + ")");
    std::uint64_t count = 0;
    // The node count is four big-endian bytes: 0, 0, 0, 3 reads as 3. No memory is reserved from
    // it, so a damaged, huge count ends in a FormatError once the node data runs out, not in a
    // huge allocation.
    for (int i = 6; i < 10; ++i) count = (count << 8) | bytes[static_cast<std::size_t>(i)];
    BrainFile file;
    std::size_t offset = BrainFileHeader::SIZE;
    for (std::uint64_t i = 0; i < count; ++i) {
        // Records have no fixed size; the number of bytes one used tells where the next begins.
        auto [node, used] = Node::from_bytes(bytes, offset);
        offset += used;
        const std::int64_t id = node.node_id;
        file.names_[node.name] = id;
        // Unlike add_node, a repeated id is not an error here: the later record takes the place
        // and position of the earlier one.
        if (const auto it = file.index_.find(id); it != file.index_.end()) {
            file.nodes_[it->second] = std::move(node);
        } else {
            file.index_[id] = file.nodes_.size();
            file.nodes_.push_back(std::move(node));
        }
    }
    // The members were filled directly rather than through add_node, so the dirty flag is still
    // false.
    return file;
}

BrainFile BrainFile::load(const fs::path& path) {
    std::error_code ec;
    // With the error code argument the check does not throw on a file system error, so a directory
    // or an unreachable path ends in the same message as a missing file.
    if (!fs::is_regular_file(path, ec)) throw std::runtime_error("File not found: " + path.string());
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw std::runtime_error("Cannot read " + path.string());
    BrainFile file = from_bytes(bytes);
    // Remembered so that save without an argument writes back to the file it was loaded from.
    file.path_ = path;
    return file;
}

// The hex field carries the exact bytes; data_text is for human readers and is not read back by
// from_json. The compression level is not exported.
std::string BrainFile::to_json() const {
    Json nodes = Json::array();
    for (const Node& n : nodes_) {
        Json edges = Json::array();
        for (const Edge& e : n.edges)
            edges.push_back({{"from", e.from_id}, {"to", e.to_id}, {"type", name_of(e.link_type)}});
        const std::string text(n.data.begin(), n.data.end());
        nodes.push_back({{"type", name_of(n.node_type)},
                         {"id", n.node_id},
                         {"name", common::sanitize_utf8(n.name)},
                         {"data", to_hex(n.data)},
                         {"data_text", common::sanitize_utf8(text)},
                         {"edges", std::move(edges)}});
    }
    const Json doc = {{"nodes", std::move(nodes)}, {"count", nodes_.size()}};
    // The replace handler puts a substitute character where a text is not valid UTF-8, where the
    // default would throw.
    return doc.dump(2, ' ', false, Json::error_handler_t::replace);
}

// Reads the nodes in list order and ignores the count and data_text fields. Adding through
// add_node means that a repeated id is refused, unlike in from_bytes. The result has no path, so
// its first save needs one.
BrainFile BrainFile::from_json(std::string_view text) {
    Json doc;
    try {
        // Parse errors are turned into FormatError, so that malformed text and wrong fields reach
        // the caller as the same type.
        doc = Json::parse(text);
    } catch (const Json::parse_error& e) {
        throw FormatError(std::string("Invalid brain JSON: ") + e.what());
    }
    if (!doc.is_object() || !doc.contains("nodes") || !doc["nodes"].is_array())
        throw FormatError("Invalid brain JSON: \"nodes\" must be a list");
    BrainFile file;
    for (const Json& j : doc["nodes"]) {
        if (!j.is_object()) throw FormatError("Invalid brain JSON: every node must be an object");
        Node n;
        n.node_type = node_type_from_name(json_text(j, "type", true));
        n.node_id = json_int(j, "id");
        n.name = json_text(j, "name", true);
        n.data = from_hex(json_text(j, "data", false));
        if (const auto it = j.find("edges"); it != j.end() && !it->is_null()) {
            if (!it->is_array()) throw FormatError("Node field \"edges\" must be a list");
            for (const Json& e : *it) {
                if (!e.is_object()) throw FormatError("Invalid brain JSON: every edge must be an object");
                n.edges.push_back({json_int(e, "from"), json_int(e, "to"), link_type_from_name(json_text(e, "type", true))});
            }
        }
        file.add_node(std::move(n));
    }
    // add_node set the flag for each node, but a fresh import has no changes of its own yet.
    file.dirty_ = false;
    return file;
}

// The ratio compares the JSON size with the node bytes without the header: 200 node bytes and 900
// JSON bytes give 214 binary_bytes and a ratio of 4.5. The lower limit of 1 avoids dividing by
// zero in an empty store. Building the whole JSON text makes this costly on large stores.
Json BrainFile::stats() const {
    std::size_t binary = 0;
    for (const Node& n : nodes_) binary += n.byte_size();
    const std::size_t json_bytes = to_json().size();
    Json types = Json::object();
    for (NodeType t : ALL_NODE_TYPES) {
        std::size_t c = 0;
        for (const Node& n : nodes_) c += n.node_type == t;
        // Types without nodes are left out rather than listed as zero.
        if (c) types[std::string(name_of(t))] = c;
    }
    return {{"nodes", nodes_.size()},
            {"edges", edge_count()},
            {"binary_bytes", BrainFileHeader::SIZE + binary},
            {"json_bytes", json_bytes},
            {"compression_ratio", static_cast<double>(json_bytes) / static_cast<double>(std::max<std::size_t>(1, binary))},
            {"types", std::move(types)}};
}

std::string BrainFile::to_string() const {
    return "BrainFile(nodes=" + std::to_string(count()) + ", edges=" + std::to_string(edge_count()) + ")";
}

Node create_concept(BrainFile& store, std::string name, std::string_view description,
                    const std::vector<std::pair<std::int64_t, LinkType>>& links) {
    Node n;
    n.node_type = NodeType::CONCEPT;
    n.node_id = store.next_id();
    n.name = std::move(name);
    n.data = encode_text(description);
    for (const auto& [target, type] : links) n.edges.push_back({n.node_id, target, type});
    // The store gets a copy and the caller gets another, so later edits to the returned node reach
    // the store only through update_node. Link targets are not checked for existence.
    store.add_node(n);
    return n;
}

namespace {

Node part_of_node(BrainFile& store, NodeType type, CompressionLevel level, std::string name, std::string_view text,
                  const std::vector<std::int64_t>& targets) {
    Node n;
    n.node_type = type;
    n.node_id = store.next_id();
    n.name = std::move(name);
    n.data = encode_text(text);
    n.compression_level = level;
    // The edges run from the new node to its targets: a node with id 3 and targets 1 and 2 holds
    // 3->1 and 3->2.
    for (std::int64_t t : targets) n.edges.push_back({n.node_id, t, LinkType::PART_OF});
    store.add_node(n);
    return n;
}

}  // namespace

Node create_rule(BrainFile& store, std::string name, std::string_view rule_text,
                 const std::vector<std::int64_t>& source_ids) {
    return part_of_node(store, NodeType::RULE, CompressionLevel::RULE, std::move(name), rule_text, source_ids);
}

Node create_principle(BrainFile& store, std::string name, std::string_view principle_text,
                      const std::vector<std::int64_t>& rule_ids) {
    return part_of_node(store, NodeType::PRINCIPLE, CompressionLevel::PRINCIPLE, std::move(name), principle_text,
                        rule_ids);
}

}  // namespace pipeline::brain::v2::store
