/*
 * Runs one browser test of a web page from start to verdict and turns the outcome into JSON.
 * test_url prepares the screenshot folder and the browser, opens a page whose handlers collect
 * responses and failed requests, runs the plan's cases in order, reads the errors the page
 * recorded, then looks at layout, requests and features before it counts steps and decides. The
 * handlers share failed_requests_ and responses_ with the test under mu_. The browser is made on
 * first use and kept between tests until close, which a broken test calls itself.
 */
#include "pipeline/modules/quality/browser_tester.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "common/clock.h"
#include "common/log.h"
#include "common/num.h"
#include "common/pyform.h"
#include "common/text.h"
#include "pipeline/ai_client/llm_provider.h"
#include "pipeline/modules/quality/browser_test_util.h"
#include "pipeline/modules/quality/browser_tester_tables.h"
#include "tools/browser_automation/browser_manager.h"

namespace pipeline::modules::quality {

using common::Json;
using tools::browser_automation::BrowserManager;
using tools::browser_automation::PageController;

namespace {

spdlog::logger& browser_tester_log() { return common::logger("pipeline.modules.quality.browser_tester"); }

Json list_json(const std::vector<std::string>& v) { return Json(v); }

// A value that is not an array gives an empty list, and an element that is not a string becomes
// its JSON text, so odd data from the page does not break the report.
std::vector<std::string> texts_of(const Json& v) {
    std::vector<std::string> out;
    if (!v.is_array()) return out;
    for (const auto& e : v) out.push_back(e.is_string() ? e.get<std::string>() : common::dumps(e));
    return out;
}

// Responses of static files say nothing about the application's API.
bool is_static_resource(const std::string& url) {
    for (const char* ext : {".js", ".css", ".png", ".jpg", ".svg", ".woff", ".ico"})
        if (url.find(ext) != std::string::npos) return true;
    return false;
}

}  // namespace

// Steps and slow requests go out as counts, not lists. The keys uxui, api and spec_compliance
// exist only when that part was produced: a test that broke early lacks them, and spec_compliance
// also needs features or a non-empty spec.
Json TestReport::to_dict() const {
    Json cases = Json::array();
    for (const auto& c : test_cases)
        cases.push_back({{"name", c.name}, {"passed", c.passed}, {"errors", list_json(c.errors)},
                         {"steps", c.steps.size()}});
    Json d = {{"url", url},
              {"passed", passed},
              {"total_steps", total_steps},
              {"passed_steps", passed_steps},
              {"failed_steps", failed_steps},
              {"console_errors", list_json(console_errors)},
              {"network_errors", list_json(network_errors)},
              {"warnings", list_json(warnings)},
              {"broken_resources", list_json(broken_resources)},
              {"page_load_ms", page_load_ms},
              {"summary", summary},
              {"test_cases", cases}};
    if (uxui_analysis)
        d["uxui"] = {{"layout_score", uxui_analysis->layout_score},
                     {"responsive_ok", uxui_analysis->responsive_ok},
                     {"visual_bugs", list_json(uxui_analysis->visual_bugs)},
                     {"accessibility_issues", list_json(uxui_analysis->accessibility_issues)},
                     {"suggestions", list_json(uxui_analysis->suggestions)}};
    if (api_intercept)
        d["api"] = {{"total_requests", api_intercept->total_requests},
                    {"failed_requests", api_intercept->failed_requests},
                    {"slow_requests", api_intercept->slow_requests.size()},
                    {"error_responses", api_intercept->error_responses}};
    if (spec_compliance)
        d["spec_compliance"] = {{"features_checked", spec_compliance->features_checked},
                                {"features_found", spec_compliance->features_found},
                                {"features_missing", list_json(spec_compliance->features_missing)},
                                {"compliance_score", spec_compliance->compliance_score}};
    return d;
}

Json basic_test_plan() {
    return Json::array(
        {{{"name", "Page Load Test"},
          {"description", "Verify page loads without errors"},
          {"steps", Json::array({{{"action", "verify"}, {"target", "body"}, {"expected", "Page body exists and is visible"}}})}},
         {{"name", "Console Error Check"},
          {"description", "Check for JavaScript errors in console"},
          {"steps",
           Json::array({{{"action", "verify"}, {"target", "__console_errors__"}, {"expected", "No console errors"}}})}}});
}

// Text around the array is cut away, so 'Plan: [1, 2] ok' gives [1, 2]; but with two lists, as in
// '[1] or [2]', the slice spans both and cannot be parsed, which fills `error`.
std::optional<Json> json_array_in_reply(const std::string& reply, std::string* error) {
    if (error) error->clear();
    const auto first = reply.find('[');
    const auto last = reply.rfind(']');
    // The order check matters for a reply such as '] then [', where the unsigned length below
    // would wrap around.
    if (first == std::string::npos || last == std::string::npos || last < first) return std::nullopt;
    try {
        Json v = common::parse_json(std::string_view(reply).substr(first, last - first + 1));
        if (v.is_array()) return v;
        if (error) *error = "not a JSON array";
    } catch (const std::exception& e) {
        if (error) *error = e.what();
    }
    return std::nullopt;
}

// Works on code points, not bytes, so a refused character of several bytes becomes one underscore.
// '../a b' turns into '___a_b'. Different texts can give the same name, such as 'a b' and 'a_b'.
std::string safe_file_part(const std::string& text) {
    std::u32string out;
    for (char32_t c : common::to_u32(text)) {
        if (c == U' ') out += U'_';
        else if (common::is_alnum(c) || common::is_thai_char(c) || c == U'-' || c == U'_') out += c;
        else out += U'_';
    }
    return common::from_u32(out);
}

// lstat looks at the path itself, where stat would follow a symbolic link and hide it. The three
// checks at the end apply alike to a folder found and to one just made.
void ensure_private_dir(const std::filesystem::path& dir) {
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) {
        if (errno != ENOENT) throw std::runtime_error("Cannot use screenshot folder " + dir.string() + ": " + std::strerror(errno));
        if (dir.has_parent_path()) std::filesystem::create_directories(dir.parent_path());
        // EEXIST means the path appeared after the first lstat; the second lstat then reads what
        // stands there, and the checks below judge it.
        if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
            throw std::runtime_error("Cannot make screenshot folder " + dir.string() + ": " + std::strerror(errno));
        if (::lstat(dir.c_str(), &st) != 0)
            throw std::runtime_error("Cannot use screenshot folder " + dir.string() + ": " + std::strerror(errno));
    }
    if (S_ISLNK(st.st_mode)) throw std::runtime_error("Screenshot folder is a symbolic link: " + dir.string());
    if (!S_ISDIR(st.st_mode)) throw std::runtime_error("Screenshot folder is not a folder: " + dir.string());
    if (st.st_uid != ::geteuid()) throw std::runtime_error("Screenshot folder belongs to another user: " + dir.string());
}

