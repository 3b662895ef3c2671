#pragma once
// The brain engine's shared record vocabulary: the four enumerations (stored by number in byte records and by
// name in JSON), the compact byte records `Edge`, `Node` and `ContrastEntry`, the brain file header, and the
// small codecs (texts, numbers, lists of byte strings). All byte forms are big-endian with no gaps.
// Pure values and functions; any thread. Encoders and decoders throw FormatError with a clear message.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pipeline::brain::v2::store {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// A record that cannot be written (a field past its size) or bytes that do not read as one.
class FormatError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

enum class NodeType : std::uint8_t { CONCEPT = 1, PROCEDURE = 2, CONTRAST = 3, RULE = 4, PRINCIPLE = 5, LINK = 6, EXAMPLE = 7 };
enum class LinkType : std::uint8_t {
    REQUIRES = 1,
    ENABLES = 2,
    SIMILAR = 3,
    CONTRASTS = 4,
    PART_OF = 5,
    USES = 6,
    ELABORATES = 7,
    EXEMPLIFIES = 8,
};
enum class CompressionLevel : std::uint8_t { EXAMPLE = 0, PATTERN = 1, RULE = 2, PRINCIPLE = 3 };
enum class StepType : std::uint8_t { CALL = 1, TRANSFORM = 2, CONDITION = 3, LOOP = 4, RETURN = 5, ASSIGN = 6 };

// Every member in number order, for tables and stats that list types in enumeration order.
inline constexpr NodeType ALL_NODE_TYPES[] = {NodeType::CONCEPT, NodeType::PROCEDURE, NodeType::CONTRAST,
                                              NodeType::RULE,    NodeType::PRINCIPLE, NodeType::LINK,
                                              NodeType::EXAMPLE};
inline constexpr LinkType ALL_LINK_TYPES[] = {LinkType::REQUIRES,   LinkType::ENABLES,  LinkType::SIMILAR,
                                              LinkType::CONTRASTS,  LinkType::PART_OF,  LinkType::USES,
                                              LinkType::ELABORATES, LinkType::EXEMPLIFIES};

// Member names ("CONCEPT", "REQUIRES", ...) and their inverse; the readers throw FormatError on an unknown
// name or number.
std::string_view name_of(NodeType t);
std::string_view name_of(LinkType t);
std::string_view name_of(CompressionLevel l);
std::string_view name_of(StepType t);
NodeType node_type_from_name(std::string_view name);
LinkType link_type_from_name(std::string_view name);
CompressionLevel compression_level_from_name(std::string_view name);
StepType step_type_from_name(std::string_view name);
NodeType node_type_from_number(int n);
LinkType link_type_from_number(int n);

// Texts as UTF-8 bytes; decode_text refuses bytes that are not strict UTF-8.
Bytes encode_text(std::string_view text);
std::string decode_text(ByteView bytes);
// The longest prefix of whole characters of `text` within `max_bytes` bytes.
std::string utf8_prefix(std::string_view text, std::size_t max_bytes);

// A non-negative integer as a size byte (1, 2, 4 or 8, the smallest that holds it) and the value.
Bytes encode_number(std::uint64_t value);
// (value, bytes consumed including the size byte).
std::pair<std::uint64_t, std::size_t> decode_number(ByteView bytes, std::size_t offset = 0);
// A list of byte strings: a 16-bit count, then per item a 16-bit length and the bytes.
Bytes encode_list(const std::vector<Bytes>& items);
std::pair<std::vector<Bytes>, std::size_t> decode_list(ByteView bytes, std::size_t offset = 0);

// A typed directed link between two stored nodes; 5 bytes (from, to, link type).
struct Edge {
    static constexpr std::size_t SIZE = 5;
    std::int64_t from_id = 0;
    std::int64_t to_id = 0;
    LinkType link_type = LinkType::REQUIRES;

    Bytes to_bytes() const;
    // Reads the first SIZE bytes of `bytes`.
    static Edge from_bytes(ByteView bytes);
    bool operator==(const Edge&) const = default;
};

// One stored unit of knowledge. The last three fields live only in memory and decode at their defaults.
struct Node {
    static constexpr std::size_t HEADER_SIZE = 8;
    NodeType node_type = NodeType::CONCEPT;
    std::int64_t node_id = 0;
    std::string name;
    Bytes data;
    std::vector<Edge> edges;
    CompressionLevel compression_level = CompressionLevel::EXAMPLE;
    double confidence = 1.0;
    std::int64_t access_count = 0;

    // Size of the byte form, computed without encoding (the name counted after its cut to 255 bytes).
    std::size_t byte_size() const;
    Bytes to_bytes() const;
    // (node, bytes consumed); every length is checked against the bytes left.
    static std::pair<Node, std::size_t> from_bytes(ByteView bytes, std::size_t offset = 0);
};

// One concept's right and wrong methods in compact form; an absent rule id is stored as 65535.
struct ContrastEntry {
    static constexpr std::size_t HEADER_SIZE = 4;
    static constexpr std::int64_t NO_RULE = 65535;
    std::int64_t concept_id = 0;
    std::vector<std::pair<std::int64_t, std::string>> correct;
    std::vector<std::pair<std::int64_t, std::string>> wrong;
    std::string boundary;
    std::optional<std::int64_t> rule_id;

    Bytes to_bytes() const;
    static std::pair<ContrastEntry, std::size_t> from_bytes(ByteView bytes, std::size_t offset = 0);
};

// The 14-byte header of a brain file: magic, version, node count, edge count.
struct BrainFileHeader {
    static constexpr std::string_view MAGIC = "BRv2";
    static constexpr std::uint16_t VERSION = 1;
    static constexpr std::size_t SIZE = 14;
    std::uint32_t node_count = 0;
    std::uint32_t edge_count = 0;

    Bytes to_bytes() const;
};

}  // namespace pipeline::brain::v2::store
