#pragma once
// Inside the composition engine: one build's entries, light indexes, heavy indexes and answer cache. Only
// composition_engine*.cpp include this.

#include <atomic>
#include <memory>
#include <mutex>

#include "pipeline/brain/v2/compose/composition_cache.h"
#include "pipeline/brain/v2/compose/composition_engine.h"
#include "pipeline/brain/v2/compose/composition_stages.h"
#include "pipeline/brain/v2/compose/contradiction_matrix.h"
#include "pipeline/brain/v2/compose/entity_graph.h"
#include "pipeline/brain/v2/compose/multi_level_index.h"
#include "pipeline/brain/v2/compose/query_expansion.h"
#include "pipeline/brain/v2/compose/reasoning_path_cache.h"
#include "pipeline/brain/v2/compose/semantic_embedding_cache.h"
#include "pipeline/brain/v2/compose/similarity_matrix.h"
#include "pipeline/brain/v2/compose/topic_hierarchy.h"

namespace pipeline::brain::v2::compose {

// Built with the engine and never changed afterwards.
struct LightIndexes {
    // A rebuild starts from the previous expansion engine, whose synonym map only grows.
    LightIndexes(const store::ThaiWordCutter* cutter, const QueryExpansionEngine* previous_expander)
        : bm25(cutter), expander(previous_expander ? *previous_expander : QueryExpansionEngine(cutter)) {}

    MultiLevelIndex bm25;
    QueryExpansionEngine expander;
    TopicHierarchy topic_tree;
};

// Built on first use (or eagerly), then never changed.
struct HeavyIndexes {
    HeavyIndexes(const MatrixConfig& hw, store::ThaiWordCutter* cutter, const SimilarityOps& ops)
        : sim_matrix(static_cast<std::size_t>(std::max(hw.sim_top_k, 0)), cutter, ops),
          embeddings(cutter, ops),
          entity_graph(cutter) {}

    SimilarityMatrix sim_matrix;
    SemanticEmbeddingCache embeddings;
    EntityGraph entity_graph;
    ReasoningPathCache path_cache;
    ContradictionMatrix contradictions;
};

// The heavy build of one build: started at most once (the flag is set before anything is built, so a
// skipped or failed build is not retried), published whole when it ends.
struct HeavySlot {
    std::atomic<bool> started{false};

    std::shared_ptr<const HeavyIndexes> get() const {
        std::lock_guard lock(mu);
        return built;
    }
    void publish(std::shared_ptr<const HeavyIndexes> indexes) {
        std::lock_guard lock(mu);
        built = std::move(indexes);
    }

  private:
    mutable std::mutex mu;  // guards built
    std::shared_ptr<const HeavyIndexes> built;
};

struct CompositionEngine::Generation {
    std::shared_ptr<const EntryMap> entries;
    EntryLookup lookup;  // into *entries
    std::shared_ptr<const LightIndexes> light;
    std::shared_ptr<HeavySlot> heavy;
    std::shared_ptr<AnswerCache> cache;
};

}  // namespace pipeline::brain::v2::compose
