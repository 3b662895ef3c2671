// The compose call of the composition engine, its statistics and accessors.

#include "pipeline/brain/v2/compose/composition_engine.h"

#include <set>

#include "common/text.h"
#include "pipeline/brain/v2/compose/composition_engine_internal.h"
#include "pipeline/brain/v2/compose/sentence_algebra.h"
#include "pipeline/brain/v2/knowledge/source_reliability.h"
#include "pipeline/brain/v2/store/graph.h"

namespace pipeline::brain::v2::compose {

namespace {

// Both limits are compared with cp_length and not with size(): a Thai character takes three bytes
// in UTF-8, so by bytes a question of 4 characters would already pass as 12.
constexpr std::size_t MIN_QUESTION_CHARS = 10;
constexpr std::size_t MIN_TEXT_CHARS = 80;

}  // namespace

// The lock covers only the copy of the pointer. The caller's copy then keeps that build alive,
// even after a reload has replaced it.
std::shared_ptr<const CompositionEngine::Generation> CompositionEngine::snapshot() const {
    std::lock_guard lock(mu_);
    return current_;
}

std::optional<ComposedAnswer> CompositionEngine::compose(const std::string& question,
                                                         const std::string& /*intent_type*/,
                                                         const std::string& topic,
                                                         const common::Json& /*context*/) {
    if (question.empty() || common::cp_length(question) < MIN_QUESTION_CHARS) return std::nullopt;
    // A caller may drop its last pointer while this call goes on (an abandoned call); the call keeps the
    // engine alive until it ends.
    const auto keep_alive = shared_from_this();
    // The whole call works on one build, even when a reload swaps in another meanwhile.
    const auto gen = snapshot();
    // A hit skips every stage below, and comes back without sub-questions or a verify result.
    if (auto hit = gen->cache->get(question)) return hit;

    auto sub_questions = decompose_question(question, &gen->light->topic_tree, word_cutter_.get());
    if (sub_questions.empty()) return std::nullopt;

    // Comes before the look at the heavy indexes, so that the call which triggers their build can
    // use them itself.
    ensure_heavy(*gen);
    // Null while the heavy build runs on another call, or when it was skipped: those indexes give nothing.
    const auto heavy = gen->heavy->get();

    // Holds plain pointers into the build, the heavy indexes and the engine; `gen`, `heavy` and
    // `keep_alive` must stay in scope while it is used.
    RetrievalSources src;
    src.entries = &gen->lookup;
    src.bm25 = &gen->light->bm25;
    src.expander = &gen->light->expander;
    src.entity_graph = heavy ? &heavy->entity_graph : nullptr;
    src.sim_matrix = heavy ? &heavy->sim_matrix : nullptr;
    src.knowledge_base = knowledge_base_.get();
    // Passed along with the knowledge base because its queries may read the same graph that the
    // engine guards with this mutex.
    src.knowledge_mu = &graph_mu_;
    src.reliability = reliability_.get();
    src.hw = hw_;
    auto shards = retrieve_shards(sub_questions, src);
    // One piece alone is no combination, so the call gives up rather than restate a single entry.
    if (shards.size() < 2) return std::nullopt;

    const std::string pattern = detect_pattern(question);
    // `shards` is moved away here; everything below works on `chained`, whose order also fixes the
    // order of the sources.
    auto chained = chain_shards(std::move(shards), pattern);
    std::string text = synthesizer_->compose_answer(chained, pattern, topic);
    if (text.empty() || common::cp_length(text) < MIN_TEXT_CHARS) return std::nullopt;

    // Has to run while `text` and `sub_questions` still hold their contents, as both are moved
    // into the result below.
    VerifyResult verify =
        checker_.check(text, chained, question, sub_questions, heavy ? &heavy->contradictions : nullptr);

    ComposedAnswer out;
    out.confidence = compute_confidence(chained, verify);
    out.answer = std::move(text);
    out.shards_used = static_cast<int>(chained.size());
    std::set<std::string> seen;
    for (const auto& s : chained) {
        // The set only tells whether an id was seen; the list keeps first-use order. Three shards
        // from e1, e2 and e1 give the sources e1, e2 while shards_used stays 3.
        if (!s.source_id.empty() && seen.insert(s.source_id).second) out.sources.push_back(s.source_id);
    }
    out.verified = verify.passed;
    // Built before `sub_questions` is moved out, or its size would be lost. Pattern "WHY" with 2
    // sub-questions and 4 shards gives "compose_why_2sq_4sh".
    out.method_used = "compose_" + common::lower(pattern) + "_" + std::to_string(sub_questions.size()) +
                      "sq_" + std::to_string(chained.size()) + "sh";
    out.sub_questions = std::move(sub_questions);
    out.verify_result = std::move(verify);

    // Goes to the cache of the build this call started with, so an answer drawn from old entries
    // cannot enter the cache of a newer build.
    if (out.verified) gen->cache->put(question, out);
    return out;
}

common::Json CompositionEngine::stats() const {
    const auto gen = snapshot();
    const auto heavy = gen->heavy->get();
    std::size_t nodes = 0, edges = 0;
    {
        // One lock for both counts, so they describe the same moment. The graph belongs to the
        // engine and not to a build, hence it is not read through `gen`.
        std::lock_guard lock(graph_mu_);
        nodes = graph_->node_count();
        edges = graph_->edge_count();
    }
    return common::Json{
        {"procedures", gen->entries->size()},
        {"bm25_docs", gen->light->bm25.doc_count()},
        {"similarity_built", heavy != nullptr && heavy->sim_matrix.built()},
        {"entities", heavy ? heavy->entity_graph.entity_count() : 0},
        {"topics", gen->light->topic_tree.topic_count()},
        {"graph_nodes", nodes},
        {"graph_edges", edges},
        {"cached_paths", heavy ? heavy->path_cache.path_count() : 0},
        {"contradictions", heavy ? heavy->contradictions.conflict_count() : 0},
        {"answer_cache_size", gen->cache->size()},
        {"hw_tier", std::string(tier_name(hw_.tier))},
        {"hw_ram_gb", hw_.available_ram_gb},
        {"hw_sim_top_k", hw_.sim_top_k},
        {"hw_path_depth", hw_.path_max_depth},
        {"hw_cache_max", hw_.answer_cache_max},
        {"hw_shards_max", hw_.retrieve_max_shards},
    };
}

std::string CompositionEngine::to_string() const {
    const auto gen = snapshot();
    std::size_t nodes = 0, edges = 0;
    {
        std::lock_guard lock(graph_mu_);
        nodes = graph_->node_count();
        edges = graph_->edge_count();
    }
    return "CompositionEngine(procs=" + std::to_string(gen->entries->size()) +
           ", bm25=" + std::to_string(gen->light->bm25.doc_count()) + ", graph=" + std::to_string(nodes) +
           "n/" + std::to_string(edges) + "e)";
}

// Started does not mean finished: this can be true while `stats` still reports the heavy figures
// as 0.
bool CompositionEngine::heavy_built() const { return snapshot()->heavy->started.load(); }

std::shared_ptr<const EntryMap> CompositionEngine::learned_knowledge() const { return snapshot()->entries; }

// A reload starts another cache, so a caller that keeps this pointer goes on seeing the old one.
std::shared_ptr<AnswerCache> CompositionEngine::answer_cache() const { return snapshot()->cache; }

}  // namespace pipeline::brain::v2::compose
