#pragma once
// Anvilrun, the pipeline runner: turns one natural-language project brief into a generated software project.
// It builds its helpers once (coding-assistant client, gate, state manager, memory middleware, telemetry),
// runs the stages in a fixed order with a gate after each (human approval for intake, design and planning,
// automatic checks afterwards), keeps the persistent project state so an interrupted run resumes task by
// task, records events, telemetry and checkpoints, and returns one result map.
//
// Two seams let other parts of the pipeline plug in without this file knowing them:
//  - LaterStages: the build (scaffold, per-task write/review/test loop, build gate) and the quality,
//    deployment, browser-test and documentation stages that follow it;
//  - RunnerHooks: the operations toolkit's optional calls (knowledge-base hints, postmortem check and
//    incident, impact analysis, decision log, knowledge capture). A hook left empty is skipped.
//
// Threads: `run` blocks the calling thread and one runner runs one brief at a time (a second concurrent
// `run` is refused with an "error" result). One project folder takes one run at a time: a run holds the
// folder's lock file (<base>/.pipeline/locks/<slug>.lock) from the moment it knows its folder to its end, and
// a run of any runner or process that finds the lock held ends at once with an "error" result saying so. Later stages may work on several threads at once; they take
// `state_mutex()` around every touch of the run or persistent state (the runner's own bookkeeping takes it
// too).

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "pipeline/runner/event_bus.h"
#include "pipeline/runner/project_state.h"
#include "pipeline/runner/stage_gate.h"

namespace pipeline::ai_client {
class ClaudeCLI;
}
namespace pipeline::brain::memory {
class CoreMemory;
class DataGate;
class SnapshotMatcher;
class FeedbackReceiver;
class DistributedMemory;
class FactExtractor;
class MemoryDecayManager;
class ScopedMemoryManager;
class SleepReflector;
}  // namespace pipeline::brain::memory
namespace pipeline::projects {
class ProjectRegistry;
class CrossProjectSync;
class RevisionTracker;
}  // namespace pipeline::projects

namespace pipeline::runner {

class ContextManager;
class SpecChunker;
class CheckpointManager;
class CheckpointStore;
class PipelineMetrics;
class Anvilrun;
class ProjectRunLock;

// The system text of the runner's coding-assistant client: seven lines, each ended by a newline.
extern const std::string CODEGEN_SYSTEM_PROMPT;
// Options put before every code-generation prompt.
extern const std::vector<std::string> CODEGEN_EXTRA_FLAGS;

// The in-memory record of one run.
struct PipelineState {
    std::string project_name;
    std::string brief;
    std::optional<std::string> started_at;
    std::optional<std::string> completed_at;
    std::string current_stage = "idle";
    common::Json spec = nullptr;          // the intake specification's map
    common::Json architecture = nullptr;  // the design document's map with the selection
    common::Json task_plan = nullptr;     // {tasks, stack, estimated_total_hours, pre_code_checklist}
    common::Json scaffold_result = nullptr;
    common::Json build_results = common::Json::array();
    common::Json deploy_result = nullptr;
    common::Json browser_test_result = nullptr;
    std::vector<std::string> errors;
    std::vector<std::string> warnings;  // what went wrong without failing a stage (a pre-check's notice, a rollback)

