#pragma once
// Opens a deployed web application in headless Chromium, runs a test plan (given, written by the AI from the
// page's own elements, or a fixed basic plan) of navigation, clicks, typing, checks and screenshots, and
// meanwhile captures what goes wrong in the page: console errors and warnings, uncaught errors, rejected
// promises, failed fetch and XHR requests, broken images, scripts and style sheets, and HTTP error responses.
// Adds accessibility and layout checks at three viewport sizes, optionally asks the AI whether the
// specification's features are on the page, and lets the AI summarise the result in Thai.
//
// Settings: the screenshot folder (default "plovex_browser_tests" in the temporary directory; made 0700,
// refused when it is a symbolic link or another user's), the per-step time-out (30 s), the AI provider
// (default a "sonnet" coding-assistant provider with a 60 s time-out, made on first use).
//
// One thread drives a tester at a time. It keeps one browser from its first test until `close`.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"

namespace pipeline::ai_client {
class LLMProvider;
}
namespace tools::browser_automation {
class BrowserManager;
class PageController;
}  // namespace tools::browser_automation

namespace pipeline::modules::quality {

struct TestStep {
    int step_number = 1;
    std::string action;
    std::string target;
    std::string expected;
    std::string actual;
    bool passed = true;
    std::string screenshot_path;
    std::string error;
    double duration_ms = 0.0;
};

// The browser tester's test case (the test generator has its own record of that name).
struct TestCase {
    std::string name;
    std::string description;
    std::vector<TestStep> steps;
    bool passed = true;
    std::vector<std::string> errors;
    double duration_ms = 0.0;
};

struct UXUIAnalysis {
    double layout_score = 0.0;
    bool responsive_ok = true;
    std::vector<std::string> accessibility_issues;
    std::vector<std::string> visual_bugs;
    std::vector<std::string> suggestions;  // never filled
    std::vector<std::string> analyzed_viewports;
};

struct APIInterceptResult {
    int total_requests = 0;
    int failed_requests = 0;
    common::Json slow_requests = common::Json::array();    // never filled
    common::Json error_responses = common::Json::array();  // {url, method, status}
    common::Json api_calls = common::Json::array();        // {url, method, status, ok, timing_ms}
};

struct SpecComplianceResult {
    int features_checked = 0;
    int features_found = 0;
    std::vector<std::string> features_missing;
    double compliance_score = 0.0;
    common::Json details = common::Json::array();  // {feature, found, evidence}
};

struct TestReport {
    std::string url;
    std::vector<TestCase> test_cases;
    std::vector<std::string> console_errors;
    std::vector<std::string> network_errors;
    std::vector<std::string> warnings;
    std::vector<std::string> broken_resources;
    double page_load_ms = 0.0;
    std::vector<std::string> screenshots;
    bool passed = true;
    int total_steps = 0;
    int passed_steps = 0;
    int failed_steps = 0;
    std::string summary;
    std::string tested_at;  // ISO-8601 local time
    std::optional<UXUIAnalysis> uxui_analysis;
    std::optional<APIInterceptResult> api_intercept;
    std::optional<SpecComplianceResult> spec_compliance;

    // Screenshots and `tested_at` are not part of the map.
    common::Json to_dict() const;
};

// The fixed plan used when no plan is given and the AI gives none.
common::Json basic_test_plan();
// The array from the first "[" to the last "]" of an AI reply, or nothing when the reply holds none or it
// cannot be read (`error` then says why, empty when there was no array at all).
std::optional<common::Json> json_array_in_reply(const std::string& reply, std::string* error = nullptr);
// A file name of `text` that stays inside its folder: blanks become underscores, and every character that is
// not a letter, digit, Thai character, "-" or "_" becomes "_".
std::string safe_file_part(const std::string& text);
// Makes `dir` (0700) or checks it: refused when it is a symbolic link, not a folder, or another user's.
void ensure_private_dir(const std::filesystem::path& dir);

class AIBrowserTester {
  public:
    // An empty `screenshot_dir` is "plovex_browser_tests" in the temporary directory.
    explicit AIBrowserTester(bool headless = true, std::filesystem::path screenshot_dir = {},
                             double timeout_per_step = 30.0,
                             std::shared_ptr<ai_client::LLMProvider> ai_provider = nullptr);
    virtual ~AIBrowserTester();
    AIBrowserTester(const AIBrowserTester&) = delete;
    AIBrowserTester& operator=(const AIBrowserTester&) = delete;

    // Tests one URL. `test_plan` (a list of case maps), `features` and `spec` (of which `core_features` is
    // read) are optional. A browser that cannot start, or a screenshot folder that is refused, throws;
    // every later failure is in the report (passed false, "Test execution failed: ...").
    virtual TestReport test_url(const std::string& url, const std::optional<common::Json>& test_plan = std::nullopt,
                                const std::vector<std::string>& features = {},
                                const common::Json& spec = common::Json());
    TestReport explore_and_report(const std::string& url) { return test_url(url); }
    // Closes the browser (its whole process group); the next test starts a new one.
    virtual void close();

    const std::filesystem::path& screenshot_dir() const { return screenshot_dir_; }
    double timeout_per_step() const { return timeout_per_step_; }
    bool headless() const { return headless_; }

  protected:
    ai_client::LLMProvider& ai();

  private:
    tools::browser_automation::BrowserManager& browser();
    int step_timeout_ms() const { return static_cast<int>(timeout_per_step_ * 1000); }
    std::string shot_path(const std::string& name) const;

    common::Json ai_test_plan(tools::browser_automation::PageController& page, const std::vector<std::string>& features);
    TestCase run_test_case(tools::browser_automation::PageController& page, const common::Json& case_map);
    TestStep run_step(tools::browser_automation::PageController& page, const common::Json& step, int n);
    void run_action(tools::browser_automation::PageController& page, TestStep& s, const std::string& value, int n);
    UXUIAnalysis analyze_uxui(tools::browser_automation::PageController& page);
    SpecComplianceResult check_compliance(tools::browser_automation::PageController& page,
                                          const std::vector<std::string>& features);
    std::string summarize(const TestReport& report);

    const bool headless_;
    const std::filesystem::path screenshot_dir_;
    const double timeout_per_step_;
    std::shared_ptr<ai_client::LLMProvider> ai_;
    std::unique_ptr<tools::browser_automation::BrowserManager> browser_;

    std::mutex mu_;  // guards the two lists below (filled on the browser connection's thread)
    std::vector<std::string> failed_requests_;
    common::Json responses_ = common::Json::array();
};

}  // namespace pipeline::modules::quality
