#pragma once
// The brain engine's hub `RerudI2`: the one object that owns every engine of the brain engine (the table in
// brain_engines.h), the knowledge memory and its search, the delayed background threads, the lazily built
// composition engine, the counters, and the message dispatch `_process` with its intent handlers.
//
// Exactly one hub exists per process in production: the brain-engine adapter builds it and nothing else
// constructs one. Tests build their own with short delays and a data folder of their own.
//
// Threads: after construction every public member function may be called from any thread at once (chat
// turns come from a thread pool). Counters are atomic; the composition state is guarded by `composition_mu_`;
// the core-fact cache is read once under a once-flag; the engines guard their own state. The delayed threads
// wait on the stop token and stop at once when it fires; the destructor fires the hub's own stop source and
// joins them.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "common/json.h"
#include "common/settings_registry.h"
#include "common/thread.h"
#include "pipeline/brain/v2/hub/brain_engines.h"
#include "pipeline/brain/v2/hub/knowledge_memory.h"
#include "pipeline/brain/v2/hub/knowledge_search.h"
#include "pipeline/brain/v2/language/axis_vector.h"
#include "pipeline/brain/v2/language/language_engine.h"
#include "pipeline/brain/v2/language/routing_matrices.h"
#include "pipeline/brain/v2/reasoning/inference_engine.h"
#include "pipeline/brain/v2/reasoning/reasoning.h"
#include "pipeline/brain/v2/study/self_thinking.h"
#include "pipeline/brain/v2/study/study_group.h"

namespace pipeline::brain::v2::compose {
class CompositionEngine;
}
namespace pipeline::brain::v2::thinking {
struct ThinkingCollaborators;
struct ThinkingResult;
}

namespace pipeline::brain::abacus {
class AbacusEngine;
}
namespace pipeline::brain::v2::cognitive {
class Encoder;
}
namespace pipeline::brain::v2::knowledge {
class SynthesisEngine;
}

namespace pipeline::brain::v2::hub {

// One reply of the hub.
struct ChatResult {
    std::string response;
    std::optional<language::Intent> intent;
    std::optional<reasoning::ThinkResult> think_result;
    std::optional<language::RoutingResult> routing;
    std::string session_id;
    double elapsed_ms = 0.0;
    bool used_teacher = false;
    bool learned = false;
    std::optional<std::string> decision_type;  // "do", "wait", "do_caveat", "escalate"
    std::optional<double> cognitive_confidence;
    std::optional<std::string> cognitive_reasoning;
    std::optional<std::vector<std::string>> perception_modalities;
    int64_t perception_signals = 0;
    std::optional<language::AxisVector> axes;
    // Where the response came from, as the answer gate judged it (unknown for the no-data reply); not part
    // of to_dict().
    store::ReplyProvenance provenance;

