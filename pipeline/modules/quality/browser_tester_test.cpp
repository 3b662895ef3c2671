/*
 * Runs the whole tester in a real Chromium against a local fake web server, and checks the report
 * and the files it leaves. A mock AI picks its replies by text found in the prompt, so the phrases
 * given to it here must stay part of the tester's prompts. The fixture's tests are skipped where
 * Chromium is not installed. The remaining tests call the tester's helper functions directly and
 * need no browser.
 */
#include "pipeline/modules/quality/browser_tester.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "common/json.h"
#include "common/process.h"
#include "common/test_support.h"
#include "pipeline/ai_client/mock_llm.h"
#include "tests/fakes/fake_http_server.h"

namespace pipeline::modules::quality {
namespace {

using common::Json;
using tests::fakes::FakeHttpRequest;
using tests::fakes::FakeHttpResponse;
using tests::fakes::FakeHttpServer;

bool tester_has_chromium() { return !common::find_program("chromium").empty(); }

FakeHttpResponse page_reply(const std::string& body, const std::string& type = "text/html; charset=utf-8",
                            int status = 200) {
    FakeHttpResponse r;
    r.status = status;
    r.content_type = type;
    r.body = body;
    return r;
}

// The small sites the tester is pointed at.
FakeHttpResponse tester_site(const FakeHttpRequest& req) {
    // Loads without any error, so the one console error in the report can only come from the
    // click. It is logged as two arguments to check that they are joined with a blank.
    if (req.path == "/clicky") {
        return page_reply(R"HTML(<html lang="en"><head><title>Clicky</title></head><body>
            <p id="greet">Hello World</p>
            <button id="btn" onclick="console.error('click went', 'wrong')">Press</button></body></html>)HTML");
    }
    // The style sheet, script and image all load; they are there so the test can check that static
    // files stay out of the API calls. The request is sent before the throw, because the throw
    // ends the script.
    if (req.path == "/broken") {
        return page_reply(R"(<html lang="en"><head><title>Broken</title>
            <link rel="stylesheet" href="/style.css"><script src="/app.js"></script></head><body>
            <img src="/logo.png" alt="logo"><h1>Shop</h1>
            <script>
              const x = new XMLHttpRequest(); x.open('GET', '/api/missing'); x.send();
              throw new Error('load boom');
            </script></body></html>)");
    }
    if (req.path == "/style.css") return page_reply("body { color: #222; }", "text/css");
    if (req.path == "/app.js") return page_reply("window.appLoaded = true;", "application/javascript");
    if (req.path == "/logo.png") {
        // A 1x1 transparent PNG.
        static const unsigned char png[] = {
            0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00,
            0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00,
            0x00, 0x00, 0x0d, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0x00, 0x01, 0x00, 0x00, 0x05, 0x00, 0x01,
            0x0d, 0x0a, 0x2d, 0xb4, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
        return page_reply(std::string(reinterpret_cast<const char*>(png), sizeof(png)), "image/png");
    }
    if (req.path == "/api/missing") return page_reply(R"({"detail": "Not Found"})", "application/json", 404);
    // Has no lang attribute and no alt texts but does have a title. The 600-pixel block fits a
    // tablet's 768 pixels and not a phone's 375.
    if (req.path == "/narrow") {
        return page_reply(R"(<html><head><title>Narrow</title></head><body style="margin:0">
            <img src="/logo.png"><img src="/logo.png">
            <div style="width:600px">wide block of text</div></body></html>)");
    }
    // The delay is well beyond the 5-second step timeout the tests use, so opening this page has
    // to time out.
    if (req.path == "/hang") {
        FakeHttpResponse r = page_reply("<html><body>late</body></html>");
        r.delay_s = 20;  // cut short when the server stops
        return r;
    }
    return page_reply("<html><body>not here</body></html>", "text/html", 404);
}

// Each test gets its own folder and server. Members are destroyed in reverse order, so the server
// stops before the folder is removed.
class BrowserTesterTest : public ::testing::Test {
  protected:
    // A skip in SetUp also keeps the test body from running.
    void SetUp() override {
        if (!tester_has_chromium()) GTEST_SKIP() << "chromium is not installed";
    }
    std::string url(const std::string& path) const { return server_.url() + path; }

    common::testing::TempRoot root_;
    FakeHttpServer server_{tester_site};
};

TEST_F(BrowserTesterTest, AConsoleErrorDuringAClickFailsTheReportThoughEveryStepPassed) {
    // Only the specification prompt has a matching reply; the summary prompt falls to the empty
    // text. The reply has words before the array, and its "Cart" entry has no "found" field.
    auto ai = std::shared_ptr<ai_client::MockLLMProvider>(ai_client::create_mock_llm(
        std::vector<std::string>{""},
        std::vector<std::pair<std::string, std::string>>{
            {"Check if this web page contains",
             R"(Found: [{"feature": "Greeting", "found": true, "evidence": "the first line"}, {"feature": "Cart"}])"}}));
    AIBrowserTester tester(true, root_.path() / "shots", 5.0, ai);
    // The value differs from the page's text in case only, and the last step has no target because
    // a screenshot needs none.
    const Json plan = Json::parse(R"([{"name": "Greeting case", "steps": [
        {"action": "click", "target": "#btn"},
        {"action": "verify", "target": "#greet", "value": "HELLO world"},
        {"action": "screenshot"}]}])");
    const TestReport r =
        tester.test_url(url("/clicky"), plan, {"Greeting"}, Json{{"core_features", {"Greeting", "Cart"}}});
    ASSERT_EQ(r.test_cases.size(), 1u);
    EXPECT_TRUE(r.test_cases[0].passed) << r.summary;
    EXPECT_EQ(r.test_cases[0].steps[0].actual, "Clicked #btn");
    EXPECT_EQ(r.test_cases[0].steps[1].actual, "Hello World");  // compared without regard to case
    // The screenshot step counts as a passed step like the other two.
    EXPECT_EQ(r.passed_steps, 3);
    EXPECT_EQ(r.console_errors, std::vector<std::string>{"click went wrong"});
    EXPECT_FALSE(r.passed);
    EXPECT_EQ(r.summary, "Test completed.");  // an empty AI reply
    // The specification's features join the given ones once each.
    ASSERT_TRUE(r.spec_compliance);
    EXPECT_EQ(r.spec_compliance->features_checked, 2);
    // An entry without "found" counts as missing, so one of two features is found and the score is
    // 1/2.
    EXPECT_EQ(r.spec_compliance->features_found, 1);
    EXPECT_EQ(r.spec_compliance->features_missing, std::vector<std::string>{"Cart"});
    EXPECT_EQ(r.spec_compliance->compliance_score, 0.5);
    // at() throws on an empty list, which fails the test cleanly where an index would be undefined
    // behaviour.
    EXPECT_TRUE(std::filesystem::exists(r.screenshots.at(0)));
    EXPECT_TRUE(std::filesystem::exists(r.test_cases[0].steps[2].screenshot_path));
    // Step screenshots are named after the case, blanks as underscores.
    bool step_shot = false;
    // The file names end in the time, so the test can only look for the known beginning: the case
    // name and step number 1.
    for (const auto& e : std::filesystem::directory_iterator(root_.path() / "shots"))
        step_shot |= e.path().filename().string().rfind("Greeting_case_1_", 0) == 0;
    EXPECT_TRUE(step_shot);
    struct stat st {};
    ASSERT_EQ(::stat((root_.path() / "shots").c_str(), &st), 0);
    // The mask removes the file type bits that st_mode also holds, leaving the permissions: the
    // owner alone may enter.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    tester.close();
}

