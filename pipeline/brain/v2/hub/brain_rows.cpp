// The rows of the hub's engine table, in construction order, with each engine's pipeline collaborator and
// statistics key. An engine joins the hub here: one build line in its group, its collaborator in
// `pipeline_collaborators`, its key in `row_stats`. The self-study rows (67, 68) are in brain_rows_study.cpp.

#include <algorithm>
#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/log.h"
#include "pipeline/brain/v2/cognitive/engine.h"
#include "pipeline/brain/v2/hub/creative_perception.h"
#include "pipeline/brain/v2/hub/perception.h"
#include "pipeline/brain/v2/generate/creative_engine.h"
#include "pipeline/brain/v2/generate/explainer.h"
#include "pipeline/brain/v2/generate/generative_engine.h"
#include "pipeline/brain/v2/generate/metaphor_engine.h"
#include "pipeline/brain/v2/generate/response_composer.h"
#include "pipeline/brain/v2/generate/response_generator.h"
#include "pipeline/brain/v2/generate/text_generator.h"
#include "pipeline/brain/v2/hub/brain.h"
#include "pipeline/brain/v2/hub/knowledge_relevance.h"
#include "pipeline/brain/v2/hub/brain_internal.h"
#include "pipeline/brain/v2/knowledge/background_learner.h"
#include "pipeline/brain/v2/knowledge/concept_set_emergence.h"
#include "pipeline/brain/v2/knowledge/concept_set_network.h"
#include "pipeline/brain/v2/knowledge/context_compressor.h"
#include "pipeline/brain/v2/knowledge/conversation.h"
#include "pipeline/brain/v2/knowledge/knowledge_base.h"
#include "pipeline/brain/v2/knowledge/knowledge_compressor.h"
#include "pipeline/brain/v2/knowledge/knowledge_expander.h"
#include "pipeline/brain/v2/knowledge/source_reliability.h"
#include "pipeline/brain/v2/knowledge/unified_knowledge.h"
#include "pipeline/brain/v2/knowledge/user_memory.h"
#include "pipeline/brain/v2/koopman/koopman_brain_layer.h"
#include "pipeline/brain/v2/language/dialogue_policy.h"
#include "pipeline/brain/v2/language/probability_matrix.h"
#include "pipeline/brain/v2/language/probability_tensor.h"
#include "pipeline/brain/v2/language/semantic_nlu.h"
#include "pipeline/brain/v2/language/semantic_understanding.h"
#include "pipeline/brain/v2/metrics/collector.h"
#include "pipeline/brain/v2/reasoning/abstraction.h"
#include "pipeline/brain/v2/reasoning/analogy.h"
#include "pipeline/brain/v2/reasoning/blend.h"
#include "pipeline/brain/v2/reasoning/causal_engine.h"
#include "pipeline/brain/v2/reasoning/constraint_relaxation.h"
#include "pipeline/brain/v2/reasoning/creative_ports.h"
#include "pipeline/brain/v2/reasoning/curiosity.h"
#include "pipeline/brain/v2/reasoning/dream.h"
#include "pipeline/brain/v2/reasoning/emotion.h"
#include "pipeline/brain/v2/reasoning/evaluation_framework.h"
#include "pipeline/brain/v2/reasoning/goal_backtrack.h"
#include "pipeline/brain/v2/reasoning/inference_engine.h"
#include "pipeline/brain/v2/reasoning/novel_reasoner.h"
#include "pipeline/brain/v2/reasoning/novelty.h"
#include "pipeline/brain/v2/reasoning/procedural_ports.h"
#include "pipeline/brain/v2/reasoning/procedure_composer.h"
#include "pipeline/brain/v2/reasoning/self_analyzer.h"
#include "pipeline/brain/v2/reasoning/self_corrector.h"
#include "pipeline/brain/v2/reasoning/simulation.h"
#include "pipeline/brain/v2/reasoning/time_traveler.h"
#include "pipeline/brain/v2/reasoning/trend.h"
#include "pipeline/brain/v2/reasoning/whatif.h"
#include "pipeline/brain/v2/store/dedup.h"
#include "pipeline/brain/v2/store/storage.h"
#include "pipeline/brain/v2/store/thai_word_cutter.h"
#include "pipeline/brain/v2/store/tokenizer.h"
#include "pipeline/brain/v2/thinking/beginner_mind.h"
#include "pipeline/brain/v2/thinking/check_adapters.h"
#include "pipeline/brain/v2/thinking/deliberation_adapters.h"
#include "pipeline/brain/v2/thinking/genius_adapters.h"
#include "pipeline/brain/v2/thinking/genius_network.h"
#include "pipeline/brain/v2/thinking/thinking_pipeline.h"
#include "pipeline/brain/v2/thinking/thinking_pipeline_slot.h"
#include "pipeline/brain/v2/thinking/thinking_pipeline_stages.h"
#include "pipeline/brain/v2/thinking/thinking_router.h"

