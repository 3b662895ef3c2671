/*
 * Measures a project against limits and gathers the outcome in one PerfReport. analyze goes
 * through the wanted checks and passes the report to each; a check looks up its limit in
 * thresholds_ and appends a PerfIssue for what it measured, or a note to not_measured. analyze
 * reads those notes back to decide which checks count as run, so a note must start with the
 * check's name and a colon. The verdict is set last, from the collected issues, and the report's
 * own methods only render what is stored.
 */
#include "pipeline/modules/quality/performance_analyzer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "common/num.h"
#include "common/regex.h"
#include "common/text.h"
#include "pipeline/modules/quality/performance_analyzer_internal.h"
#include "pipeline/modules/quality/performance_analyzer_tables.h"
#include "pipeline/modules/quality/project_files.h"
#include "pipeline/modules/quality/tool_run.h"

namespace pipeline::modules::quality {

namespace {

// Caps the discovered list, "/health" included, and with it the number of probes, which run one
// after another and may each use up their time limit. A list given by the caller is not cut.
constexpr std::size_t kMaxEndpoints = 20;
constexpr std::string_view kLocalBase = "http://localhost:8080";

std::string performance_pass_fail(bool passed) { return passed ? "PASS" : "FAIL"; }

}  // namespace

namespace perf_detail {

std::string value_text(double v) { return common::fixed_text(v, 1); }

// Prints a whole limit without a decimal point, so 500.0 becomes "500" and 0.5 takes the
// float_text path. The bound of 1e15 keeps the cast well inside the range of long long, since
// converting a larger double or an infinity would be undefined.
std::string limit_text(double limit) {
    if (std::isfinite(limit) && limit == std::floor(limit) && std::fabs(limit) < 1e15)
        return std::to_string(static_cast<long long>(limit));
    return common::float_text(limit);
}

// Gives a value only for a successful run whose entire output is one number; empty output, other
// text and a number out of range give nullopt.
std::optional<double> seconds_from_curl(const ToolRun& run) {
    if (!run.ok()) return std::nullopt;
    const std::string text = common::strip(run.out);
    if (text.empty()) return std::nullopt;
    try {
        std::size_t used = 0;
        const double seconds = std::stod(text, &used);
        // stod stops at the first character it cannot use. For "0.1s" it reads 3 of 4 characters,
        // and the leftover marks the text as something other than a plain time.
        if (used != text.size()) return std::nullopt;
        return seconds;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace perf_detail

using perf_detail::limit_text;
using perf_detail::value_text;

common::Json PerfIssue::to_dict() const {
    return {{"category", category}, {"metric", metric}, {"value", value}, {"threshold", threshold},
            {"unit", unit},         {"passed", passed}, {"detail", detail}};
}

std::vector<PerfIssue> PerfReport::failed_checks() const {
    std::vector<PerfIssue> out;
    std::copy_if(issues.begin(), issues.end(), std::back_inserter(out), [](const auto& i) { return !i.passed; });
    return out;
}

std::string PerfReport::summary() const {
    std::vector<std::string> lines = {"=== Performance Report ===", "  Checks run: " + common::join(checks_run, ", ")};
    for (const auto& i : issues)
        lines.push_back("  [" + performance_pass_fail(i.passed) + "] " + i.category + "/" + i.metric + ": " + value_text(i.value) +
                        i.unit + " (threshold: " + value_text(i.threshold) + i.unit + ")");
    for (const auto& n : not_measured) lines.push_back("  [not measured] " + n);
    lines.push_back("  Duration: " + common::fixed_text(duration_ms, 0) + "ms");
    // Nothing measured is no pass.
    lines.push_back("  Overall: " +
                    (checks_run.empty() ? std::string("not measured") : performance_pass_fail(passed)));
    return common::join(lines, "\n");
}

common::Json PerfReport::to_dict() const {
    common::Json list = common::Json::array();
    for (const auto& i : issues) list.push_back(i.to_dict());
    return {{"issues", list}, {"checks_run", checks_run}, {"not_measured", not_measured}, {"passed", passed},
            {"duration_ms", duration_ms}};
}

// The map sorts by check name and so loses the table's order, which is why analyze takes its
// default list from the table.
std::map<std::string, PerfThreshold> default_thresholds() {
    std::map<std::string, PerfThreshold> out;
    for (const auto& t : tables::PERF_THRESHOLDS)
        out[std::string(t.check)] = {std::string(t.limit_name), t.limit, std::string(t.unit), std::string(t.description)};
    return out;
}

PerformanceAnalyzer::PerformanceAnalyzer(std::filesystem::path project_path,
                                         const std::map<std::string, PerfThreshold>& thresholds)
    : project_path_(std::move(project_path)), thresholds_(default_thresholds()) {
    // An entry is replaced whole, not merged: a caller who sets only the limit also ends up with
    // an empty unit and description. Checks the caller does not name keep their defaults.
    for (const auto& [check, t] : thresholds) thresholds_[check] = t;
}

PerfReport PerformanceAnalyzer::analyze(const std::optional<std::vector<std::string>>& checks,
                                        const std::optional<std::vector<std::string>>& api_endpoints,
                                        const std::optional<std::vector<std::string>>& db_queries) const {
    const auto started = std::chrono::steady_clock::now();
    PerfReport report;
    // No list means the table's checks, while an empty list means none: that run ends with
    // checks_run empty and is summed up as "not measured".
    std::vector<std::string> wanted;
    if (checks) wanted = *checks;
    else
        for (const auto& t : tables::PERF_THRESHOLDS) wanted.emplace_back(t.check);
    for (const auto& check : wanted) {
        if (check == "api_response") check_api(report, api_endpoints);
        else if (check == "bundle_size") check_bundles(report);
        else if (check == "db_query") check_queries(report, db_queries);
        else continue;
        // The colon belongs to the comparison, so that one check's name cannot match the note of
        // another whose name merely begins the same way.
        const bool unmeasured = std::any_of(report.not_measured.begin(), report.not_measured.end(),
                                            [&](const std::string& n) { return n.starts_with(check + ":"); });
        if (!unmeasured) report.checks_run.push_back(check);
    }
    // all_of is true for an empty list, so passed alone does not show that something was measured;
    // summary consults checks_run first for that reason.
    report.passed = std::all_of(report.issues.begin(), report.issues.end(), [](const auto& i) { return i.passed; });
    report.duration_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    return report;
}

std::vector<std::string> PerformanceAnalyzer::discover_endpoints() const {
    // Built once on first use and never deleted, so no destructor runs at program exit while
    // another thread may still be matching. The prefix is found only as the first argument of
    // APIRouter, as in APIRouter(prefix="/items").
    static const common::Regex* prefix_re =
        new common::Regex(R"re(APIRouter\s*\(\s*prefix\s*=\s*["\']([^"\']+)["\'])re");
    static const common::Regex* route_re = new common::Regex(R"re(@(?:app|router)\.get\s*\(["\']([^"\']+)["\'])re");
    std::vector<std::string> urls;
    for (const auto& rel : project_files(project_path_, tables::ROUTE_SKIP_DIRS)) {
        if (extension_of(rel) != ".py") continue;
        const auto text = read_project_text(project_path_ / rel);
        if (!text) continue;
        std::string prefix;
        std::vector<common::Match> routes;
        try {
            if (const auto m = prefix_re->search(*text)) prefix = m->str(1);
            routes = route_re->finditer(*text);
        } catch (const std::runtime_error&) {
            continue;  // a file that defeats the matcher declares nothing we can read
        }
        for (const auto& m : routes) {
            const std::string path = m.str(1);
            // A path such as "/items/{id}" needs a value that the source does not give, so it
            // cannot be probed.
            if (path.find('{') != std::string::npos) continue;
            // The route is appended to the local base; one that does not start a path, or that carries an
            // "@", would turn the base into user info and send the probe to another host.
            const std::string route = prefix + path;
            if (!route.starts_with('/') || route.find('@') != std::string::npos) continue;
            std::string url = std::string(kLocalBase) + route;
            // The linear search keeps the routes in the order they were found, which decides what
            // survives the cap; the list is short enough for it.
            if (std::find(urls.begin(), urls.end(), url) == urls.end()) urls.push_back(std::move(url));
        }
    }
    const std::string health = std::string(kLocalBase) + "/health";
    // Inserted before the cut, so an added "/health" survives it: 25 other routes make 26 entries,
    // of which "/health" and the first 19 remain.
    if (std::find(urls.begin(), urls.end(), health) == urls.end()) urls.insert(urls.begin(), health);
    if (urls.size() > kMaxEndpoints) urls.resize(kMaxEndpoints);
    return urls;
}

void PerformanceAnalyzer::check_api(PerfReport& report, const std::optional<std::vector<std::string>>& endpoints) const {
    const PerfThreshold& t = thresholds_.at("api_response");
    const std::vector<std::string> urls = endpoints ? *endpoints : discover_endpoints();
    for (const auto& url : urls) {
        ToolCall call;
        call.timeout_s = probe_timeout_s();
        // The body is thrown away and progress output is off, so standard output holds nothing but
        // the total time in seconds, as seconds_from_curl requires. --proto refuses other schemes,
        // such as file, in a URL given by the caller.
        const ToolRun run = run_tool(
            common::Sandbox::own, {"curl", "-s", "--proto", "=http,https", "-o", "/dev/null", "-w", "%{time_total}", url}, call);
        const auto seconds = perf_detail::seconds_from_curl(run);
        // curl's 0.25 becomes 250 ms. A probe without a usable time counts as infinitely slow, so
        // it fails any finite limit and still shows up in the report.
        const double ms = seconds ? *seconds * 1000.0 : std::numeric_limits<double>::infinity();
        PerfIssue issue{"api_response", url, ms, t.limit, t.unit, ms <= t.limit, ""};
        issue.detail = "Response time: " + value_text(ms) + "ms";
        if (!issue.passed) issue.detail += " (exceeds " + limit_text(t.limit) + "ms threshold)";
        report.issues.push_back(std::move(issue));
    }
}

void PerformanceAnalyzer::check_bundles(PerfReport& report) const {
    const PerfThreshold& t = thresholds_.at("bundle_size");
    bool any = false;
    // Installed packages inside a build folder are not the project's own bundles and would flood
    // the report.
    constexpr std::array<std::string_view, 1> kNodeModules = {"node_modules"};
    for (const auto dir : tables::BUNDLE_DIRS) {
        const fs::path base(dir);
        std::error_code ec;
        if (!fs::is_directory(project_path_ / base, ec)) continue;
        // A build folder that is a link out of the project is not the project's build.
        const fs::path root = fs::canonical(project_path_, ec);
        const fs::path real = fs::canonical(project_path_ / base, ec);
        // The resolved folder must sit exactly where its name says. With the project in /p and
        // dist linked to /q, the relative path is "../q" and not "dist", so it is skipped; a link
        // to another folder inside the project is skipped too. ec reflects only the second call,
        // but if the first one failed, root is empty, the relative path comes out empty and the
        // folder is skipped as well.
        if (ec || real.lexically_relative(root) != base.lexically_normal()) continue;
        for (const auto& rel : project_files(project_path_ / base, kNodeModules)) {
            const std::string ext = extension_of(rel);
            if (std::find(tables::BUNDLE_EXTENSIONS.begin(), tables::BUNDLE_EXTENSIONS.end(), ext) ==
                tables::BUNDLE_EXTENSIONS.end())
                continue;
            // A file that vanished or cannot be read since the listing is left out, because a size
            // of 0 would pass as a tiny bundle. It does not set any either.
            const auto size = fs::file_size(project_path_ / base / rel, ec);
            if (ec) continue;
            any = true;
            const double kb = static_cast<double>(size) / 1024.0;
            // Each file is held against the limit by itself and sizes are not summed. A file of
            // 524288 bytes is 512 KB, and one exactly at the limit passes. The metric joins base
            // and rel to give a path from the project root.
            PerfIssue issue{"bundle_size", relative_text(base / rel), kb, t.limit, t.unit, kb <= t.limit, ""};
            issue.detail = "Bundle size: " + value_text(kb) + "KB";
            if (!issue.passed) issue.detail += " (exceeds " + limit_text(t.limit) + "KB threshold)";
            report.issues.push_back(std::move(issue));
        }
    }
    // No build output is nothing measured, not a small bundle.
    if (!any) report.not_measured.emplace_back("bundle_size: no build output found (run a build first)");
}

}  // namespace pipeline::modules::quality