AIBrowserTester::AIBrowserTester(bool headless, std::filesystem::path screenshot_dir, double timeout_per_step,
                                 std::shared_ptr<ai_client::LLMProvider> ai_provider)
    : headless_(headless),
      screenshot_dir_(screenshot_dir.empty() ? std::filesystem::temp_directory_path() / "plovex_browser_tests"
                                             : std::move(screenshot_dir)),
      timeout_per_step_(timeout_per_step),
      ai_(std::move(ai_provider)) {}

// An exception leaving a destructor would end the program, so it is swallowed. Although close is
// virtual, a call from here runs this class's version, as any derived part is already gone.
AIBrowserTester::~AIBrowserTester() {
    try {
        close();
    } catch (const std::exception&) {
        // nothing left to tell anyone
    }
}

ai_client::LLMProvider& AIBrowserTester::ai() {
    if (!ai_) ai_ = std::make_shared<ai_client::ClaudeAPIProvider>("sonnet", 60);
    return *ai_;
}

// Only creates the manager; test_url starts it. After close has reset the pointer, the next call
// makes a fresh one.
BrowserManager& AIBrowserTester::browser() {
    if (!browser_) browser_ = std::make_unique<BrowserManager>("chromium", headless_);
    return *browser_;
}

void AIBrowserTester::close() {
    if (!browser_) return;
    browser_->close();
    browser_.reset();
}

std::string AIBrowserTester::shot_path(const std::string& name) const { return (screenshot_dir_ / name).string(); }