    // {response, intent (map or null), session_id, elapsed_ms (2 decimals), used_teacher, learned}, then
    // `routing` and `axes` when present, and `decision_type` with `cognitive_confidence` when decided.
    common::Json to_dict() const;
};

// What `_process` and the handlers return: the reply, the result it came from (none for the fixed and
// fast answers) and whether a teacher supplied it.
struct ProcessResult {
    std::string reply;
    std::optional<reasoning::ThinkResult> result;
    bool used_teacher = false;
    // Where the reply came from; when unknown, the result's provenance stands, and a reply with neither
    // is refused by the answer gate.
    store::ReplyProvenance provenance{};
};

// Reads one environment setting; nothing when unset.
using EnvReader = std::function<std::optional<std::string>(std::string_view name)>;

class RerudI2;
struct ChatPorts;
struct Percept;
class SessionTurnCounts;

// The arithmetic and word-problem fast paths of the dispatch (the chat path installs them). They may
// replace the intent (a word problem becomes a MATH intent) and return the reply when one answers.
using FastPathsFn = std::function<std::optional<std::string>(RerudI2& hub, language::Intent& intent,
                                                             common::Json& context)>;
// A dispatch step of a handler that lands on its own (perception, long form, creative): the reply when it
// answers. An empty perception step passes; empty long-form and creative steps use the hub's own handlers.
using DispatchStepFn =
    std::function<std::optional<ProcessResult>(RerudI2& hub, const language::Intent& intent, common::Json& context)>;

// The parallel worlds' best answer for a problem: (answer, eigenvalue, collapse method, worlds run).
struct WorldWinner {
    std::string answer;
    double eigenvalue = 0.0;
    std::string method;
    int worlds = 0;
};
using WorldRunnerFn = std::function<std::optional<WorldWinner>(const std::string& problem)>;

// What the core-capabilities build learned from training its engines on the knowledge pairs: the semantic
// vocabulary, the inference rules (empty when the inference engine did not build), and whether the text
// generator and the evaluator built.
struct CoreTraining {
    std::size_t semantic_vocab = 0;
    bool inference_built = false;
    std::vector<reasoning::CausalRule> rules;  // in the inference engine's order
    bool text_gen_ok = false;
    bool evaluator_ok = false;
};
// Trains the engines on the pairs, a JSON list of {"title", "question", "answer"} maps.
using CoreTrainingFn = std::function<CoreTraining(const common::Json& pairs)>;

struct BrainOptions {
    std::shared_ptr<reasoning::Teacher> teacher;  // null: web research with the in-process answer engine
    bool enhanced = true;
    bool lite = false;
    std::filesystem::path data_dir;  // empty: common::brain_data_dir()
    EnvReader env;                   // empty: the process environment
    // Stops the delayed threads; when it cannot stop, the hub's own stop source (fired by the destructor).
    std::stop_token stop;

    // Delays of the delayed threads, in seconds from construction.
    double core_cap_delay_s = 3600;
    double concept_network_delay_s = 1800;
    double synthesis_delay_s = 3600;
    double self_think_delay_s = 300;
    double study_group_delay_s = 180;
    // The study group's own timing, news client and draws (row 68).
    study::StudyGroupOptions study_group;
    // How long a handler waits for the teacher.
    double teacher_wait_s = 10.0;

    // The work the delayed threads start; empty: the hub's own `_build_core_capabilities` ("core-cap-build")
    // and `_run_synthesis_background` ("synthesis-init").
    std::function<void(RerudI2&)> build_core_capabilities;  // "core-cap-build"
    std::function<void(RerudI2&)> start_synthesis_cycle;    // "synthesis-init"
    // The core build's engine training; empty: the hub's semantic, text-generation, inference, evaluation
    // and generative engines.
    CoreTrainingFn core_training;

    // The parallel worlds the knowledge handler consults; empty: the probability radar and the process-wide
    // world engine, when the Koopman layer has given it a processor.
    WorldRunnerFn world_runner;

    // Seams that replace a collaborator's call (tests script them); empty ones use the real collaborator.
    std::function<std::vector<common::Json>(const std::string& query, int top_n, const std::string& subject)>
        learned_search;  // the knowledge-memory search
    std::function<thinking::ThinkingResult(const std::string& question, const language::Intent& intent,
                                           const common::Json& context)>
        pipeline_think;  // the thinking pipeline's think
    std::function<std::shared_ptr<compose::CompositionEngine>(std::shared_ptr<const common::Json> entries)>
        composition_factory;  // the composition engine's build over the capped entries