TEST_F(BrowserTesterTest, LoadErrorsFailedXhrAndARefusedPlanAreCaptured) {
    // The AI's plan comes wrapped in prose; its navigation targets outside the web are refused.
    const std::string plan_reply = R"PLAN(Sure! Here is the plan:
[{"name": "Escape", "steps": [
   {"action": "navigate", "target": "file:///etc/passwd"},
   {"action": "navigate", "target": "javascript:alert(1)"},
   {"action": "navigate", "target": "/hang"}]},
 {"name": 7, "steps": [{"action": "dance", "target": "body"}]}]
That is all.)PLAN";
    // The two phrases are taken from the prompts of ai_test_plan and summarize; a prompt with
    // neither gets "ok".
    auto ai = std::shared_ptr<ai_client::MockLLMProvider>(ai_client::create_mock_llm(
        std::vector<std::string>{"ok"},
        std::vector<std::pair<std::string, std::string>>{{"You are a QA tester", plan_reply},
                                                         {"Summarize this browser test", "สรุปผลการทดสอบ"}}));
    AIBrowserTester tester(true, root_.path() / "shots", 5.0, ai);
    // No plan is passed, so the tester has to ask the AI for one.
    const TestReport r = tester.test_url(url("/broken"));
    ASSERT_EQ(r.test_cases.size(), 2u);
    const auto& steps = r.test_cases[0].steps;
    ASSERT_EQ(steps.size(), 3u);
    // A refused step leaves the page where it was. That is why the third step's "/hang" still
    // resolves against the fake server.
    EXPECT_EQ(steps[0].error, "Navigation refused: file:///etc/passwd");
    EXPECT_EQ(steps[1].error, "Navigation refused: javascript:alert(1)");
    // The 5.0 seconds given to the tester appear as 5000ms, which shows that the step timeout
    // reaches the browser call.
    EXPECT_NE(steps[2].error.find("Timeout 5000ms exceeded"), std::string::npos) << steps[2].error;  // a hanging page
    // The plan gives the number 7 as the name, which is not text.
    EXPECT_EQ(r.test_cases[1].name, "Unnamed");
    EXPECT_EQ(r.test_cases[1].steps[0].error, "Unknown action: dance");
    // Three steps of the first case and the unknown "dance" of the second.
    EXPECT_EQ(r.failed_steps, 4);
    EXPECT_EQ(r.summary, "สรุปผลการทดสอบ");

    ASSERT_FALSE(r.console_errors.empty()) << r.to_dict().dump(1);
    // The prefix comes from the capture script's error listener. The wording after it is the
    // browser's, so the next check only searches for the thrown text.
    EXPECT_EQ(r.console_errors[0].rfind("Uncaught: ", 0), 0u);
    EXPECT_NE(r.console_errors[0].find("load boom"), std::string::npos);
    // The capture script keeps the address as the page passed it to open(), so it is relative
    // here, while the API list below has the full one.
    EXPECT_NE(std::find(r.network_errors.begin(), r.network_errors.end(), "xhr 404: GET /api/missing"),
              r.network_errors.end());
    ASSERT_TRUE(r.api_intercept);
    EXPECT_EQ(r.api_intercept->error_responses,
              Json::parse(R"([{"url": ")" + url("/api/missing") + R"(", "method": "GET", "status": 404}])"));
    // The page loads a script, a style sheet and an image as well, and none of them may be listed
    // as an API call.
    for (const auto& call : r.api_intercept->api_calls) {
        const std::string u = call["url"];
        for (const char* ext : {".js", ".css", ".png"}) EXPECT_EQ(u.find(ext), std::string::npos) << u;
    }
    const Json d = r.to_dict();
    EXPECT_EQ(d["api"]["failed_requests"], 1);
    // The dictionary holds the number of steps for each case, not the steps themselves.
    EXPECT_EQ(d["test_cases"][0]["steps"], 3);
    EXPECT_FALSE(d.contains("screenshots"));
    // The prompt carried the page's own elements.
    const std::string prompt = ai->call_log().at(0).prompt;
    EXPECT_NE(prompt.find("- Headings: [{\"tag\": \"h1\", \"text\": \"Shop\"}]"), std::string::npos) << prompt;
}

