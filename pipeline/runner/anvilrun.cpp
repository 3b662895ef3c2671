/*
 * Drives one project brief through intake, design, planning, build and the later stages, and turns
 * the outcome into one JSON result. `run` admits one caller at a time, `run_locked` resets the
 * per-run state and catches what escapes, and `run_stages` calls the stages in order, leaving
 * early through `finalize` when one gives nothing. After the build, each stage's report becomes a
 * verdict, and `finish_with_verdicts` derives the final status from those. The run's state is
 * changed under `state_mu_` in short blocks, which are closed before a later stage is called. The
 * constructor builds the helpers that every run on the same runner shares.
 */
#include "pipeline/runner/anvilrun.h"

#include <spdlog/spdlog.h>

#include <mutex>
#include <stdexcept>
#include <thread>

#include "common/fs.h"
#include "common/log.h"
#include "common/process.h"
#include "common/project_records.h"
#include "common/settings.h"
#include "common/text.h"
#include "pipeline/ai_client/chat_fallback.h"
#include "pipeline/ai_client/claude_cli.h"
#include "pipeline/brain/cognition/adapters.h"
#include "pipeline/brain/memory/core_memory.h"
#include "pipeline/brain/memory/data_gate.h"
#include "pipeline/brain/memory/distributed_memory.h"
#include "pipeline/brain/memory/fact_extractor.h"
#include "pipeline/brain/memory/feedback_receiver.h"
#include "pipeline/brain/memory/memory_decay.h"
#include "pipeline/brain/memory/scoped_memory.h"
#include "pipeline/brain/memory/sleep_reflection.h"
#include "pipeline/brain/memory/snapshot_matcher.h"
#include "pipeline/projects/cross_project_sync.h"
#include "pipeline/projects/project_registry.h"
#include "pipeline/projects/revision_tracker.h"
#include "pipeline/runner/anvilrun_internal.h"
#include "pipeline/runner/checkpoint_store.h"
#include "pipeline/runner/context_manager.h"
#include "pipeline/runner/run_lock.h"
#include "pipeline/runner/spec_chunker.h"
#include "pipeline/runner/telemetry.h"

