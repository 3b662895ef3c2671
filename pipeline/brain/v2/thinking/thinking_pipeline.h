#pragma once
// The thinking pipeline: the brain engine's staged answer search. Given a question and the intent already
// classified for it, it tries the predictive answer cache, asks the thinking router for a route, convenes
// the persona network when the route asks for it, and otherwise runs up to seven stages (retrieve, infer,
// chain, compose, decompose, search, teacher) in the routed order. The first stage answer that passes its
// stage's threshold and the acceptance gates is the answer; a wall-clock deadline, checked between stages,
// leaves only the teacher.
//
// Threads: `think` and `stats` may be called from any thread at once (chat threads and the parallel worlds'
// workers do). Counters are atomic and the stage-success map is guarded; the composition engine and the
// concept network are swapped under a lock and each question works on its own copy of both. Stage
// operations are installed with `set_stage` before the pipeline is shared between threads.

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "pipeline/brain/v2/koopman/koopman_brain_layer.h"
#include "pipeline/brain/v2/thinking/stage_ports.h"

namespace pipeline::brain::v2::reasoning {
class ReasoningEngine;
class Teacher;
struct ThinkResult;
}  // namespace pipeline::brain::v2::reasoning
namespace pipeline::brain::v2::compose {
class CompositionEngine;
class SentenceAlgebra;
struct FactShard;
}  // namespace pipeline::brain::v2::compose
namespace pipeline::brain::v2::knowledge {
class ConceptNetwork;
}
namespace pipeline::brain::v2::language {
class SemanticUnderstanding;
}
namespace pipeline::brain::v2::generate {
class TextGenerator;
class GenerativeEngine;
class CreativeComposer;
}  // namespace pipeline::brain::v2::generate
namespace pipeline::brain::v2::store {
class ThaiWordCutter;
}

namespace pipeline::brain::v2::thinking {

class ThinkingRouter;

// The outcome of one stage, or of the cache or assembly step.
struct StageResult {
    std::string stage;
    bool success = false;
    std::optional<std::string> answer;
    double confidence = 0.0;
    std::string method;  // how the stage got its answer; on failure the reason ("skipped", "error:<kind>", ...)
    std::vector<std::string> sources;
    double elapsed_ms = 0.0;
    common::Json metadata = common::Json::object();
    store::ReplyProvenance provenance;  // where the answer came from; unknown answers are never accepted

    common::Json to_dict() const;
};

// Everything a stage knows of the question it works on.
struct ThinkingContext {
    std::string question;
    std::string intent_type;  // lower case; "unknown" when the intent has no type
    std::string topic;
    std::vector<std::string> keywords;
    common::Json entities = common::Json::object();
    std::string session_id = "default";
    bool skip_cache = false;
    std::string language = "th";
    // Successful stage results that carried an answer, in order. They point into the turn's own list of
    // stage results, which outlives every stage of the turn.
    std::vector<const StageResult*> prior_results;
    // This question's own copies of the engines that may be swapped while it is thought about; empty until
    // they are attached.
    std::shared_ptr<compose::CompositionEngine> composition;
    std::shared_ptr<knowledge::ConceptNetwork> concept_network;
};

// The pipeline's answer.
struct ThinkingResult {
    std::string question;
    std::optional<std::string> answer;  // none when no stage passed
    double confidence = 0.0;
    std::string method_used;
    std::string stage_reached;
    std::vector<StageResult> stages;
    std::vector<std::string> sources;
    bool asked_teacher = false;
    bool learned = false;  // always equal to asked_teacher
    double elapsed_ms = 0.0;
    store::ReplyProvenance provenance;  // the accepted stage's