TEST_F(BrowserTesterTest, LayoutChecksScoreAPageThatOverflowsOnlyOnPhones) {
    // Every AI call fails: the basic plan runs and the summary is the fixed text.
    auto ai = std::make_shared<ai_client::MockLLMProvider>(std::vector<std::string>{},
                                                           std::vector<std::pair<std::string, std::string>>{}, 0.0, 0);
    AIBrowserTester tester(true, root_.path() / "shots", 5.0, ai);
    const TestReport r = tester.test_url(url("/narrow"));
    ASSERT_TRUE(r.uxui_analysis);
    const UXUIAnalysis& u = *r.uxui_analysis;
    // Two images make a single entry. The page has a title, so that finding must not appear.
    EXPECT_EQ(u.accessibility_issues,
              (std::vector<std::string>{"2 images missing alt text", "Missing lang attribute on <html>"}));
    EXPECT_EQ(u.visual_bugs, std::vector<std::string>{"Not responsive at mobile (375x812): horizontal overflow"});
    EXPECT_FALSE(u.responsive_ok);
    // Two accessibility entries, one visual bug and one more for not being responsive make four
    // issues: 1 - 4/8.
    EXPECT_EQ(u.layout_score, 0.5);
    EXPECT_EQ(u.analyzed_viewports, (std::vector<std::string>{"desktop", "tablet", "mobile"}));

    ASSERT_EQ(r.test_cases.size(), 2u);
    // These are the names of the basic plan's cases, which shows that ai_test_plan fell back to
    // it.
    EXPECT_EQ(r.test_cases[0].name, "Page Load Test");
    EXPECT_EQ(r.test_cases[1].name, "Console Error Check");
    // Layout findings lower the score but do not fail the report.
    EXPECT_TRUE(r.passed);
    EXPECT_EQ(r.summary, "Test PASSED: 2/2 steps passed, 0 console errors");
    // Neither features nor a specification were passed, so there was nothing to check.
    EXPECT_FALSE(r.spec_compliance);
}

