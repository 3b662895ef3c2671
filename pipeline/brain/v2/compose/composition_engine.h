#pragma once
// CompositionEngine: answers a question that no single stored entry answers by combining several pieces of
// stored knowledge (knowledge-memory entries and knowledge-base facts) into one new Thai text in which each
// piece cites the entry it came from. Five stages: decompose, retrieve, chain, compose (sentence algebra)
// and verify; a verified answer is cached, so asking again is one look-up.
//
// Lifecycle: the light indexes are built with the engine; the heavy ones (pairwise similarities, entities,
// reasoning paths, contradictions) on the first `compose` in the lazy tiers, at construction otherwise,
// and only when free memory allows. `reload` rebuilds over a new entry map.
//
// Ownership and threads: the engine lives in a std::shared_ptr (`create`), and a caller that may abandon a
// call keeps its pointer, so the engine outlives every call in flight. `compose`, `stats`, `reload` and the
// accessors may be called from any thread at once. Each build is published whole: a call works on the set
// of indexes, entries and cache it started with, and a reload builds the new set aside and swaps it in. The
// heavy indexes are built once per build, by the first call that needs them; calls beside it proceed
// without them. The engine serialises its own use of the connection graph; an owner who also changes that
// graph (the reasoning engine) must not do so while the engine builds.

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/json.h"
#include "pipeline/brain/v2/compose/composition_answer.h"
#include "pipeline/brain/v2/compose/consistency_checker.h"
#include "pipeline/brain/v2/compose/hardware_profile.h"
#include "pipeline/brain/v2/compose/index_text.h"
#include "pipeline/brain/v2/compose/thought_network.h"

namespace pipeline::brain::v2::store {
class ConnectionGraph;
class ThaiWordCutter;
}  // namespace pipeline::brain::v2::store
namespace pipeline::brain::v2::knowledge {
class KnowledgeBase;
class SourceReliability;
}  // namespace pipeline::brain::v2::knowledge

namespace pipeline::brain::v2::compose {

class AnswerCache;
class SentenceAlgebra;
class SimilarityAccelerator;

// An engine the composition engine only holds for its owner (the explainer, the abstraction engine).
using HeldEngine = std::shared_ptr<void>;

class CompositionEngine : public std::enable_shared_from_this<CompositionEngine> {
    struct Key {};  // only `create` constructs

  public:
    // Builds the engine over `learned_knowledge` (entry id -> entry; kept, not copied). Every other part
    // may be absent: no knowledge base supplies no facts, no graph means a graph of the engine's own, no
    // word cutter means blank-separated words, no `hw_config` the process-wide hardware profile's, no
    // accelerator the process-wide one (memory readings, similarity searches). A build error throws.
    static std::shared_ptr<CompositionEngine> create(
        std::shared_ptr<const EntryMap> learned_knowledge,
        std::shared_ptr<const knowledge::KnowledgeBase> knowledge_base = nullptr,
        HeldEngine abstraction = nullptr, std::shared_ptr<store::ConnectionGraph> graph = nullptr,
        HeldEngine explainer = nullptr, std::shared_ptr<store::ThaiWordCutter> word_cutter = nullptr,
        std::optional<MatrixConfig> hw_config = std::nullopt,
        std::shared_ptr<SimilarityAccelerator> accelerator = nullptr);

    CompositionEngine(Key, std::shared_ptr<const EntryMap> learned_knowledge,
                      std::shared_ptr<const knowledge::KnowledgeBase> knowledge_base, HeldEngine abstraction,
                      std::shared_ptr<store::ConnectionGraph> graph, HeldEngine explainer,
                      std::shared_ptr<store::ThaiWordCutter> word_cutter,
                      std::optional<MatrixConfig> hw_config,
                      std::shared_ptr<SimilarityAccelerator> accelerator);
    ~CompositionEngine();
    CompositionEngine(const CompositionEngine&) = delete;
    CompositionEngine& operator=(const CompositionEngine&) = delete;

    // A composed, cited answer, or nothing when the question is shorter than 10 characters, yields no
    // sub-question or fewer than 2 pieces, or composes to under 80 characters. The answer is returned
    // whether or not it passed verification; only a verified one is cached. `intent_type` and `context`
    // are accepted for the callers' sake and change nothing; `topic` goes to the sentence algebra.
    std::optional<ComposedAnswer> compose(const std::string& question,
                                          const std::string& intent_type = "EXPLAIN",
                                          const std::string& topic = "",
                                          const common::Json& context = common::Json());

    // Rebuilds over a new entry map and starts an empty answer cache. An empty map changes no index.
    void reload(std::shared_ptr<const EntryMap> learned_knowledge);

    // "procedures", "bm25_docs", "similarity_built", "entities", "topics", "graph_nodes", "graph_edges",
    // "cached_paths", "contradictions", "answer_cache_size", "hw_tier", "hw_ram_gb", "hw_sim_top_k",
    // "hw_path_depth", "hw_cache_max", "hw_shards_max".
    common::Json stats() const;
    // "CompositionEngine(procs=<entries>, bm25=<documents>, graph=<nodes>n/<edges>e)".
    std::string to_string() const;

    // True once the current build's heavy build has been started (the thinking pipeline reads it).
    bool heavy_built() const;
    const MatrixConfig& hw() const { return hw_; }
    // The current build's entries and answer cache.
    std::shared_ptr<const EntryMap> learned_knowledge() const;
    std::shared_ptr<AnswerCache> answer_cache() const;
    const HeldEngine& abstraction() const { return abstraction_; }
    const HeldEngine& explainer() const { return explainer_; }
    std::shared_ptr<store::ConnectionGraph> graph() const { return graph_; }

    struct Generation;  // one build's entries, indexes and cache (composition_engine_internal.h)

  private:
    std::shared_ptr<const Generation> snapshot() const;
    // The new build over `entries`; with no entries, `previous`'s indexes and heavy state are kept.
    std::shared_ptr<const Generation> build(std::shared_ptr<const EntryMap> entries,
                                            const Generation* previous);
    void ensure_heavy(const Generation& gen);

    const std::shared_ptr<const knowledge::KnowledgeBase> knowledge_base_;
    const HeldEngine abstraction_;
    const HeldEngine explainer_;
    const std::shared_ptr<store::ThaiWordCutter> word_cutter_;
    const std::shared_ptr<SimilarityAccelerator> accelerator_;
    MatrixConfig hw_;
    std::shared_ptr<store::ConnectionGraph> graph_;
    ConsistencyChecker checker_;                                       // stateless
    const std::unique_ptr<SentenceAlgebra> synthesizer_;               // safe from any thread
    const std::unique_ptr<knowledge::SourceReliability> reliability_;  // nothing records; read only

    // Guards the engine's use of *graph_ and network_state_, and its knowledge-base queries (the base reads
    // the same graph when the hub hands over the reasoning engine's).
    mutable std::mutex graph_mu_;
    ThoughtNetworkState network_state_;

    std::mutex reload_mu_;   // one reload at a time
    mutable std::mutex mu_;  // guards current_
    std::shared_ptr<const Generation> current_;
};

}  // namespace pipeline::brain::v2::compose
