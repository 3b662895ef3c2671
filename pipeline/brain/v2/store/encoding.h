#pragma once
// BrainFile: an in-memory store of Nodes keyed by id and by name that saves itself as a compact "BRv2" file
// (14-byte header, then the nodes' byte forms back to back) and exports to and imports from a JSON form for
// inspection; plus the three builders that add concepts, rules and principles with their links.
// No lock: a store has one owner.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/json.h"
#include "pipeline/brain/v2/store/schema.h"

namespace pipeline::brain::v2::store {

class BrainFile {
public:
    explicit BrainFile(std::optional<std::filesystem::path> path = std::nullopt) : path_(std::move(path)) {}

    // Throws FormatError "Node {id} already exists" when the id is taken; the store is then unchanged.
    void add_node(Node node);
    // Nothing (nullptr) when absent; valid until the next change.
    const Node* get_node(std::int64_t id) const;
    const Node* get_by_name(std::string_view name) const;
    // Throws FormatError "Node {id} not found" when the id is absent.
    void update_node(Node node);
    // Also deletes every edge of the other nodes that starts or ends at `id`.
    bool remove_node(std::int64_t id);
    std::int64_t next_id() const;
    std::size_t count() const { return nodes_.size(); }
    std::size_t edge_count() const;
    std::vector<Node> find_by_type(NodeType type) const;
    // Breadth-first over the edges nodes hold, within `depth` hops, never the start node.
    std::vector<Node> find_connected(std::int64_t id, std::optional<LinkType> type = {}, std::size_t depth = 1) const;

    // The whole file's bytes, as `save` writes them.
    Bytes to_bytes() const;
    // Writes atomically (a failed save keeps the old file and the dirty flag); returns the bytes written.
    // Throws std::runtime_error "No path specified" without a path.
    std::size_t save(std::optional<std::filesystem::path> path = std::nullopt);
    // Throws std::runtime_error for a missing file, FormatError for bytes that do not read as a brain file.
    static BrainFile load(const std::filesystem::path& path);
    static BrainFile from_bytes(ByteView bytes);
    std::string to_json() const;
    static BrainFile from_json(std::string_view text);
    common::Json stats() const;
    std::string to_string() const;

    // Nodes in insertion order.
    const std::vector<Node>& nodes() const { return nodes_; }
    const std::optional<std::filesystem::path>& path() const { return path_; }
    bool dirty() const { return dirty_; }

private:
    void reindex();

    std::optional<std::filesystem::path> path_;
    std::vector<Node> nodes_;
    std::unordered_map<std::int64_t, std::size_t> index_;  // id -> position in nodes_
    std::unordered_map<std::string, std::int64_t> names_;
    bool dirty_ = false;
};

// Each takes the store's next id and puts every edge on the new node.
Node create_concept(BrainFile& store, std::string name, std::string_view description,
                    const std::vector<std::pair<std::int64_t, LinkType>>& links = {});
Node create_rule(BrainFile& store, std::string name, std::string_view rule_text,
                 const std::vector<std::int64_t>& source_ids = {});
Node create_principle(BrainFile& store, std::string name, std::string_view principle_text,
                      const std::vector<std::int64_t>& rule_ids = {});

}  // namespace pipeline::brain::v2::store
