/*
 * Turns index data into bytes and back: little-endian integers, CBOR maps, flat number arrays and
 * whole files. A load goes from read_file_bytes to parse_cbor or decode_array, and a save from
 * to_cbor or encode_array to write_bytes. The functions share no state. Both decoders compare
 * every claimed size with the bytes really present before they build values, and report bad input
 * as std::runtime_error carrying the caller's `what`.
 */
#include "pipeline/brain/v2/store/compressed_index_io.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "common/fs.h"

namespace pipeline::brain::v2::store {

namespace {

constexpr std::size_t MAX_CBOR_DEPTH = 256;

// Walks the CBOR item structure without building values, so a hostile file cannot nest deep enough to exhaust
// the parser's stack.
void check_cbor_depth(ByteView b, const std::string& what) {
    // For [1, [2]] this goes {2}, then {1} after the 1, then {1, 1} at the inner array; the 2
    // brings both counts to zero and ends the walk.
    std::vector<std::uint64_t> pending;  // items still owed by each open array or map
    std::size_t i = 0;
    auto fail = [&](const char* why) { throw std::runtime_error(what + ": " + why); };
    // Values 24 to 27 announce 1, 2, 4 or 8 big-endian bytes: info 25 followed by 01 00 gives 256.
    auto argument = [&](std::uint8_t info) -> std::uint64_t {
        if (info < 24) return info;
        const std::size_t n = info == 24 ? 1 : info == 25 ? 2 : info == 26 ? 4 : info == 27 ? 8 : 0;
        if (!n) fail("unsupported CBOR length");
        // `i` never passes b.size(), so the subtraction cannot wrap, whereas `i + n` could for a
        // huge length.
        if (b.size() - i < n) fail("truncated CBOR");
        std::uint64_t v = 0;
        for (std::size_t k = 0; k < n; ++k) v = (v << 8) | b[i + k];
        i += n;
        return v;
    };
    do {
        if (i >= b.size()) fail("truncated CBOR");
        const std::uint8_t head = b[i++];
        // Head 0xA2 splits into major 5 and info 2, a map of two pairs that owes four items.
        const std::uint8_t major = head >> 5, info = head & 0x1F;
        if (info == 31) fail("indefinite CBOR lengths are not written by the index");
        const std::uint64_t arg = argument(info);
        if (major == 2 || major == 3) {
            if (b.size() - i < arg) fail("CBOR string past the end");
            i += static_cast<std::size_t>(arg);
        } else if (major == 4 || major == 5) {
            // The doubling may wrap, but the next line rejects such a map before `items` is used.
            const std::uint64_t items = major == 5 ? arg * 2 : arg;
            if (major == 5 && arg > (UINT64_MAX >> 1)) fail("CBOR map too large");
            // An item takes at least one byte, so a larger count must be false.
            if (items > b.size() - i) fail("CBOR container claims more items than bytes");
            if (items) {
                if (pending.size() >= MAX_CBOR_DEPTH) fail("CBOR nests too deeply");
                pending.push_back(items);
                // Skips the countdown below, because a container is counted off in its parent only
                // once its last child is done.
                continue;
            }
        } else if (major == 6) {
            continue;  // a tag applies to the next item
        }
        while (!pending.empty() && --pending.back() == 0) pending.pop_back();
    } while (!pending.empty());
    if (i != b.size()) fail("bytes after the CBOR item");
}

}  // namespace

// Value 300 with n = 4 appends 2C 01 00 00. `n` may be at most 8, the width of `v`.
void put_le(Bytes& out, std::uint64_t v, std::size_t n) {
    for (std::size_t k = 0; k < n; ++k) out.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
}

// Reads no bounds itself: the caller must ensure that at + n lies within `b`.
std::uint64_t get_le(ByteView b, std::size_t at, std::size_t n) {
    std::uint64_t v = 0;
    for (std::size_t k = n; k-- > 0;) v = (v << 8) | b[at + k];
    return v;
}

Bytes to_cbor(const common::Json& value) { return common::Json::to_cbor(value); }

// The depth walk has to come first, since from_cbor recurses into nested containers.
common::Json parse_cbor(ByteView bytes, const std::string& what) {
    check_cbor_depth(bytes, what);
    try {
        return common::Json::from_cbor(bytes.begin(), bytes.end());
    } catch (const common::Json::exception& e) {
        throw std::runtime_error(what + ": " + e.what());
    }
}

Bytes read_file_bytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) throw std::runtime_error("Cannot open " + p.string());
    Bytes b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw std::runtime_error("Cannot read " + p.string());
    return b;
}

void write_bytes(const std::filesystem::path& p, const Bytes& b) {
    common::write_atomic(p, std::string_view(reinterpret_cast<const char*>(b.data()), b.size()), 0600);
}

namespace {

template <typename T>
Bytes encode_any(const std::vector<T>& values, char type) {
    // The header is 13 bytes: four of magic, one of type and eight of count. decode_array relies
    // on that figure.
    Bytes out = {'V', 'N', 'P', 'Y', static_cast<std::uint8_t>(type)};
    put_le(out, values.size(), 8);
    for (T v : values) put_le(out, v, sizeof(T));
    return out;
}

}  // namespace

Bytes encode_array(const std::vector<std::uint64_t>& values) { return encode_any(values, 'Q'); }
Bytes encode_array(const std::vector<std::uint32_t>& values) { return encode_any(values, 'I'); }

template <typename T>
std::vector<T> decode_array(const Bytes& file, std::size_t max_count, const std::string& what) {
    const char type = sizeof(T) == 8 ? 'Q' : 'I';
    if (file.size() < 13 || file[0] != 'V' || file[1] != 'N' || file[2] != 'P' || file[3] != 'Y' || file[4] != type)
        throw std::runtime_error(what + ": not an array file of the expected type");
    // Dividing the payload size avoids overflow in count * sizeof(T). A 33-byte 'Q' file has 20
    // payload bytes and so admits at most two values. The reserve below runs only on a checked
    // count.
    const std::uint64_t count = get_le(file, 5, 8);
    if (count > (file.size() - 13) / sizeof(T) || count > max_count)
        throw std::runtime_error(what + ": claims " + std::to_string(count) + " values, which the file or index cannot hold");
    std::vector<T> out;
    out.reserve(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < count; ++i) out.push_back(static_cast<T>(get_le(file, 13 + i * sizeof(T), sizeof(T))));
    return out;
}

// The template body is visible only in this file, so other files can link to just these two
// element types.
template std::vector<std::uint64_t> decode_array<std::uint64_t>(const Bytes&, std::size_t, const std::string&);
template std::vector<std::uint32_t> decode_array<std::uint32_t>(const Bytes&, std::size_t, const std::string&);

}  // namespace pipeline::brain::v2::store
