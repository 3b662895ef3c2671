#pragma once
// ReasoningPathCache: the shortest path (edges followed either way) between every pair of graph nodes
// within a few hops, precomputed. One predecessor is kept per reached node and start; paths are rebuilt
// on request.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "pipeline/brain/v2/store/graph.h"

namespace pipeline::brain::v2::compose {

class ReasoningPathCache {
  public:
    // Replaces what the cache held; returns the number of stored paths.
    std::size_t build(const store::ConnectionGraph& graph, std::size_t max_depth = 3);
    // Both ends included; nothing when `to` was not reached from `from` (or is `from`).
    std::optional<std::vector<std::int64_t>> get_path(std::int64_t from, std::int64_t to) const;
    // The nodes reached from `id`, in breadth-first order.
    std::vector<std::int64_t> get_all_reachable(std::int64_t id) const;
    // The stored paths between consecutive ids, pairs without one left out.
    std::vector<std::vector<std::int64_t>> reasoning_chain(const std::vector<std::int64_t>& ids) const;
    std::size_t path_count() const { return path_count_; }

  private:
    struct Reach {
        std::vector<std::int64_t> order;                      // reached nodes, breadth-first
        std::unordered_map<std::int64_t, std::int64_t> pred;  // reached node -> node it was queued from
    };
    std::unordered_map<std::int64_t, Reach> reach_;
    std::size_t path_count_ = 0;
};

}  // namespace pipeline::brain::v2::compose
