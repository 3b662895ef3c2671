/*
 * Keeps nodes in insertion order and their typed links in two maps, one by source and one by
 * target, so links can be followed both ways without a search. add_edge writes both maps and
 * remove_nodes cleans both; the queries rely on them mirroring each other. Nodes must be added
 * before their edges, since an edge with an unknown end is dropped. A graph can be filled from a
 * BrainFile and written into one.
 */
#include "pipeline/brain/v2/store/graph.h"

#include <algorithm>
#include <deque>
#include <unordered_set>

#include "pipeline/brain/v2/store/encoding.h"

namespace pipeline::brain::v2::store {

using common::Json;

namespace {

// A node without links has no map entry. The shared empty list lets callers loop over the result
// without a check, and find, unlike operator[], adds no entry during a lookup.
const std::vector<GraphLink>& links_of(const std::unordered_map<std::int64_t, std::vector<GraphLink>>& m,
                                       std::int64_t id) {
    static const std::vector<GraphLink> NONE;
    const auto it = m.find(id);
    return it == m.end() ? NONE : it->second;
}

}  // namespace

// An id that is already present is replaced at its old position, and its links stay. The returned
// reference points into the vector, so adding another node may invalidate it.
const GraphNode& ConnectionGraph::add_node(std::int64_t id, std::string name, NodeType type, GraphData data) {
    // Must come before the name is moved into the node below.
    names_[name] = id;
    GraphNode node{id, std::move(name), type, std::move(data)};
    if (const auto it = index_.find(id); it != index_.end()) {
        nodes_[it->second] = std::move(node);
        return nodes_[it->second];
    }
    index_[id] = nodes_.size();
    nodes_.push_back(std::move(node));
    return nodes_.back();
}

void ConnectionGraph::add_edge(std::int64_t from, std::int64_t to, LinkType type) {
    if (!index_.count(from) || !index_.count(to)) return;
    auto& out = outgoing_[from];
    const GraphLink link{to, type};
    // The same target with the same type is stored once, while a different type between the same
    // two nodes is a separate edge. Returning here also keeps the incoming side free of repeats.
    if (std::find(out.begin(), out.end(), link) != out.end()) return;
    out.push_back(link);
    incoming_[to].emplace_back(from, type);
}

// Stores two edges, which edge_count counts as two. When a equals b, the second call finds the
// first edge and adds nothing.
void ConnectionGraph::add_edge_bidirectional(std::int64_t a, std::int64_t b, LinkType type) {
    add_edge(a, b, type);
    add_edge(b, a, type);
}

const GraphNode* ConnectionGraph::get_node(std::int64_t id) const {
    const auto it = index_.find(id);
    return it == index_.end() ? nullptr : &nodes_[it->second];
}

const GraphNode* ConnectionGraph::get_by_name(std::string_view name) const {
    const auto it = names_.find(std::string(name));
    return it == names_.end() ? nullptr : get_node(it->second);
}

const std::vector<GraphLink>& ConnectionGraph::outgoing(std::int64_t id) const { return links_of(outgoing_, id); }
const std::vector<GraphLink>& ConnectionGraph::incoming(std::int64_t id) const { return links_of(incoming_, id); }

// A direction other than "outgoing", "incoming" or "both" gives an empty list. With "both", a node
// linked in both directions appears twice, its outgoing link first.
std::vector<std::pair<GraphNode, LinkType>> ConnectionGraph::neighbors(std::int64_t id, std::optional<LinkType> type,
                                                                       std::string_view direction) const {
    std::vector<std::pair<GraphNode, LinkType>> out;
    const bool want_out = direction == "outgoing" || direction == "both";
    const bool want_in = direction == "incoming" || direction == "both";
    auto collect = [&](const std::vector<GraphLink>& links) {
        for (const auto& [other, t] : links) {
            if (type && t != *type) continue;
            if (const GraphNode* n = get_node(other)) out.emplace_back(*n, t);
        }
    };
    if (want_out) collect(outgoing(id));
    if (want_in) collect(incoming(id));
    return out;
}

// Breadth-first along outgoing links, so the path found has the fewest hops. Each queue entry
// carries its whole trail, so no parent map is needed to rebuild the path.
std::optional<std::vector<std::int64_t>> ConnectionGraph::path(std::int64_t from, std::int64_t to,
                                                               std::size_t max_depth) const {
    // Answered before the lookup, so equal ids give a one-element path even when the graph does
    // not hold them.
    if (from == to) return std::vector<std::int64_t>{from};
    if (!index_.count(from) || !index_.count(to)) return std::nullopt;
    std::deque<std::pair<std::int64_t, std::vector<std::int64_t>>> queue;
    queue.emplace_back(from, std::vector<std::int64_t>{from});
    std::unordered_set<std::int64_t> visited{from};
    while (!queue.empty()) {
        auto [current, trail] = std::move(queue.front());
        queue.pop_front();
        // A trail of n nodes has n-1 hops and is about to gain one, so max_depth limits hops. With
        // a limit of 2, a trail of two nodes may still grow to three, and a trail of three is
        // dropped.
        if (trail.size() > max_depth) continue;
        for (const auto& [target, t] : outgoing(current)) {
            (void)t;
            if (target == to) {
                trail.push_back(to);
                return trail;
            }
            // Marking a node when it is queued, not when it is taken out, keeps it from being
            // queued twice and makes cycles end.
            if (visited.insert(target).second) {
                auto next = trail;
                next.push_back(target);
                queue.emplace_back(target, std::move(next));
            }
        }
    }
    return std::nullopt;
}

// Unlike path, this follows links in both directions. Nodes come out nearest first, without the
// start node, so depth 0 gives an empty list.
std::vector<GraphNode> ConnectionGraph::cluster(std::int64_t id, std::size_t depth, std::optional<LinkType> type) const {
    std::vector<GraphNode> out;
    if (!index_.count(id)) return out;
    std::deque<std::pair<std::int64_t, std::size_t>> queue{{id, 0}};
    std::unordered_set<std::int64_t> visited{id};
    while (!queue.empty()) {
        const auto [n, d] = queue.front();
        queue.pop_front();
        if (d > 0) {
            if (const GraphNode* node = get_node(n)) out.push_back(*node);
        }
        // Nodes at the depth limit are already in the result; their links are not followed.
        if (d >= depth) continue;
        for (const auto* links : {&outgoing(n), &incoming(n)}) {
            for (const auto& [other, t] : *links) {
                if (type && t != *type) continue;
                if (visited.insert(other).second) queue.emplace_back(other, d + 1);
            }
        }
    }
    return out;
}

std::vector<GraphNode> ConnectionGraph::find_by_type(NodeType type) const {
    std::vector<GraphNode> out;
    for (const GraphNode& n : nodes_)
        if (n.node_type == type) out.push_back(n);
    return out;
}

// Outgoing count first, then incoming. A link from a node to itself counts once in each.
std::pair<std::size_t, std::size_t> ConnectionGraph::degree(std::int64_t id) const {
    return {outgoing(id).size(), incoming(id).size()};
}

std::vector<std::pair<GraphNode, std::size_t>> ConnectionGraph::most_connected(std::size_t top_n) const {
    std::vector<std::pair<GraphNode, std::size_t>> all;
    for (const GraphNode& n : nodes_) {
        const auto [o, i] = degree(n.node_id);
        all.emplace_back(n, o + i);
    }
    // The stable sort keeps nodes with equal totals in insertion order, so the cut at top_n is
    // predictable.
    std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    if (all.size() > top_n) all.resize(top_n);
    return all;
}

std::size_t ConnectionGraph::edge_count() const {
    std::size_t total = 0;
    // Summing one direction is enough; adding the incoming map would count the edges twice.
    for (const auto& [id, links] : outgoing_) total += links.size();
    return total;
}

Json ConnectionGraph::stats() const {
    Json node_types = Json::object();
    for (const GraphNode& n : nodes_) {
        const std::string key(name_of(n.node_type));
        // A type seen for the first time starts from the default 0.
        node_types[key] = node_types.value(key, 0) + 1;
    }
    Json link_types = Json::object();
    for (const GraphNode& n : nodes_) {
        for (const auto& [target, t] : outgoing(n.node_id)) {
            (void)target;
            const std::string key(name_of(t));
            link_types[key] = link_types.value(key, 0) + 1;
        }
    }
    return {{"nodes", node_count()},
            {"edges", edge_count()},
            {"memory_kb", static_cast<double>(memory_estimate()) / 1024.0},
            {"node_types", std::move(node_types)},
            {"link_types", std::move(link_types)}};
}

std::string ConnectionGraph::to_string() const {
    return "ConnectionGraph(nodes=" + std::to_string(node_count()) + ", edges=" + std::to_string(edge_count()) + ")";
}

void ConnectionGraph::clear() {
    nodes_.clear();
    index_.clear();
    names_.clear();
    outgoing_.clear();
    incoming_.clear();
}

void ConnectionGraph::remove_nodes(const std::vector<std::int64_t>& ids) {
    std::unordered_set<std::int64_t> gone;
    // Unknown and repeated ids drop out here. The subtraction in the reserve below depends on it:
    // counting ids the graph does not hold could take the unsigned result below zero.
    for (const auto id : ids)
        if (index_.count(id)) gone.insert(id);
    if (gone.empty()) return;
    std::vector<GraphNode> kept;
    kept.reserve(nodes_.size() - gone.size());
    for (auto& n : nodes_)
        if (!gone.count(n.node_id)) kept.push_back(std::move(n));
    nodes_ = std::move(kept);
    // The kept nodes have moved up to fill the gaps, so the old positions no longer hold.
    index_.clear();
    for (std::size_t i = 0; i < nodes_.size(); ++i) index_[nodes_[i].node_id] = i;
    for (auto it = names_.begin(); it != names_.end();) it = gone.count(it->second) ? names_.erase(it) : std::next(it);
    // Removing node 2 from 1->2->3 erases the entries of 2 in both maps, then takes the link to 2
    // out of the outgoing list of 1 and the link from 2 out of the incoming list of 3.
    for (auto* edges : {&outgoing_, &incoming_}) {
        for (auto it = edges->begin(); it != edges->end();) {
            if (gone.count(it->first)) {
                it = edges->erase(it);
                continue;
            }
            auto& links = it->second;
            links.erase(std::remove_if(links.begin(), links.end(),
                                       [&](const GraphLink& l) { return gone.count(l.first) > 0; }),
                        links.end());
            ++it;
        }
    }
}

ConnectionGraph ConnectionGraph::from_brain(const BrainFile& brain) {
    ConnectionGraph g;
    for (const Node& n : brain.nodes()) g.add_node(n.node_id, n.name, n.node_type, n.data);
    // Edges need a second pass: a node may link to one that comes later in the file, and add_edge
    // would drop that edge while its target is unknown.
    for (const Node& n : brain.nodes())
        for (const Edge& e : n.edges) g.add_edge(e.from_id, e.to_id, e.link_type);
    return g;
}

std::size_t ConnectionGraph::to_brain(BrainFile& brain) const {
    // Refuse before adding anything, so a clash never leaves the file half-filled.
    for (const GraphNode& gn : nodes_)
        if (brain.get_node(gn.node_id)) throw FormatError("Node " + std::to_string(gn.node_id) + " already exists");
    // The nodes are built in full before the first one is added, so an exception while encoding a
    // text also leaves the file as it was.
    std::vector<Node> built;
    built.reserve(nodes_.size());
    for (const GraphNode& gn : nodes_) {
        Node n;
        n.node_type = gn.node_type;
        n.node_id = gn.node_id;
        n.name = gn.name;
        // Bytes are copied as they are and text is encoded; data holding neither leaves the node's
        // data empty.
        if (const auto* bytes = std::get_if<Bytes>(&gn.data)) n.data = *bytes;
        else if (const auto* text = std::get_if<std::string>(&gn.data)) n.data = encode_text(*text);
        // Each edge is put on its source node, even if another node held it in the file the graph
        // came from.
        for (const auto& [target, t] : outgoing(gn.node_id)) n.edges.push_back({gn.node_id, target, t});
        built.push_back(std::move(n));
    }
    for (Node& n : built) brain.add_node(std::move(n));
    return built.size();
}

}  // namespace pipeline::brain::v2::store