    // All fourteen fields under their names.
    common::Json to_dict() const;
};

// The operations toolkit's optional calls. Each is given exactly what the runner knows at that point and
// may throw; the runner logs a failure at debug level and goes on.
struct RunnerHooks {
    // Hints from past projects: (projects base folder, project type, stack or null) -> a list of suggestions.
    std::function<common::Json(const std::filesystem::path& projects_base, const std::string& project_type,
                               const common::Json& stack)>
        suggest_for_new_project;
    // Prevention rules matching the brief: a list of maps with `prevention_rule`, `severity`, `relevance`.
    std::function<common::Json(const std::string& brief)> check_prevention;
    // Records an incident: (title, description, severity, tags, related files) -> its id.
    std::function<std::string(const std::string& title, const std::string& description,
                              const std::string& severity, const std::vector<std::string>& tags,
                              const std::vector<std::string>& related_files)>
        log_incident;
    // Impact of a change: (target, change description) -> a report map with `risk_level`.
    std::function<common::Json(const std::string& target, const std::string& change_description)> analyze_impact;
    // Records a decision: (summary, context, reasoning, tags) -> its id.
    std::function<std::string(const std::string& summary, const std::string& context, const std::string& reasoning,
                              const std::vector<std::string>& tags)>
        log_decision;
    // Captures knowledge: (title, content, category, tags) -> its id.
    std::function<std::string(const std::string& title, const std::string& content, const std::string& category,
                              const std::vector<std::string>& tags)>
        capture_entry;
};

// The stages after planning, called by `run` in this order on its thread. `spec`, `architecture` and
// `plan` are the run's maps (PipelineState). The defaults do nothing; the default build has nothing to
// build, so a runner without a plugged-in build ends its runs with "Build stage failed".
class LaterStages {
public:
    virtual ~LaterStages() = default;
    // {scaffold, task_results, project_path}, or nothing when the build (or its gate) failed.
    virtual std::optional<common::Json> build(Anvilrun& runner, const common::Json& spec,
                                              const common::Json& architecture, const common::Json& plan);
    // The quality report (not kept in the run state).
    virtual common::Json quality(Anvilrun& runner, const common::Json& build_result);
    // The deployment result, kept as `deploy_result`; nothing leaves it null.
    virtual std::optional<common::Json> deploy(Anvilrun& runner, const common::Json& spec,
                                               const common::Json& build_result);
    // The browser-test result, kept as `browser_test_result`; nothing when the stage is disabled.
    virtual std::optional<common::Json> browser_test(Anvilrun& runner, const common::Json& spec,
                                                     const common::Json& deploy_result,
                                                     const common::Json& build_result);
    // Documentation, cross-project sync and the pre-release checklist (the "docs" stage).
    // {failures: [{generator, error}]} for the generators that raised or failed; {skipped: reason} when
    // there was nothing to document.
    virtual common::Json monitor(Anvilrun& runner, const common::Json& spec, const common::Json& build_result);
    // Called once the later stages are judged, before the run is finalised: records the run's real outcome
    // ("completed" or "failed" with the failed stages) in the project's knowledge base, the memories and the
    // revision history. The default records nothing.
    virtual void record_outcome(Anvilrun& runner, const common::Json& spec, const common::Json& build_result,
                                const std::string& status, const std::vector<std::string>& failed_stages);
};

// How one later stage ended, judged from what it reported.
struct StageVerdict {
    enum class Outcome { passed, failed, skipped };
    std::string stage;
    Outcome outcome = Outcome::passed;
    std::string reason;               // why it was skipped
    std::vector<std::string> errors;  // joined to the run's errors when it failed
    // The checks of the stage that measured nothing, each with its reason ("lint: black failed: ...");
    // they neither pass nor fail the stage and reach the run's result and warnings as they are.
    std::vector<std::string> not_measured;
    // Everything the stage's checks found, passing or not, each with its file and line where it has them
    // ("quality: security: app/db.py:3: medium xss: ..."): the first few of each kind, then a count. They
    // reach the run's result and log as they are.
    std::vector<std::string> findings;
};
// The generated tests of the build's tasks: a failing test fails the stage, named by its id, place and
// first failure line; no test that ran skips it.
StageVerdict test_verdict(const common::Json& build_result);
// A quality analyser holding `error` or `passed` false fails the stage; one that says `measured` false
// measured nothing and neither passes nor fails it; its `not_measured` reasons go to the verdict either
// way. A report that only says `skipped` skips it.
StageVerdict quality_verdict(const common::Json& report);
// The build, deployment or monitor step holding `error` or failing fails the stage; the stage has
// recorded its own "Deploy: ..." errors. `skipped` (a reason) or no result skips it.
StageVerdict deploy_verdict(const common::Json& result);
// A loop that erred or did not pass fails; disabled (no result) or no deploy URL skips.
StageVerdict browser_verdict(const common::Json& result);
// A documentation generator that raised or failed fails the stage.
StageVerdict docs_verdict(const common::Json& report);

struct AnvilrunOptions {
    std::optional<std::filesystem::path> project_base_dir;  // default PROJECTS_BASE()
    long long token_limit = 100000;
    bool auto_approve = false;
    std::istream* gate_in = nullptr;    // the human gate's answers; null: standard input
    std::ostream* gate_out = nullptr;   // the human gate's display; null: standard output
    std::optional<std::filesystem::path> config_dir;  // default $VELK_ROOT/pipeline/config
    RunnerHooks hooks;
    std::shared_ptr<LaterStages> later_stages;          // null: LaterStages' defaults
    std::shared_ptr<CheckpointStore> checkpoint_store;  // null: the default JSON store
};

class Anvilrun {
public:
    static constexpr int MAX_REVIEW_RETRIES = 3;
    static constexpr std::size_t MAX_PROMPT_CHARS = 300000;
    static constexpr int MAX_OVERFLOW_RETRIES = 3;
    static constexpr double OVERFLOW_REDUCE_FACTOR = 0.5;
    static constexpr std::size_t SPEC_CHUNK_MAX_CHARS = 80000;