    // Called before each engine row is built with the row's member name; a throw fails that row as the
    // engine's own failure would (the hub must come up without it).
    std::function<void(std::string_view row)> before_row;
    // Signals and clients of the knowledge-memory search; the hub fills the signals it owns when empty.
    KnowledgeSearchOptions search;
    std::shared_ptr<const ResourceReader> resources;  // null: the machine's
    // Loads the cognitive layer's sentence encoder; empty: this build's loader, which finds none.
    std::function<std::shared_ptr<cognitive::Encoder>()> cognitive_encoder;
    // Timings and outside pieces of the self-thinking engine (row 67).
    study::SelfThinkingOptions self_thinking;
};

class RerudI2 {
  public:
    explicit RerudI2(std::shared_ptr<reasoning::Teacher> teacher = nullptr, bool enhanced = true, bool lite = false);
    explicit RerudI2(BrainOptions options);
    ~RerudI2();
    RerudI2(const RerudI2&) = delete;
    RerudI2& operator=(const RerudI2&) = delete;

    // The composition engine, built on first use on the calling thread; nothing while `build_composition`
    // runs elsewhere, and for good after a failed build.
    std::shared_ptr<compose::CompositionEngine> composition();
    // Builds the composition engine now on the calling thread (meant for a background thread).
    bool build_composition();

    common::Json stats() const;

    // One understood message to a reply (fast answers, then the intent handlers). Reads and writes `context`.
    ProcessResult _process(language::Intent& intent, common::Json& context);

    // Intent handlers.
    ProcessResult _handle_math(const language::Intent& intent, common::Json& context);
    ProcessResult _handle_code(const language::Intent& intent, common::Json& context);
    ProcessResult _handle_knowledge(const language::Intent& intent, common::Json& context);
    ProcessResult _handle_advice(const language::Intent& intent, common::Json& context);
    ProcessResult _handle_unknown(const language::Intent& intent, common::Json& context);
    std::string _detect_knowledge_domain(const std::string& text) const;
    std::optional<std::string> _get_domain_principle(const std::string& domain,
                                                     const std::string& intent_type = "") const;
    std::optional<std::string> _ask_teacher_domain_principle(const std::string& domain,
                                                             const std::string& intent_type = "explain",
                                                             const std::string& sample_question = "");
    // An available operation no handler calls: an answer assembled from the built-in knowledge base.
    std::optional<std::string> _apply_principle_to_answer(const std::string& domain, const std::string& question,
                                                          const std::string& principle,
                                                          const language::Intent& intent);

    // The creative and long-form handlers (dispatch steps 7 and 6), with the creative principles they learn.
    ProcessResult _handle_creative(const language::Intent& intent, common::Json& context);
    ProcessResult _handle_longform(const language::Intent& intent, common::Json& context);
    // The first learned principle naming the creative type in its question, with 30 characters or more.
    std::optional<std::string> _get_creative_principle(const std::string& creative_type) const;
    // The teacher's rules for writing the type, saved as the principle "หลักการ_<type>"; nothing when it is
    // silent within the teacher wait.
    std::optional<std::string> _ask_teacher_principle(const std::string& creative_type);
    // Replaces the creative composer's compose(type, topic, stanzas) (tests script it); empty: the composer.
    // Set it before the hub is shared between threads.
    std::function<std::string(const std::string& type, const std::string& topic, int stanzas)>
        creative_compose;

    // The core-fact match of a question (best entry with score >= 0.4 and an answer), read from
    // core_facts.json once per hub.
    std::optional<std::string> _match_core_fact(const std::string& lowered_question);
    // The same, with where the answer came from: the matched core fact, about its own question.
    std::optional<store::SourcedReply> _match_core_fact_sourced(const std::string& lowered_question);
    // True when core_facts.json held at least one entry.
    bool core_facts_cached();

    // Callbacks handed to the engines (the knowledge memory's search and savers).
    std::vector<common::Json> _search_learned(const std::string& query, int top_n = 3,
                                              const std::string& subject_filter = "");
    void _save_teacher_answer(const std::string& question, const common::Json& answer,
                              const std::string& entry_type = "answer",
                              const store::ReplyProvenance& provenance = {});

    // The engine table; members are empty when absent.
    BrainEngines engines;
    // The knowledge memory (row 11) and its search.
    std::shared_ptr<KnowledgeMemory> memory;
    std::shared_ptr<KnowledgeSearch> search;

