#pragma once
// The runner's stages after planning: the build (scaffold, safety modules, resume, the per-task
// write/review/test loop level by level, checkpoints, build gate) and the quality, deployment, browser-test
// and documentation stages. They plug into Anvilrun through its LaterStages seam.
//
// Every stage module is made through StageModules, a table of small functions over the module classes, so a
// test can replace one entry (a scripted reviewer, a deployer that reports a URL) and keep the rest real.
// Each entry answers the module's result as a map; a thrown exception is the module's failure.
//
// Threads: the tasks of one dependency level run on up to MAX_LEVEL_WORKERS threads, joined before the
// next level. Every touch of the run or persistent state, and every save, happens under the runner's
// state mutex; the mutex is never held over an AI call or an event emission.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"
#include "pipeline/runner/anvilrun.h"

namespace pipeline::runner {

// Relative path -> code, in path order.
using CodeFiles = std::map<std::string, std::string>;
// Relative path -> code, in the order given to the reviewer and the test generator.
using FileList = std::vector<std::pair<std::string, std::string>>;

// How the browser test's loop runs, from the `browser_test` settings and the gate.
struct BrowserTestSettings {
    int max_iterations = 3;
    bool auto_fix = false;  // the gate auto-approves: fixes are applied, else only proposed
    bool headless = true;
    double timeout_per_test = 30.0;  // seconds per step
};

struct StageModules {
    using ProjectCall = std::function<common::Json(const std::filesystem::path& project)>;

    // (spec {name, description, features, target_dir}, arch {name, pattern, layers, rationale}, stack,
    // plan {tasks, priority_order, estimated_hours}) -> the scaffold's result map.
    std::function<common::Json(const common::Json& spec, const common::Json& arch, const common::Json& stack,
                               const common::Json& plan)>
        scaffold;
    // (client, task {id, description, dependencies, priority}, context) -> {files, ...}.
    std::function<common::Json(const ai_client::ClaudeCLI& client, const common::Json& task, const common::Json& ctx)>
        write_code;
    // (client, files, description, context) -> {status, score, issues, suggestions}.
    std::function<common::Json(const ai_client::ClaudeCLI& client, const FileList& files, const std::string& description,
                               const common::Json& ctx)>
        review_code;
    // (client, files, description, context) -> {status, tests, results, coverage}.
    std::function<common::Json(const ai_client::ClaudeCLI& client, const FileList& files, const std::string& description,
                               const common::Json& ctx)>
        generate_tests;

    // Quality analysers: the entry's fields as the quality report keeps them.
    ProjectCall lint, security, dependencies, performance, audit;
    // Deployment steps: the entry's fields as the deployment result keeps them. The deployer's backend
    // entry names the commit it found (`commit_before`) and the one it left checked out (`commit_after`).
    ProjectCall build, migrate, deploy, monitor;
    // (project, the commit this run's deployment checked out, the commit before it) -> {success, message,
    // errors, moved_from, moved_to}: returns the backend to the commit before this run's deployment.
    std::function<common::Json(const std::filesystem::path& project, const std::string& deployed_commit,
                               const std::string& previous_commit)>
        rollback;
    // {configured, reason}: whether the machine has anything to deploy the project to. Left empty, every
    // project counts as deployable.
    ProjectCall deploy_target;
    // Documentation: {types: [successful document types], files}, {success, files}, {success, files}; `files`
    // are the documents written, relative to the project.
    ProjectCall docs, api_docs, onboarding;
    // (project, files the docs stage wrote) -> {failing: [{tool, issues}]}: brings what the docs stage wrote
    // into the form the quality stage's formatter checks, and names what still fails it. Left empty, the
    // documents are taken as written.
    std::function<common::Json(const std::filesystem::path& project, const std::vector<std::string>& files)>
        docs_form;
    // (project, summary, tags, source) -> nothing; stores the run summary in the project's knowledge base.
    std::function<void(const std::filesystem::path& project, const std::string& summary,
                       const std::vector<std::string>& tags, const std::string& source)>
        knowledge_save;
    // (runner, url, features, project context, settings) -> the loop result's map.
    std::function<common::Json(Anvilrun& runner, const std::string& url, const std::vector<std::string>& features,
                               const common::Json& project_context, const BrowserTestSettings& settings)>
        browser_test;

    // Every entry over the real modules.
    static StageModules standard();
    // The browser-test entry over the browser tester and its fix loop.
    static std::function<common::Json(Anvilrun&, const std::string&, const std::vector<std::string>&,
                                      const common::Json&, const BrowserTestSettings&)>
    standard_browser_test();
};

class PipelineStages : public LaterStages {
public:
    static constexpr std::size_t MAX_LEVEL_WORKERS = 4;
    static constexpr std::size_t MAX_TESTABLE_FILES = 8;