TestReport AIBrowserTester::test_url(const std::string& url, const std::optional<Json>& test_plan,
                                     const std::vector<std::string>& features, const Json& spec) {
    TestReport report;
    report.url = url;
    report.tested_at = common::iso_local(common::now());
    ensure_private_dir(screenshot_dir_);
    browser().start();

    std::shared_ptr<PageController> page;
    bool broke = false;
    try {
        page = browser().new_page();
        {
            // Drops what the previous test collected. It comes before the handlers are installed,
            // so nothing of this test is lost.
            std::lock_guard lock(mu_);
            failed_requests_.clear();
            responses_ = Json::array();
        }
        // Installed before the first document, so errors raised while the page loads are caught too.
        page->add_init_script(std::string(browser_tables::CAPTURE_SCRIPT));
        // Status 0 counts as ok, and so do 200 to 299. A 302 is marked not ok here yet is no
        // failed request later, where the limit is 400.
        page->on_response([this](const tools::browser_automation::ResponseInfo& r) {
            if (is_static_resource(r.url)) return;
            std::lock_guard lock(mu_);
            responses_.push_back({{"url", r.url},
                                  {"method", r.method},
                                  {"status", r.status},
                                  {"ok", r.status == 0 || (r.status >= 200 && r.status < 300)},
                                  {"timing_ms", 0}});
        });
        // Static files are not filtered here, unlike above: a failed image request becomes a
        // network error and so fails the test.
        page->on_request_failed([this](const tools::browser_automation::FailedRequestInfo& f) {
            std::lock_guard lock(mu_);
            failed_requests_.push_back(f.method + " " + f.url + " \u2014 " + f.failure);
        });
        page->go_to(url, "load", step_timeout_ms());
        // The clock starts after go_to has returned, so page_load_ms covers the wait for a quiet
        // network and not the navigation.
        const auto t0 = std::chrono::steady_clock::now();
        page->wait_for_load_state("networkidle", step_timeout_ms());
        report.page_load_ms = browser_util::elapsed_ms(t0);

        const std::string initial = shot_path("initial_" + std::to_string(int64_t(common::now())) + ".png");
        page->screenshot(initial, true);
        report.screenshots.push_back(initial);

        // A given plan, even an empty array, keeps the AI from being asked for one. Anything but
        // an array falls back to the basic plan; an empty array runs no steps, so the verdict
        // rests on the captured errors alone.
        Json plan = test_plan ? *test_plan : ai_test_plan(*page, features);
        if (!plan.is_array()) plan = basic_test_plan();
        for (const auto& c : plan) report.test_cases.push_back(run_test_case(*page, c));

        // Read after the cases, so errors their steps cause are included, and before analyze_uxui,
        // so errors raised during that are not.
        const Json captured = page->call_function(std::string(browser_tables::READ_CAPTURED_SCRIPT));
        report.console_errors = texts_of(captured.value("console_errors", Json::array()));
        report.network_errors = texts_of(captured.value("network_errors", Json::array()));
        report.warnings = texts_of(captured.value("warnings", Json::array()));
        report.broken_resources = texts_of(captured.value("broken_resources", Json::array()));
        APIInterceptResult api;
        {
            // The handlers are still installed and may append from the other thread while these
            // lists are copied.
            std::lock_guard lock(mu_);
            report.network_errors.insert(report.network_errors.end(), failed_requests_.begin(), failed_requests_.end());
            api.api_calls = responses_;
        }
        report.uxui_analysis = analyze_uxui(*page);
        api.total_requests = static_cast<int>(api.api_calls.size());
        for (const auto& r : api.api_calls) {
            if (r["status"].get<int>() >= 400) {
                ++api.failed_requests;
                api.error_responses.push_back({{"url", r["url"]}, {"method", r["method"]}, {"status", r["status"]}});
            }
        }
        report.api_intercept = api;
        const bool has_spec = spec.is_object() && !spec.empty();
        if (!features.empty() || has_spec) {
            // Given features come first, then core_features not yet listed, compared as exact
            // text: features {login} with core_features [login, cart] gives login, cart. A
            // non-empty spec without core_features still runs the check, on the given features
            // alone.
            std::vector<std::string> all = features;
            if (has_spec && spec.contains("core_features") && spec["core_features"].is_array()) {
                for (const auto& f : spec["core_features"]) {
                    const std::string t = f.is_string() ? f.get<std::string>() : common::dumps(f);
                    if (std::find(all.begin(), all.end(), t) == all.end()) all.push_back(t);
                }
            }
            report.spec_compliance = check_compliance(*page, all);
        }

        for (const auto& c : report.test_cases) {
            for (const auto& s : c.steps) {
                ++report.total_steps;
                if (s.passed) ++report.passed_steps;
                else ++report.failed_steps;
            }
        }
        // Warnings, broken resources and the UX/UI, API and compliance results inform; they do not fail a test.
        report.passed = report.failed_steps == 0 && report.console_errors.empty() && report.network_errors.empty();
        report.summary = summarize(report);
    } catch (const std::exception& e) {
        // What was gathered before the failure stays in the report, but the step totals are still
        // 0 when it struck before the count.
        browser_tester_log().error("Browser test failed: {}", e.what());
        report.passed = false;
        report.summary = std::string("Test execution failed: ") + e.what();
        broke = true;
    }
    if (page) {
        try {
            page->close();
        } catch (const std::exception&) {
            // the browser may be gone already
        }
    }
    // A test that broke may have left the browser hanging: end it (and all its processes) for a fresh start.
    if (broke) {
        try {
            close();
        } catch (const std::exception& e) {
            // The report already carries the failure, so trouble in closing goes to the log only.
            browser_tester_log().debug("Closing the browser after a failed test: {}", e.what());
        }
    }
    return report;
}

}  // namespace pipeline::modules::quality
