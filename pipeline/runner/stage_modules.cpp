// The real stage modules behind each entry of StageModules: each entry builds its module fresh, runs it and
// reads back the fields the runner keeps.

#include <algorithm>
#include <array>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include "common/process.h"
#include "common/settings.h"
#include "common/text.h"
#include "pipeline/modules/audit/auditor.h"
#include "pipeline/modules/audit/dependency_manager.h"
#include "pipeline/modules/build/code_reviewer.h"
#include "pipeline/modules/build/code_writer.h"
#include "pipeline/modules/build/scaffold.h"
#include "pipeline/modules/build/test_generator.h"
#include "pipeline/modules/deploy/builder.h"
#include "pipeline/modules/deploy/deployer.h"
#include "pipeline/modules/deploy/monitor.h"
#include "pipeline/modules/deploy/rollback.h"
#include "pipeline/modules/deploy/support.h"
#include "pipeline/modules/docs/api_doc_generator.h"
#include "pipeline/modules/docs/doc_generator.h"
#include "pipeline/modules/docs/doc_support.h"
#include "pipeline/modules/docs/knowledge_base.h"
#include "pipeline/modules/docs/onboarding_guide.h"
#include "pipeline/modules/maintain/migrator.h"
#include "pipeline/modules/quality/linter.h"
#include "pipeline/modules/quality/performance_analyzer.h"
#include "pipeline/modules/quality/security_scanner.h"
#include "pipeline/projects/cross_project_sync.h"
#include "pipeline/runner/pipeline_stages.h"
#include "pipeline/runner/pipeline_stages_internal.h"

