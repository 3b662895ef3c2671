// The browser test of the deployed site, the documentation stage ("docs"), the record of the run's outcome
// in the knowledge base, memories and revision history, and the hook-up of all later stages to the runner's
// seam.

#include <algorithm>
#include <exception>
#include <stdexcept>

#include "common/text.h"
#include "pipeline/brain/memory/distributed_memory.h"
#include "pipeline/brain/memory/memory_tool.h"
#include "pipeline/projects/cross_project_sync.h"
#include "pipeline/projects/project_registry.h"
#include "pipeline/projects/revision_tracker.h"
#include "pipeline/runner/anvilrun_internal.h"
#include "pipeline/runner/pipeline_stages.h"
#include "pipeline/runner/pipeline_stages_internal.h"

namespace pipeline::runner {

namespace fs = std::filesystem;
using common::Json;
using namespace stages_detail;

// These stages run late in a pipeline: they test the deployed address in a browser, write the
// project's documents, check their form and store the outcome. The public methods only forward to
// the underscore-prefixed stage functions, which take the Json of earlier stages, do their work
// through the callables in modules_ and report through the runner. The browser test needs deploy's
// url, while the docs stage and the outcome record need build's project_path. Exceptions from the
// module callables used here are caught and become log lines or result data, so one broken tool
// does not end the run. Shared pipeline state is touched only under state_mutex, in short blocks.
PipelineStages::PipelineStages(StageModules modules) : modules_(std::move(modules)) {}

std::optional<Json> PipelineStages::build(Anvilrun& runner, const Json& spec, const Json& architecture,
                                          const Json& plan) {
    return _stage_build(runner, spec, architecture, plan);
}
Json PipelineStages::quality(Anvilrun& runner, const Json& build_result) { return _stage_quality(runner, build_result); }
std::optional<Json> PipelineStages::deploy(Anvilrun& runner, const Json& spec, const Json& build_result) {
    return _stage_deploy(runner, spec, build_result);
}
std::optional<Json> PipelineStages::browser_test(Anvilrun& runner, const Json& spec, const Json& deploy_result,
                                                 const Json& build_result) {
    return _stage_browser_test(runner, spec, deploy_result, build_result);
}
// The monitor entry runs the documentation stage, which marks itself "docs" in the run's state.
// Look for that name in the stage records, not "monitor".
Json PipelineStages::monitor(Anvilrun& runner, const Json& spec, const Json& build_result) {
    return _stage_monitor(runner, spec, build_result);
}
void PipelineStages::record_outcome(Anvilrun& runner, const Json& spec, const Json& build_result,
                                    const std::string& status, const std::vector<std::string>& failed_stages) {
    _record_outcome(runner, spec, build_result, status, failed_stages);
}

// The shape of the return tells the caller what happened: nullopt when the stage is disabled, an
// object with "skipped" and "reason" when there is no usable address, the tester's own report when
// it ran, or an object with "error" when something threw.
std::optional<Json> PipelineStages::_stage_browser_test(Anvilrun& runner, const Json& spec, const Json& deploy_result,
                                                        const Json&) {
    const Json& settings = field(runner.config(), "browser_test");
    if (!flag(settings, "enabled", true)) {
        anvil_log().info("Stage 4.5: Browser Test — SKIPPED (disabled in config)");
        runner.update_persistent_stage("browser_test", "skipped");
        return std::nullopt;
    }
    {
        // The lock covers this one write and is released before the runner is called again.
        std::lock_guard lock(runner.state_mutex());
        runner.pipeline_state().current_stage = "browser_test";
    }
    runner.update_persistent_stage("browser_test", "in_progress");
    anvil_log().info("Stage 4.5: Browser Test — AI automated testing");
    const std::string url = common::json_text(deploy_result, "url");
    // Only an address whose deployment came up healthy is worth a browser: any other only refuses the
    // connection, which says nothing about the project.
    const std::string health = common::json_text(deploy_result, "health_check", "passed");
    // The empty address is tested first, so a result with no url and a failed health check gives
    // "no_deploy_url"; a url with health "failed" gives "deployed_url_unhealthy". A deploy result
    // without a health_check counts as "passed". A null pointer means the test goes ahead.
    const char* no_site = url.empty() ? "no_deploy_url" : health != "passed" ? "deployed_url_unhealthy" : nullptr;
    if (no_site) {
        anvil_log().info("Stage 4.5: Browser Test — SKIPPED ({})", no_site);
        runner.update_persistent_stage("browser_test", "skipped");
        runner.save_progress();
        return Json{{"skipped", true}, {"reason", no_site}};
    }
    Json result;
    try {
        // An unset tester takes the same path as one that throws: the catch below turns it into an
        // error result and the run goes on.
        if (!modules_.browser_test) throw std::runtime_error("the browser tester is not available in this build");
        Json context;
        {
            // Spec and architecture are copied under the lock so that the tester can work without
            // holding it. A value that is not an object is replaced by an empty one, so the tester
            // can rely on finding two objects.
            std::lock_guard lock(runner.state_mutex());
            const PipelineState& state = runner.pipeline_state();
            context = {{"spec", state.spec.is_object() ? state.spec : Json::object()},
                       {"architecture", state.architecture.is_object() ? state.architecture : Json::object()}};
        }
        std::vector<std::string> features;
        // A core_features value that is missing or not an array gives an empty list. An entry that
        // is not a string is passed as its JSON text, so an object such as {"name": "login"} still
        // reaches the tester as something readable.
        for (const auto& f : field(spec, "core_features").is_array() ? field(spec, "core_features") : Json::array()) {
            features.push_back(f.is_string() ? f.get<std::string>() : common::dumps(f));
        }
        BrowserTestSettings loop;
        loop.max_iterations = static_cast<int>(common::json_int(settings, "max_retries", 3));
        // Whether the tester may repair the project follows the gate's approval mode, not the
        // browser_test settings that supply the other limits.
        loop.auto_fix = runner.gate().auto_approve();
        loop.headless = flag(settings, "headless", true);
        loop.timeout_per_test = number(settings, "timeout_per_test", 30.0);
        result = modules_.browser_test(runner, url, features, context, loop);
        const bool passed = flag(result, "final_passed");
        const auto iterations = common::json_int(result, "total_iterations");
        const auto issues = common::json_int(result, "total_issues_found");
        if (passed) {
            anvil_log().info("Stage 4.5: Browser Test — PASSED ({} iterations, {} fixes applied)", iterations,
                             common::json_int(result, "total_fixes_applied"));
        } else {
            const std::string reason = common::json_text(result, "stopped_reason");
            anvil_log().warn("Stage 4.5: Browser Test — FAILED ({}, {} issues found, {} from memory)", reason, issues,
                             common::json_int(result, "total_issues_from_memory"));
            // The lock lasts to the end of this branch and is gone before the event is emitted.
            // With reason "timeout" and 2 issues the entry reads "Browser test failed: timeout (2
            // issues)".
            std::lock_guard lock(runner.state_mutex());
            runner.pipeline_state().errors.push_back("Browser test failed: " + reason + " (" + std::to_string(issues) +
                                                     " issues)");
        }
        // The event is sent for a passed and a failed test alike, with the verdict in "passed". A
        // tester that throws jumps past it.
        runner.emit(EventType::STAGE_COMPLETED, EventCategory::STAGE,
                    {{"stage", "browser_test"}, {"passed", passed}, {"iterations", iterations}, {"issues", issues}});
    } catch (const std::exception& e) {
        anvil_log().warn("Stage 4.5: Browser Test — ERROR: {}", e.what());
        // This replaces whatever result held, so an exception from the emit above also turns a
        // finished report into an error.
        result = {{"error", e.what()}};
    }
    // "completed" means the stage ran to its end, even when the test failed or threw. The verdict
    // is in the returned Json.
    runner.update_persistent_stage("browser_test", "completed");
    runner.save_progress();
    return result;
}

// Each generator has its own try block, so one that fails leaves the others to run, and its error
// joins the failures list that is returned. The order matters: generators and sync fill the list
// of written files, the form check reads it, and the checklist then uses what the generators
// reported. Without a project path only the checklist and the stage bookkeeping run, and the
// result says "skipped".
Json PipelineStages::_stage_monitor(Anvilrun& runner, const Json&, const Json& build_result) {
    {
        std::lock_guard lock(runner.state_mutex());
        runner.pipeline_state().current_stage = "docs";
    }
    runner.update_persistent_stage("docs", "in_progress");
    anvil_log().info("Stage 5: Docs + Cross-Sync");
    const std::string path = common::json_text(build_result, "project_path");
    std::vector<std::string> doc_types;
    std::vector<std::string> written;  // every document this stage wrote, relative to the project
    bool api_docs_ok = false;
    Json failures = Json::array();
    const auto failed = [&](const char* generator, const std::string& error) {
        failures.push_back({{"generator", generator}, {"error", error}});
    };
    if (!path.empty()) {
        // A document the user wrote or changed keeps its text; the run says where the new one went.
        const auto note_beside = [&](const Json& report) {
            const auto notes = texts(field(report, "notes"));
            if (notes.empty()) return;
            std::lock_guard lock(runner.state_mutex());
            for (const auto& n : notes) runner.pipeline_state().warnings.push_back("Docs: " + n);
        };
        try {
            // For this generator only an exception counts as a failure; an empty type list is just
            // logged as "none". The types are kept because the README item of the checklist is
            // decided from them.
            const Json docs = modules_.docs(path);
            note_beside(docs);
            doc_types = texts(field(docs, "types"));
            for (auto& f : texts(field(docs, "files"))) written.push_back(std::move(f));
            anvil_log().info("Docs generated: {}", doc_types.empty() ? "none" : common::join(doc_types, ", "));
        } catch (const std::exception& e) {
            anvil_log().warn("Doc generation failed: {}", e.what());
            failed("docs", e.what());
        }
        try {
            const Json api = modules_.api_docs(path);
            note_beside(api);
            api_docs_ok = flag(api, "success");
            // Files are collected before the success flag is acted on, so documents left by a
            // generator that reports a failure still go through the form check.
            for (auto& f : texts(field(api, "files"))) written.push_back(std::move(f));
            anvil_log().info("API docs: {}", api_docs_ok ? "OK" : "FAIL");
            if (!api_docs_ok) failed("api_docs", "the generator reported a failure");
        } catch (const std::exception& e) {
            anvil_log().warn("API doc generation failed: {}", e.what());
            failed("api_docs", e.what());
        }
        try {
            const Json guide = modules_.onboarding(path);
            const bool ok = flag(guide, "success");
            for (auto& f : texts(field(guide, "files"))) written.push_back(std::move(f));
            anvil_log().info("Onboarding guide: {}", ok ? "OK" : "FAIL");
            if (!ok) failed("onboarding", "the generator reported a failure");
        } catch (const std::exception& e) {
            anvil_log().warn("Onboarding guide failed: {}", e.what());
            failed("onboarding", e.what());
        }
    }

    if (!path.empty()) {
        // Trouble with the sync is logged at debug level and is not added to failures, so it does
        // not show in what the stage returns.
        try {
            // The central data directory's shared components go into the generated project.
            const auto synced = runner.cross_sync().sync(std::nullopt, fs::path(path));
            const auto ok = std::count_if(synced.begin(), synced.end(),
                                          [](const projects::SyncResult& r) { return r.status == "synced"; });
            anvil_log().info("CrossProjectSync: {}/{} items synced", ok, synced.size());
            // The manifest joins the list only if it is really on disk after the sync, so the form
            // check is not handed a file that does not exist. Its path is relative to the project,
            // like the others.
            if (fs::exists(fs::path(path) / ".shared" / projects::SYNC_MANIFEST_FILE))
                written.push_back(std::string(".shared/") + projects::SYNC_MANIFEST_FILE);
        } catch (const std::exception& e) {
            anvil_log().debug("CrossProjectSync skipped: {}", e.what());
        }
        // What this stage wrote meets the checks the quality stage ran on the project before it, so the
        // verdict judges it too and a re-run finds the project as this run left it.
        if (modules_.docs_form && !written.empty()) {
            try {
                const Json form = modules_.docs_form(fs::path(path), written);
                for (const auto& tool : field(form, "failing").is_array() ? field(form, "failing") : Json::array()) {
                    for (const auto& i : texts(field(tool, "issues")))
                        failed("form", common::json_text(tool, "tool", "formatter") + ": " + i);
                }
            } catch (const std::exception& e) {
                anvil_log().warn("Docs form check failed: {}", e.what());
                failed("form", e.what());
            }
        }
    }
    const bool readme = std::any_of(doc_types.begin(), doc_types.end(),
                                    [](const std::string& t) { return common::lower(t) == "readme"; });
    // api_docs_ok and readme carry over what the generators reported. Both stay false when there
    // was no project path or when their generator threw.
    const Json context = {{"All pre-deploy checks pass", true},
                          {"E2E tests pass", true},
                          {"Performance metrics within range", true},
                          {"API documentation generated", api_docs_ok},
                          {"README updated", readme},
                          {"Changelog updated", true},
                          {"Monitoring + alerting configured", true},
                          {"Backup strategy verified", false}};
    const Json checklist = runner.run_checklist("pre_release", context);
    const auto missing = texts(field(checklist, "missing_required"));
    // Missing items are only logged: the gate still advances, and they are not added to the
    // returned failures.
    if (!missing.empty()) anvil_log().warn("Pre-release checklist has missing items: {}", common::join(missing, ", "));
    runner.gate().advance_stage();
    runner.update_persistent_stage("docs", "completed");
    runner.save_progress();
    if (path.empty()) return {{"skipped", "no project path"}};
    return {{"failures", failures}};
}

// Up to four stores are written in turn, each in its own try block, so a store that is down costs
// only its own entry and a debug line. The knowledge base needs a project path, and the revision
// history needs a completed run.
void PipelineStages::_record_outcome(Anvilrun& runner, const Json& spec, const Json& build_result,
                                     const std::string& status, const std::vector<std::string>& failed_stages) {
    const std::string path = common::json_text(build_result, "project_path");
    const std::string name = common::json_text(spec, "project_name");
    // Two briefs may share a display name; the folder's slug is the project's one key.
    std::string slug = common::json_text(spec, "project_slug");
    if (slug.empty() && !path.empty()) slug = fs::path(path).filename().string();
    if (slug.empty()) slug = name;
    const std::string type = common::json_text(spec, "project_type");
    const std::string complexity = common::json_text(spec, "complexity");
    const bool completed = status == "completed";
    // Any status other than "completed" gets the failure wording. With failed stages quality and
    // deploy, a project Shop gives "Pipeline failed for Shop (failed stages: quality, deploy)",
    // and the summary adds type and complexity.
    const std::string outcome = completed ? "Pipeline completed for " + name
                                          : "Pipeline failed for " + name + " (failed stages: " +
                                                common::join(failed_stages, ", ") + ")";
    const std::string summary = outcome + ": type=" + type + ", complexity=" + complexity;
    if (!path.empty()) {
        try {
            modules_.knowledge_save(path, summary, {type, complexity, slug, status}, "pipeline:" + slug);
            anvil_log().info("KnowledgeBase: pipeline summary saved");
        } catch (const std::exception& e) {
            anvil_log().debug("KnowledgeBase save skipped: {}", e.what());
        }
    }
    try {
        // A false return is turned into an exception so that both kinds of failure end in the one
        // catch below.
        if (!brain::memory::MemoryTool().addsrc("pipeline", summary)) throw std::runtime_error("zumo did not store the summary");
    } catch (const std::exception& e) {
        anvil_log().debug("Memory CLI save skipped: {}", e.what());
    }
    try {
        runner.distributed_memory().add_snapshot(summary, {},
                                                 {{"project", slug},
                                                  {"name", name},
                                                  {"type", type},
                                                  {"complexity", complexity},
                                                  {"stage", status}});
        anvil_log().info("DistributedMemory: pipeline snapshot saved");
    } catch (const std::exception& e) {
        anvil_log().debug("DistributedMemory save skipped: {}", e.what());
    }
    if (!completed) {
        // A version names something that was built and passed; a failed run has none to record.
        anvil_log().info("RevisionTracker: no version recorded for a failed run");
        // Whatever is added after this point runs for completed runs only.
        return;
    }
    try {
        std::vector<std::string> files;
        std::string selected;
        {
            // File list and chosen architecture are copied under the lock, so the registry and the
            // tracker are called without it. With no persistent state the list stays empty and the
            // count is 0.
            std::lock_guard lock(runner.state_mutex());
            if (const auto& persistent = runner.persistent_state()) files = persistent->files_created;
            selected = common::json_text(runner.pipeline_state().architecture, "selected_option");
        }
        // The count is taken before the list is cut: with 120 files the revision note says "120
        // files" while the stored list holds the first 50.
        const std::size_t count = files.size();
        if (files.size() > 50) files.resize(50);
        // Revisions go under the registry's key for the folder, as the registry entry does.
        const std::string key = path.empty() ? slug : runner.registry().key_for_folder(slug, path);
        // The last argument spells out std::optional<fs::path> because std::nullopt and a plain
        // path have no common type for the conditional. Without a project path the revision is
        // filed under the slug and carries no folder.
        runner.revisions().track(key, "1.0.0",
                                 {"Initial pipeline build: " + std::to_string(count) + " files",
                                  "Architecture: " + (selected.empty() ? std::string("N/A") : selected)},
                                 "Pipeline completed for " + name, "plovex", files, Json::object(),
                                 path.empty() ? std::nullopt : std::optional<fs::path>(path));
        anvil_log().info("RevisionTracker: version 1.0.0 recorded");
    } catch (const std::exception& e) {
        anvil_log().debug("RevisionTracker skipped: {}", e.what());
    }
}

}  // namespace pipeline::runner