TEST_F(BrowserTesterTest, APageThatCannotBeOpenedFailsTheReportAndEndsTheBrowser) {
    AIBrowserTester tester(true, root_.path() / "shots", 5.0,
                           std::shared_ptr<ai_client::LLMProvider>(ai_client::create_mock_llm()));
    // Nothing is expected to listen on port 1, so the browser reports a network error. Only its
    // common beginning is compared, as the rest depends on the kind of failure.
    const TestReport r = tester.test_url("http://127.0.0.1:1/");
    EXPECT_FALSE(r.passed);
    EXPECT_EQ(r.summary.rfind("Test execution failed: net::ERR_", 0), 0u) << r.summary;
    // The next test starts a fresh browser.
    EXPECT_EQ(tester.test_url(url("/narrow")).test_cases.size(), 2u);
}

TEST(BrowserTesterPieces, AIRepliesWithoutAReadableArrayGiveNothing) {
    // Each case says whether an array comes back and whether an error text is set. No brackets, or
    // brackets in the wrong order, give neither; brackets around invalid JSON give only the error.
    // An empty array still counts as an array, and ai_test_plan deals with it.
    struct Case {
        const char* reply;
        bool array;
        bool error;
    } cases[] = {
        {"Here: [{\"name\": \"a\"}] done", true, false},
        {"no plan for you", false, false},
        {"] backwards [", false, false},
        {"[{\"name\": oops}]", false, true},
        {"[]", true, false},
    };
    for (const auto& c : cases) {
        std::string error;
        const auto v = json_array_in_reply(c.reply, &error);
        EXPECT_EQ(v.has_value(), c.array) << c.reply;
        EXPECT_EQ(!error.empty(), c.error) << c.reply;
    }
    // The second basic case must use exactly the reserved target that run_action looks for, or it
    // would be taken for a selector.
    EXPECT_EQ(basic_test_plan()[1]["steps"][0]["target"], "__console_errors__");
}

TEST(BrowserTesterPieces, FileNamesStayInsideTheirFolder) {
    EXPECT_EQ(safe_file_part("Login form"), "Login_form");
    // Each dot and slash becomes one underscore, so the six characters of "../../" give six.
    // Letters outside ASCII are kept, as the next line checks.
    EXPECT_EQ(safe_file_part("../../etc/passwd"), "______etc_passwd");
    EXPECT_EQ(safe_file_part("ทดสอบ หน้าแรก"), "ทดสอบ_หน้าแรก");
}

TEST(BrowserTesterPieces, TheScreenshotFolderMustBeOurOwnRealFolder) {
    common::testing::TempRoot root;
    const auto made = root.path() / "a" / "shots";
    // The parent "a" does not exist yet either, so this also checks that missing parents are
    // created.
    ensure_private_dir(made);
    struct stat st {};
    ASSERT_EQ(::stat(made.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // The link points to the folder just accepted, so a refusal can only be due to the link
    // itself.
    const auto link = root.path() / "link";
    std::filesystem::create_directory_symlink(made, link);
    // The inner catch checks the message and throws again, so that EXPECT_THROW can still check
    // the type.
    EXPECT_THROW(
        {
            try {
                ensure_private_dir(link);
            } catch (const std::runtime_error& e) {
                EXPECT_EQ(std::string(e.what()), "Screenshot folder is a symbolic link: " + link.string());
                throw;
            }
        },
        std::runtime_error);

    // Only root may give a folder to another user, so this part runs only then. Root could write
    // there regardless, so the refusal must rest on who owns the folder and not on access to it.
    if (::geteuid() == 0) {
        const auto theirs = root.path() / "theirs";
        std::filesystem::create_directory(theirs);
        ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
        EXPECT_THROW(ensure_private_dir(theirs), std::runtime_error);
    }
}

}  // namespace
}  // namespace pipeline::modules::quality
