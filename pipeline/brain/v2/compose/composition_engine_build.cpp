// Construction, the light and heavy builds, and reload of the composition engine.

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "common/log.h"
#include "pipeline/brain/v2/compose/composition_engine_internal.h"
#include "pipeline/brain/v2/compose/composition_engine_tables.h"
#include "pipeline/brain/v2/compose/metal_accelerator.h"
#include "pipeline/brain/v2/compose/sentence_algebra.h"
#include "pipeline/brain/v2/knowledge/source_reliability.h"
#include "pipeline/brain/v2/store/graph.h"
#include "pipeline/brain/v2/store/thai_word_cutter.h"

namespace pipeline::brain::v2::compose {

namespace ct = composition_tables;

namespace {

spdlog::logger& composition_engine_build_log() { return common::logger("cognara.v2.composition"); }

// Free memory that must remain after the heavy build.
constexpr double HEAVY_MIN_FREE_GB = 2.0;

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A null pointer and a JSON null both become an empty object, so later code can dereference the
// map without checking. An array or a string throws here, before the engine has changed any state.
std::shared_ptr<const EntryMap> checked_entries(std::shared_ptr<const EntryMap> entries) {
    if (!entries || entries->is_null()) return std::make_shared<const EntryMap>(EntryMap::object());
    if (!entries->is_object()) {
        throw std::invalid_argument("learned_knowledge must be a JSON object of entry id to entry");
    }
    return entries;
}

// The accelerator not owned by anyone: the process-wide one lives for the whole process.
std::shared_ptr<SimilarityAccelerator> accelerator_or_default(std::shared_ptr<SimilarityAccelerator> given) {
    if (given) return given;
    // The empty deleter stops the last shared_ptr from deleting an object that was never allocated
    // for it.
    return std::shared_ptr<SimilarityAccelerator>(&get_accelerator(), [](SimilarityAccelerator*) {});
}

// The heavy indexes' similarity calls, through the engine's accelerator (kept alive by the calls).
SimilarityOps ops_for(const std::shared_ptr<SimilarityAccelerator>& acc) {
    SimilarityOps ops;
    // Each lambda captures acc by value, so the heavy indexes can keep calling it whatever happens
    // to the caller's pointer.
    ops.pairwise_top_k = [acc](const VectorSet& v, int k, double t, int f) {
        return acc->pairwise_top_k(v, k, t, f);
    };
    ops.batch_cosine_query = [acc](const VectorSet& v, const SparseVector& q, int n) {
        return acc->batch_cosine_query(v, q, n);
    };
    ops.backend_name = [acc] { return acc->get_backend(); };
    return ops;
}

}  // namespace

std::shared_ptr<CompositionEngine> CompositionEngine::create(
    std::shared_ptr<const EntryMap> learned_knowledge,
    std::shared_ptr<const knowledge::KnowledgeBase> knowledge_base, HeldEngine abstraction,
    std::shared_ptr<store::ConnectionGraph> graph, HeldEngine explainer,
    std::shared_ptr<store::ThaiWordCutter> word_cutter, std::optional<MatrixConfig> hw_config,
    std::shared_ptr<SimilarityAccelerator> accelerator) {
    // make_shared calls the constructor from outside the class, so the Key is made here and passed
    // along.
    return std::make_shared<CompositionEngine>(Key{}, std::move(learned_knowledge), std::move(knowledge_base),
                                               std::move(abstraction), std::move(graph), std::move(explainer),
                                               std::move(word_cutter), std::move(hw_config),
                                               std::move(accelerator));
}

// Members are initialised in the order the class declares them, not in the order of this list, so
// word_cutter_ has to be declared before synthesizer_, which takes its raw pointer. A graph passed
// in is shared and filled in place; without one the engine makes its own.
CompositionEngine::CompositionEngine(Key, std::shared_ptr<const EntryMap> learned_knowledge,
                                     std::shared_ptr<const knowledge::KnowledgeBase> knowledge_base,
                                     HeldEngine abstraction, std::shared_ptr<store::ConnectionGraph> graph,
                                     HeldEngine explainer, std::shared_ptr<store::ThaiWordCutter> word_cutter,
                                     std::optional<MatrixConfig> hw_config,
                                     std::shared_ptr<SimilarityAccelerator> accelerator)
    : knowledge_base_(std::move(knowledge_base)),
      abstraction_(std::move(abstraction)),
      explainer_(std::move(explainer)),
      word_cutter_(std::move(word_cutter)),
      accelerator_(accelerator_or_default(std::move(accelerator))),
      hw_(hw_config ? *hw_config : get_hardware_profile()->matrix_config()),
      graph_(graph ? std::move(graph) : std::make_shared<store::ConnectionGraph>()),
      synthesizer_(std::make_unique<SentenceAlgebra>(word_cutter_.get())),
      reliability_(std::make_unique<knowledge::SourceReliability>()) {
    auto entries = checked_entries(std::move(learned_knowledge));
    composition_engine_build_log().info(ct::LOG_CONSTRUCTED, tier_name(hw_.tier), hw_.available_ram_gb,
                                        hw_.sim_top_k, hw_.path_max_depth, hw_.answer_cache_max,
                                        hw_.retrieve_max_shards, accelerator_->acceleration_summary());
    // Titles and tags become dictionary words before anything is cut.
    if (word_cutter_) word_cutter_->add_from_km(*entries);
    // An exception from the first build leaves no engine at all. The build runs without mu_, which
    // covers only the pointer assignment.
    auto first = build(std::move(entries), nullptr);
    std::lock_guard lock(mu_);
    current_ = std::move(first);
}

CompositionEngine::~CompositionEngine() = default;

// Makes one complete Generation without touching current_; the caller swaps it in afterwards. The
// lookup and the answer cache are new each time, while the indexes are either rebuilt or, for an
// empty map, taken over from previous. previous is null only for the constructor's build.
std::shared_ptr<const CompositionEngine::Generation> CompositionEngine::build(
    std::shared_ptr<const EntryMap> entries, const Generation* previous) {
    auto gen = std::make_shared<Generation>();
    // The lookup refers into *entries, so the generation keeps the map alive beside it.
    gen->entries = entries;
    gen->lookup = make_entry_lookup(*entries);
    // A negative limit would turn into a huge size_t, so -1 becomes 0 before the cast.
    gen->cache = std::make_shared<AnswerCache>(static_cast<std::size_t>(std::max(hw_.answer_cache_max, 0)));

    if (entries->empty()) {
        composition_engine_build_log().info(ct::LOG_NO_ENTRIES);
        // The indexes keep what they held, and the heavy flag stays as it was.
        if (previous != nullptr) {
            // Both generations now share one HeavySlot, so a heavy build still running for the old
            // one shows up here as well when it publishes.
            gen->light = previous->light;
            gen->heavy = previous->heavy;
        } else {
            // Unbuilt indexes rather than null pointers, so a later build can read
            // previous->light->expander without a check. The early return also means an eager tier
            // starts no heavy build for an empty map.
            gen->light = std::make_shared<LightIndexes>(word_cutter_.get(), nullptr);
            gen->heavy = std::make_shared<HeavySlot>();
        }
        return gen;
    }

    const auto start = std::chrono::steady_clock::now();
    auto light =
        std::make_shared<LightIndexes>(word_cutter_.get(), previous ? &previous->light->expander : nullptr);
    light->bm25.build(*entries);
    light->expander.build(*entries);
    light->topic_tree.build(*entries);
    std::size_t nodes = 0, edges = 0;
    {
        // The graph and network_state_ are not per generation: each build updates the same
        // objects. The counts are read under the same lock so that they belong to this build, and
        // the lock is released before ensure_heavy takes it again.
        std::lock_guard lock(graph_mu_);
        build_thought_network(*graph_, *entries, network_state_);
        nodes = graph_->node_count();
        edges = graph_->edge_count();
    }
    gen->light = std::move(light);
    // A new slot has started == false, so new entries get their own heavy build even if the last
    // one was skipped for lack of memory.
    gen->heavy = std::make_shared<HeavySlot>();

    // On eager tiers this runs before the log line below, whose elapsed time therefore includes
    // the heavy build.
    if (!hw_.lazy_heavy_modules) ensure_heavy(*gen);
    composition_engine_build_log().info(ct::LOG_BUILT, tier_name(hw_.tier), entries->size(),
                                        gen->light->bm25.doc_count(), gen->light->topic_tree.topic_count(),
                                        nodes, edges, seconds_since(start),
                                        hw_.lazy_heavy_modules ? ct::HEAVY_DEFERRED : ct::HEAVY_EAGER);
    return gen;
}

// Runs the heavy build for one generation at most once. The generation is const, but its slot is
// shared and mutable, so the result still reaches everyone holding that generation. exchange
// returns the old value, so just one of several racing threads sees false and builds. The others
// return at once without waiting and may find the slot still empty.
void CompositionEngine::ensure_heavy(const Generation& gen) {
    // Set before anything else, so a build that is skipped, fails or is interrupted is not tried again.
    if (gen.heavy->started.exchange(true)) return;

    // Half a gigabyte per 1000 entries, but at least 0.1: 4000 entries need 2.0 GB, while 5
    // entries give 0.0025 and are raised to 0.1.
    const double need_gb = std::max(0.1, static_cast<double>(gen.entries->size()) / 1000.0 * 0.5);
    if (!accelerator_->is_safe_to_allocate(need_gb, HEAVY_MIN_FREE_GB)) {
        composition_engine_build_log().warn(ct::LOG_LOW_MEMORY, accelerator_->check_available_ram_gb(),
                                            need_gb);
        return;
    }
    composition_engine_build_log().info(ct::LOG_HEAVY_START, accelerator_->get_backend());
    const auto start = std::chrono::steady_clock::now();
    // Filled as a local object and published only when complete, so readers get either nothing or
    // the whole set.
    auto heavy = std::make_shared<HeavyIndexes>(hw_, word_cutter_.get(), ops_for(accelerator_));
    heavy->sim_matrix.build(*gen.entries);
    heavy->embeddings.build(*gen.entries);
    heavy->entity_graph.build(*gen.entries);
    // The paths are found on a copy, so the graph (and the knowledge base that reads it) is held only
    // while copying.
    store::ConnectionGraph graph_copy;
    {
        std::lock_guard lock(graph_mu_);
        graph_copy = *graph_;
    }
    if (graph_copy.node_count() > 0) {
        heavy->path_cache.build(graph_copy, static_cast<std::size_t>(std::max(hw_.path_max_depth, 0)));
    }
    // Reads the entity graph, so it must come after entity_graph.build.
    heavy->contradictions.build(*gen.entries, &heavy->entity_graph);
    // The figures for the log are taken now because the move into publish leaves heavy null.
    const bool sim_built = heavy->sim_matrix.built();
    const std::size_t entities = heavy->entity_graph.entity_count();
    const std::size_t paths = heavy->path_cache.path_count();
    const std::size_t conflicts = heavy->contradictions.conflict_count();
    gen.heavy->publish(std::move(heavy));
    composition_engine_build_log().info(ct::LOG_HEAVY_DONE, sim_built ? "True" : "False", entities, paths,
                                        conflicts, seconds_since(start));
}

// Replaces the whole generation. A bad map throws before any lock is taken or any word is added.
// reload_mu_ is held throughout, so the snapshot used as previous is still current at the swap,
// whereas mu_ is held only for the swap and does not block callers during the build.
void CompositionEngine::reload(std::shared_ptr<const EntryMap> learned_knowledge) {
    auto entries = checked_entries(std::move(learned_knowledge));
    std::lock_guard one_at_a_time(reload_mu_);
    if (word_cutter_) word_cutter_->add_from_km(*entries);
    // The temporary shared_ptr from snapshot() lives until the end of this statement, which keeps
    // the raw pointer valid for the whole build.
    auto next = build(std::move(entries), snapshot().get());
    std::lock_guard lock(mu_);
    current_ = std::move(next);
}

}  // namespace pipeline::brain::v2::compose
