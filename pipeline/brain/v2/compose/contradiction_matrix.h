#pragma once
// ContradictionMatrix: which pairs of entries that mention a common entity contradict each other, by a
// negation written before the entity in one answer only, or by numbers far apart; and which pieces of a
// composed answer come from such pairs.

#include <cstddef>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "pipeline/brain/v2/compose/index_text.h"
#include "pipeline/brain/v2/compose/sentence_algebra.h"

namespace pipeline::brain::v2::compose {

class EntityGraph;

// (index of the first shard, index of the second shard, reason).
using ShardConflict = std::tuple<std::size_t, std::size_t, std::string>;

class ContradictionMatrix {
  public:
    static constexpr double NUMERIC_RATIO = 1.5;

    // Replaces what the matrix held; without an entity graph it holds nothing.
    void build(const EntryMap& entries, const EntityGraph* entities);
    std::vector<ShardConflict> check_shards(const std::vector<FactShard>& shards) const;
    std::size_t conflict_count() const { return reasons_.size(); }
    // The reasons stored for (earlier entry, later entry), or none.
    const std::vector<std::string>* reasons(const std::string& first, const std::string& second) const;

    // "negation:<entity>" and "numeric:<a>vs<b>" reasons for two answers sharing these entities.
    static std::vector<std::string> compare(const std::string& a, const std::string& b,
                                            const std::vector<std::string>& shared);

  private:
    std::map<std::pair<std::string, std::string>, std::vector<std::string>> reasons_;
};

}  // namespace pipeline::brain::v2::compose
