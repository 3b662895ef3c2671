/*
 * Runs a breadth-first search from every graph node and keeps, per start, the visiting order and
 * one predecessor for each node reached. Queries read only these tables, so a graph changed after
 * build needs another build to show up.
 */
#include "pipeline/brain/v2/compose/reasoning_path_cache.h"

#include <algorithm>
#include <deque>

namespace pipeline::brain::v2::compose {

std::size_t ReasoningPathCache::build(const store::ConnectionGraph& graph, std::size_t max_depth) {
    reach_.clear();
    path_count_ = 0;
    for (const auto& start_node : graph.nodes()) {
        const std::int64_t start = start_node.node_id;
        Reach r;
        // The depth map doubles as the visited set. The start is in it from the outset and so
        // never gets a predecessor.
        std::unordered_map<std::int64_t, std::size_t> depth{{start, 0}};
        std::deque<std::int64_t> queue{start};
        while (!queue.empty()) {
            const std::int64_t at = queue.front();
            queue.pop_front();
            const std::size_t d = depth[at];
            // Nodes at the depth limit are kept as reached but not expanded.
            if (d >= max_depth) continue;
            // Outgoing links are tried first. Among equally short paths, the first one found
            // stays.
            for (const auto* links : {&graph.outgoing(at), &graph.incoming(at)})
                for (const auto& [next, type] : *links) {
                    if (depth.count(next)) continue;
                    depth[next] = d + 1;
                    r.pred[next] = at;
                    r.order.push_back(next);
                    queue.push_back(next);
                }
        }
        // Counts ordered pairs: two linked nodes add one path from each side.
        path_count_ += r.order.size();
        reach_[start] = std::move(r);
    }
    return path_count_;
}

std::optional<std::vector<std::int64_t>> ReasoningPathCache::get_path(std::int64_t from, std::int64_t to) const {
    const auto it = reach_.find(from);
    if (it == reach_.end() || !it->second.pred.count(to)) return std::nullopt;
    std::vector<std::int64_t> path{to};
    std::int64_t at = to;
    // Each predecessor lies one hop nearer the start, so the walk ends at `from`, and the path is
    // then reversed.
    while (at != from) {
        at = it->second.pred.at(at);
        path.push_back(at);
    }
    std::reverse(path.begin(), path.end());
    return path;
}

std::vector<std::int64_t> ReasoningPathCache::get_all_reachable(std::int64_t id) const {
    const auto it = reach_.find(id);
    return it == reach_.end() ? std::vector<std::int64_t>{} : it->second.order;
}

std::vector<std::vector<std::int64_t>> ReasoningPathCache::reasoning_chain(const std::vector<std::int64_t>& ids) const {
    std::vector<std::vector<std::int64_t>> out;
    for (std::size_t k = 0; k + 1 < ids.size(); ++k)
        if (auto p = get_path(ids[k], ids[k + 1])) out.push_back(std::move(*p));
    return out;
}

}  // namespace pipeline::brain::v2::compose
