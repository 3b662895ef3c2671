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
#include "pipeline/brain/v2/hub/brain_engines.h"
#include "pipeline/brain/v2/hub/knowledge_memory.h"
#include "pipeline/brain/v2/hub/knowledge_search.h"
#include "pipeline/brain/v2/language/axis_vector.h"
#include "pipeline/brain/v2/language/language_engine.h"
#include "pipeline/brain/v2/language/routing_matrices.h"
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
// answers. Empty steps pass.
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

    // The work the delayed threads start (delayed builders); empty ones do nothing when their time comes.
    std::function<void(RerudI2&)> build_core_capabilities;  // "core-cap-build"
    std::function<void(RerudI2&)> start_synthesis_cycle;    // "synthesis-init"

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

    // The core-fact match of a question (best entry with score >= 0.4 and an answer), read from
    // core_facts.json once per hub.
    std::optional<std::string> _match_core_fact(const std::string& lowered_question);
    // True when core_facts.json held at least one entry.
    bool core_facts_cached();

    // Callbacks handed to the engines (the knowledge memory's search and savers).
    std::vector<common::Json> _search_learned(const std::string& query, int top_n = 3,
                                              const std::string& subject_filter = "");
    void _save_teacher_answer(const std::string& question, const common::Json& answer,
                              const std::string& entry_type = "answer");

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

  private:
    // Rows of the engine table (brain_rows.cpp), in construction order.
    void build_rows_language();       // rows 1 to 10
    void build_rows_understanding();  // rows 12 to 22
    void build_rows_procedural();     // rows 23 to 43
    void build_rows_services();       // rows 44 to 56 with the built-in procedures
    void build_rows_thinking();       // rows 57 to 59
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

    void start_delayed(const char* name, double delay_s, std::function<void()> work);
    void start_self_thinking();
    void start_study_group();
    std::optional<std::string> env(std::string_view name) const;
    KnowledgeSearchOptions search_options();

    std::shared_ptr<compose::CompositionEngine> build_composition_engine(const char* ok_format, double& seconds);

    // Teacher ask on a bounded worker: the answer text, or nothing on silence, time-out or the cap.
    std::optional<std::string> ask_teacher_bounded(const std::string& prompt, const char* thread_name);
    // A background principle request, unless one for (domain, intent type) is already in flight.
    void request_principle_async(const std::string& domain, const std::string& intent_type,
                                 const std::string& sample_question, const char* thread_name);
    // The teacher asked with the domain principle (when there is one); nothing when it stays silent.
    std::optional<ProcessResult> teacher_fallback(const std::string& problem, const std::string& domain,
                                                  const std::optional<std::string>& principle,
                                                  const char* principle_thread,
                                                  const std::string& principle_intent_type, bool knowledge_handler);
    // The thinking pipeline on a problem for the knowledge and unknown handlers; nothing when it failed.
    struct PipelineStep {
        const char* handler;             // "knowledge" or "unknown", for the log lines
        std::string principle_type;      // intent type of the principle lookup ("" for the domain alone)
        std::string request_type;        // intent type of a background principle request
        const char* request_thread;      // its thread name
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

    std::mutex threads_mu_;  // guards threads_
    std::vector<std::thread> threads_;
};

}  // namespace pipeline::brain::v2::hub