    // Counters.
    std::atomic<int64_t> _total_chats{0};
    std::atomic<int64_t> _total_teacher_calls{0};
    std::atomic<int64_t> _total_self_answers{0};
    std::atomic<int64_t> _total_corrections{0};
    double _start_time = 0.0;

    // Dispatch step 11; empty until the chat path installs it (the step passes while it is empty). Set it
    // before the hub is shared between threads.
    FastPathsFn fast_paths;
    // Dispatch steps 2 (perception: also sets `_perception_summary`), 6 (long form) and 7 (creative).
    DispatchStepFn perception_step;
    DispatchStepFn long_form_step;
    DispatchStepFn creative_step;
    // The math handler's knowledge-memory query adjusted for the turn (the abacus columns of the chat path);
    // empty: the intent's text as it is.
    std::function<std::string(const std::string& query, const common::Json& context)> math_query_adjust;

    const bool enhanced;
    const bool lite;
    const std::filesystem::path& data_dir() const { return data_dir_; }
    // Teacher workers left running after their wait ended, counted against the cap.
    static int abandoned_teacher_workers();

    // ---- the chat path and its members follow here ----
    // One user message to a reply: caches, understanding, `_process`, the output gate, correction and the
    // learning after the answer (the steps are in chat_turn.h). `percept` is what the perception senses
    // took in beside the message, or null. Failures of the understanding engines, `_process`, the reply
    // generator reach the caller; every optional engine's failure is logged and skipped.
    ChatResult chat(const std::string& message, const std::string& session_id = "default",
                    const Percept* percept = nullptr);
    // The ports of a chat turn over this hub's engines; an absent engine leaves its port empty.
    ChatPorts chat_ports();
    // Pause and resume of the self-thinking and study-group loops around a turn; set by whoever starts
    // those loops, before the hub is shared.
    std::function<void()> pause_background_loops;
    std::function<void()> resume_background_loops;
    // Turns per session id, for the user-memory summaries; made by the first chat_ports() call.
    std::once_flag chat_turn_counts_once;
    std::shared_ptr<SessionTurnCounts> chat_turn_counts;
    // The abacus memory in front of the chat path; made by the first chat_ports() call.
    std::once_flag abacus_once;
    std::shared_ptr<abacus::AbacusEngine> abacus_engine;
    std::atomic<bool> abacus_made{false};  // set once abacus_engine stands; it is read without the once flag
    // Writes the abacus memory's files, when the chat path has made it; failures reach the caller.
    void save_abacus();

    // ---- delayed builders and the knowledge reload (builders.cpp) ----
    // Trains the engines on the first 2000 knowledge pairs and rebuilds the reasoning engine's graph, rule
    // procedures and compression contents from them. The new contents are built aside and put in place at
    // once under the store mutex, never while a composition build runs; a failed build leaves the old ones.
    // Never throws. One build runs at a time.
    void _build_core_capabilities();
    // The synthesis engine over an ingest gate of the first 50000 entries; built on the first successful
    // call and kept; nothing when it cannot be built (the next call tries again).
    std::shared_ptr<knowledge::SynthesisEngine> _get_synthesis_engine();
    // Starts one synthesis cycle on a new thread "synthesis-cycle" and returns at once; cycles never overlap.
    void _run_synthesis_background();
    // Reloads the knowledge memory, then runs the core build, reloads the composition engine and rebuilds
    // the concept network, all on the caller's thread.
    void reload_knowledge_memory();