    // Builds every helper in order; any of them failing to build makes the constructor throw. Registers the
    // runner with the cognition kit's pipeline adapter.
    explicit Anvilrun(std::optional<std::filesystem::path> project_base_dir = std::nullopt,
                      long long token_limit = 100000, bool auto_approve = false);
    explicit Anvilrun(AnvilrunOptions options);
    ~Anvilrun();
    Anvilrun(const Anvilrun&) = delete;
    Anvilrun& operator=(const Anvilrun&) = delete;

    // Blocking. {status: "completed" | "failed" | "error", message, pipeline_state, gate_summary, metrics
    // [, failed_stages] [, skipped_stages: {stage: reason}] [, not_measured: {stage: [reason]}]
    // [, coverage: {task id: coverage}] [, reflection]}. Never throws for a failing stage
    // or helper.
    common::Json run(const std::string& brief);
    // The result of a run that something outside ended before it finished (a stop signal): status "error",
    // `message` among its errors, and the state as far as the run got. Waits a few seconds at most for the
    // state; without it the result holds only the brief and the message. Any thread, during a run.
    common::Json interrupted(const std::string& message);
    std::string get_resume_context(const std::string& project_slug) const;
    std::vector<PipelineProjectState> list_active_projects() const;

    // ---- What the later stages and tests reach. Take state_mutex() around the state accessors. ----
    std::recursive_mutex& state_mutex() const { return state_mu_; }
    // Seconds left of the run's test deadline (VELK_TEST_RUN_DEADLINE_S from the run's start); 0 once it
    // has passed. Any thread.
    double test_seconds_left() const;
    PipelineState& pipeline_state() { return state_; }
    std::optional<PipelineProjectState>& persistent_state() { return persistent_; }

    // The persistent stage's status ("in_progress", "completed", "failed") with its events, telemetry,
    // facts, checkpoint and scoped memory; the callers save.
    void update_persistent_stage(const std::string& stage, const std::string& status,
                                 const std::vector<std::string>& decisions = {});
    // Saves the persistent state and rewrites the progress file; never throws.
    void save_progress();
    // {passed, total, checked, missing_required} of the configured checklist against item -> met.
    common::Json run_checklist(const std::string& name, const common::Json& context) const;
    // Emits on the process-wide bus; a subscriber's exception is logged, never passed on.
    void emit(std::string_view event_type, EventCategory category, common::Json data,
              std::optional<std::string> stage = std::nullopt);

    // A saved project for the slug, or one whose slug or brief matches closely enough; nothing otherwise.
    std::optional<PipelineProjectState> find_existing_project(const std::string& slug, const std::string& brief) const;
    // The plan used when the task planner fails: one task per core feature (the brief alone when there are
    // none or only "To be defined"), chained one after another. {tasks, estimated_total_hours}.
    static common::Json inline_plan(const common::Json& spec, const std::string& brief);

    const std::filesystem::path& project_base_dir() const { return base_; }
    const std::optional<std::filesystem::path>& progress_file() const { return progress_file_; }
    const common::Json& config() const { return config_; }
    int max_review_retries() const { return max_review_retries_; }
    std::size_t max_prompt_chars() const { return max_prompt_chars_; }
    const RunnerHooks& hooks() const { return hooks_; }

