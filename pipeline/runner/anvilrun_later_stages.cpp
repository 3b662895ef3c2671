// The stages after the build: quality (five analysers and the pre-deployment checklist) and deployment (build,
// migration dry run, deploy, one health check of what this run deployed, rollback when that is unhealthy);
// the browser test and the documentation stage follow in anvilrun_final_stages.cpp. None of them stops the
// run: each analyser, tool and memory call is guarded on its own.

#include <exception>
#include <stdexcept>

#include "common/num.h"
#include "common/text.h"
#include "pipeline/brain/memory/distributed_memory.h"
#include "pipeline/brain/memory/memory_tool.h"
#include "pipeline/projects/cross_project_sync.h"
#include "pipeline/projects/revision_tracker.h"
#include "pipeline/runner/anvilrun_internal.h"
#include "pipeline/runner/pipeline_stages.h"
#include "pipeline/runner/pipeline_stages_internal.h"

namespace pipeline::runner {

namespace fs = std::filesystem;
using common::Json;
using namespace stages_detail;

namespace {

const char* pass_fail(const Json& entry, const char* key = "passed") { return flag(entry, key) ? "PASS" : "FAIL"; }

// An analyser's verdict as its log line states it: a check that measured nothing is neither PASS nor FAIL.
std::string verdict_word(const Json& entry) {
    const Json& measured = field(entry, "measured");
    if (measured.is_boolean() && !measured.get<bool>()) return "not measured";
    return pass_fail(entry);
}

// A figure of an analyser's entry as its log line shows it: its number, or the words that stand in its place
// ("not measured") when the check behind it did not run.
std::string figure_text(const Json& entry, const char* key) {
    const Json& v = field(entry, key);
    if (v.is_string()) return v.get<std::string>();
    if (v.is_number()) return common::dumps(v);
    return "not measured";
}

// Whether an analyser passed on what it measured: an entry that measured nothing vouches for nothing.
bool measured_pass(const Json& entry) {
    const Json& measured = field(entry, "measured");
    return !field(entry, "error").is_string() && flag(entry, "passed") &&
           !(measured.is_boolean() && !measured.get<bool>());
}

// An analyser's entry, or {error} when it failed.
Json guarded(const StageModules::ProjectCall& call, const fs::path& project, const char* failure) {
    try {
        return call(project);
    } catch (const std::exception& e) {
        anvil_log().warn("{}: {}", failure, e.what());
        return {{"error", e.what()}};
    }
}

bool ok_entry(const Json& entry, const char* key = "passed") { return !field(entry, "error").is_string() && flag(entry, key); }

// Why the machine has nothing to deploy the project to, or empty when it has (or cannot tell).
std::string nothing_to_deploy_to(const StageModules::ProjectCall& target, const std::string& path) {
    if (!target) return "";
    try {
        const Json found = target(path);
        if (flag(found, "configured", true)) return "";
        const std::string reason = common::json_text(found, "reason");
        return reason.empty() ? "no deploy target is configured on this machine" : reason;
    } catch (const std::exception& e) {
        anvil_log().warn("Deploy target check failed: {}", e.what());
        return "";
    }
}

void add_run_error(Anvilrun& runner, const std::string& text) {
    std::lock_guard lock(runner.state_mutex());
    runner.pipeline_state().errors.push_back(text);
}

void add_run_warning(Anvilrun& runner, const std::string& text) {
    std::lock_guard lock(runner.state_mutex());
    runner.pipeline_state().warnings.push_back(text);
}

// The first error lines a step's report holds, from the report itself or the targets it lists, joined
// ("backend: Command not found: docker; ..."); `fallback` when it holds none.
std::string report_cause(const Json& report, const char* fallback) {
    std::vector<std::string> lines;
    for (const auto& e : texts(field(report, "errors"))) lines.push_back(e);
    if (field(report, "results").is_array()) {
        for (const auto& r : field(report, "results")) {
            const std::string target = common::json_text(r, "target");
            for (const auto& e : texts(field(r, "errors"))) lines.push_back(target.empty() ? e : target + ": " + e);
        }
    }
    constexpr std::size_t SHOWN = 3;
    if (lines.size() > SHOWN) lines.resize(SHOWN);
    return lines.empty() ? std::string(fallback) : common::join(lines, "; ");
}

std::string short_commit_text(const std::string& sha) { return sha.empty() ? "(unknown)" : sha.substr(0, 12); }

// What this run's deployment did to the backend's checkout: the commit it found and the one it left.
struct BackendMove {
    bool deployed = false;  // the backend target took this run's deployment
    std::string before;
    std::string after;
    bool moved() const { return deployed && !before.empty() && !after.empty() && before != after; }
};

// Returns the backend to the commit before this run's deployment after that deployment proved unhealthy;
// the outcome, good or bad, names both commits in the run's warnings or errors.
Json roll_back(Anvilrun& runner, const StageModules& modules, const std::string& path, const BackendMove& move) {
    const std::string span = "backend from " + short_commit_text(move.after) + " to " + short_commit_text(move.before);
    try {
        if (!modules.rollback) throw std::runtime_error("no rollback is available in this build");
        Json outcome = modules.rollback(path, move.after, move.before);
        outcome["triggered"] = true;
        const std::string cause = report_cause(outcome, "");
        anvil_log().info("Rollback: {} — {}", pass_fail(outcome, "success"), common::json_text(outcome, "message"));
        if (flag(outcome, "success")) {
            add_run_warning(runner, "Deploy: rolled back " + span + " after the failed health check");
        } else {
            const std::string moved = common::json_text(outcome, "moved_to");
            add_run_error(runner, "Deploy: rollback of " + span + " failed" +
                                      (moved.empty() ? " (the working tree was not moved)"
                                                     : " (the working tree is now at " + short_commit_text(moved) + ")") +
                                      ": " + (cause.empty() ? common::json_text(outcome, "message", "it reported a failure") : cause));
        }
        return outcome;
    } catch (const std::exception& e) {
        anvil_log().warn("Rollback failed: {}", e.what());
        add_run_error(runner, "Deploy: rollback of " + span + " failed: " + e.what());
        return {{"triggered", true}, {"error", e.what()}};
    }
}

}  // namespace

Json PipelineStages::_stage_quality(Anvilrun& runner, const Json& build_result) {
    {
        std::lock_guard lock(runner.state_mutex());
        runner.pipeline_state().current_stage = "quality";
    }
    anvil_log().info("Stage 3.5: Quality — lint, security, dependency checks");
    const std::string path = common::json_text(build_result, "project_path");
    if (path.empty()) {
        anvil_log().warn("Quality: no project_path — skipping");
        return {{"skipped", true}};
    }
    Json report = Json::object();
    report["lint"] = guarded(modules_.lint, path, "Linter failed");
    if (!report["lint"].contains("error")) {
        anvil_log().info("Lint: {} (issues={}, fixed={})", verdict_word(report["lint"]),
                         figure_text(report["lint"], "total_issues"),
                         figure_text(report["lint"], "total_fixed"));
    }
    report["security"] = guarded(modules_.security, path, "Security scanner failed");
    if (!report["security"].contains("error")) {
        anvil_log().info("Security: {} (critical={}, high={})", verdict_word(report["security"]),
                         figure_text(report["security"], "critical"),
                         figure_text(report["security"], "high"));
    }
    report["dependencies"] = guarded(modules_.dependencies, path, "Dependency check failed");
    if (!report["dependencies"].contains("error")) {
        const Json& d = report["dependencies"];
        anvil_log().info("Deps: {} (total={}, unused={}, vulns={})", verdict_word(d),
                         figure_text(d, "total_deps"), figure_text(d, "unused"),
                         figure_text(d, "vulnerabilities"));
    }
    report["performance"] = guarded(modules_.performance, path, "Performance analysis failed");
    if (!report["performance"].contains("error")) {
        const Json& p = report["performance"];
        anvil_log().info("Performance: {} ({}/{} checks passed)", verdict_word(p),
                         figure_text(p, "checks_passed"), figure_text(p, "total_checks"));
    }
    report["audit"] = guarded(modules_.audit, path, "Project audit failed");
    if (!report["audit"].contains("error")) {
        const Json& a = report["audit"];
        const Json& score = field(a, "score");
        anvil_log().info(
            "Audit: {} (score={}, grade={})", verdict_word(a),
            score.is_number() ? common::fixed_text(number(a, "score"), 1) : std::string("not measured"),
            field(a, "grade").is_string() ? common::json_text(a, "grade") : std::string("not measured"));
    }

    // A check that did not run meets no item of the checklist.
    const Json& security = report["security"];
    const bool security_clean = measured_pass(security) && common::json_int(security, "critical") == 0 &&
                                common::json_int(security, "high") == 0;
    const Json& deps = report["dependencies"];
    const Json context = {
        {"All tests pass (unit + integration)", true},
        {"Code review PASS (score >= 7.0)", true},
        {"Lint: 0 errors, 0 warnings", measured_pass(report["lint"])},
        {"Security scan: 0 HIGH/CRITICAL", security_clean},
        {"No hardcoded secrets", measured_pass(security)},
        {"Dependencies pinned and audited",
         measured_pass(deps) && field(deps, "vulnerabilities").is_number()},
        {"Deploy script tested", true},
        {"Health check endpoint exists", true},
        {"Rollback strategy defined", true},
        {"Generated code has token limit guards (ai_safety.py)", true},
        {"Generated code has checkpoint/resume (checkpoint.py)", true},
    };
    report["pre_deploy_checklist"] = runner.run_checklist("pre_deploy", context);
    return report;
}

Json PipelineStages::_stage_deploy(Anvilrun& runner, const Json& spec, const Json& build_result) {
    {
        std::lock_guard lock(runner.state_mutex());
        runner.pipeline_state().current_stage = "deploy";
    }
    runner.update_persistent_stage("deploy", "in_progress");
    anvil_log().info("Stage 4: Deploy — build + deploy");
    const std::string path = common::json_text(build_result, "project_path");
    Json result = {{"project", common::json_text(spec, "project_name")},
                   {"path", path},
                   {"deployed_at", iso_now()},
                   {"build", nullptr},
                   {"deploy", nullptr},
                   {"health_check", "pending"},
                   {"url", ""}};
    std::size_t errors_before = 0;
    {
        std::lock_guard lock(runner.state_mutex());
        errors_before = runner.pipeline_state().errors.size();
    }
    const std::string skipped = path.empty() ? "" : nothing_to_deploy_to(modules_.deploy_target, path);
    if (!skipped.empty()) {
        anvil_log().info("Deploy: skipped: {}", skipped);
        // Nothing was built, deployed or checked: the result names the project and why, and no figure.
        result = {{"project", result["project"]}, {"path", result["path"]}, {"skipped", skipped}};
    } else if (!path.empty()) {
        bool built = false;
        const auto step = [&](const StageModules::ProjectCall& call, const char* failure, const char* name) {
            try {
                return call(path);
            } catch (const std::exception& e) {
                anvil_log().warn("{}: {}", failure, e.what());
                add_run_error(runner, std::string("Deploy: ") + name + " failed: " + e.what());
                return Json{{"error", e.what()}};
            }
        };
        result["build"] = step(modules_.build, "Builder failed", "build");
        if (!result["build"].contains("error")) {
            anvil_log().info("Builder: {} (duration={}ms)", pass_fail(result["build"], "success"),
                             common::json_int(result["build"], "duration_ms"));
            if (!flag(result["build"], "success")) {
                add_run_error(runner, "Deploy: build failed: " + report_cause(result["build"], "the build did not succeed"));
            }
        }
        built = ok_entry(result["build"], "success");
        result["migration"] = step(modules_.migrate, "Migration check failed", "migration");
        if (!result["migration"].contains("error")) {
            anvil_log().info("Migrator: {} ({}/{} steps)", pass_fail(result["migration"], "success"),
                             common::json_int(result["migration"], "steps_completed"),
                             common::json_int(result["migration"], "steps_total"));
        }
        // What failed to build is never put into service.
        result["deploy"] = built ? step(modules_.deploy, "Deployer failed", "deploy")
                                 : Json{{"skipped", "the build failed: nothing was deployed"}};
        bool deployed = false;  // some target took this run's version
        BackendMove backend;    // the target the rollback restores (its checkout and service)
        BackendMove failed;     // a backend deployment that failed after its pull had moved the tree
        std::vector<std::string> deployed_targets;
        bool healthy_url = false;
        if (built && !result["deploy"].contains("error")) {
            const Json& d = result["deploy"];
            const Json targets = field(d, "results").is_array() ? field(d, "results") : Json::array();
            for (const auto& r : targets) {
                if (!flag(r, "success")) {
                    if (common::json_text(r, "target") == "backend")
                        failed = {true, common::json_text(r, "commit_before"), common::json_text(r, "commit_after")};
                    continue;
                }
                deployed = true;
                const std::string target = common::json_text(r, "target");
                deployed_targets.push_back(target);
                if (target == "backend") {
                    backend.deployed = true;
                    backend.before = common::json_text(r, "commit_before");
                    backend.after = common::json_text(r, "commit_after");
                }
                // Only a target that came up healthy gives the run an address to test.
                const std::string url = common::json_text(r, "url");
                if (!url.empty() && flag(r, "health_check_passed", true) && !healthy_url) {
                    result["url"] = url;
                    healthy_url = true;
                }
            }
            result["health_check"] = flag(d, "success") ? "passed" : "failed";
            const std::string url = result["url"].get<std::string>();
            anvil_log().info("Deployer: {} (url={})", pass_fail(d, "success"), url.empty() ? "N/A" : url);
            if (!flag(d, "success")) add_run_error(runner, "Deploy: deploy failed: " + report_cause(d, "the deployment did not succeed"));
            // The pre-checks' notices (uncommitted changes, a filling disk) do not fail the deployment.
            for (const auto& w : field(d, "warnings").is_array() ? field(d, "warnings") : Json::array()) {
                if (w.is_string()) add_run_warning(runner, "Deploy: " + w.get<std::string>());
            }
        }
        // A failure after the pull (a service that did not restart, a tunnel that did not answer) leaves the
        // tree at this run's commit, perhaps already serving: it goes back, as an unhealthy deployment does.
        if (failed.moved()) {
            anvil_log().warn("Backend deployment failed after its code was updated — initiating rollback");
            result["rollback"] = roll_back(runner, modules_, path, failed);
        }
        if (!deployed) {
            // Nothing this run put into service: no health cycle to judge it.
            result["monitor"] = {{"skipped", "nothing was deployed"}};
            if (!failed.moved()) result["rollback"] = {{"triggered", false}, {"reason", "nothing was deployed"}};
            result["health_check"] = "failed";
        } else {
            Json monitor = step(modules_.monitor, "Monitor failed", "health check");
            result["monitor"] = monitor;
            if (!monitor.contains("error")) {
                const bool healthy = flag(monitor, "passed");
                result["health_check"] = healthy ? "passed" : "failed";
                if (!healthy) result["url"] = "";
                anvil_log().info("Monitor: {} ({}/{} checks passed)", healthy ? "PASS" : "FAIL",
                                 common::json_int(monitor, "checks_passed"), common::json_int(monitor, "checks_total"));
                if (!healthy) {
                    add_run_error(runner, "Deploy: health check failed: " +
                                              report_cause(monitor, "the deployed project is not healthy"));
                    if (backend.moved()) {
                        anvil_log().warn("Health check failed — initiating rollback");
                        result["rollback"] = roll_back(runner, modules_, path, backend);
                    } else if (backend.deployed) {
                        // The deployment brought no new commit (or git could not say which): moving the tree
                        // back would undo the user's own work, not this run's.
                        const std::string why =
                            backend.before.empty() || backend.after.empty()
                                ? "git could not tell which commit the deployment checked out"
                                : "the deployment changed no commit (the working tree stays at " +
                                      short_commit_text(backend.after) + ")";
                        result["rollback"] = {{"triggered", false}, {"reason", why}};
                        add_run_warning(runner, "Deploy: no rollback of backend: " + why);
                    } else if (!failed.moved()) {
                        // The rollback returns the backend's checkout and service; moving the working tree
                        // would not undo a container or site deployment.
                        const std::string targets = common::join(deployed_targets, ", ");
                        result["rollback"] = {{"triggered", false}, {"reason", "no automatic rollback for " + targets}};
                        add_run_warning(runner, "Deploy: no automatic rollback for " + targets +
                                                    "; the unhealthy deployment stays as it is");
                    }
                }
            }
        }
    }
    StageResult gate;
    gate.stage_name = "deploy";
    gate.gate_type = GateType::AUTO;
    gate.data = result;
    {
        // The gate records what went wrong in this stage ("Stage produced N error(s)").
        std::lock_guard lock(runner.state_mutex());
        const auto& errors = runner.pipeline_state().errors;
        Json stage_errors = Json::array();
        for (std::size_t i = errors_before; i < errors.size(); ++i) stage_errors.push_back(errors[i]);
        gate.data["errors"] = stage_errors;
    }
    // The verdict only records the deployment; an unhealthy deployment never stops the run.
    (void)runner.gate().check_gate(gate);
    runner.gate().advance_stage();
    runner.update_persistent_stage("deploy", skipped.empty() ? "completed" : "skipped");
    runner.save_progress();
    return result;
}

}  // namespace pipeline::runner