namespace pipeline::brain::v2::hub {

using common::Json;

namespace {

// A process-wide engine held without ownership: it is never destroyed.
template <class T>
std::shared_ptr<T> unowned(T& engine) {
    // The empty deleter lets a process-wide engine sit in the same kind of slot as the engines
    // made here. Copies are counted as usual, but the last one to go destroys nothing, so the
    // engine passed in must outlive every copy.
    return std::shared_ptr<T>(&engine, [](T*) {});
}

// Mental simulation as the pipeline's plausibility gate.
class SimulationAdapter : public thinking::SimulationPort {
  public:
    explicit SimulationAdapter(std::shared_ptr<reasoning::MentalSimulation> engine) : engine_(std::move(engine)) {}
    // Runs the simulation on the procedure and narrows its prediction to the two values the
    // pipeline's gate receives, success and confidence. Anything else the prediction holds stops
    // here.
    thinking::SimulationVerdict predict(const std::string& procedure_name, const Json& inputs) override {
        const reasoning::Prediction p = engine_->predict(procedure_name, inputs);
        return {p.predicted_success, p.confidence};
    }

  private:
    std::shared_ptr<reasoning::MentalSimulation> engine_;
};

// The blend engine behind the chain stage's comparison: the two best partners of the topic, if two.
class BlendAdapter : public thinking::BlendPort {
  public:
    explicit BlendAdapter(std::shared_ptr<reasoning::BlendEngine> engine) : engine_(std::move(engine)) {}
    std::optional<std::pair<std::string, std::string>> most_blendable(const std::string& topic) override {
        // Asking for two partners and then testing for exactly two keeps a lone match from being
        // compared with nothing: one partner, or none, gives no pair. The first members are the
        // names handed on; whatever is ranked beside them is dropped.
        const auto ranked = engine_->find_blendable(topic, 2);
        if (ranked.size() != 2) return std::nullopt;
        return std::make_pair(ranked[0].first, ranked[1].first);
    }
    bool blend(const std::string& a, const std::string& b, const std::string& new_name) override {
        // The caller learns whether the blend succeeded and nothing more about it; the rest of the
        // engine's result is discarded.
        return engine_->blend(a, b, new_name).success;
    }

  private:
    std::shared_ptr<reasoning::BlendEngine> engine_;
};

// The novel reasoner behind the compose stage: first principles, no facts.
class NovelReasonerAdapter : public thinking::NovelReasonerPort {
  public:
    explicit NovelReasonerAdapter(std::shared_ptr<reasoning::NovelReasoner> engine) : engine_(std::move(engine)) {}
    // Passes the question alone to the reasoner and reduces its result to the statement of the
    // best hypothesis. A result without one becomes no value, which the caller can tell apart from
    // an empty statement.
    std::optional<std::string> best_hypothesis(const std::string& question) override {
        const reasoning::ReasoningResult r = engine_->reason(question);
        if (!r.best_hypothesis) return std::nullopt;
        return r.best_hypothesis->statement;
    }

  private:
    std::shared_ptr<reasoning::NovelReasoner> engine_;
};

// The analogy engine behind the infer stage: the best matches, and an adaptation into a new procedure.
class AnalogyStageAdapter : public thinking::AnalogyPort {
  public:
    explicit AnalogyStageAdapter(std::shared_ptr<reasoning::AnalogyEngine> engine)
        : engine_(std::move(engine)) {}
    std::vector<thinking::AnalogyMatch> find_similar(const std::string& problem,
                                                     const std::vector<std::string>& tags,
                                                     int top_k) override {
        std::vector<thinking::AnalogyMatch> out;
        // The limit is raised to zero before the cast, because a negative int turned into
        // std::size_t wraps to a huge number: a top_k of -1 asks for 0 matches here, not for
        // practically all of them. The engine's order is kept, and each match is cut down to its
        // procedure and score.
        for (const reasoning::AnalogyMatch& m :
             engine_->find_similar(problem, tags, std::nullopt, static_cast<std::size_t>(std::max(top_k, 0))))
            out.push_back({m.source_procedure, m.similarity_score});
        return out;
    }
    bool adapt(const thinking::AnalogyMatch& match, const std::string& new_name,
               const std::string& description) override {
        // The port's match carries just a procedure and a similarity, so the engine's own match is
        // rebuilt from those two and its other fields keep their defaults. An adaptation that came
        // to rely on another field would need it added to the port type and filled in
        // `find_similar` as well.
        reasoning::AnalogyMatch m;
        m.source_procedure = match.source_procedure;
        m.similarity_score = match.similarity;
        return engine_->adapt(m, new_name, std::nullopt, description).success;
    }

