// The browser tester's test plan, steps, UX/UI checks, specification check and summary.

#include <chrono>
#include <thread>

#include "common/clock.h"
#include "common/log.h"
#include "common/num.h"
#include "common/py_repr.h"
#include "common/text.h"
#include "pipeline/ai_client/llm_provider.h"
#include "pipeline/modules/quality/browser_tester.h"
#include "pipeline/modules/quality/browser_test_util.h"
#include "pipeline/modules/quality/browser_tester_tables.h"
#include "tools/browser_automation/page_controller.h"

namespace pipeline::modules::quality {

using common::Json;
using tools::browser_automation::PageController;

namespace {

spdlog::logger& browser_tester_steps_log() {
    return common::logger("pipeline.modules.quality.browser_tester");
}

// The cast drops the fraction, so two files whose names differ only in this part can share a path
// within one unit of the clock. Callers therefore put a step number or a viewport name in front of
// it.
std::string epoch_text() { return std::to_string(static_cast<int64_t>(common::now())); }

// Anything that is not an array becomes an empty one, so a list the page script did not deliver as
// expected prints as [] in the prompt instead of throwing on the index access.
Json first_n(const Json& list, std::size_t n) {
    Json out = Json::array();
    if (!list.is_array()) return out;
    for (std::size_t i = 0; i < list.size() && i < n; ++i) out.push_back(list[i]);
    return out;
}

// Answers a Json array rather than a vector because summarize hands the result to py_repr, which
// takes Json.
Json first_n(const std::vector<std::string>& list, std::size_t n) {
    Json out = Json::array();
    for (std::size_t i = 0; i < list.size() && i < n; ++i) out.push_back(list[i]);
    return out;
}

// Python's spelling, to match the lists in the same summary prompt that py_repr writes.
const char* py_bool(bool b) { return b ? "True" : "False"; }

// Only web addresses are opened: a plan written from page content must not reach local files, the browser's
// own pages or scripts.
bool web_address(const std::string& url) {
    const std::string l = common::lower(url);
    return l.rfind("http://", 0) == 0 || l.rfind("https://", 0) == 0;
}

}  // namespace

// Collects facts from the open page, puts them in one prompt and cuts the JSON array out of the
// AI's reply. A failed page or AI call, a reply without a readable array and an empty array all
// lead to basic_test_plan. The cases inside an accepted array are not checked here; run_test_case
// and run_step read them with defaults for absent fields.
Json AIBrowserTester::ai_test_plan(PageController& page, const std::vector<std::string>& features) {
    try {
        const Json facts = page.call_function(std::string(browser_tables::PAGE_FACTS_SCRIPT));
        // The page script already stops at 200 elements of a kind; these smaller limits keep the
        // prompt short on pages with many links. If the facts are not an object, value() throws
        // and the catch below falls back to the basic plan.
        std::vector<std::string> lines = {
            "You are a QA tester. Analyze this web page and create test cases.",
            "",
            "URL: " + page.get_url(),
            "Title: " + page.get_title(),
            "Features to test: " + (features.empty() ? std::string("auto-detect from page") : common::join(features, ", ")),
            "",
            "Page elements:",
            "- Links: " + browser_util::prompt_json(first_n(facts.value("links", Json::array()), 15)),
            "- Buttons: " + browser_util::prompt_json(first_n(facts.value("buttons", Json::array()), 10)),
            "- Forms: " + browser_util::prompt_json(first_n(facts.value("forms", Json::array()), 5)),
            "- Inputs: " + browser_util::prompt_json(first_n(facts.value("inputs", Json::array()), 10)),
            "- Headings: " + browser_util::prompt_json(first_n(facts.value("headings", Json::array()), 10)),
            "",
            "Return a JSON array of test cases. Each test case:"};
        // The template lines are string_views, which convert to std::string only explicitly, so
        // this needs emplace_back and not push_back.
        for (auto l : browser_tables::PLAN_TEMPLATE_LINES) lines.emplace_back(l);
        lines.insert(lines.end(), {"", "Focus on: page loads, buttons work, forms submit, no errors.",
                                   "Use real CSS selectors from the page info above.",
                                   "Return ONLY valid JSON array, no explanation."});
        const std::string reply = ai().generate(common::join(lines, "\n"));
        std::string error;
        // The reply may wrap the array in prose. The error stays empty when no array was found and
        // is set when one was found but did not parse, so only the second case is logged.
        auto plan = json_array_in_reply(reply, &error);
        if (!plan) {
            if (!error.empty()) browser_tester_steps_log().warn("Failed to parse AI test plan: {}", error);
            return basic_test_plan();
        }
        // "[]" is valid JSON but would run no case at all, so it is treated like a missing plan.
        if (plan->empty()) return basic_test_plan();
        return *plan;
    } catch (const std::exception& e) {
        browser_tester_steps_log().warn("AI test plan generation failed: {} \u2014 using basic plan",
                                        e.what());
        return basic_test_plan();
    }
}

// Runs the steps of one case in order and goes on after a failure, so later steps act on whatever
// state the page was left in. The passed flag is only cleared here, never set: one failed step
// fails the case, and a case without steps keeps the flag's initial value.
TestCase AIBrowserTester::run_test_case(PageController& page, const Json& case_map) {
    TestCase tc;
    // A name that is not text also gets the default: the number 7 becomes "Unnamed".
    tc.name = common::json_text(case_map, "name", "Unnamed");
    tc.description = common::json_text(case_map, "description");
    const auto t0 = std::chrono::steady_clock::now();
    // value() throws on anything but an object and nothing in this method would catch it, so a
    // plan entry that is bare text becomes a case without steps.
    const Json steps = case_map.is_object() ? case_map.value("steps", Json::array()) : Json::array();
    int n = 0;
    // Iterating a Json object or a single value would also work and yield its members as steps, so
    // anything but an array is replaced by an empty one.
    for (const auto& step : steps.is_array() ? steps : Json::array()) {
        // The number is raised before use, so steps count from 1 in the result, the error text and
        // the file names.
        TestStep s = run_step(page, step, ++n);
        if (!s.passed) {
            tc.passed = false;
            tc.errors.push_back("Step " + std::to_string(n) + ": " + s.error);
        }
        // Taken after failed steps as well, to show the page as the failure left it. A screenshot
        // that cannot be taken is only logged and does not change the step's result. The name
        // comes from the plan, so safe_file_part replaces slashes and dots before it becomes part
        // of a path.
        try {
            page.screenshot(shot_path(safe_file_part(tc.name) + "_" + std::to_string(n) + "_" + epoch_text() + ".png"));
        } catch (const std::exception& e) {
            browser_tester_steps_log().debug("Step screenshot failed: {}", e.what());
        }
        tc.steps.push_back(std::move(s));
    }
    // Covers the screenshots too, so this can be more than the sum of the step durations.
    tc.duration_ms = browser_util::elapsed_ms(t0);
    return tc;
}

// Reads the step's fields, lets run_action do the work and turns an exception from it into a
// failed step, so one broken step cannot end the run. A step without an action counts as "verify".
TestStep AIBrowserTester::run_step(PageController& page, const Json& step, int n) {
    TestStep s;
    s.step_number = n;
    s.action = common::json_text(step, "action", "verify");
    s.target = common::json_text(step, "target");
    s.expected = common::json_text(step, "expected");
    const std::string value = common::json_text(step, "value");
    const auto t0 = std::chrono::steady_clock::now();
    try {
        run_action(page, s, value, n);
    } catch (const std::exception& e) {
        // The browser's own message, such as a timeout, becomes the error that run_test_case
        // copies into the case. It replaces whatever run_action had written to actual before it
        // threw.
        s.passed = false;
        s.error = e.what();
        s.actual = std::string("Error: ") + e.what();
    }
    s.duration_ms = browser_util::elapsed_ms(t0);
    return s;
}

// Carries out one action and writes the outcome into the step. Refusals and mismatches are
// reported through fail, while browser errors such as timeouts are thrown on to run_step. On
// success the passed flag is left as it was.
void AIBrowserTester::run_action(PageController& page, TestStep& s, const std::string& value, int n) {
    const int timeout = step_timeout_ms();
    // Only marks the step and does not leave run_action, so a branch with more work to do must
    // return after calling it.
    auto fail = [&s](std::string why) {
        s.passed = false;
        s.error = std::move(why);
    };
    if (s.action == "navigate") {
        // Relative targets are read against the current page, as a link would be.
        const Json resolved = page.call_function(
            "(t) => { try { return new URL(t, location.href).href; } catch (e) { return null; } }",
            Json::array({s.target}));
        if (!resolved.is_string() || !web_address(resolved.get<std::string>())) {
            s.actual = "Navigation refused: " + s.target;
            fail(s.actual);
            return;
        }
        // Waits for the page's requests to settle; a server that does not answer within the
        // timeout makes this throw, which fails the step.
        page.go_to(resolved.get<std::string>(), "networkidle", timeout);
        s.actual = "Navigated to " + s.target;
    } else if (s.action == "click") {
        // Waiting first lets a step reach an element that a script adds late. The wait and the
        // click each get the full timeout, so a failing step can take almost twice that long.
        page.wait_for(s.target, timeout);
        page.click(s.target, timeout);
        // Gives click handlers and the requests they start time to act before the screenshot and
        // the next step.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        s.actual = "Clicked " + s.target;
    } else if (s.action == "type") {
        page.wait_for(s.target, timeout);
        page.type(s.target, value, 50, timeout);
        s.actual = "Typed '" + value + "' into " + s.target;
    } else if (s.action == "verify" && s.target == "__console_errors__") {
        // "__console_errors__" is a reserved target, not a selector, so this branch must come
        // before the general verify, which would wait for an element of that name. The lists are
        // renewed with each document, so errors from before the last navigation are not counted.
        // The result gives the full count, the error text quotes the first three.
        const Json captured = page.call_function(std::string(browser_tables::READ_CAPTURED_SCRIPT));
        const Json errors = captured.value("console_errors", Json::array());
        s.actual = std::to_string(errors.size()) + " console errors";
        if (!errors.empty()) fail("Console errors: " + common::py_repr(first_n(errors, 3)));
    } else if (s.action == "verify") {
        // Caught here only to put "Verify failed: " before the message; run_step would record it
        // without the prefix.
        try {
            page.wait_for(s.target, timeout);
        } catch (const std::exception& e) {
            fail(std::string("Verify failed: ") + e.what());
            return;
        }
        // The element can disappear between the wait and this read, so an absent text is a failure
        // of its own.
        const auto text = page.inner_text(s.target);
        if (!text) {
            fail("Element not found: " + s.target);
            return;
        }
        // Only the reported text is shortened; the comparison below searches the whole of it,
        // ignoring case, so "HELLO world" matches "Hello World". With an empty value it is enough
        // that the element exists. The step's expected text is recorded but not compared.
        s.actual = common::cp_prefix(*text, 200);
        if (!value.empty() && common::lower(*text).find(common::lower(value)) == std::string::npos)
            fail("Expected '" + value + "' in element, got '" + common::cp_prefix(*text, 100) + "'");
    } else if (s.action == "screenshot") {
        // The prompt template does not offer this action, but a plan passed in may use it.
        // run_test_case still takes its own shot afterwards, so such a step leaves two files.
        const std::string path = shot_path("manual_" + std::to_string(n) + "_" + epoch_text() + ".png");
        page.screenshot(path, true);
        s.actual = "Screenshot saved: " + path;
        s.screenshot_path = path;
    } else {
        // An unknown action fails the step instead of being skipped, so a misspelled one cannot
        // pass unnoticed.
        s.actual = "Unknown action: " + s.action;
        fail(s.actual);
    }
}

// Probes the page at its current size, then resizes it to tablet and phone to look for overflow,
// and scores the findings last. The order matters: the resizing would distort the first probe. If
// that probe fails, the untouched result is returned with no viewport listed.
UXUIAnalysis AIBrowserTester::analyze_uxui(PageController& page) {
    UXUIAnalysis a;
    Json probe;
    try {
        probe = page.call_function(std::string(browser_tables::UXUI_PROBE_SCRIPT));
    } catch (const std::exception& e) {
        browser_tester_steps_log().warn("UX/UI analysis failed: {}", e.what());
        return a;
    }
    auto count = [&](const char* key) { return common::json_int(probe, key); };
    auto flag = [&](const char* key) { return probe.value(key, false) == true; };
    // Each kind of finding adds one entry however many elements it covers, so twenty images
    // without alt text weigh as much on the score as one.
    if (count("images_missing_alt") > 0)
        a.accessibility_issues.push_back(std::to_string(count("images_missing_alt")) + " images missing alt text");
    if (count("inputs_without_labels") > 0)
        a.accessibility_issues.push_back(std::to_string(count("inputs_without_labels")) + " inputs without labels");
    if (count("buttons_without_text") > 0)
        a.accessibility_issues.push_back(std::to_string(count("buttons_without_text")) +
                                         " buttons without accessible text");
    if (flag("missing_lang")) a.accessibility_issues.push_back("Missing lang attribute on <html>");
    if (flag("missing_title")) a.accessibility_issues.push_back("Missing <title> tag");
    if (flag("horizontal_overflow"))
        a.visual_bugs.push_back("Horizontal overflow detected \u2014 content wider than viewport");
    if (count("small_text") > 0)
        a.visual_bugs.push_back(std::to_string(count("small_text")) + " elements with text smaller than 12px");
    if (count("empty_links") > 0)
        a.visual_bugs.push_back(std::to_string(count("empty_links")) + " empty links (no text or image)");
    if (count("non_functional_links") > 0)
        a.visual_bugs.push_back(std::to_string(count("non_functional_links")) + " non-functional links (href='#')");
    // No resize came before this: "desktop" stands for the size the page already had.
    a.analyzed_viewports.push_back("desktop");

    struct Size {
        const char* name;
        int width, height;
    };
    // Each size has its own try, so a failure skips that viewport only and leaves it out of
    // analyzed_viewports. An overflow noted before the failure still counts.
    for (const Size& v : {Size{"tablet", 768, 1024}, Size{"mobile", 375, 812}}) {
        try {
            page.set_viewport_size(v.width, v.height);
            // Lets media queries and resize handlers settle before the width is measured.
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            if (page.call_function(std::string(browser_tables::OVERFLOW_SCRIPT)) == Json(true)) {
                a.responsive_ok = false;
                a.visual_bugs.push_back(std::string("Not responsive at ") + v.name + " (" + std::to_string(v.width) +
                                        "x" + std::to_string(v.height) + "): horizontal overflow");
            }
            page.screenshot(shot_path(std::string("uxui_") + v.name + "_" + epoch_text() + ".png"), true);
            a.analyzed_viewports.push_back(v.name);
        } catch (const std::exception& e) {
            browser_tester_steps_log().debug("Viewport {} skipped: {}", v.name, e.what());
        }
    }
    // Puts a desktop size back, so that whatever uses the page next does not find it at phone
    // width.
    try {
        page.set_viewport_size(1280, 720);
    } catch (const std::exception& e) {
        browser_tester_steps_log().debug("Viewport reset failed: {}", e.what());
    }
    // A page that overflows at one size pays twice, for the visual bug and for not being
    // responsive; overflow at both sizes makes three.
    const std::size_t issues = a.accessibility_issues.size() + a.visual_bugs.size() + (a.responsive_ok ? 0 : 1);
    // Each issue costs an eighth: one gives 0.875 before rounding, and eight or more give 0.
    // Without the lower bound nine issues would come out as -0.125.
    a.layout_score = common::py_round(std::max(0.0, 1.0 - static_cast<double>(issues) / 8.0), 2);
    return a;
}

// Asks the AI which of the features the page shows and counts the answers. Without features it
// returns the initial result and makes no AI call.
SpecComplianceResult AIBrowserTester::check_compliance(PageController& page, const std::vector<std::string>& features) {
    SpecComplianceResult r;
    if (features.empty()) return r;
    try {
        const Json content = page.call_function(std::string(browser_tables::PAGE_CONTENT_SCRIPT));
        std::vector<std::string> lines = {
            "You are a QA engineer. Check if this web page contains the following features.", "",
            "Features to verify:"};
        for (const auto& f : features) lines.push_back("- " + f);
        // The script answers JSON text, which goes into the prompt as it is; passing that through
        // prompt_json would quote and escape it a second time.
        lines.insert(lines.end(),
                     {"", "Page content:", content.is_string() ? content.get<std::string>() : browser_util::prompt_json(content), "",
                      "For each feature, respond with:",
                      R"({"feature": "name", "found": true/false, "evidence": "where you saw it or why missing"})", "",
                      "Return a JSON array of results. Return ONLY valid JSON array, no explanation."});
        const std::string reply = ai().generate(common::join(lines, "\n"));
        std::string error;
        const auto results = json_array_in_reply(reply, &error);
        if (!results) {
            browser_tester_steps_log().warn("Spec compliance check could not read the reply: {}",
                                            error.empty() ? "no JSON array" : error);
            return r;
        }
        for (const auto& item : *results) {
            // The default is a Json, so value() returns the field unconverted and does not throw
            // on a wrong type. Only a real true counts: the text "true", null or an absent field
            // means not found.
            const bool found = item.is_object() && item.value("found", Json(false)) == Json(true);
            const std::string feature = common::json_text(item, "feature", "unknown");
            if (found) ++r.features_found;
            else r.features_missing.push_back(feature);
            r.details.push_back({{"feature", feature}, {"found", found}, {"evidence", common::json_text(item, "evidence")}});
        }
        // Divides by the number of features asked about, not by the number of answers. It cannot
        // be zero because an empty list returned early, and the cast keeps 1 of 2 from becoming 0
        // in integer division.
        r.features_checked = static_cast<int>(features.size());
        r.compliance_score = common::py_round(static_cast<double>(r.features_found) / r.features_checked, 2);
    } catch (const std::exception& e) {
        browser_tester_steps_log().warn("Spec compliance check failed: {}", e.what());
        // A new result rather than r, which may already hold counts from part of the reply.
        return SpecComplianceResult{};
    }
    return r;
}

// Puts the report's figures into a prompt and returns the AI's text, or a fixed sentence if the
// call fails. The report must be complete before this is called, since totals and verdict are read
// and not worked out here.
std::string AIBrowserTester::summarize(const TestReport& report) {
    std::vector<std::string> lines = {
        "Summarize this browser test report in 3-5 sentences (Thai):",
        "",
        "URL: " + report.url,
        "Total steps: " + std::to_string(report.total_steps),
        "Passed: " + std::to_string(report.passed_steps) + ", Failed: " + std::to_string(report.failed_steps),
        "Console errors: " + std::to_string(report.console_errors.size()),
        "Network errors: " + std::to_string(report.network_errors.size()),
        "Warnings: " + std::to_string(report.warnings.size()),
        "Broken resources (img/script/css): " + std::to_string(report.broken_resources.size()),
        "Page load: " + common::float_text(report.page_load_ms) + "ms"};
    // This section and the two after it appear only if their check left a result, so the AI is not
    // given figures for checks that did not run. Their lists are cut to five entries.
    if (const auto& u = report.uxui_analysis) {
        lines.insert(lines.end(),
                     {"", "UX/UI: layout_score=" + common::float_text(u->layout_score) + ", responsive=" + py_bool(u->responsive_ok),
                      "  Accessibility issues: " + common::py_repr(first_n(u->accessibility_issues, 5)),
                      "  Visual bugs: " + common::py_repr(first_n(u->visual_bugs, 5))});
    }
    if (const auto& a = report.api_intercept) {
        lines.insert(lines.end(), {"", "API: " + std::to_string(a->total_requests) + " requests, " +
                                           std::to_string(a->failed_requests) + " failed",
                                   "  Error responses: " + common::py_repr(first_n(a->error_responses, 5))});
    }
    if (const auto& c = report.spec_compliance) {
        lines.insert(lines.end(), {"", "Spec compliance: " + std::to_string(c->features_found) + "/" +
                                           std::to_string(c->features_checked) + " features found (score=" +
                                           common::float_text(c->compliance_score) + ")",
                                   "  Missing: " + common::py_repr(first_n(c->features_missing, 5))});
    }
    // At most ten failures over all cases together, in the order they ran. A line reads "[Unnamed]
    // Step 1 (dance body): Unknown action: dance".
    std::vector<std::string> failures;
    for (const auto& tc : report.test_cases)
        for (const auto& s : tc.steps)
            if (!s.passed && failures.size() < 10)
                failures.push_back("[" + tc.name + "] Step " + std::to_string(s.step_number) + " (" + s.action + " " +
                                   s.target + "): " + s.error);
    if (!failures.empty()) {
        lines.insert(lines.end(), {"", "Failures:"});
        lines.insert(lines.end(), failures.begin(), failures.end());
    } else {
        // Chosen by the step results alone; console errors reach the prompt only as the count near
        // the top.
        lines.insert(lines.end(), {"", "All tests passed!"});
    }
    lines.insert(lines.end(), {"", "Return ONLY the summary, no extra text."});
    try {
        const std::string reply = common::strip(ai().generate(common::join(lines, "\n")));
        // A blank reply is not an error, so it gets its own short text and not the sentence with
        // the verdict below.
        return reply.empty() ? "Test completed." : reply;
    } catch (const std::exception& e) {
        browser_tester_steps_log().warn("AI summary failed: {}", e.what());
        // Built without the AI, for example "Test PASSED: 2/2 steps passed, 0 console errors".
        return std::string("Test ") + (report.passed ? "PASSED" : "FAILED") + ": " + std::to_string(report.passed_steps) +
               "/" + std::to_string(report.total_steps) + " steps passed, " +
               std::to_string(report.console_errors.size()) + " console errors";
    }
}

}  // namespace pipeline::modules::quality