    // ---- direct operations (direct_ops.cpp) ----
    // Each counts one chat, records the input and the reply in the session and returns the reply.
    ChatResult think_deep(const std::string& message, const std::string& session_id = "default");
    ChatResult explain(const std::string& topic, const std::string& level = "standard",
                       const std::string& session_id = "default");
    ChatResult generate(const std::string& topic, const std::string& structure = "auto", int target_words = 500,
                        const std::string& session_id = "default");
    ChatResult ask_knowledge(const std::string& question, const std::string& session_id = "default");
    // Builds a procedure from step maps and registers it; a malformed step or test throws its format error
    // and registers nothing.
    void learn_procedure(const std::string& name, const std::string& description,
                         const std::vector<std::string>& params, const common::Json& steps,
                         const std::optional<common::Json>& tests = std::nullopt);
    void learn_intent_pattern(language::IntentType intent_type, const std::vector<std::string>& patterns);
    void learn_response_template(language::IntentType intent_type, const std::string& template_text);
    // "comparison" for COMPARE, "steps" for HOW_TO, "prose" otherwise.
    static std::string _select_format_hint(const language::Intent& intent);
    // {"status": ...}: "enhanced mode disabled", "compressed" with the compressor's figures, or "error".
    common::Json compress_knowledge();
    // The session-end learning, self-analysis and gap scan; `session_id` is not used.
    void end_session(const std::string& session_id = "default");
    common::Json get_unified_knowledge_stats();
    // (user_history.cpp, with the chat path) True once the summary of a user's session with at least one
    // turn was handed to the user memory.
    bool save_user_session(const std::string& session_id);
    // The user memory's stored summaries of the user, in map form.
    common::Json get_user_history(const std::string& user_id, std::size_t limit = 10);

    // ---- facades (facades.cpp): one engine each, plain maps; an engine's error is {"error": text} ----
    common::Json discover_gaps(std::size_t top_n = 10);
    common::Json calibrate();
    common::Json creative_session(std::size_t n_pairs = 20);
    common::Json analyze_self();
    common::Json get_trends(const std::optional<std::string>& topic = std::nullopt);
    common::Json dream_session(int count = 5, const std::optional<std::string>& seed = std::nullopt);
    common::Json debate_topic(const std::string& question);
    common::Json whatif(const std::string& hypothesis);
    common::Json time_travel(const std::string& topic);
    common::Json score_novelty(const std::string& idea);
    common::Json relax_constraints(const std::string& problem);
    common::Json delphi_consensus(const std::string& question);
    common::Json crowd_wisdom(const std::string& question);
    common::Json compress_text(const std::string& text);
    common::Json tokenize_thai(const std::string& text);
    common::Json dedup_check(const std::string& text);
    common::Json concept_compare(const std::string& a, const std::string& b);
    common::Json concept_bridges(const std::string& a, const std::string& b);
    common::Json concept_discover(std::size_t max_discoveries = 20);
    common::Json concept_grow();
    common::Json concept_infer(const std::string& query);

  private:
    // Rows of the engine table (brain_rows.cpp), in construction order.
    void build_rows_language();       // rows 1 to 10
    void build_rows_understanding();  // rows 12 to 22
    void build_rows_procedural();     // rows 23 to 43
    void build_rows_services();       // rows 44 to 56 with the built-in procedures
    void build_rows_thinking();       // rows 57 to 59
    void build_row_collector();       // row 60
    void build_rows_concepts();       // row 61
    void build_rows_growth();         // rows 62 to 64
    void build_row_cognitive();       // row 65
    void build_row_koopman();         // row 66
    bool build_row_self_thinking();   // row 67; true when it exists
    bool build_row_study_group();     // row 68; true when it exists
    thinking::ThinkingCollaborators pipeline_collaborators();
    void row_stats(common::Json& out) const;
    void register_builtin_procedures();
    // Builds one row, logging a failure and leaving it absent.
    template <class Fn>
    void row(std::string_view name, Fn&& build);

    void start_delayed(common::ThreadName name, double delay_s, std::function<void()> work);
    void start_self_thinking();
    void start_study_group();
    std::string env(common::TextSettingName name) const;
    bool env_flag(common::FlagSettingName name) const;
    KnowledgeSearchOptions search_options();

    std::shared_ptr<compose::CompositionEngine> build_composition_engine(const char* ok_format, double& seconds);