  private:
    std::shared_ptr<reasoning::AnalogyEngine> engine_;
};

// The abstraction engine behind the infer and compose stages' principle answers.
class AbstractionStageAdapter : public thinking::AbstractionPort {
  public:
    explicit AbstractionStageAdapter(std::shared_ptr<reasoning::AbstractionEngine> engine)
        : engine_(std::move(engine)) {}
    // Translates the engine's principle field by field into the pipeline's type, so the thinking
    // layer needs no knowledge of the reasoning type. No matching principle is passed on as no
    // value.
    std::optional<thinking::Principle> principle_for(const std::vector<std::string>& keywords) override {
        const auto p = engine_->find_principle_for(keywords);
        if (!p) return std::nullopt;
        thinking::Principle out;
        out.name = p->name;
        out.description = p->description;
        // An empty condition is not copied, so the field stays as the port type initialises it.
        if (!p->universal_when.empty()) out.universal_when = p->universal_when;
        return out;
    }

  private:
    std::shared_ptr<reasoning::AbstractionEngine> engine_;
};

// The procedure composer behind the compose stage's procedure composition.
class ComposerStageAdapter : public thinking::ProcedureComposerPort {
  public:
    explicit ComposerStageAdapter(std::shared_ptr<reasoning::ProcedureComposer> engine)
        : engine_(std::move(engine)) {}
    // The port takes the source names first and the new name second, while the engine takes the
    // new name first; the call below swaps them.
    thinking::ProcedureComposition auto_compose(const std::vector<std::string>& names,
                                                const std::string& new_name,
                                                const std::string& description) override {
        const reasoning::ComposeResult r = engine_->auto_compose(new_name, names, description);
        // The second value says whether a procedure came out, without handing the procedure itself
        // over; it is separate from the success flag, and the sources are those the engine
        // reports.
        return {r.success, r.procedure.has_value(), r.sources};
    }