    // True for an answer of at least 10 characters.
    bool success() const;
    // The reasoning engine's form: one "<stage>:<method>" step per stage result.
    reasoning::ThinkResult to_think_result() const;
    common::Json to_dict() const;
};

// Search of learned knowledge: entries (maps) best first, each with "_search_score", "title" and/or
// "question", "answer" and optionally "problem_id"; empty when nothing matches.
using SearchFn = std::function<std::vector<common::Json>(const std::string& text, int top_n)>;
// Relevance check of a knowledge entry: false when it is off the question's topic.
using VerifyFn = std::function<bool(const std::string& question, const std::string& title, const std::string& answer)>;
// Whether a found knowledge entry (a search result) is about the question at all; the search applies it to
// the text it was given, so a search of a part of the question checks its finds against the whole.
using EntryRelevantFn = std::function<bool(const common::Json& entry, const std::string& question)>;
// Stores a teacher's answer in the learned knowledge.
using SaveTeacherFn = std::function<void(const std::string& question, const std::string& answer_text,
                                         const store::ReplyProvenance& provenance)>;
// Vector-memory search: maps best first with "text" (or "document") and "distance" (0 is identical).
using ChromadbSearchFn = std::function<std::vector<common::Json>(const std::string& text, int top_k)>;
// Web research: a map with "answer" (or "summary"), "confidence" and "sources", or nothing.
using WebResearchFn = std::function<std::optional<common::Json>(const std::string& text)>;

// The optional collaborators, each kept as given; an empty one skips the step that uses it.
struct ThinkingCollaborators {
    std::shared_ptr<compose::CompositionEngine> composition;  // may come later through update_composition
    std::shared_ptr<AnalogyPort> analogy;
    std::shared_ptr<AbstractionPort> abstraction;
    std::shared_ptr<ProcedureComposerPort> composer_proc;
    std::shared_ptr<SimulationPort> simulator;
    std::shared_ptr<BlendPort> blender;
    std::shared_ptr<NovelReasonerPort> novel_reasoner;
    std::shared_ptr<CorrectorPort> corrector;
    std::shared_ptr<reasoning::Teacher> teacher;  // default: the reasoning engine's teacher
    SearchFn search_fn;
    VerifyFn verify_fn;
    EntryRelevantFn entry_relevant_fn;
    SaveTeacherFn save_teacher_fn;
    std::shared_ptr<language::SemanticUnderstanding> semantic;
    std::shared_ptr<InferencePort> inference;
    std::shared_ptr<generate::TextGenerator> text_gen;
    std::shared_ptr<EvaluatorPort> evaluator;
    std::shared_ptr<knowledge::ConceptNetwork> concept_network;  // may come later through set_concept_network
    std::shared_ptr<generate::GenerativeEngine> generative;
    ChromadbSearchFn chromadb_search_fn;
    std::shared_ptr<MultiBrainPort> multi_brain;
    std::shared_ptr<DebatePort> adversarial_debate;
    std::shared_ptr<DelphiPort> delphi_engine;
    std::shared_ptr<CausalPort> causal_engine;
    std::shared_ptr<GoalBacktrackerPort> goal_backtracker;
    std::shared_ptr<TimeTravelerPort> time_traveler;
    std::shared_ptr<WisdomCrowdsPort> wisdom_crowds;
    std::shared_ptr<generate::CreativeComposer> creative_composer;
    WebResearchFn web_research_fn;
    std::shared_ptr<ThinkingRouter> thinking_router;
    std::shared_ptr<AssemblyPort> genius_network;
};

// One stage operation. It may throw; the pipeline turns that into a failed result.
using StageFn = std::function<StageResult(ThinkingContext&)>;

// Seconds the stages may run for a route (5 without one), kept within 2 to 10.
double stage_deadline_s(std::optional<double> route_max_time_ms);

class ThinkingPipeline {
  public:
    // Throws std::invalid_argument without a reasoning engine. `koopman` defaults to the process-wide
    // predictive cache, landscape and free-energy meter; an empty pointer leaves its step out.
    explicit ThinkingPipeline(std::shared_ptr<reasoning::ReasoningEngine> reasoning,
                              ThinkingCollaborators collaborators = {},
                              koopman::KoopmanObjects koopman = koopman::KoopmanObjects::process_wide(),
                              common::Clock clock = common::system_clock());
    ~ThinkingPipeline();
    ThinkingPipeline(const ThinkingPipeline&) = delete;
    ThinkingPipeline& operator=(const ThinkingPipeline&) = delete;

    // Installs the operation of one of the seven stage names (std::invalid_argument for any other). A stage
    // without an operation fails with method "unavailable". Call before the pipeline is shared.
    void set_stage(const std::string& name, StageFn stage);

    // Replace the composition engine or attach the concept network; questions already running keep theirs.
    void update_composition(std::shared_ptr<compose::CompositionEngine> composition);
    void set_concept_network(std::shared_ptr<knowledge::ConceptNetwork> network);

    // Never throws. `context` is a map: "skip_cache", "session_id" and "axes" (a map of query axes) are read,
    // and the whole map goes to the router and the persona network.
    ThinkingResult think(const std::string& question, const language::Intent& intent,
                         const common::Json& context = common::Json::object());

    // {"total_thinks", "total_teacher_calls", "teacher_rate", "stage_hits"}
    common::Json stats() const;

    // What the stage operations work with.
    const std::shared_ptr<reasoning::ReasoningEngine>& reasoning() const { return reasoning_; }
    const ThinkingCollaborators& collaborators() const { return collab_; }
    std::shared_ptr<compose::CompositionEngine> composition() const;
    std::shared_ptr<knowledge::ConceptNetwork> concept_network() const;
    // The pipeline's own sentence algebra, one caller at a time.
    std::string compose_shards(std::vector<compose::FactShard> shards, const std::string& question_type = "WHAT",
                               const std::string& topic = "") const;
    // The pipeline's own word cutter, built on first use.
    store::ThaiWordCutter& word_cutter() const;
    const common::Clock& clock() const { return clock_; }

  private:
    struct Run;
    ThinkingContext make_context(const std::string& question, const language::Intent& intent,
                                 const common::Json& context) const;
    bool try_predictive_cache(Run& run);
    bool try_assembly(Run& run, const common::Json& context);
    // True when the persona network answered.
    bool route(Run& run, const common::Json& context);
    // Runs from `now` and sets it to the time the stage ended.
    StageResult run_stage(const std::string& name, ThinkingContext& ctx, double& now);
    bool judge(Run& run, const StageResult& result, double threshold);
    void language_penalty(Run& run);
    void feedback(Run& run);
    void koopman_updates(Run& run);
    void count_stage_hit(const std::string& name);

    std::shared_ptr<reasoning::ReasoningEngine> reasoning_;
    ThinkingCollaborators collab_;
    koopman::KoopmanObjects koopman_;
    common::Clock clock_;
    std::array<StageFn, 7> stages_;
    mutable std::mutex algebra_mu_;  // guards algebra_, whose composing is not safe to share
    std::unique_ptr<compose::SentenceAlgebra> algebra_;

    mutable std::once_flag cutter_once_;
    mutable std::unique_ptr<store::ThaiWordCutter> cutter_;

    mutable std::mutex mu_;  // guards composition_, concept_network_ and stage_hits_
    std::shared_ptr<compose::CompositionEngine> composition_;
    std::shared_ptr<knowledge::ConceptNetwork> concept_network_;
    std::vector<std::pair<std::string, int64_t>> stage_hits_;  // in order of first success

    std::atomic<int64_t> total_thinks_{0};
    std::atomic<int64_t> teacher_calls_{0};
};

}  // namespace pipeline::brain::v2::thinking