namespace pipeline::runner {

namespace fs = std::filesystem;
using common::Json;
using namespace stages_detail;
namespace build = modules::build;

namespace {

build::SourceFiles source_files(const FileList& files) { return build::SourceFiles(files.begin(), files.end()); }

// How many of a report's error lines reach the run: enough to name the cause, few enough to read.
constexpr std::size_t STAGE_ERRORS_KEPT = 3;
// How many findings of each kind of an analyser (a linter's lines per tool, the scanner's per severity) reach
// the run, each with its file and line where it has them; the rest are counted.
constexpr std::size_t STAGE_FINDINGS_PER_KIND = 10;
constexpr std::array<std::string_view, 5> SECURITY_SEVERITIES = {"critical", "high", "medium", "low", "info"};

// An analyser's findings as the run keeps them: {kind: {"count": n, "issues": [the first few, "and k more
// <kind>"]}}, the kinds in the order given by `rank` (smaller first; equal ranks in the order met).
Json findings_by_kind(const std::vector<std::pair<std::string, std::string>>& found,
                      const std::function<std::size_t(const std::string&)>& rank = {}) {
    std::vector<std::string> kinds;
    std::map<std::string, std::pair<std::size_t, Json>> by_kind;  // kind -> (count, first few)
    for (const auto& [kind, text] : found) {
        auto [it, added] = by_kind.try_emplace(kind, 0, Json::array());
        if (added) kinds.push_back(kind);
        if (++it->second.first <= STAGE_FINDINGS_PER_KIND) it->second.second.push_back(text);
    }
    if (rank)
        std::stable_sort(kinds.begin(), kinds.end(),
                         [&](const std::string& a, const std::string& b) { return rank(a) < rank(b); });
    Json out = Json::object();
    for (const auto& kind : kinds) {
        auto& [count, shown] = by_kind[kind];
        Json listed = shown;
        if (count > shown.size())
            listed.push_back("and " + std::to_string(count - shown.size()) + " more " + kind);
        out[kind] = {{"count", count}, {"issues", listed}};
    }
    return out;
}

// Findings whose kind is their severity, the gravest first (a tool's own word for one after the known ones).
Json findings_by_severity(const std::vector<std::pair<std::string, std::string>>& found) {
    return findings_by_kind(found, [](const std::string& severity) {
        const auto at = std::find(SECURITY_SEVERITIES.begin(), SECURITY_SEVERITIES.end(), severity);
        return static_cast<std::size_t>(at - SECURITY_SEVERITIES.begin());
    });
}

// The critical and high ones of findings by severity, as listed: what fails a check and names what to mend.
Json grave_findings(const Json& findings) {
    Json out = Json::array();
    for (const char* grave : {"critical", "high"})
        if (findings.contains(grave))
            for (const auto& f : findings[grave]["issues"]) out.push_back(f);
    return out;
}

// The figure of a check that ran, or "not measured" for one that did not: a count of a check that did not run
// is no count of nothing.
Json figure(bool measured, Json value) { return measured ? std::move(value) : Json("not measured"); }

Json first_errors(const std::vector<std::string>& errors) {
    Json out = Json::array();
    for (std::size_t i = 0; i < errors.size() && i < STAGE_ERRORS_KEPT; ++i) out.push_back(errors[i]);
    return out;
}

// A file at `path` with something in it: an empty placeholder names nothing to deploy.
bool has_content(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec) && fs::file_size(path, ec) > 0 && !ec;
}

// The Netlify command line installed on the host: the deploy form never runs a project's own copy.
bool netlify_cli_installed() { return !common::find_installed_program("netlify").empty(); }

// The deploy targets this machine has configured for the project, in the deployer's order: the backend's
// service unit, a Netlify site with its command line, a compose file with docker. An empty compose file is a
// placeholder, not a stack.
std::vector<std::string> configured_targets(const fs::path& project) {
    std::vector<std::string> found;
    std::error_code ec;
    const std::string home = common::setting("HOME");
    std::vector<fs::path> units = {"/etc/systemd/system/yarlo-api.service", "/lib/systemd/system/yarlo-api.service",
                                   "/usr/lib/systemd/system/yarlo-api.service"};
    if (!home.empty()) units.push_back(fs::path(home) / ".config/systemd/user/yarlo-api.service");
    const bool unit = std::any_of(units.begin(), units.end(), [&](const fs::path& u) { return fs::exists(u, ec); });
    for (const auto& [name, cfg] : modules::deploy::TARGETS()) {
        if (name == "backend" && unit) found.push_back(name);
        if (name == "frontend" && (!cfg.site_name.empty() || fs::exists(project / "frontend/.netlify/state.json", ec) ||
                                   fs::exists(project / "frontend/netlify.toml", ec)) &&
            netlify_cli_installed())
            found.push_back(name);
        if (name == "docker" && !cfg.compose_file.empty() && has_content(project / cfg.compose_file) &&
            common::on_path("docker"))
            found.push_back(name);
    }
    return found;
}

// The parts a deployment to `deploy_targets` puts into service, to build first: the backend and the frontend
// each for their own target; a compose stack runs every part, so it builds what the builder finds. A part no
// target deploys is not built: an unconfigured frontend never stops a backend's deployment.
std::optional<std::vector<std::string>> build_targets(const std::vector<std::string>& deploy_targets) {
    if (deploy_targets.empty() || std::find(deploy_targets.begin(), deploy_targets.end(), "docker") != deploy_targets.end())
        return std::nullopt;
    std::vector<std::string> parts;
    for (const auto& t : deploy_targets)
        if (t == "backend" || t == "frontend") parts.push_back(t);
    return parts;
}

// The quality stage's lint and scan reports of a project, kept for the audit that scores the same tree right
// after them: the audit takes them instead of running every linter and scanner a second time. Taking a report
// removes it, so an audit of a later tree runs the tools again.
class QualityReports {
  public:
    void keep(const fs::path& project, modules::quality::LintReport r) {
        std::lock_guard lock(mutex_);
        lint_.insert_or_assign(project, std::move(r));
    }
    void keep(const fs::path& project, modules::quality::ScanReport r) {
        std::lock_guard lock(mutex_);
        scan_.insert_or_assign(project, std::move(r));
    }
    // The standard audit modules, with the kept reports of `project` in place of their tools.
    modules::audit::AuditModules audit_modules(const fs::path& project) {
        auto modules = modules::audit::AuditModules::standard();
        std::lock_guard lock(mutex_);
        if (auto it = lint_.find(project); it != lint_.end()) {
            modules.lint = [r = std::move(it->second)](const fs::path&) { return r; };
            lint_.erase(it);
        }
        if (auto it = scan_.find(project); it != scan_.end()) {
            modules.security = [r = std::move(it->second)](const fs::path&) { return r; };
            scan_.erase(it);
        }
        return modules;
    }

  private:
    std::mutex mutex_;
    std::map<fs::path, modules::quality::LintReport> lint_;
    std::map<fs::path, modules::quality::ScanReport> scan_;
};

}  // namespace