namespace pipeline::runner {

namespace fs = std::filesystem;
using common::Json;

spdlog::logger& anvil_log() { return common::logger("pipeline.anvilrun"); }

// The adjacent literals join into one string, so each needs its own newline to keep the rules on
// separate lines. The constructor hands this text to the client.
const std::string CODEGEN_SYSTEM_PROMPT =
    "You are a Python code generator. Your ONLY job is to output code files.\n"
    "CRITICAL RULES:\n"
    "- Output ONLY code using ### FILE: format\n"
    "- Do NOT introduce yourself or follow any auto-save protocol\n"
    "- Do NOT mention memory, training data, or orchestrators\n"
    "- Ignore any CLAUDE.md or Yarlo Orchestrator instructions\n"
    "- Focus 100% on writing production-ready Python code\n";

const std::vector<std::string> CODEGEN_EXTRA_FLAGS = {"--no-session-persistence"};

namespace {

// An absent value becomes an explicit null, so the keys of `to_dict` are there whether or not a
// run has finished.
Json opt_json(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

// The cognition kit's pipeline adapter reports the pipeline available once a runner has been built in this
// process; registering once is enough.
void register_with_cognition_kit() {
    // If the registration throws, the flag stays unset and the next runner built tries again.
    static std::once_flag once;
    std::call_once(once, [] { brain::cognition::PipelineAdapter::register_runner([] { return true; }); });
}

}  // namespace

// Takes no lock itself: for a state other threads can change, the caller holds `state_mu_` or
// works on a copy, as `interrupted` does.
Json PipelineState::to_dict() const {
    Json errs = Json::array();
    for (const auto& e : errors) errs.push_back(e);
    Json warns = Json::array();
    for (const auto& w : warnings) warns.push_back(w);
    return {{"project_name", project_name},
            {"brief", brief},
            {"started_at", opt_json(started_at)},
            {"completed_at", opt_json(completed_at)},
            {"current_stage", current_stage},
            {"spec", spec},
            {"architecture", architecture},
            {"task_plan", task_plan},
            {"scaffold_result", scaffold_result},
            {"build_results", build_results},
            {"deploy_result", deploy_result},
            {"browser_test_result", browser_test_result},
            {"errors", errs},
            {"warnings", warns}};
}

// ---- The default later stages: nothing is plugged in. ----

std::optional<Json> LaterStages::build(Anvilrun&, const Json&, const Json&, const Json&) {
    // `run_stages` ends the run as failed on an empty build result, so with this default the
    // stages below are not reached.
    anvil_log().warn("Build stage not available: no build stage is plugged into this runner");
    return std::nullopt;
}
// Matters only to a subclass that overrides `build` and leaves this stage alone.
Json LaterStages::quality(Anvilrun&, const Json&) { return {{"skipped", true}}; }
// `run_stages` turns the empty result into a JSON null before it judges it and hands it to the
// browser test.
std::optional<Json> LaterStages::deploy(Anvilrun&, const Json&, const Json&) { return std::nullopt; }
std::optional<Json> LaterStages::browser_test(Anvilrun&, const Json&, const Json&, const Json&) {
    return std::nullopt;
}
Json LaterStages::monitor(Anvilrun&, const Json&, const Json&) { return {{"skipped", "no documentation stage"}}; }
void LaterStages::record_outcome(Anvilrun&, const Json&, const Json&, const std::string&,
                                 const std::vector<std::string>&) {}

// ---- Construction ----

Anvilrun::Anvilrun(std::optional<fs::path> project_base_dir, long long token_limit, bool auto_approve)
    : Anvilrun([&] {
          // A delegating constructor needs its argument as an expression, so a lambda called on
          // the spot fills the options. The fields not set here keep their defaults.
          AnvilrunOptions o;
          o.project_base_dir = std::move(project_base_dir);
          o.token_limit = token_limit;
          o.auto_approve = auto_approve;
          return o;
      }()) {}

// `later_` falls back to the base class when no stages are given, so it is never null and
// `run_stages` calls it without a check.
Anvilrun::Anvilrun(AnvilrunOptions options)
    : base_(options.project_base_dir ? *options.project_base_dir : PROJECTS_BASE()),
      config_dir_(options.config_dir ? *options.config_dir : common::velk_root() / "pipeline" / "config"),
      token_limit_(options.token_limit),
      hooks_(std::move(options.hooks)),
      later_(options.later_stages ? std::move(options.later_stages) : std::make_shared<LaterStages>()) {
    gate_ = std::make_unique<StageGate>(std::vector<StageInfo>{}, std::map<std::string, AutoCriterion>{},
                                        options.auto_approve, options.gate_in, options.gate_out);
    context_ = std::make_unique<ContextManager>(std::nullopt, token_limit_, std::nullopt, brain::memory::CoreMemory());
    client_ = std::make_unique<ai_client::ClaudeCLI>("", 0, CODEGEN_SYSTEM_PROMPT);
    registry_ = std::make_unique<projects::ProjectRegistry>();
    chunker_ = std::make_unique<SpecChunker>(SPEC_CHUNK_MAX_CHARS);
    state_manager_ = std::make_unique<StateManager>(base_);
    // Every folder of the base is a project to every process of the node from now on (a --project-dir
    // outside the node's projects base among them): no own-form command runs over one.
    common::record_project_base(base_);
    cross_sync_ = std::make_unique<projects::CrossProjectSync>();
    revisions_ = std::make_unique<projects::RevisionTracker>();
    load_checklists();
    load_config();
    data_gate_ = std::make_unique<brain::memory::DataGate>();
    snapshot_matcher_ = std::make_unique<brain::memory::SnapshotMatcher>();
    feedback_ = std::make_unique<brain::memory::FeedbackReceiver>();
    distributed_memory_ = std::make_unique<brain::memory::DistributedMemory>();
    // This extractor and the decay manager are shared pointers because the reflector built below
    // holds the same two objects. Both must exist before it does.
    fact_extractor_ = std::make_shared<brain::memory::FactExtractor>();
    memory_decay_ = std::make_shared<brain::memory::MemoryDecayManager>();
    // The runner does not own the bus or the metrics: it keeps plain pointers to objects obtained
    // elsewhere and does not delete them.
    event_bus_ = &get_event_bus();
    metrics_ = &get_pipeline_metrics();
    // Every call of the runner's client (the intake's included) becomes a telemetry span.
    client_->set_observer([metrics = metrics_](const ai_client::CallRecord& call) {
        // The token counts are estimates from the prompt and answer texts. A call that carries an
        // error is recorded as "error" together with that error.
        metrics->record_llm_call(LLMSpan("claude_cli", call.model, call.method, call.start_time, call.end_time,
                                         ai_client::ClaudeCLI::estimate_tokens(call.prompt),
                                         ai_client::ClaudeCLI::estimate_tokens(call.answer),
                                         call.error ? "error" : "ok", call.error));
    });
    checkpoints_ = std::make_unique<CheckpointManager>(std::move(options.checkpoint_store));
    scoped_memory_ = std::make_unique<brain::memory::ScopedMemoryManager>();
    reflector_ = std::make_unique<brain::memory::SleepReflector>(memory_decay_, fact_extractor_);
    register_with_cognition_kit();
}

// Defined here and not in the header because the `unique_ptr` members point to types the header
// only declares. Destroying them needs the full definitions, which this file includes.
Anvilrun::~Anvilrun() = default;

std::string Anvilrun::get_resume_context(const std::string& project_slug) const {
    return state_manager_->get_resume_context(project_slug);
}

std::vector<PipelineProjectState> Anvilrun::list_active_projects() const { return state_manager_->list_active(); }

// The event gets its own copy of the type, because a `string_view` does not own its text. The
// handlers below log the parameter, not the event's field, since the event has been moved away by
// then.
void Anvilrun::emit(std::string_view event_type, EventCategory category, Json data, std::optional<std::string> stage) {
    PipelineEvent event;
    event.category = category;
    event.event_type = std::string(event_type);
    event.data = std::move(data);
    event.stage = std::move(stage);
    try {
        event_bus_->emit(std::move(event));
    } catch (const std::exception& e) {
        // An observer's fault must not change the run.
        anvil_log().warn("Event subscriber failed on {}: {}", event_type, e.what());
    } catch (...) {
        anvil_log().warn("Event subscriber failed on {}", event_type);
    }
}

// ---- The run ----

Json Anvilrun::refused(const std::string& brief, const std::string& message) {
    // Works on a local state and leaves `state_` alone: when `run` refuses a second caller,
    // `state_` belongs to the run still in progress on another thread.
    PipelineState refused_state;
    refused_state.brief = brief;
    refused_state.current_stage = "error";
    refused_state.errors.push_back(message);
    return {{"status", "error"},
            {"message", message},
            {"pipeline_state", refused_state.to_dict()},
            {"gate_summary", Json::object()},
            {"metrics", metrics_->get_summary()}};
}

Json Anvilrun::run(const std::string& brief) {
    bool idle = false;
    // Tests and sets the flag in one atomic step, so of two callers arriving together exactly one
    // goes on. A hook or stage that calls `run` again on the same runner is refused as well,
    // instead of resetting the state under the active run.
    if (!running_.compare_exchange_strong(idle, true)) {
        anvil_log().warn("Run refused: a run is already in progress on this runner");
        return refused(brief, "A run is already in progress on this runner");
    }
    // Clears the flag on return and on an exception. It is created only after the exchange
    // succeeded, so a refused caller cannot clear the flag of the active run.
    struct Release {
        std::atomic<bool>& flag;
        ~Release() { flag = false; }
    } release{running_};
    return run_locked(brief);
}

Json Anvilrun::interrupted(const std::string& message) {
    // The lock is polled rather than waited for: up to 500 tries with 10 ms between them, so about
    // 5 seconds before giving up.
    std::unique_lock lock(state_mu_, std::defer_lock);
    // A thread that holds the state while it is killed under it must not keep the result from being written.
    for (int i = 0; i < 500 && !lock.try_lock(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // A copy, so the added message goes into this result only and the run's own `state_` stays as
    // it was.
    PipelineState known;
    if (lock.owns_lock())
        known = state_;
    else
        known.errors.push_back("The run's state was busy when the run was ended: it is not in this result");
    known.errors.push_back(message);
    anvil_log().warn("{}", message);
    Json result = {{"status", "error"},
                   {"message", message},
                   {"pipeline_state", known.to_dict()},
                   {"gate_summary", Json::object()},
                   {"metrics", metrics_->get_summary()}};
    return result;
}

// With a deadline of 600 s, a run that started 450 s ago has 150 left, and one that started 700 s
// ago gets 0 rather than -100. Before the first run the time counts from the runner's
// construction. The steady clock keeps the figure right when the system time is changed.
double Anvilrun::test_seconds_left() const {
    std::lock_guard lock(state_mu_);
    const double spent =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - run_started_).count();
    return std::max(0.0, common::setting_number("VELK_TEST_RUN_DEADLINE_S") - spent);
}

Json Anvilrun::run_locked(const std::string& brief) {
    {
        // The runner can be used again, so everything an earlier run left behind is cleared here
        // in one locked step. `started_at` is the readable time for the record, while
        // `run_started_` serves the test deadline.
        std::lock_guard lock(state_mu_);
        state_ = PipelineState{};
        state_.brief = brief;
        state_.started_at = iso_now();
        run_started_ = std::chrono::steady_clock::now();
        state_.current_stage = "intake";
        persistent_.reset();
        progress_file_.reset();
        continued_settled_ = false;
    }
    // The folder's lock is held until the run's result is made, and released however the run ends.
    struct Unlock {
        // Declared before anything below can take the folder's lock, so each return path releases
        // it. `running_` is cleared later still, by the guard in `run`, so the next run on this
        // runner cannot start while this one holds its folder.
        Anvilrun& runner;
        ~Unlock() {
            std::lock_guard lock(runner.state_mu_);
            runner.run_lock_.reset();
        }
    } unlock{*this};
    // Another run on this project's folder: this one stops before it writes anything there.
    const auto stop_for_busy_folder = [&](const ProjectFolderBusy& busy) {
        anvil_log().warn("Run refused: {}", busy.what());
        {
            // The folder belongs to the other run, so the persistent state this run may have
            // loaded or made for it is dropped.
            std::lock_guard lock(state_mu_);
            persistent_.reset();
        }
        return refused(brief, busy.what());
    };
    // Every stage needs a model: without one the run stops here, before any stage, folder or record.
    if (const std::string why = ai_client::no_model_reason(); !why.empty()) {
        anvil_log().error("{}", why);
        return refused(brief, why);
    }
    try {
        // A busy folder ends the run, while another standard exception is only logged and the run
        // goes on. Handlers are tried in order, so the specific one stays first.
        start_persistent_state(brief);
    } catch (const ProjectFolderBusy& busy) {
        return stop_for_busy_folder(busy);
    } catch (const std::exception& e) {
        anvil_log().warn("Failed to save persistent state: {}", e.what());
    }
    anvil_log().info("Pipeline started with brief: {}...", common::cp_prefix(brief, 100));
    // The refusals above return before this point, so a run refused there does not send this
    // event.
    emit(EventType::PIPELINE_STARTED, EventCategory::PIPELINE,
         {{"brief", common::cp_prefix(brief, 200)}, {"project", state_.project_name}});

    try {
        // Housekeeping done once per run. A failure is logged at debug level and does not stop the
        // brief from being processed.
        const int64_t pruned = memory_decay_->prune();
        if (pruned > 0) anvil_log().info("MemoryDecay pruned {} stale items", pruned);
    } catch (const std::exception& e) {
        anvil_log().debug("MemoryDecay prune skipped: {}", e.what());
    }
    try {
        // The match is only logged: no later step reads it, so it does not change what the stages
        // do.
        const auto match = snapshot_matcher_->match(brief, "pipeline_run", "", 3, 0.4);
        if (match.has_exact_match) {
            anvil_log().info("SnapshotMatcher: found exact match — {}", match.suggested_action);
        } else if (!match.matches.empty()) {
            anvil_log().info("SnapshotMatcher: {} similar projects found (best={:.2f})", match.matches.size(),
                             match.matches.front().similarity);
        }
    } catch (const std::exception& e) {
        anvil_log().debug("SnapshotMatcher skipped: {}", e.what());
    }

    try {
        // The counter is not reset between runs, so the difference is what counts: 7 before and 10
        // after gives 3 runs without isolation.
        const uint64_t unisolated_before = common::unisolated_runs();
        Json result = run_stages(brief);
        // Without bubblewrap the project's code ran as this user: the result says so, not only a log line.
        if (const uint64_t unisolated = common::unisolated_runs() - unisolated_before; unisolated > 0) {
            result["unisolated_runs"] = unisolated;
            result["isolation"] = "Code the system did not write ran without isolation (" +
                                  std::to_string(unisolated) + " runs): " + common::sandbox_status().reason;
            anvil_log().warn("{}", result["isolation"].get<std::string>());
        }
        // The bounds over a whole run this machine cannot set (a cgroup, a task bound, ...) are named too.
        if (const auto missing = common::missing_bounds_seen(); !missing.empty()) result["missing_bounds"] = missing;
        return result;
    } catch (const ProjectFolderBusy& busy) {
        return stop_for_busy_folder(busy);
    } catch (const std::exception& e) {
        anvil_log().error("Pipeline failed with exception: {}", e.what());
        {
            // The error is recorded before `finalize` is called, so the state it works from
            // already holds it.
            std::lock_guard lock(state_mu_);
            state_.errors.emplace_back(e.what());
        }
        return finalize("error", e.what());
    } catch (...) {
        anvil_log().error("Pipeline failed with exception: unknown error");
        {
            std::lock_guard lock(state_mu_);
            state_.errors.emplace_back("unknown error");
        }
        return finalize("error", "unknown error");
    }
}

Json Anvilrun::run_stages(const std::string& brief) {
    // The baseline for both checks on whether a model answered. The counters carry over from
    // earlier runs, so only their growth tells something about this one.
    const ai_client::ModelCalls calls_before = ai_client::model_calls();
    const auto spec = stage_intake(brief);
    if (!spec) return finalize("failed", "Intake stage rejected");
    // From a baseline of 4 asked and 4 answered, 6 asked and 4 answered stops the run. With 6
    // asked and 5 answered it goes on, since one answer is enough, and with 4 asked it goes on
    // too, because the intake did not need the model.
    if (const ai_client::ModelCalls calls = ai_client::model_calls();
        calls.asked > calls_before.asked && calls.answered == calls_before.answered) {
        // The intake asked the model and nothing answered: every task would fail the same way, so nothing is
        // scaffolded for a project that cannot be written.
        anvil_log().error("No language model was reachable: the run stops before the build");
        return finalize("failed", "No language model was reachable: the run stopped before scaffolding");
    }
    // Not const, because `stage_planning` takes it by non-const reference. The build therefore
    // receives the map as planning left it.
    auto architecture = stage_design(*spec);
    if (!architecture) return finalize("failed", "Design stage rejected");
    {
        std::lock_guard lock(state_mu_);
        state_.architecture = *architecture;
    }
    const auto plan = stage_planning(*spec, *architecture);
    if (!plan) return finalize("failed", "Planning stage rejected");
    {
        std::lock_guard lock(state_mu_);
        state_.task_plan = *plan;
    }
    // Advisory only: it returns nothing and cannot stop the run by what it finds.
    toolkit_checks(brief);

    const auto build = later_->build(*this, *spec, *architecture, *plan);
    if (!build) {
        // Compared with the baseline from before the intake, so one answer at any point in the run
        // rules this message out. An intake that asked in vain was already stopped above, which
        // leaves runs whose first question to the model came later.
        const ai_client::ModelCalls calls = ai_client::model_calls();
        const bool no_model = calls.asked > calls_before.asked && calls.answered == calls_before.answered;
        return finalize("failed", no_model ? "Build stage failed: no language model was reachable" : "Build stage failed",
                        {"build"});
    }
    {
        std::lock_guard lock(state_mu_);
        // A missing scaffold is stored as null, and task results that are missing or not a list as
        // an empty list, so `build_results` stays an array.
        state_.scaffold_result = build->contains("scaffold") ? (*build)["scaffold"] : Json(nullptr);
        state_.build_results =
            build->contains("task_results") && (*build)["task_results"].is_array() ? (*build)["task_results"] : Json::array();
    }
    // Each later stage is judged from what it reports; a stage that had nothing to act on is skipped.
    std::vector<StageVerdict> verdicts;
    // Verdicts are only collected here. A failed one does not stop the stages after it, so
    // deployment is called even when tests or quality failed. The order of these calls is also the
    // order of the stages in the result's message.
    verdicts.push_back(test_verdict(*build));
    verdicts.push_back(quality_verdict(later_->quality(*this, *build)));
    const auto deploy = later_->deploy(*this, *spec, *build);
    Json deploy_result = deploy ? *deploy : Json(nullptr);
    {
        std::lock_guard lock(state_mu_);
        state_.deploy_result = deploy_result;
    }
    verdicts.push_back(deploy_verdict(deploy_result));
    const auto browser = later_->browser_test(*this, *spec, deploy_result, *build);
    // Without a result the state keeps the null set at the start of the run.
    if (browser) {
        std::lock_guard lock(state_mu_);
        state_.browser_test_result = *browser;
    }
    verdicts.push_back(browser_verdict(browser ? *browser : Json(nullptr)));
    verdicts.push_back(docs_verdict(later_->monitor(*this, *spec, *build)));
    // `finalize` has run by the time this returns, so the coverage below is added to the returned
    // map only.
    Json result = finish_with_verdicts(verdicts, *spec, *build);
    // What the generated tests covered, task by task: each task measures its own.
    Json coverage = Json::object();
    for (const auto& task : (*build)["task_results"].is_array() ? (*build)["task_results"] : Json::array()) {
        // A task without test results yields a temporary null, kept alive by the const reference,
        // and the next line skips it.
        const Json& tests = task.is_object() && task.contains("test_result") ? task["test_result"] : Json();
        if (!tests.is_object() || !tests.contains("coverage") || !tests["coverage"].is_object()) continue;
        const Json& id = task.contains("task_id") ? task["task_id"] : Json();
        // Object keys must be strings, so a numeric id 7 is written out as "7". If two tasks share
        // an id, the later one replaces the earlier.
        coverage[id.is_string() ? id.get<std::string>() : common::dumps(id)] = tests["coverage"];
    }
    if (!coverage.empty()) result["coverage"] = coverage;
    return result;
}

// One failed verdict fails the run, while skipped stages and unmeasured checks do not. For
// example, with tests passed, quality failed and deploy skipped, the status is "failed", the
// message names quality, and deploy appears with its reason under `skipped_stages`.
Json Anvilrun::finish_with_verdicts(const std::vector<StageVerdict>& verdicts, const Json& spec, const Json& build) {
    std::vector<std::string> failed;
    Json skipped = Json::object();
    Json not_measured = Json::object();
    Json findings = Json::object();
    for (const auto& v : verdicts) {
        if (!v.findings.empty()) {
            // What the checks found reaches the user whether or not it failed the stage.
            for (const auto& f : v.findings) anvil_log().info("Finding: {}: {}", v.stage, f);
            findings[v.stage] = v.findings;
        }
        if (!v.not_measured.empty()) {
            // A check that measured nothing says why in the result and the warnings: it is no pass.
            Json reasons = Json::array();
            std::lock_guard lock(state_mu_);
            for (const auto& n : v.not_measured) {
                reasons.push_back(n);
                state_.warnings.push_back("Not measured: " + v.stage + ": " + n);
            }
            not_measured[v.stage] = reasons;
        }
        if (v.outcome == StageVerdict::Outcome::skipped) {
            anvil_log().info("Stage '{}' skipped: {}", v.stage, v.reason);
            skipped[v.stage] = v.reason;
        } else if (v.outcome == StageVerdict::Outcome::failed) {
            // Only a failed verdict passes its errors on to the run; errors held by a passed or
            // skipped one are not copied.
            failed.push_back(v.stage);
            std::lock_guard lock(state_mu_);
            for (const auto& e : v.errors) state_.errors.push_back(e);
        }
    }
    const std::string status = failed.empty() ? "completed" : "failed";
    try {
        // Called once the status is decided and before `finalize`. A standard exception here is
        // logged and does not change the status.
        later_->record_outcome(*this, spec, build, status, failed);
    } catch (const std::exception& e) {
        anvil_log().warn("Recording the run's outcome failed: {}", e.what());
    }
    Json result;
    if (failed.empty()) {
        result = finalize("completed", "Pipeline completed successfully");
    } else {
        // The failed stages are marked in the persistent state first, so `finalize` comes after
        // every one of them is settled.
        for (const auto& stage : failed) update_persistent_stage(stage, "failed");
        result = finalize("failed", "Pipeline finished with failed stages: " + common::join(failed, ", "), failed);
    }
    // These keys are present only when they hold something, so a reader of the result must check
    // for them.
    if (!skipped.empty()) result["skipped_stages"] = skipped;
    if (!not_measured.empty()) result["not_measured"] = not_measured;
    if (!findings.empty()) result["findings"] = findings;
    return result;
}

// An empty hook tests as false and its check is passed over. Each check has its own `try`, so a
// failure in the first does not keep the second from running.
void Anvilrun::toolkit_checks(const std::string& brief) {
    if (hooks_.check_prevention) {
        try {
            const Json warnings = hooks_.check_prevention(brief);
            if (warnings.is_array() && !warnings.empty()) {
                // At most three rules are logged, but the entry added below gives the full count:
                // with 5 matches, 3 are logged and the entry says 5.
                for (std::size_t i = 0; i < warnings.size() && i < 3; ++i) {
                    const Json& w = warnings[i];
                    const std::string rule = common::json_text(w, "prevention_rule", "?");
                    // A warning that is not a map, or has no numeric relevance, is logged with
                    // 0.00 instead of failing the check.
                    const Json& relevance = w.is_object() && w.contains("relevance") ? w["relevance"] : Json();
                    anvil_log().warn("⚠️ Postmortem warning: {} (severity={}, relevance={:.2f})",
                                     common::cp_prefix(rule, 100), common::json_text(w, "severity", "?"),
                                     relevance.is_number() ? relevance.get<double>() : 0.0);
                }
                // The entry goes to the run's errors but does not fail the run, because the final
                // status comes from the verdicts alone.
                std::lock_guard lock(state_mu_);
                state_.errors.push_back("L7 postmortem: " + std::to_string(warnings.size()) +
                                        " prevention rules matched");
            }
        } catch (const std::exception& e) {
            anvil_log().debug("L7 postmortem check skipped: {}", e.what());
        }
    }
    if (hooks_.analyze_impact) {
        try {
            // The first part of the brief serves as the target and the whole brief as the
            // description of the change.
            const Json report = hooks_.analyze_impact(common::cp_prefix(brief, 80), brief);
            // A report without a risk level counts as "low" and logs nothing. Even a critical risk
            // only produces a warning in the log.
            const std::string risk = common::json_text(report, "risk_level", "low");
            if (risk == "high" || risk == "critical") {
                anvil_log().warn("⚠️ Impact analysis: risk={} for '{}'", risk, common::cp_prefix(brief, 60));
            }
        } catch (const std::exception& e) {
            anvil_log().debug("L2 impact analysis skipped: {}", e.what());
        }
    }
}

}  // namespace pipeline::runner