    StageGate& gate() { return *gate_; }
    const ai_client::ClaudeCLI& client() const { return *client_; }
    ContextManager& context_manager() { return *context_; }
    const SpecChunker& spec_chunker() const { return *chunker_; }
    const StateManager& state_manager() const { return *state_manager_; }
    projects::ProjectRegistry& registry() { return *registry_; }
    projects::CrossProjectSync& cross_sync() { return *cross_sync_; }
    projects::RevisionTracker& revisions() { return *revisions_; }
    const brain::memory::DataGate& data_gate() const { return *data_gate_; }
    const brain::memory::SnapshotMatcher& snapshot_matcher() const { return *snapshot_matcher_; }
    const brain::memory::FeedbackReceiver& feedback_receiver() const { return *feedback_; }
    brain::memory::DistributedMemory& distributed_memory() { return *distributed_memory_; }
    const brain::memory::FactExtractor& fact_extractor() const { return *fact_extractor_; }
    brain::memory::MemoryDecayManager& memory_decay() { return *memory_decay_; }
    CheckpointManager& checkpoints() { return *checkpoints_; }
    const brain::memory::ScopedMemoryManager& scoped_memory() const { return *scoped_memory_; }
    PipelineMetrics& metrics() { return *metrics_; }
    EventBus& event_bus() { return *event_bus_; }

private:
    common::Json run_locked(const std::string& brief);
    common::Json run_stages(const std::string& brief);
    std::optional<common::Json> stage_intake(const std::string& brief);
    std::optional<common::Json> stage_design(const common::Json& spec);
    std::optional<common::Json> stage_planning(const common::Json& spec, common::Json& architecture);
    common::Json plan_stack(const common::Json& spec, const common::Json& architecture) const;
    void toolkit_checks(const std::string& brief);
    common::Json finalize(const std::string& status, const std::string& message,
                          const std::vector<std::string>& failed_stages = {});
    common::Json finish_with_verdicts(const std::vector<StageVerdict>& verdicts, const common::Json& spec,
                                      const common::Json& build);
    void load_config();
    void load_checklists();
    void start_persistent_state(const std::string& brief);
    void forget_provisional_folder(const std::filesystem::path& folder);
    // The first of `slug`, slug-2, slug-3, ... whose folder this call created (exclusively, so two runs never
    // take one) or that holds this brief's project.
    std::string free_slug(const std::string& slug, const std::string& brief) const;
    // Settles the run on the specification's folder (see stage_intake); returns the slug taken.
    std::string settle_project_folder(const std::string& spec_slug, const std::string& brief);
    // Holds the run lock of the folder `slug` names (releasing the one held before); throws
    // ProjectFolderBusy when another run holds it.
    void lock_project_folder(const std::string& slug);
    // The "error" result of a run that did not start: nothing was changed.
    common::Json refused(const std::string& brief, const std::string& message);

    std::filesystem::path base_;
    std::filesystem::path config_dir_;
    long long token_limit_;
    RunnerHooks hooks_;
    std::shared_ptr<LaterStages> later_;

    std::unique_ptr<StageGate> gate_;
    std::unique_ptr<ContextManager> context_;
    std::unique_ptr<ai_client::ClaudeCLI> client_;
    std::unique_ptr<projects::ProjectRegistry> registry_;
    std::unique_ptr<SpecChunker> chunker_;
    std::unique_ptr<StateManager> state_manager_;
    std::unique_ptr<projects::CrossProjectSync> cross_sync_;
    std::unique_ptr<projects::RevisionTracker> revisions_;
    std::unique_ptr<brain::memory::DataGate> data_gate_;
    std::unique_ptr<brain::memory::SnapshotMatcher> snapshot_matcher_;
    std::unique_ptr<brain::memory::FeedbackReceiver> feedback_;
    std::unique_ptr<brain::memory::DistributedMemory> distributed_memory_;
    std::shared_ptr<brain::memory::FactExtractor> fact_extractor_;
    std::shared_ptr<brain::memory::MemoryDecayManager> memory_decay_;
    EventBus* event_bus_;
    PipelineMetrics* metrics_;
    std::unique_ptr<CheckpointManager> checkpoints_;
    std::unique_ptr<brain::memory::ScopedMemoryManager> scoped_memory_;
    std::unique_ptr<brain::memory::SleepReflector> reflector_;

    common::Json config_ = common::Json::object();
    common::Json checklists_ = common::Json::object();  // name -> list of {item, required}
    int max_review_retries_ = MAX_REVIEW_RETRIES;
    std::size_t max_prompt_chars_ = MAX_PROMPT_CHARS;

    mutable std::recursive_mutex state_mu_;  // guards state_, persistent_, progress_file_ and run_started_
    std::chrono::steady_clock::time_point run_started_ = std::chrono::steady_clock::now();
    PipelineState state_;
    std::optional<PipelineProjectState> persistent_;
    std::optional<std::filesystem::path> progress_file_;
    bool continued_settled_ = false;  // the run continues a project whose folder an earlier intake settled
    std::unique_ptr<ProjectRunLock> run_lock_;  // the run's project folder, held from start to end of `run`
    std::atomic<bool> running_{false};
};

}  // namespace pipeline::runner