    explicit PipelineStages(StageModules modules = StageModules::standard());

    std::optional<common::Json> build(Anvilrun& runner, const common::Json& spec, const common::Json& architecture,
                                      const common::Json& plan) override;
    common::Json quality(Anvilrun& runner, const common::Json& build_result) override;
    std::optional<common::Json> deploy(Anvilrun& runner, const common::Json& spec,
                                       const common::Json& build_result) override;
    std::optional<common::Json> browser_test(Anvilrun& runner, const common::Json& spec,
                                             const common::Json& deploy_result,
                                             const common::Json& build_result) override;
    common::Json monitor(Anvilrun& runner, const common::Json& spec, const common::Json& build_result) override;
    void record_outcome(Anvilrun& runner, const common::Json& spec, const common::Json& build_result,
                        const std::string& status, const std::vector<std::string>& failed_stages) override;

    // ---- The stages' steps ----
    std::optional<common::Json> _stage_build(Anvilrun& runner, const common::Json& spec,
                                             const common::Json& architecture, const common::Json& plan);
    common::Json _build_tasks_fanout(Anvilrun& runner, const common::Json& tasks,
                                     const std::vector<std::string>& completed, const std::string& project_path,
                                     const common::Json& spec);
    // Never throws: a crash becomes the crashed result and a "failed" checkpoint.
    common::Json _build_and_checkpoint_task(Anvilrun& runner, const common::Json& task,
                                            const std::string& project_path, const common::Json& spec);
    common::Json _build_single_task(Anvilrun& runner, const common::Json& task, const std::string& project_path,
                                    const common::Json& spec);
    // Empty when every round failed.
    std::string _call_ai_with_overflow_guard(Anvilrun& runner, const std::string& prompt, const std::string& task_id,
                                             const std::string& original_brief, const std::string& system,
                                             const std::vector<std::string>& extra_flags);

    common::Json _stage_quality(Anvilrun& runner, const common::Json& build_result);
    common::Json _stage_deploy(Anvilrun& runner, const common::Json& spec, const common::Json& build_result);
    std::optional<common::Json> _stage_browser_test(Anvilrun& runner, const common::Json& spec,
                                                    const common::Json& deploy_result,
                                                    const common::Json& build_result);
    // {failures: [{generator, error}]}
    common::Json _stage_monitor(Anvilrun& runner, const common::Json& spec, const common::Json& build_result);
    // The run's outcome in the project's knowledge base, the memory program, the distributed memory and (for a
    // completed run) the revision history, keyed by the project's folder slug.
    void _record_outcome(Anvilrun& runner, const common::Json& spec, const common::Json& build_result,
                         const std::string& status, const std::vector<std::string>& failed_stages);

    // Files of a coding-assistant answer, relative path -> code; paths that would leave the project are
    // dropped here and reported by the writer.
    // `named_twice`, when given, gets each header name the answer gives again (the later file is kept).
    static CodeFiles _parse_code_response(const std::string& response, const common::Json& task,
                                          std::vector<std::string>* named_twice = nullptr);

    StageModules& modules() { return modules_; }

private:
    StageModules modules_;
};

// Plugs the full later stages into `options` and points the intake's hints at the knowledge base of
// past projects; hooks already set stay.
void use_pipeline_stages(AnvilrunOptions& options, StageModules modules = StageModules::standard());

// The prompt cut before sending: the first half of `limit`, a notice, the last (limit - half - 100) code
// points. Unchanged when within the limit.
std::string cut_to_prompt_budget(const std::string& prompt, std::size_t limit);
// The overflow guard's cut: 60 % of `limit`, a notice, the last 35 %.
std::string reduce_for_overflow(const std::string& prompt, std::size_t limit);
// The runner's code-generation prompt for one task.
std::string codegen_prompt(const std::string& project_name, const std::string& description, const common::Json& stack,
                           const std::string& project_path, const std::string& review_feedback);
// The last-resort prompt of the overflow guard.
std::string minimal_prompt(const std::string& task_id, const std::string& original_brief);
// `relative` normalised inside `project`, or nothing when it is absolute, starts with "~", climbs out of the
// project, reaches outside it through a symbolic link or has a fault by modules::build::model_path_fault.
std::optional<std::filesystem::path> safe_project_path(const std::filesystem::path& project,
                                                       const std::string& relative);

}  // namespace pipeline::runner