    // Teacher ask on a bounded worker: the answer text, or nothing on silence, time-out or the cap.
    // The teacher's answer with the provenance the teacher gave it (unknown when it said nothing).
    std::optional<store::SourcedReply> ask_teacher_bounded(const std::string& prompt,
                                                           common::ThreadName thread_name);
    // A background principle request, unless one for (domain, intent type) is already in flight.
    void request_principle_async(const std::string& domain, const std::string& intent_type,
                                 const std::string& sample_question, common::ThreadName thread_name);
    // The teacher asked with the domain principle (when there is one); nothing when it stays silent.
    std::optional<ProcessResult> teacher_fallback(const std::string& problem, const std::string& domain,
                                                  const std::optional<std::string>& principle,
                                                  common::ThreadName principle_thread,
                                                  const std::string& principle_intent_type, bool knowledge_handler);
    // The thinking pipeline on a problem for the knowledge and unknown handlers; nothing when it failed.
    struct PipelineStep {
        const char* handler;             // "knowledge" or "unknown", for the log lines
        std::string principle_type;      // intent type of the principle lookup ("" for the domain alone)
        std::string request_type;        // intent type of a background principle request
        common::ThreadName request_thread;  // its thread
        bool parallel_worlds = false;
    };
    std::optional<ProcessResult> try_pipeline(const std::string& problem, const language::Intent& intent,
                                              const common::Json& context, const PipelineStep& step);
    std::optional<WorldWinner> run_worlds(const std::string& problem);
    thinking::ThinkingResult pipeline_think(const std::string& question, const language::Intent& intent,
                                            const common::Json& context);
    bool has_pipeline() const;

    BrainOptions options_;
    std::filesystem::path data_dir_;
    std::stop_source own_stop_;
    // Fires own_stop_ when the caller's stop token fires.
    using StopLink = std::stop_callback<std::function<void()>>;
    std::unique_ptr<StopLink> stop_link_;

    std::mutex composition_mu_;  // guards the three composition fields
    std::shared_ptr<compose::CompositionEngine> _composition;
    bool _composition_init_failed = false;
    bool _composition_building = false;

    std::once_flag core_facts_once_;
    std::vector<common::Json> core_facts_;  // written once under core_facts_once_
    std::atomic<bool> core_facts_cached_{false};

    struct PrincipleRequests;  // in-flight principle requests, shared with their workers
    std::shared_ptr<PrincipleRequests> principle_requests_;

    std::mutex threads_mu_;  // guards threads_ and workers_
    std::vector<std::thread> threads_;

    // Builders and direct operations (builders.cpp, direct_ops.cpp, facades.cpp).
    struct Worker;
    // Starts a named thread at once; finished ones are joined as new ones start.
    void start_worker(common::ThreadName name, std::function<void()> work);
    std::vector<std::unique_ptr<Worker>> workers_;
    // Held by composition builds and reloads, which change the reasoning graph themselves, and by the core
    // build's swap, so the two never overlap. Taken before the store mutex, never inside it.
    std::mutex graph_writers_mu_;
    std::mutex core_build_mu_;       // one core build at a time
    std::mutex synthesis_init_mu_;   // guards _synthesis_engine and its first build
    std::shared_ptr<knowledge::SynthesisEngine> _synthesis_engine;
    std::mutex synthesis_cycle_mu_;  // one synthesis cycle at a time
    std::mutex single_owner_mu_;     // guards the brain store, dedup engine and tokenizer (no locks of their own)
    // The capped knowledge-memory entries the composition engine is built or reloaded over.
    std::shared_ptr<common::Json> composition_entries();
    ChatResult direct_reply(const std::string& input, const std::string& session_id, const std::string& intent_type,
                            const std::optional<language::Intent>& intent, bool self_answer,
                            const std::function<std::string()>& answer);
    void hand_study_to_synthesis(const std::vector<common::Json>& entries);
};

}  // namespace pipeline::brain::v2::hub