  private:
    std::shared_ptr<reasoning::ProcedureComposer> engine_;
};

}  // namespace

// Builds one row so that its failure costs the hub that engine and no more. A std::exception is
// logged with the row's name and construction goes on; anything else thrown passes through. The
// slot keeps what it held at the throw: empty when the constructor failed, but filled when a later
// step of the same build did. Later rows and `pipeline_collaborators` must therefore allow for
// empty slots.
template <class Fn>
void RerudI2::row(std::string_view name, Fn&& build) {
    try {
        // The hook runs inside the try, so an exception from it skips the build and is reported as
        // if the engine itself were unavailable.
        if (options_.before_row) options_.before_row(name);
        build();
    } catch (const std::exception& e) {
        brain_log().warn("{} unavailable (continuing without): {}", name, e.what());
    }
}

// Builds the engines the later groups lean on, so it has to run first: the reasoning engine lends
// its stores to the procedural rows, and the word cutter and semantic NLU are passed to the
// understanding and service rows. Inside the group the teacher comes before the reasoning engine,
// which receives it when constructed.
void RerudI2::build_rows_language() {
    auto& t = engines;
    row("language", [&] { t.language = std::make_shared<language::LanguageEngine>(); });
    row("conversations", [&] { t.conversations = std::make_shared<knowledge::ConversationManager>(); });
    // A teacher given in the options is used as it is, with no row and no hook call.
    if (options_.teacher) {
        t.teacher = options_.teacher;
    } else {
        row("teacher", [&] {
            t.teacher = std::make_shared<reasoning::WebResearchTeacher>(std::make_shared<reasoning::GPT4oTeacher>());
        });
        // If the web-research teacher could not be built, the plain one takes its place, so the
        // slot is filled before the reasoning row reads it. This fallback stands outside any row:
        // an exception here is not caught and leaves the function.
        if (!t.teacher) t.teacher = std::make_shared<reasoning::GPT4oTeacher>();
    }
    // The slot is filled first and the ports are completed afterwards, since the orchestrator and
    // both fill calls need a finished engine to work on. A failure part way leaves the engine in
    // its slot, with the new ports not handed in.
    row("reasoning", [&] {
        t.reasoning = std::make_shared<reasoning::ReasoningEngine>(nullptr, t.teacher);
        // The reasoning engine's own deliberation engines live in the thinking layer, so they are handed in:
        // a debate and a beginner's mind of its own, and a multi-brain over its stores; its creative and
        // procedural engines work on its own stores.
        reasoning::EnginePorts ports = t.reasoning->engines();
        ports.debate = std::make_shared<thinking::AdversarialDebate>();
        ports.beginner = std::make_shared<thinking::BeginnerMindEngine>();
        // Kept in a slot of its own as well as in the ports. It is a different object from
        // `multi_brain`, which a later row builds over the same reasoning engine.
        t.reasoning_multi_brain = thinking::MultiBrainOrchestrator::over(*t.reasoning);
        ports.multi_brain = t.reasoning_multi_brain;
        reasoning::fill_creative_ports(*t.reasoning, ports);
        reasoning::fill_procedural_ports(*t.reasoning, ports);
        // The changes above were made on a local copy of the ports, so they reach the engine with
        // this call; ports left untouched go back as they were read.
        t.reasoning->set_engines(std::move(ports));
    });
    row("emotion", [&] { t.emotion = std::make_shared<reasoning::EmotionalCompass>(); });
    // These three belong to the reasoning engine and are shared with it, not built separately.
    // Without that engine they stay as they were, and `knowledge` in particular is then not
    // available to the probability matrix.
    if (t.reasoning) {
        t.response_gen = t.reasoning->response_gen();
        t.explainer = t.reasoning->explainer();
        t.knowledge = t.reasoning->knowledge();
    }
    row("dialogue", [&] { t.dialogue = std::make_shared<language::DialoguePolicy>(); });
    row("word_cutter", [&] { t.word_cutter = std::make_shared<store::ThaiWordCutter>(); });
    // With `enhanced` off these two slots stay empty, and the probability matrix is built with a
    // null semantic NLU.
    if (enhanced) {
        row("tensor", [&] { t.tensor = std::make_shared<language::ProbabilityTensor>(); });
        row("semantic_nlu", [&] { t.semantic_nlu = std::make_shared<language::SemanticNLU>(); });
    }
}

void RerudI2::build_rows_understanding() {
    auto& t = engines;
    row("prob_matrix", [&] {
        // The cutter and the NLU are passed as raw pointers, null when their rows are absent. The
        // matrix takes no share in owning them, so the table must keep both alive, and must not
        // replace them, while the matrix may use them.
        t.prob_matrix = std::make_shared<language::ProbabilityMatrix>(t.word_cutter.get(), t.semantic_nlu.get());
        if (t.reasoning) {
            // The shared lock is held through the whole build, because the matrix reads the
            // reasoning engine's procedures, graph and contrasts through plain pointers. Other
            // readers may run at the same time, while a writer that takes the same mutex waits.
            // Without a reasoning engine the matrix stays as constructed.
            std::shared_lock lock(t.reasoning->store_mutex());
            t.prob_matrix->build_from_sources(t.reasoning->procedures().get(), t.reasoning->graph().get(),
                                              t.reasoning->contrasts().get(), t.knowledge.get());
        }
    });
    row("routing", [&] { t.routing = std::make_shared<language::RoutingMatrices>(); });
    row("axis_computer", [&] { t.axis_computer = std::make_shared<language::AxisComputer>(); });
    // The rest of this group is built for the enhanced hub alone; code that uses these slots has
    // to check them first.
    if (!enhanced) return;
    row("composer", [&] { t.composer = std::make_shared<generate::ResponseComposer>(); });
    row("fact_expander", [&] { t.fact_expander = std::make_shared<knowledge::KnowledgeExpander>(); });
    row("novel_reasoner", [&] { t.novel_reasoner = std::make_shared<reasoning::NovelReasoner>(); });
    row("corrector", [&] { t.corrector = std::make_shared<reasoning::SelfCorrector>(); });
    row("ctx_compressor", [&] { t.ctx_compressor = std::make_shared<knowledge::ContextCompressor>(); });
    row("unified_kb", [&] { t.unified_kb = std::make_shared<knowledge::UnifiedKnowledge>(); });
    // This row and the next receive the unified knowledge slot as it stands now, so both must
    // follow the row that fills it. When it is filled, learner and compressor work on one and the
    // same knowledge object.
    row("bg_learner", [&] { t.bg_learner = std::make_shared<knowledge::BackgroundLearner>(t.unified_kb); });
    row("kb_compressor", [&] { t.kb_compressor = std::make_shared<knowledge::KnowledgeCompressor>(t.unified_kb); });
}

void RerudI2::build_rows_procedural() {
    auto& t = engines;
    // The procedural rows work on the reasoning engine's stores under its store mutex; without a reasoning
    // engine each gets empty stores of its own.
    const auto& r = t.reasoning;
    // Every engine below that works on the stores gets these same handles and the same mutex,
    // which is what makes their locking exclude one another and the reasoning engine. Passing a
    // store without `store_mu` would break that. With no reasoning engine all five are null.
    const auto graph = r ? r->graph() : nullptr;
    const auto procedures = r ? r->procedures() : nullptr;
    const auto contrasts = r ? r->contrasts() : nullptr;
    const auto compression = r ? r->compression() : nullptr;
    const auto store_mu = r ? r->shared_store_mutex() : nullptr;
    row("analogy", [&] {
        t.analogy = std::make_shared<reasoning::AnalogyEngine>(graph, procedures, contrasts, store_mu);
    });
    row("composer_proc",
        [&] { t.composer_proc = std::make_shared<reasoning::ProcedureComposer>(procedures, store_mu); });
    // The analyzer has no store-less form here: without a reasoning engine the row is not tried at
    // all, so nothing is logged and `row_stats` reports zeros for it.
    if (t.reasoning)
        row("self_analyzer", [&] {
            t.self_analyzer = std::make_shared<reasoning::SelfAnalyzer>(
                t.reasoning->contrasts(), t.reasoning->compression(), t.reasoning->shared_store_mutex());
        });
    row("simulator", [&] {
        // The store arguments do not come in one fixed order: the simulation takes procedures
        // before graph, the analogy engine graph before procedures, and the abstraction engine
        // starts with compression. Check the constructor when adding a row or copying one.
        t.simulator = std::make_shared<reasoning::MentalSimulation>(procedures, graph, contrasts, store_mu);
    });
    row("abstraction", [&] {
        t.abstraction =
            std::make_shared<reasoning::AbstractionEngine>(compression, procedures, graph, store_mu);
    });
    row("curiosity", [&] {
        t.curiosity = std::make_shared<reasoning::CuriosityEngine>(graph, procedures, contrasts, compression, store_mu);
    });
    row("metaphor", [&] { t.metaphor = std::make_shared<generate::MetaphorEngine>(); });
    row("whatif_engine", [&] { t.whatif_engine = std::make_shared<reasoning::WhatIfEngine>(); });
    row("blender", [&] { t.blender = std::make_shared<reasoning::BlendEngine>(procedures, graph, store_mu); });
    row("debate", [&] { t.debate = std::make_shared<thinking::AdversarialDebate>(); });
    row("beginner_mind", [&] { t.beginner_mind = std::make_shared<thinking::BeginnerMindEngine>(); });
    row("dream", [&] { t.dream = std::make_shared<reasoning::DreamEngine>(); });
    row("trend", [&] { t.trend = std::make_shared<reasoning::TrendProjectionEngine>(); });
    row("constraint", [&] {
        t.constraint = std::make_shared<reasoning::ConstraintRelaxation>(procedures, graph, store_mu);
    });
    row("novelty", [&] {
        t.novelty = std::make_shared<reasoning::NoveltyScorer>(graph, procedures, contrasts, compression, store_mu);
    });
    row("goal_bt", [&] { t.goal_bt = std::make_shared<reasoning::GoalBacktracker>(5); });
    // A second compass, separate from the one in `emotion`; state recorded in one does not show up
    // in the other.
    row("emotional_compass", [&] { t.emotional_compass = std::make_shared<reasoning::EmotionalCompass>(); });
    // Skipped silently without a reasoning engine, since the orchestrator is built over one.
    // `pipeline_collaborators` then leaves the pipeline's multi-brain port empty.
    if (t.reasoning)
        row("multi_brain", [&] { t.multi_brain = thinking::MultiBrainOrchestrator::over(*t.reasoning); });
    row("time_traveler", [&] { t.time_traveler = std::make_shared<reasoning::TimeTravelerEngine>(); });
    row("delphi", [&] { t.delphi = std::make_shared<thinking::DelphiEngine>(3, 0.7); });
    row("wisdom", [&] { t.wisdom = std::make_shared<thinking::WisdomOfCrowds>(3); });
}

void RerudI2::build_rows_services() {
    auto& t = engines;
    row("storage", [&] { t.storage = std::make_shared<store::BrainStore>(); });
    row("dedup", [&] { t.dedup = std::make_shared<store::DedupEngine>(); });
    row("thai_tokenizer", [&] { t.thai_tokenizer = std::make_shared<store::BrainTokenizer>(); });
    // Borrows the word cutter built with the language rows, or gets null if that row failed. The
    // table stays the cutter's owner.
    row("semantic", [&] { t.semantic = std::make_shared<language::SemanticUnderstanding>(t.word_cutter.get()); });
    row("inference", [&] { t.inference = std::make_shared<reasoning::InferenceEngine>(); });
    row("text_gen", [&] { t.text_gen = std::make_shared<generate::TextGenerator>(); });
    row("evaluator", [&] { t.evaluator = std::make_shared<reasoning::EvaluationFramework>(); });
    row("creative", [&] { t.creative = std::make_shared<generate::CreativeComposer>(); });
    // The slot is filled before the load is tried, and the inner catch keeps a failed load from
    // reaching `row`. The hub therefore holds the engine even when no model is ready, and no
    // warning calls it unavailable; the log line appears when it is ready.
    row("_generative", [&] {
        t._generative = unowned(generate::get_generative_engine());
        try {
            t._generative->load_or_build(std::nullopt);
            if (t._generative->is_ready()) brain_log().info("GenerativeEngine loaded at init: ready=True");
        } catch (const std::exception&) {
            // A model that cannot load leaves the engine not ready; it builds later.
        }
    });
    // This is a step rather than an engine. Running it as a row gives it the hook and the same
    // protection: if registration fails, the failure is logged and the rows after it are still
    // built.
    row("builtin_procedures", [&] { register_builtin_procedures(); });
    row("source_reliability", [&] {
        t.source_reliability = std::make_shared<knowledge::SourceReliability>();
        const auto path = data_dir_ / "rerudi2_source_reliability.json";
        std::error_code ec;
        // The error-code form of `exists` does not throw: a path that cannot be examined counts as
        // missing, and the engine starts without saved data. The slot is already filled here, so
        // an exception from the load is logged by `row` but leaves the engine in place.
        if (std::filesystem::exists(path, ec)) t.source_reliability->load(path);
    });
    row("_user_memory", [&] { t._user_memory = unowned(knowledge::get_user_memory()); });
    row("_causal", [&] {
        t._causal = std::make_shared<reasoning::CausalEngine>();
        const auto path = data_dir_ / "causal_graph.json";
        std::error_code ec;
        // Follows the pattern of the source-reliability row: a missing file is no error, and a
        // load that throws leaves the engine in its slot.
        if (std::filesystem::exists(path, ec)) t._causal->load(path);
    });
}

// The pipeline's collaborators from the rows present; an absent row leaves its slot empty.
thinking::ThinkingCollaborators RerudI2::pipeline_collaborators() {
    // The slots are read once, when the `_thinking` row calls this. An engine put into its slot
    // later does not reach the pipeline, so every row used here must be built before that one.
    auto& t = engines;
    thinking::ThinkingCollaborators c;
    // The adapter is made just when there is an engine to wrap. A wrapper around a null engine
    // would look like a present collaborator and fail at its first call, while an empty port tells
    // the pipeline the engine is absent.
    if (t.corrector) c.corrector = std::make_shared<thinking::CorrectorAdapter>(t.corrector);
    c.teacher = t.teacher;
    // Without a search object all five functions stay empty. The first one captures the hub
    // itself, so the pipeline must not call it after the hub is gone.
    if (search) {
        c.search_fn = [this](const std::string& q, int n) { return _search_learned(q, n); };
        c.verify_fn = search->verify_fn();
        c.entry_relevant_fn = [](const Json& entry, const std::string& question) {
            return entry_relevant(entry, question);
        };
        c.chromadb_search_fn = search->vector_search_fn();
        auto research = search->web_research_fn();
        // The research function is captured by value because the local one ends with this block.
        // Its typed result is turned into JSON for the pipeline, and no result stays no result, so
        // the pipeline can tell it from an empty object.
        c.web_research_fn = [research](const std::string& q) -> std::optional<Json> {
            auto r = research(q);
            if (!r) return std::nullopt;
            return r->to_dict();
        };
    }
    if (memory) {
        // The weak pointer keeps the pipeline from prolonging the memory's life. Each save locks
        // it for the length of the call; once the memory is gone, the save does nothing.
        std::weak_ptr<KnowledgeMemory> weak = memory;
        c.save_teacher_fn = [weak](const std::string& q, const std::string& a, const store::ReplyProvenance& p) {
            if (auto m = weak.lock()) m->_save_teacher_answer(q, Json(a), "answer", p);
        };
    }
    c.semantic = t.semantic;
    if (t.inference) c.inference = std::make_shared<thinking::InferenceAdapter>(t.inference);
    c.text_gen = t.text_gen;
    if (t.evaluator) c.evaluator = std::make_shared<thinking::EvaluatorAdapter>(t.evaluator);
    c.generative = t._generative;
    if (t._causal) c.causal_engine = std::make_shared<thinking::CausalAdapter>(t._causal);
    c.creative_composer = t.creative;
    c.thinking_router = t._thinking_router;
    if (t.multi_brain) c.multi_brain = std::make_shared<thinking::MultiBrainAdapter>(t.multi_brain);
    if (t.debate) c.adversarial_debate = std::make_shared<thinking::DebateAdapter>(t.debate);
    if (t.delphi) c.delphi_engine = std::make_shared<thinking::DelphiAdapter>(t.delphi);
    if (t.wisdom) c.wisdom_crowds = std::make_shared<thinking::CrowdAdapter>(t.wisdom);
    if (t.simulator) c.simulator = std::make_shared<SimulationAdapter>(t.simulator);
    if (t.blender) c.blender = std::make_shared<BlendAdapter>(t.blender);
    if (t.novel_reasoner) c.novel_reasoner = std::make_shared<NovelReasonerAdapter>(t.novel_reasoner);
    if (t.analogy) c.analogy = std::make_shared<AnalogyStageAdapter>(t.analogy);
    if (t.abstraction) c.abstraction = std::make_shared<AbstractionStageAdapter>(t.abstraction);
    if (t.composer_proc) c.composer_proc = std::make_shared<ComposerStageAdapter>(t.composer_proc);
    if (t.goal_bt) c.goal_backtracker = std::make_shared<thinking::GoalBacktrackerAdapter>(t.goal_bt);
    if (t.time_traveler) c.time_traveler = std::make_shared<thinking::TimeTravelerAdapter>(t.time_traveler);
    // The pipeline convenes the assembly and credits its personas through the same port.
    if (t._genius_network) c.genius_network = std::make_shared<thinking::GeniusAssemblyAdapter>(t._genius_network);
    return c;
}

// Runs after the procedural and service groups, whose slots it hands on: goal backtracking and
// time travel from the first, the causal and inference engines from the second. Router and genius
// network come before the pipeline because `pipeline_collaborators` reads both.
void RerudI2::build_rows_thinking() {
    auto& t = engines;
    row("_thinking_router", [&] { t._thinking_router = std::make_shared<thinking::ThinkingRouter>(); });
    row("_genius_network", [&] {
        // The wisdom of crowds and the creative composer are not among the protocols' collaborators: the
        // network would only keep them.
        auto search_fn = [this](const std::string& q, int n) { return _search_learned(q, n); };
        // The collaborators are taken from the slots as they are now, empty ones included. The
        // search function captures the hub, so the network must not search after the hub is
        // destroyed.
        t._genius_network = std::make_shared<thinking::GeniusNetwork>(
            thinking::ProtocolCollaborators::of_engines(search_fn, t._causal, t.goal_bt, t.time_traveler, t.inference,
                                                        t.reasoning),
            data_dir_ / "genius_roster.json");
    });
    row("_thinking", [&] {
        // The throw goes to `row`, which turns the missing engine into an ordinary unavailable row
        // with this text as its reason. `_thinking` stays empty, and `build_row_koopman` then has
        // nothing to build on.
        if (!t.reasoning) throw std::runtime_error("no reasoning engine");
        t._thinking = std::make_shared<thinking::ThinkingPipeline>(t.reasoning, pipeline_collaborators());
        thinking::install_stages(*t._thinking);
    });
}

void RerudI2::build_row_collector() {
    // The process's one collector: every hub of the process records into it, and it outlives them all.
    row("_collector", [&] {
        engines._collector = std::shared_ptr<metrics::MetricCollector>(&metrics::get_collector(),
                                                                       [](metrics::MetricCollector*) {});
    });
}

void RerudI2::build_rows_concepts() {
    auto& t = engines;
    row("concept_network", [&] { t.concept_network = std::make_shared<knowledge::ConceptNetwork>(); });
}

void RerudI2::build_rows_growth() {
    auto& t = engines;
    // Without a concept network the whole group ends here, so the perception row and the default
    // perception step below are not set up either.
    if (!t.concept_network) return;
    row("_growth", [&] {
        knowledge::GrowthRule rule;
        rule.max_new_per_cycle = 10;
        rule.max_mutation_rate = 0.1;
        rule.min_confidence = 0.5;
        rule.auto_grow = true;
        // The controller, like the compressor after it, is given the network itself and not the
        // shared pointer, so it cannot keep the network alive; the table's slot has to do that.
        t._growth = std::make_shared<knowledge::ViralGrowthController>(*t.concept_network, rule);
    });
    row("_compressor", [&] { t._compressor = std::make_shared<knowledge::PatternCompressor>(*t.concept_network); });
    row("perception", [&] { t.perception = std::make_shared<PerceptionSystem>(); });
    // Dispatch step 2: a summary of the attached input for the handlers, and a direct answer to a question
    // about the input itself.
    if (!perception_step)
        perception_step = [](RerudI2&, const language::Intent& intent, common::Json& context) -> std::optional<ProcessResult> {
            // Text is taken when the context holds a string under `perception`; a missing key or a
            // value of another type counts as empty text.
            const auto found = context.find("perception");
            const std::string text = found != context.end() && found->is_string() ? found->get<std::string>() : "";
            // The summary is stored before the direct answer is tried, so it is there for
            // `with_perception` when no direct answer comes and a handler takes the turn.
            context["_perception_summary"] = summarize_perception(text);
            // A direct answer ends the step with a finished result at confidence 0.9 under the
            // method `perception_direct`. Otherwise no value is returned, and the context keeps
            // the added summary.
            if (auto answer = try_answer_from_perception(intent.text, text, context))
                return ProcessResult{*answer, make_result(intent.text, *answer, 0.9, "perception_direct"), false};
            return std::nullopt;
        };
}

// Does the work of `row` by hand, with log texts of its own, and so has to call the hook itself.
// The slot is filled at the very end: a missing encoder or an exception on the way leaves it
// empty, with no half-prepared engine in it.
void RerudI2::build_row_cognitive() {
    try {
        if (options_.before_row) options_.before_row("_cognitive");
        // Bridges two result shapes: the hub's search yields a sequence of JSON values, the
        // cognitive layer wants one JSON array. The entries are moved across in their order, and
        // no hits give an empty array, not null. The function captures the hub, which must outlive
        // its use.
        cognitive::SearchFn search_fn = [this](const std::string& query, int top_n) {
            Json found = Json::array();
            for (Json& r : _search_learned(query, top_n)) found.push_back(std::move(r));
            return found;
        };
        // An encoder loader from the options takes precedence; the default loader is used when
        // none was given.
        auto engine = std::make_shared<cognitive::CognitiveEngine>(
            std::move(search_fn), options_.cognitive_encoder ? cognitive::EncoderLoader(options_.cognitive_encoder)
                                                             : cognitive::default_encoder_loader());
        // Without a sentence encoder the layer would take no part in any turn: the row stays off, and the
        // encoder's absence is logged once where the load was tried.
        if (!engine->encoder_available()) return;
        // The titles are copied under the memory's read lock and encoded after it is released.
        std::vector<std::string> titles;
        if (memory) {
            auto reader = memory->read();
            for (const Json& entry : reader.maps.entries) {
                // The cap counts titles collected, not entries visited. If the first 100 entries
                // have neither question nor title and the next 500 have one, those 500 are all
                // taken and the loop stops at entry 601.
                if (titles.size() >= 500) break;
                // The question is preferred and the title is the substitute when the question
                // comes back empty. An entry with neither is passed over, so no blank text is
                // encoded.
                std::string title = common::json_text(entry, "question");
                if (title.empty()) title = common::json_text(entry, "title");
                if (!title.empty()) titles.push_back(std::move(title));
            }
        }
        // With no memory, or no titled entry in it, the matrix is not built, yet the layer is
        // still enabled below.
        if (!titles.empty()) engine->build_concept_matrix(titles);
        engines._cognitive = std::move(engine);
        brain_log().info("Cognitive layer enabled");
    } catch (const std::exception& e) {
        brain_log().warn("Cognitive layer init failed (continuing without): {}", e.what());
    }
}

void RerudI2::build_row_koopman() {
    auto& t = engines;
    // The layer works on the thinking pipeline, so this must run after `build_rows_thinking`.
    // Without a pipeline it returns before the hook is called and logs nothing.
    if (!t._thinking) return;
    try {
        if (options_.before_row) options_.before_row("_koopman_layer");
        t._koopman_layer = std::make_shared<koopman::KoopmanBrainLayer>(
            std::make_shared<thinking::ThinkingPipelineWorldSlot>(t._thinking));
        brain_log().info("Koopman brain layer enabled");
    } catch (const std::exception& e) {
        // Logged at debug level, unlike the warning of the other rows, because the hub treats this
        // layer as optional.
        brain_log().debug("Koopman brain layer init failed (non-critical): {}", e.what());
    }
}

// Statistics of the rows, in the order `stats()` lists them.
void RerudI2::row_stats(Json& out) const {
    const auto& t = engines;
    // An absent engine reports an empty object instead of null, so its key stays in the output and
    // the lookups with defaults further down work on the result.
    auto of = [](const auto& engine) { return engine ? engine->stats() : Json::object(); };
    out["language"] = of(t.language);
    out["reasoning"] = of(t.reasoning);
    out["conversations"] = of(t.conversations);
    out["emotion"] = of(t.emotion);
    out["knowledge"] = of(t.knowledge);
    out["dialogue"] = of(t.dialogue);
    out["probability_matrix"] = of(t.prob_matrix);
    out["routing_matrices"] = of(t.routing);
    out["axis_computer"] = of(t.axis_computer);
    // The `enhanced` key exists just for an enhanced hub. Within it, an engine whose row failed
    // reads as 0, or as an empty object for the context compressor.
    if (enhanced) {
        Json e = Json::object();
        e["unified_kb_size"] = t.unified_kb ? Json(t.unified_kb->size()) : Json(0);
        e["facts_extracted"] = t.fact_expander ? Json(t.fact_expander->fact_count()) : Json(0);
        e["ctx_compressor"] = t.ctx_compressor ? t.ctx_compressor->get_stats().to_dict() : Json::object();
        out["enhanced"] = std::move(e);
    }
    Json auto_thinking = Json::object();
    for (const char* k : {"analogy_engine", "procedure_composer", "mental_simulation", "abstraction_engine",
                          "curiosity_engine"})
        auto_thinking[k] = "active";
    const Json analyzer = of(t.self_analyzer);
    // The three counters fall back to 0, both when the analyzer is absent and `of` gave an empty
    // object, and when its statistics lack the key.
    auto_thinking["self_analyzer"] = Json{{"successes", analyzer.value("success_records", 0)},
                                          {"failures", analyzer.value("failure_records", 0)},
                                          {"rules", analyzer.value("rules_extracted", 0)}};
    out["autonomous_thinking"] = std::move(auto_thinking);
    Json creative = Json::object();
    for (const char* k : {"metaphor", "whatif", "blend", "debate", "beginner_mind", "dream", "constraint_relaxation",
                          "novelty_scorer", "goal_backtracker", "emotional_compass", "multi_brain", "time_traveler",
                          "delphi", "wisdom_crowds"})
        creative[k] = "active";
    // The figure is the trend engine's `topics_tracked`, or 0 without that engine.
    creative["trend_data_points"] = of(t.trend).value("topics_tracked", 0);
    out["creative_thinking"] = std::move(creative);
    out["thinking_pipeline"] = of(t._thinking);
    out["storage"] = Json{{"seven_layer", "active"}, {"dedup_engine", "active"}, {"thai_tokenizer", "active"}};
    try {
        // The three are reported together or not at all: with a network but no compressor, the
        // throw comes before anything is written, and `concept_network` holds the error text. The
        // same handler catches a failing `stats()` call; if the last of the three fails,
        // `viral_growth` is already written and stays, while `concept_network` is replaced by the
        // error.
        if (!t.concept_network || !t._growth || !t._compressor) throw std::runtime_error("not built");
        out["concept_network"] = t.concept_network->stats();
        out["viral_growth"] = t._growth->stats();
        out["pattern_compression"] = t._compressor->stats();
    } catch (const std::exception&) {
        out["concept_network"] = Json{{"error", "not built"}};
    }
}

}  // namespace pipeline::brain::v2::hub
