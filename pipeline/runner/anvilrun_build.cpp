// The build stage: scaffold the project, add its safety modules, skip what an earlier run finished, then
// write, review and test each task level by level along the dependencies, checkpointing every task's
// outcome at once; an automatic gate judges the whole.

#include <atomic>
#include <set>
#include <thread>

#include "common/text.h"
#include "common/thread.h"
#include "pipeline/runner/anvilrun_internal.h"
#include "pipeline/runner/context_manager.h"
#include "pipeline/runner/pipeline_stages.h"
#include "pipeline/runner/pipeline_stages_internal.h"
#include "pipeline/runner/safety_modules.h"

namespace pipeline::runner {

namespace fs = std::filesystem;
using common::Json;
using namespace stages_detail;

namespace {

// A task finished in an earlier run gets the same shape as a freshly built one, so the loops that
// read write_result and errors need no special case. Its status "pass" keeps code_failed from
// counting it, and its empty files_written adds nothing to the saved file list. Only "resumed"
// tells that nothing was built this time.
Json skipped_result(const Json& task) {
    return {{"task_id", field(task, "id")},
            {"task_name", field(task, "name")},
            {"status", "pass"},
            {"write_result", {{"task_id", field(task, "id")}, {"files_written", Json::array()}, {"attempt", 0}}},
            {"review_result",
             {{"task_id", field(task, "id")}, {"approved", true}, {"issues", Json::array()}, {"attempt", 0}}},
            {"test_result",
             {{"task_id", field(task, "id")}, {"tests_generated", 0}, {"tests_passed", 0}, {"tests_failed", 0}}},
            {"errors", Json::array()},
            {"resumed", true}};
}

// The result carries status "fail" and no "code_approved", which is what makes code_failed count a
// crash as a failed build and not as a mere test failure. The exception's text is its single
// error, so record_build_failure quotes it.
Json crashed_result(const Json& task, const std::string& error) {
    return {{"task_id", field(task, "id")},
            {"task_name", field(task, "name")},
            {"status", "fail"},
            {"write_result", {{"task_id", field(task, "id")}, {"files_written", Json::array()}, {"attempt", 0}}},
            {"review_result",
             {{"task_id", field(task, "id")}, {"approved", false}, {"issues", Json::array()}, {"attempt", 0}}},
            {"test_result",
             {{"task_id", field(task, "id")}, {"tests_generated", 0}, {"tests_passed", 0}, {"tests_failed", 0}}},
            {"errors", Json::array({"Task crashed: " + error})}};
}

// Ids are compared as strings with the completed list and with dependencies, so an id of another
// type is turned into its JSON text: the number 7 becomes "7". A null id becomes an empty string.
std::string task_id_of(const Json& task) {
    const Json& id = field(task, "id");
    return id.is_string() ? id.get<std::string>() : id.is_null() ? "" : common::dumps(id);
}

// The files of a task's answer that were not put in place, each with the reason.
std::vector<std::string> refused_files(const Json& r) { return texts(field(field(r, "write_result"), "files_refused")); }

// A task whose code was written whole and approved built; its tests' outcome is the test stage's to judge.
bool code_failed(const Json& r) {
    // A refused file fails the task even if its code was approved, so it is checked before the
    // approval. With status "fail", nothing refused and code_approved true, the answer is false
    // and the build may go on; a missing or non-boolean code_approved counts as not approved.
    if (common::json_text(r, "status") == "pass") return false;
    if (!refused_files(r).empty()) return true;
    const Json& approved = field(r, "code_approved");
    return !(approved.is_boolean() && approved.get<bool>());
}

// A failed build says in the run's errors how many tasks failed and why the first ten did.
void record_build_failure(Anvilrun& runner, const Json& results) {
    constexpr std::size_t SHOWN = 10;
    std::vector<std::string> lines;
    std::size_t failed = 0;
    for (const auto& r : results) {
        if (!code_failed(r)) continue;
        ++failed;
        // Failures past the tenth are still counted but get no line: with 12 of 20 tasks failed,
        // the run receives one summary saying 12 of 20, then ten task lines.
        if (failed > SHOWN) continue;
        const auto refused = refused_files(r);
        const auto errors = texts(field(r, "errors"));
        // Refusal reasons win over recorded errors and are all quoted, while of the errors only
        // the last one is. The small object around task_id lets task_id_of apply the same string
        // rules to a result as to a task.
        lines.push_back("Task " + task_id_of({{"id", field(r, "task_id")}}) + " failed: " +
                        (!refused.empty() ? common::join(refused, "; ")
                         : errors.empty() ? std::string("no error was recorded")
                                          : errors.back()));
    }
    if (failed == 0) return;
    // The lines are gathered from the caller's results without a lock; only the append to the
    // shared run errors needs it.
    std::lock_guard lock(runner.state_mutex());
    auto& run_errors = runner.pipeline_state().errors;
    run_errors.push_back("Build stage failed: " + std::to_string(failed) + " of " + std::to_string(results.size()) +
                         " tasks failed");
    run_errors.insert(run_errors.end(), lines.begin(), lines.end());
}


}  // namespace

// Returns the scaffold, the results and the path if the gate lets the build through, and nullopt
// if it does not. The state mutex is held in short blocks and released before the fan-out: workers
// take it to checkpoint, so holding it while waiting for them would deadlock.
std::optional<Json> PipelineStages::_stage_build(Anvilrun& runner, const Json& spec, const Json& architecture,
                                                 const Json& plan) {
    {
        std::lock_guard lock(runner.state_mutex());
        runner.pipeline_state().current_stage = "build";
    }
    runner.update_persistent_stage("build", "in_progress");
    anvil_log().info("Stage 3: Build — scaffold + code/review/test");

    const std::string selected = common::json_text(architecture, "selected_option");
    // With no selected id, or one that matches no option, this stays an empty object, and the
    // architecture below falls back to the name "default" and the pattern "monolith".
    Json option = Json::object();
    for (const auto& o : field(architecture, "options").is_array() ? field(architecture, "options") : Json::array()) {
        if (!selected.empty() && common::json_text(o, "option_id") == selected) option = o;
    }
    const Json& stack = field(plan, "stack").is_object() ? field(plan, "stack") : Json::object();
    Json layers = Json::array();
    for (const auto& [key, _] : stack.items()) layers.push_back(key);
    const Json arch = {{"name", common::json_text(option, "name", "default")},
                       {"pattern", common::json_text(field(option, "backend"), "structure", "monolith")},
                       {"layers", layers},
                       {"rationale", common::json_text(architecture, "recommendation_reason")}};
    const Json scaffold_spec = {{"name", common::json_text(spec, "project_slug")},
                                {"description", common::json_text(spec, "description")},
                                {"features", field(spec, "core_features").is_array() ? field(spec, "core_features")
                                                                                     : Json::array()},
                                {"target_dir", runner.project_base_dir().string()}};
    // A plan whose tasks are not an array is treated as having none: the results are then empty,
    // and all_passed stays true.
    const Json tasks = field(plan, "tasks").is_array() ? field(plan, "tasks") : Json::array();
    Json order = Json::array();
    for (const auto& t : tasks) order.push_back(task_id_of(t));
    const Json scaffold_plan = {
        {"tasks", tasks}, {"priority_order", order}, {"estimated_hours", number(plan, "estimated_total_hours")}};

    Json scaffold = modules_.scaffold(scaffold_spec, arch, stack, scaffold_plan);
    if (field(scaffold, "stack").is_object() && field(scaffold, "stack") != stack) {
        // The project on disk follows the template that was scaffolded; the code prompts' Tech Stack and
        // the saved stack must say the same.
        std::lock_guard lock(runner.state_mutex());
        runner.pipeline_state().task_plan["stack"] = field(scaffold, "stack");
    }
    const std::string project_path = common::json_text(scaffold, "path");
    // An empty path skips the safety files and leaves the context manager's path untouched, but
    // the tasks are still built, with that empty path passed on.
    if (!project_path.empty()) {
        try {
            const auto added = inject_safety_files(project_path);
            if (!added.empty()) {
                // Indexing a missing key creates a null entry, so this test also covers a scaffold
                // that listed no files; pushing onto any other non-array value would throw.
                if (!scaffold["files_created"].is_array()) scaffold["files_created"] = Json::array();
                for (const auto& f : added) scaffold["files_created"].push_back(f);
                anvil_log().info("Safety files injected: {}", common::join(added, ", "));
            }
        } catch (const std::exception& e) {
            // A failed injection is only logged; the stage goes on to build the tasks.
            anvil_log().warn("Failed to inject safety files: {}", e.what());
        }
        runner.context_manager().set_project_path(fs::path(project_path));
    }

    // Stays empty when the run has no persistent state, and then every task is built.
    std::vector<std::string> completed;
    {
        std::lock_guard lock(runner.state_mutex());
        if (const auto& persistent = runner.persistent_state()) {
            const Json point = persistent->get_resume_point();
            completed = texts(field(point, "completed_tasks"));
            if (!completed.empty()) {
                anvil_log().info("Resuming from task {}, skipping {} completed tasks",
                                 common::json_text(point, "next_task_id", "?"), completed.size());
            }
        }
    }

    const Json results = _build_tasks_fanout(runner, tasks, completed, project_path, spec);
    bool all_passed = true;
    std::size_t total_errors = 0;
    Json errors = Json::array();
    for (const auto& r : results) {
        // Errors are summed over all tasks, including those whose approved code only failed its
        // tests, so total_errors can be above zero while all_passed is true.
        total_errors += field(r, "errors").is_array() ? field(r, "errors").size() : 0;
        if (code_failed(r)) {
            all_passed = false;
            errors.push_back("Task " + task_id_of({{"id", field(r, "task_id")}}) + " failed");
        }
    }
    StageResult gate;
    gate.stage_name = "build";
    gate.gate_type = GateType::AUTO;
    gate.data = {{"scaffold", scaffold},
                 {"task_results", results},
                 {"all_passed", all_passed},
                 {"total_errors", total_errors},
                 {"errors", errors}};
    // A refused gate ends the stage here: the reasons go into the run's errors and the stage is
    // marked failed before progress is saved, and the gate is not advanced.
    if (!runner.gate().check_gate(gate)) {
        record_build_failure(runner, results);
        runner.update_persistent_stage("build", "failed");
        runner.save_progress();
        return std::nullopt;
    }
    runner.gate().advance_stage();
    {
        std::lock_guard lock(runner.state_mutex());
        if (auto& persistent = runner.persistent_state()) {
            // The set drops repeats from earlier runs and between tasks, while the list keeps the
            // order of first sight: with "a" already saved, tasks writing "a", "b" and again "b"
            // leave "a", "b".
            std::set<std::string> known(persistent->files_created.begin(), persistent->files_created.end());
            for (const auto& r : results) {
                for (const auto& f : texts(field(field(r, "write_result"), "files_written"))) {
                    if (known.insert(f).second) persistent->files_created.push_back(f);
                }
            }
        }
    }
    runner.update_persistent_stage("build", "completed");
    runner.save_progress();
    return Json{{"scaffold", scaffold}, {"task_results", results}, {"project_path", project_path}};
}

// Results come back in build order, not plan order: first the tasks skipped as completed, then
// each level, then those whose dependencies could not be resolved. Match them to tasks by task_id,
// not by position.
Json PipelineStages::_build_tasks_fanout(Anvilrun& runner, const Json& tasks, const std::vector<std::string>& completed,
                                         const std::string& project_path, const Json& spec) {
    Json results = Json::array();
    const std::set<std::string> done_before(completed.begin(), completed.end());
    std::vector<Json> remaining;
    for (const auto& t : tasks) {
        if (done_before.count(task_id_of(t))) {
            anvil_log().info("Skipping already-completed task: {}", task_id_of(t));
            results.push_back(skipped_result(t));
        } else {
            remaining.push_back(t);
        }
    }

    // Starting from the completed tasks makes their dependants ready at once. The set means
    // "placed in an earlier level", not "succeeded": it is filled before anything runs, so a
    // failed task does not hold back its dependants.
    std::set<std::string> done = done_before;
    std::vector<std::vector<Json>> levels;
    const std::size_t max_levels = remaining.size() + 1;
    while (!remaining.empty() && levels.size() < max_levels) {
        std::vector<Json> level;
        std::vector<Json> rest;
        // The set does not change during this pass, so two tasks where one needs the other cannot
        // land in the same level. For c needing a and b, the first pass takes a and b, the second
        // takes c.
        for (const auto& t : remaining) {
            bool ready = true;
            for (const auto& dep : texts(field(t, "dependencies"))) ready = ready && done.count(dep) > 0;
            (ready ? level : rest).push_back(t);
        }
        // No task became ready, so the rest wait on a cycle or on an id that is not in the plan.
        // Another pass would change nothing; they stay in remaining and are run one by one at the
        // end.
        if (level.empty()) break;
        for (const auto& t : level) done.insert(task_id_of(t));
        levels.push_back(std::move(level));
        remaining = std::move(rest);
    }

    for (std::size_t n = 0; n < levels.size(); ++n) {
        const auto& level = levels[n];
        // A lone task runs on the calling thread, without a pool and without the fan-out event.
        if (level.size() == 1) {
            results.push_back(_build_and_checkpoint_task(runner, level.front(), project_path, spec));
            continue;
        }
        anvil_log().info("Fan-out level {}: running {} tasks in parallel", n, level.size());
        Json ids = Json::array();
        for (const auto& t : level) ids.push_back(task_id_of(t));
        runner.emit(EventType::TASK_STARTED, EventCategory::TASK,
                    {{"fan_out", true}, {"task_ids", ids}, {"level", n}}, "build");
        // The vector has its full size before the threads start, and each worker writes only the
        // slot of the index it drew. This needs no lock, and it keeps plan order however the tasks
        // finish.
        std::vector<Json> level_results(level.size());
        std::atomic<std::size_t> next{0};
        const auto worker = [&] {
            // The atomic increment hands each index to one worker; a worker that finishes early
            // draws the next task, and one that draws an index past the end stops.
            for (std::size_t i = next++; i < level.size(); i = next++) {
                try {
                    level_results[i] = _build_and_checkpoint_task(runner, level[i], project_path, spec);
                } catch (const std::exception& e) {
                    // The called method already turns a failed build into a result, so this
                    // catches what escapes its own handlers, such as a checkpoint that throws
                    // there. An exception leaving a std::jthread's function would end the process.
                    anvil_log().error("Task {} crashed in parallel: {}", task_id_of(level[i]), e.what());
                    level_results[i] = crashed_result(level[i], e.what());
                } catch (...) {
                    anvil_log().error("Task {} crashed in parallel: unknown error", task_id_of(level[i]));
                    level_results[i] = crashed_result(level[i], "unknown error");
                }
            }
        };
        {
            // The jthreads join when this vector goes out of scope. The block therefore has to
            // close before level_results is read, and while next and worker, which the threads use
            // by reference, still exist.
            std::vector<std::jthread> pool;
            for (std::size_t w = 0; w < std::min(level.size(), MAX_LEVEL_WORKERS); ++w)
                pool.push_back(common::start_jthread("anvil-build", [&worker](std::stop_token) { worker(); }));
        }
        for (auto& r : level_results) results.push_back(std::move(r));
    }
    if (!remaining.empty()) {
        anvil_log().warn("Fan-out: {} tasks have unresolved deps — running sequentially", remaining.size());
        for (const auto& t : remaining) results.push_back(_build_and_checkpoint_task(runner, t, project_path, spec));
    }
    return results;
}

// Both the one-task path and the workers go through here, so each outcome is saved before the next
// task of that thread starts. A failed or crashed task comes back as a result, which lets the
// other tasks go on.
Json PipelineStages::_build_and_checkpoint_task(Anvilrun& runner, const Json& task, const std::string& project_path,
                                                const Json& spec) {
    const std::string id = task_id_of(task);
    anvil_log().info("Building task: {} — {}", id, common::json_text(task, "name"));
    try {
        Json result = _build_single_task(runner, task, project_path, spec);
        // The lock is taken only after the build, so tasks of a level run in parallel and just
        // their checkpoints wait for each other. It lives inside the try block: if saving throws,
        // it is released before a handler locks again.
        std::lock_guard lock(runner.state_mutex());
        if (auto& persistent = runner.persistent_state()) {
            // Only "pass" is saved as completed. A task with approved code but failing tests may
            // get through the build gate, yet it is checkpointed as failed, so a later run builds
            // it again.
            if (common::json_text(result, "status") == "pass") {
                persistent->checkpoint_task(id, "completed", texts(field(field(result, "write_result"), "files_written")));
            } else {
                persistent->checkpoint_task(id, "failed", {}, common::join(texts(field(result, "errors")), "; "));
            }
            runner.save_progress();
        }
        return result;
    } catch (const std::exception& e) {
        anvil_log().error("Task {} crashed: {}", id, e.what());
        std::lock_guard lock(runner.state_mutex());
        if (auto& persistent = runner.persistent_state()) {
            persistent->checkpoint_task(id, "failed", {}, e.what());
            runner.save_progress();
        }
        return crashed_result(task, e.what());
    } catch (...) {
        anvil_log().error("Task {} crashed: unknown error", id);
        std::lock_guard lock(runner.state_mutex());
        if (auto& persistent = runner.persistent_state()) {
            persistent->checkpoint_task(id, "failed", {}, "unknown error");
            runner.save_progress();
        }
        return crashed_result(task, "unknown error");
    }
}

}  // namespace pipeline::runner