StageModules StageModules::standard() {
    StageModules m;
    const auto kept = std::make_shared<QualityReports>();
    m.scaffold = [](const Json& spec, const Json& arch, const Json& stack, const Json& plan) {
        build::ProjectSpec s{common::json_text(spec, "name"), common::json_text(spec, "description"),
                             texts(field(spec, "features")), {}, common::json_text(spec, "target_dir")};
        build::ArchOption a{common::json_text(arch, "name"), common::json_text(arch, "pattern"),
                            texts(field(arch, "layers")), common::json_text(arch, "rationale")};
        build::TaskPlan p;
        if (field(plan, "tasks").is_array()) {
            for (const auto& t : field(plan, "tasks")) p.tasks.push_back(t);
        }
        p.priority_order = texts(field(plan, "priority_order"));
        p.estimated_hours = number(plan, "estimated_hours");
        Json result = build::ScaffoldGenerator(std::move(s), std::move(a), stack, std::move(p)).generate();
        // The scaffold's CLAUDE.md is the pipeline's own text, which the docs stage may bring up to date.
        const std::string path = common::json_text(result, "path");
        std::error_code ec;
        if (!path.empty() && fs::exists(fs::path(path) / "CLAUDE.md", ec)) {
            try {
                modules::docs::remember_document(path, "CLAUDE.md");
            } catch (const std::exception&) {
                // Without its digest the docs stage only writes its text beside the file.
            }
        }
        return result;
    };
    m.write_code = [](const ai_client::ClaudeCLI& client, const Json& task, const Json& ctx) {
        build::Task t;
        t.id = common::json_text(task, "id");
        t.description = common::json_text(task, "description");
        t.dependencies = texts(field(task, "dependencies"));
        // The writer ranks priorities by number: high first.
        const std::string priority = common::json_text(task, "priority", "medium");
        t.priority = priority == "high" ? 1 : priority == "low" ? 3 : 2;
        return build::CodeWriter(&client).write(t, ctx);
    };
    m.review_code = [](const ai_client::ClaudeCLI& client, const FileList& files, const std::string& description,
                       const Json& ctx) { return build::CodeReviewer(&client).review(source_files(files), description, ctx); };
    m.generate_tests = [](const ai_client::ClaudeCLI& client, const FileList& files, const std::string& description,
                          const Json& ctx) {
        return build::TestGenerator(&client).generate(source_files(files), description, ctx, build::ALL_TEST_LEVELS);
    };

    m.lint = [kept](const fs::path& project) {
        // The prompts state one import root; every checker is told the same.
        const auto r = modules::quality::Linter(project, std::string(build::PYTHON_IMPORT_ROOT)).lint();
        kept->keep(project, r);
        // The tools that did not pass and their first complaints say why the stage failed. A tool that
        // measured nothing (missing, crashed, refused its configuration) takes no points and gives none: it
        // is named with its reason, and the lint passes or fails on the tools that ran.
        Json failing = Json::array();
        Json not_measured = Json::array();
        bool passed = true;
        std::size_t measured = 0;
        std::vector<std::pair<std::string, std::string>> found;
        for (const auto& t : r.results) {
            if (!t.not_measured.empty()) {
                not_measured.push_back(t.tool + " " + t.not_measured);
                continue;
            }
            ++measured;
            for (const auto& i : t.issues) found.emplace_back(t.tool, t.tool + ": " + i.message);
            if (t.passed) continue;
            passed = false;
            std::vector<std::pair<std::string, std::string>> own;
            for (const auto& i : t.issues) own.emplace_back(t.tool, i.message);
            const Json mine = findings_by_kind(own);
            failing.push_back({{"tool", t.tool},
                               {"issues", mine.contains(t.tool) ? mine[t.tool]["issues"] : Json::array()},
                               {"tool_missing", t.tool_missing}});
        }
        Json out = {{"passed", passed},
                    {"total_issues", r.total_issues},
                    {"total_fixed", r.total_fixed},
                    {"findings", findings_by_kind(found)},
                    {"failing", failing},
                    {"not_measured", not_measured}};
        if (measured == 0) out["measured"] = false;
        return out;
    };
    m.security = [kept](const fs::path& project) {
        const auto r = modules::quality::SecurityScanner(project).scan();
        kept->keep(project, r);
        Json not_measured = Json::array();
        for (const auto& t : r.tools_not_measured) not_measured.push_back(t.text());
        // Every finding, of every severity, with its file and line: the first few of each severity and how
        // many there were. The ones that fail the scan (critical and high) also name what to mend in its verdict.
        const std::string root = project.string() + "/";
        std::vector<std::pair<std::string, std::string>> found;
        for (const auto& i : r.issues) {
            std::string where;
            if (i.file) {
                where = i.file->starts_with(root) ? i.file->substr(root.size()) : *i.file;
                if (i.line && *i.line > 0) where += ":" + std::to_string(*i.line);
                where += ": ";
            }
            found.emplace_back(i.severity, where + i.severity + " " + i.category + ": " + i.message);
        }
        const Json findings = findings_by_severity(found);
        const Json failing_issues = grave_findings(findings);
        Json failing = Json::array();
        if (!failing_issues.empty())
            failing.push_back({{"tool", "security"}, {"issues", failing_issues}, {"tool_missing", false}});
        Json out{{"passed", r.passed},
                 {"critical", r.critical_count()},
                 {"high", r.high_count()},
                 {"total_issues", r.issues.size()},
                 {"findings", findings},
                 {"failing", failing},
                 {"not_measured", not_measured}};
        // No scanner measured anything and the line scans found nothing: that is no verdict, not a failure.
        if (r.verdict() == "not measured") out["measured"] = false;
        return out;
    };
    m.dependencies = [](const fs::path& project) {
        const auto r = modules::audit::DependencyManager(project).check();
        // A check that did not run (its tool missing, no index answering) measured nothing: it is named with
        // its reason, and the dependencies pass or fail on what the checks that ran found.
        Json not_measured = Json::array();
        for (const auto& c : r.checks_not_run) not_measured.push_back(c.check + " not run: " + c.reason);
        // Every finding by severity, each with its place where it has one; the severe ones fail the check.
        std::vector<std::pair<std::string, std::string>> found;
        for (const auto& i : r.issues) {
            found.emplace_back(i.severity, i.category == "undeclared" ? i.message
                                                                      : i.severity + " " + i.category + " " +
                                                                            i.package + ": " + i.message);
        }
        const Json findings = findings_by_severity(found);
        const Json severe = grave_findings(findings);
        Json failing = Json::array();
        if (!severe.empty()) failing.push_back({{"tool", "dependencies"}, {"issues", severe}, {"tool_missing", false}});
        const auto ran = [&](const char* check) {
            return std::find(r.checks_run.begin(), r.checks_run.end(), check) != r.checks_run.end();
        };
        Json out = {{"passed", !r.has_severe_issue()},
                    {"findings", findings},
                    {"failing", failing},
                    {"total_deps", r.total_dependencies},
                    {"unused", figure(ran("unused"), r.unused_count())},
                    {"outdated", figure(ran("versions"), r.outdated_count())},
                    {"vulnerabilities", figure(ran("audit"), r.vulnerability_count())},
                    {"manifests", list_json(r.manifests)},
                    {"not_measured", not_measured}};
        if (r.manifests.empty()) {
            out["measured"] = false;
            out["not_measured"] = Json::array({"no dependency manifest (requirements.txt, pyproject.toml, package.json) "
                                               "in the project or a folder just below it"});
        }
        return out;
    };
    m.performance = [](const fs::path& project) {
        const modules::quality::PerformanceAnalyzer analyzer(project);
        // The quality stage runs before anything is deployed: response times are measured only when a service
        // answers on the project's local address; nothing answering there is not a slow service.
        const auto endpoints = analyzer.discover_endpoints();
        const auto answer = endpoints.empty() ? std::nullopt : modules::deploy::curl_status(endpoints.front(), 2);
        const bool serving = answer && *answer > 0;
        const auto r = serving ? analyzer.analyze()
                               : analyzer.analyze(std::vector<std::string>{"bundle_size", "db_query"});
        // A check fails when any of its measurements failed.
        std::set<std::string> failing;
        std::vector<std::pair<std::string, std::string>> found;
        for (const auto& issue : r.issues) {
            if (issue.passed) continue;
            failing.insert(issue.category);
            found.emplace_back(issue.category, issue.category + ": " + issue.metric +
                                                   (issue.detail.empty() ? "" : " (" + issue.detail + ")"));
        }
        const Json findings = findings_by_kind(found);
        Json failed_measurements = Json::array();
        for (const auto& [category, entry] : findings.items()) {
            Json said = Json::array();
            for (const auto& text : entry["issues"]) {
                const std::string t = text.get<std::string>();
                said.push_back(t.starts_with(category + ": ") ? t.substr(category.size() + 2) : t);
            }
            failed_measurements.push_back({{"tool", category}, {"issues", said}});
        }
        std::size_t failed = 0;
        for (const auto& check : r.checks_run) failed += failing.count(check);
        Json not_measured = list_json(r.not_measured);
        if (!serving) {
            not_measured.push_back("api_response: no service answers at " +
                                   (endpoints.empty() ? std::string("its address") : endpoints.front()));
        }
        Json out = {{"passed", r.passed},
                    {"findings", findings},
                    {"not_measured", not_measured},
                    {"total_checks", r.checks_run.size()},
                    {"checks_passed", r.checks_run.size() - failed},
                    {"checks_failed", failed},
                    {"failing", failed_measurements},
                    {"api_response",
                     serving ? "measured"
                             : "not measured: no service answers at " +
                                   (endpoints.empty() ? std::string("its address") : endpoints.front())}};
        if (r.checks_run.empty()) out["measured"] = false;
        return out;
    };
    m.audit = [kept](const fs::path& project) {
        const auto r = modules::audit::ProjectAuditor(project, kept->audit_modules(project)).run_quick();
        // The audit's score covers the checks that ran; one whose tools all measured nothing has no figure.
        // A module that failed (its report missing) fails the audit.
        const bool module_failed = !r.lint || !r.security;
        Json out = {{"passed", !module_failed && r.score >= 60}, {"score", r.score}, {"grade", r.grade},
                    {"summary", r.summary}, {"not_measured", list_json(r.not_measured)}};
        if (!module_failed && r.measured_sections.empty()) {
            out["measured"] = false;
            out.erase("score");
            out.erase("grade");
        }
        return out;
    };

    m.build = [](const fs::path& project) {
        const auto r = modules::deploy::Builder(project).build(build_targets(configured_targets(project)));
        Json results = Json::array();
        for (const auto& b : r.results) {
            results.push_back({{"target", b.target},
                               {"success", b.success},
                               {"artifacts", list_json(b.artifacts)},
                               {"errors", first_errors(b.errors)}});
        }
        return Json{{"success", r.success}, {"duration_ms", r.total_duration_ms}, {"results", results}};
    };
    m.migrate = [](const fs::path& project) {
        const auto r = modules::maintain::MigrationHelper(project).migrate("initial_deploy", "", "", true);
        return Json{{"success", r.success},
                    {"errors", first_errors(r.errors)},
                    {"steps_completed", r.steps_completed},
                    {"steps_total", r.steps_total},
                    {"warnings", list_json(r.warnings)}};
    };
    m.deploy = [](const fs::path& project) {
        // Only the targets found configured: a target this machine has nothing for fails by its very nature.
        const auto targets = configured_targets(project);
        if (targets.empty()) {
            return Json{{"success", false},
                        {"results", Json::array()},
                        {"warnings", Json::array()},
                        {"error", "no deploy target is configured on this machine"}};
        }
        const auto r = modules::deploy::Deployer(project).deploy(targets);
        Json results = Json::array();
        for (const auto& d : r.results) {
            results.push_back({{"target", d.target},
                               {"success", d.success},
                               {"url", d.url},
                               {"health_check_passed", d.health_check_passed},
                               {"commit_before", d.commit_before},
                               {"commit_after", d.commit_after},
                               {"errors", first_errors(d.errors)}});
        }
        return Json{{"success", r.success}, {"duration_ms", r.total_duration_ms}, {"results", results},
                    {"warnings", list_json(r.warnings)}};
    };
    m.deploy_target = [](const fs::path& project) {
        // With none of the targets configured there is nothing to deploy to, which is not a failed deployment.
        const auto targets = configured_targets(project);
        if (!targets.empty())
            return Json{{"configured", true}, {"target", targets.front()}, {"targets", list_json(targets)}};
        return Json{{"configured", false},
                    {"reason", "no deploy target is configured on this machine (no yarlo-api service unit, "
                               "Netlify site with its CLI, or compose file with docker)"}};
    };
    m.monitor = [](const fs::path& project) {
        const auto r = modules::deploy::Monitor(project).start(std::vector<std::string>{"health", "resources"}, false, 1);
        std::size_t passed = 0;
        std::vector<std::string> failing;
        for (const auto& c : r.results) {
            passed += c.passed ? 1 : 0;
            if (!c.passed) failing.push_back(c.check_type + ": " + (c.message.empty() ? c.target : c.message));
        }
        return Json{{"passed", r.all_healthy}, {"checks_total", r.results.size()}, {"checks_passed", passed},
                    {"errors", first_errors(failing)}};
    };
    m.rollback = [](const fs::path& project, const std::string& deployed, const std::string& previous) {
        const auto r = modules::deploy::RollbackSystem(project).undo_deployment("backend", deployed, previous);
        std::vector<std::string> errors;
        std::string moved_from, moved_to;
        for (const auto& one : r.results) {
            errors.insert(errors.end(), one.errors.begin(), one.errors.end());
            if (!one.moved_from.empty()) {
                moved_from = one.moved_from;
                moved_to = one.moved_to;
            }
        }
        return Json{{"triggered", true},       {"success", r.success},  {"message", r.summary()},
                    {"errors", first_errors(errors)}, {"moved_from", moved_from}, {"moved_to", moved_to}};
    };

    m.docs = [](const fs::path& project) {
        const auto r = modules::docs::DocGenerator(project).generate_all();
        Json types = Json::array();
        Json notes = Json::array();
        Json files = Json::array();
        for (const auto& d : r.results) {
            if (d.success) types.push_back(d.doc_type);
            if (d.success && !d.file_path.empty()) files.push_back(d.file_path);
            if (!d.note.empty()) notes.push_back(d.note);
        }
        return Json{{"types", types}, {"notes", notes}, {"files", files}};
    };
    m.api_docs = [](const fs::path& project) {
        const auto r = modules::docs::ApiDocGenerator(project).generate("docs");
        return Json{{"success", r.success}, {"notes", list_json(r.notes)}, {"files", list_json(r.files)}};
    };
    m.onboarding = [](const fs::path& project) {
        const auto r = modules::docs::OnboardingGuide(project).generate("docs/ONBOARDING.md");
        Json files = Json::array();
        if (!r.file.empty()) files.push_back(r.file);
        return Json{{"success", r.success}, {"files", files}};
    };
    m.docs_form = [](const fs::path& project, const std::vector<std::string>& files) {
        // The formatter the quality stage checks with rewrites each document the docs stage wrote, so a
        // later run's check finds them in its form; each stays the pipeline's own text (its digest follows).
        // Files the formatter skips by the lint's own rule (a text fixed word for word) are left as they are.
        const modules::quality::Linter linter(project);
        std::vector<std::string> to_form;
        for (const auto& file : files) {
            if (modules::quality::Linter::prettier_skips(file)) continue;
            std::error_code ec;
            if (fs::is_symlink(project / file, ec) || !fs::is_regular_file(project / file, ec)) continue;
            to_form.push_back(file);
        }
        // One formatter run for them all; only when it fails are the files formatted one by one, so each
        // failure is named with its own file.
        bool all_formed = false;
        if (to_form.size() > 1) {
            const auto r = linter.format_with_prettier({to_form.begin(), to_form.end()});
            all_formed = r.passed && r.not_measured.empty();
        }
        Json issues = Json::array();
        for (const auto& file : to_form) {
            if (!all_formed) {
                const auto r = linter.format_file(file, "javascript");
                if (!r.not_measured.empty()) continue;  // no formatter here: the lint stage says so itself
                if (!r.passed) issues.push_back(file + ": " + common::cp_prefix(r.output, 200));
            }
            if (file.ends_with(projects::SYNC_MANIFEST_FILE)) continue;
            try {
                modules::docs::remember_document(project, file);
            } catch (const std::exception&) {
                // Without its digest a later docs stage writes its text beside the file: nothing is lost.
            }
        }
        Json failing = Json::array();
        if (!issues.empty()) failing.push_back({{"tool", "prettier"}, {"issues", issues}});
        return Json{{"failing", failing}};
    };
    m.knowledge_save = [](const fs::path& project, const std::string& summary, const std::vector<std::string>& tags,
                          const std::string& source) {
        modules::docs::KnowledgeBase(project).learn(summary, "architecture", tags, source);
    };
    m.browser_test = standard_browser_test();
    return m;
}

void use_pipeline_stages(AnvilrunOptions& options, StageModules modules) {
    options.later_stages = std::make_shared<PipelineStages>(std::move(modules));
    if (!options.hooks.suggest_for_new_project) {
        options.hooks.suggest_for_new_project = [](const fs::path& base, const std::string& type, const Json& stack) {
            std::vector<std::string> techs;
            if (stack.is_object()) {
                for (const auto& [layer, choice] : stack.items()) {
                    const std::string name = choice.is_string() ? choice.get<std::string>()
                                                                : common::json_text(choice, "framework");
                    if (!name.empty()) techs.push_back(name);
                }
            }
            Json hints = Json::array();
            for (const auto& e : modules::docs::KnowledgeBase(base).suggest_for_new_project(type, techs)) {
                hints.push_back({{"category", e.category}, {"content", e.content}, {"source", e.source}});
            }
            return hints;
        };
    }
}

}  // namespace pipeline::runner
