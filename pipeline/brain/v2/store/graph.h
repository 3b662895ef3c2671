#pragma once
// ConnectionGraph: the brain engine's typed directed graph over lightweight GraphNodes, held wholly in memory,
// with constant-time look-ups by id and by name and the breadth-first walks (path, cluster) the engines use.
// No lock: whoever shares a graph between threads serialises every access (a rebuild empties and refills it).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "common/json.h"
#include "pipeline/brain/v2/store/schema.h"

namespace pipeline::brain::v2::store {

class BrainFile;

// The data a graph node may carry: nothing, a text (an entry id) or the bytes of a brain-file node.
using GraphData = std::variant<std::monostate, std::string, Bytes>;

// Two graph nodes are equal when their ids are; the other fields play no part.
struct GraphNode {
    std::int64_t node_id = 0;
    std::string name;
    NodeType node_type = NodeType::CONCEPT;
    GraphData data;

    bool operator==(const GraphNode& o) const { return node_id == o.node_id; }
};

struct GraphNodeHash {
    std::size_t operator()(const GraphNode& n) const { return std::hash<std::int64_t>()(n.node_id); }
};

// One side of an edge as a node's list holds it: the other end and the link type.
using GraphLink = std::pair<std::int64_t, LinkType>;

class ConnectionGraph {
public:
    // Stores a node under `id`, replacing one already there (its edges stay attached to the id and the old
    // name keeps pointing at it), points `name` at the id. The reference is valid until the next add or clear.
    const GraphNode& add_node(std::int64_t id, std::string name, NodeType type, GraphData data = {});
    // Ignored when either end is not a node or the same (target, type) pair already leaves `from`.
    void add_edge(std::int64_t from, std::int64_t to, LinkType type);
    void add_edge_bidirectional(std::int64_t a, std::int64_t b, LinkType type);

    // Nothing (nullptr) for an absent id or name; valid until the next add or clear.
    const GraphNode* get_node(std::int64_t id) const;
    const GraphNode* get_by_name(std::string_view name) const;

    // direction "outgoing", "incoming" or "both" (outgoing first); any other text gives an empty list.
    std::vector<std::pair<GraphNode, LinkType>> neighbors(std::int64_t id, std::optional<LinkType> type = {},
                                                          std::string_view direction = "outgoing") const;
    // Breadth-first shortest path along outgoing edges, at most max_depth edges.
    std::optional<std::vector<std::int64_t>> path(std::int64_t from, std::int64_t to,
                                                  std::size_t max_depth = 10) const;
    // Nodes within `depth` hops in either direction, breadth-first, never the start node.
    std::vector<GraphNode> cluster(std::int64_t id, std::size_t depth = 2, std::optional<LinkType> type = {}) const;
    std::vector<GraphNode> find_by_type(NodeType type) const;
    std::pair<std::size_t, std::size_t> degree(std::int64_t id) const;
    // Highest total degree first; equal totals keep insertion order.
    std::vector<std::pair<GraphNode, std::size_t>> most_connected(std::size_t top_n = 10) const;

    std::size_t node_count() const { return nodes_.size(); }
    std::size_t edge_count() const;
    std::size_t memory_estimate() const { return node_count() * 100 + edge_count() * 20; }
    common::Json stats() const;
    std::string to_string() const;

    // Nodes in insertion order (a replaced node keeps its place).
    const std::vector<GraphNode>& nodes() const { return nodes_; }
    // A node's outgoing (target, type) and incoming (source, type) lists, in the order edges were added.
    const std::vector<GraphLink>& outgoing(std::int64_t id) const;
    const std::vector<GraphLink>& incoming(std::int64_t id) const;
    // Empties nodes, the name index and both edge maps at once.
    void clear();
    // Removes these nodes with every edge into or out of them; names pointing at them are dropped.
    // Absent ids are ignored. Linear in the graph's size, once for the whole batch.
    void remove_nodes(const std::vector<std::int64_t>& ids);

    // A new graph holding every node of the file and then every edge of every node.
    static ConnectionGraph from_brain(const BrainFile& brain);
    // Adds one Node per graph node (edges from its outgoing list; text data as UTF-8). Every id is checked
    // first: when any is taken in the file nothing is added and FormatError names the first taken id.
    std::size_t to_brain(BrainFile& brain) const;

private:
    std::vector<GraphNode> nodes_;
    std::unordered_map<std::int64_t, std::size_t> index_;  // id -> position in nodes_
    std::unordered_map<std::string, std::int64_t> names_;
    std::unordered_map<std::int64_t, std::vector<GraphLink>> outgoing_;
    std::unordered_map<std::int64_t, std::vector<GraphLink>> incoming_;
};

}  // namespace pipeline::brain::v2::store
