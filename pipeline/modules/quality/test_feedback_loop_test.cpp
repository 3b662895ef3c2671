/*
 * These tests drive the feedback loop with prepared browser reports, so the rounds follow a known
 * script without a real browser in all but the last test. The fixture joins a scripted tester, a
 * plan generator with a mocked model and a feedback receiver, the latter two pointing at a fake
 * memory service. A test runs the loop, then checks the returned result, how the tester and
 * callback were used, and in some cases the texts posted to memory. The last test uses the real
 * tester with a browser path that does not exist, to exercise the error ending.
 */
#include "pipeline/modules/quality/test_feedback_loop.h"

#include <gtest/gtest.h>

#include "common/json.h"
#include "common/test_support.h"
#include "pipeline/ai_client/mock_llm.h"
#include "pipeline/brain/memory/feedback_receiver.h"
#include "pipeline/brain/memory/snapshot_matcher.h"
#include "tests/fakes/fake_memory_service.h"

namespace pipeline::modules::quality {
namespace {

using common::Json;

// A report with `failed` failing steps (after one passing step), the console errors and network errors.
TestReport loop_report(int failed, int console, int network = 0) {
    TestReport r;
    r.url = "http://127.0.0.1:9/";
    TestCase tc;
    tc.name = "Main";
    tc.steps.push_back(TestStep{});
    for (int i = 0; i < failed; ++i) {
        TestStep s;
        // The passing step added above comes first, so failing steps are numbered from 2: two
        // failures give steps 2 and 3, aimed at #b0 and #b1.
        s.step_number = i + 2;
        s.action = "click";
        s.target = "#b" + std::to_string(i);
        s.passed = false;
        s.error = "Element not found: #b" + std::to_string(i);
        tc.steps.push_back(s);
    }
    // The case looks only at its steps, while the report below also fails on console or network
    // errors. With loop_report(0, 2) the case passes and the report does not.
    tc.passed = failed == 0;
    r.test_cases = {tc};
    for (int i = 0; i < console; ++i) r.console_errors.push_back("console failure " + std::to_string(i));
    for (int i = 0; i < network; ++i) r.network_errors.push_back("xhr 404: GET /api/" + std::to_string(i));
    r.total_steps = 1 + failed;
    r.passed_steps = 1;
    r.failed_steps = failed;
    r.passed = failed == 0 && console == 0 && network == 0;
    return r;
}

// Answers the scripted reports in turn (the last one again when they run out) and never opens a browser.
class ScriptedTester : public AIBrowserTester {
  public:
    // The list must hold at least one report, because test_url indexes up to the size minus one
    // and that would wrap around on an empty list.
    explicit ScriptedTester(std::vector<TestReport> reports) : reports_(std::move(reports)) {}
    TestReport test_url(const std::string&, const std::optional<Json>&, const std::vector<std::string>& features,
                        const Json& spec) override {
        seen_features = features;
        seen_spec = spec;
        // The index is capped at the last report while the counter keeps growing: with two
        // reports, three calls answer reports 0, 1 and 1, and calls ends at 3.
        return reports_[std::min(calls++, reports_.size() - 1)];
    }
    void close() override { ++closes; }

    std::size_t calls = 0;
    int closes = 0;
    std::vector<std::string> seen_features;
    Json seen_spec;

  private:
    std::vector<TestReport> reports_;
};

// Member order matters here: the receiver and the generator take the memory service's address in
// their initialisers, so the service must be declared first. It is then also destroyed last, after
// the objects that talk to it.
struct LoopFixture : ::testing::Test {
    tests::fakes::FakeMemoryService memory;
    std::shared_ptr<brain::memory::FeedbackReceiver> receiver = std::make_shared<brain::memory::FeedbackReceiver>(memory.url());
    std::shared_ptr<FixPlanGenerator> generator = std::make_shared<FixPlanGenerator>(
        std::shared_ptr<ai_client::LLMProvider>(ai_client::create_mock_llm(std::vector<std::string>{
            R"({"root_cause": "r", "suggested_fix": "f", "files_to_edit": ["a.tsx"]})"})),
        std::make_shared<brain::memory::SnapshotMatcher>(memory.url()), receiver);

    // Runs one loop with a fresh scripted tester and the fixture's generator and receiver. A test
    // that wants to inspect the tester afterwards passes `keep`, which shares ownership so the
    // tester outlives the loop.
    LoopResult run(std::vector<TestReport> reports, int max_iterations, bool auto_fix,
                   TestFeedbackLoop::FixCallback callback, std::shared_ptr<ScriptedTester>* keep = nullptr) {
        auto tester = std::make_shared<ScriptedTester>(std::move(reports));
        if (keep) *keep = tester;
        TestFeedbackLoop loop(max_iterations, auto_fix, std::move(callback), tester, generator, receiver);
        return loop.run("http://127.0.0.1:9/", {"login"}, Json{{"spec", {{"core_features", {"cart"}}}}});
    }

    // Keeps only the bodies posted to /add, so other requests to the memory service do not disturb
    // the counts.
    std::vector<std::string> stored_texts() const {
        std::vector<std::string> out;
        for (const auto& r : memory.requests())
            if (r.path == "/add") out.push_back(common::json_text(common::parse_json(r.body), "text"));
        return out;
    }
};

TEST_F(LoopFixture, AFirstPassEndsAtOnce) {
    std::shared_ptr<ScriptedTester> tester;
    const LoopResult r = run({loop_report(0, 0)}, 3, false, nullptr, &tester);
    EXPECT_EQ(r.stopped_reason, "all_passed");
    EXPECT_EQ(r.total_iterations, 1);
    EXPECT_TRUE(r.final_passed);
    EXPECT_EQ(tester->closes, 1);
    EXPECT_EQ(tester->seen_features, std::vector<std::string>{"login"});
    EXPECT_EQ(tester->seen_spec, Json({{"core_features", {"cart"}}}));
    const auto texts = stored_texts();
    // This has to stop the test on a mismatch, since the next check reads the first element. One
    // text is expected because a passing round saves its message and has no fix items.
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(texts[0].find("Original: Browser test at http://127.0.0.1:9/: 1/1 passed, 0 console errors\n"
                            "Feedback: All tests passed on iteration 1\nContext: browser_test_loop"),
              std::string::npos)
        << texts[0];
    const Json d = r.to_dict();
    EXPECT_EQ(d["iterations"][0]["test_passed"], true);
    EXPECT_NE(r.summary().find("=== Test Loop Result: PASSED ===\nURL: http://127.0.0.1:9/\nIterations: 1\n"),
              std::string::npos);
}

// Each row scripts one way for the loop to end without passing, with the rounds, fixes and
// callback calls expected. In "same failures" the callback applies 3 fixes in round one; round two
// still shows 3 failures, so the loop stops before a second call and the total stays 3.
TEST_F(LoopFixture, StopReasonsAndAppliedCounts) {
    struct Case {
        const char* name;
        std::vector<TestReport> reports;
        int max_iterations;
        bool auto_fix;
        bool with_callback;
        // Empty means the callback cannot tell its count, which the loop replaces by the number of
        // plan items.
        std::optional<int> callback_result;
        bool callback_throws;
        std::string reason;
        int iterations;
        int fixes;
        int callback_calls;
    };
    const Case cases[] = {
        // The same two failed steps and console error twice: no improvement, tested before fixing again.
        {"same failures", {loop_report(2, 1), loop_report(2, 1)}, 3, false, true, 3, false, "no_improvement", 2, 3, 1},
        {"no callback", {loop_report(1, 0)}, 3, false, false, std::nullopt, false, "no_fixes_applied", 1, 0, 0},
        // Automatic mode without a callback changes nothing itself, yet keeps testing.
        {"auto shrinking", {loop_report(3, 0), loop_report(2, 0), loop_report(1, 0)}, 3, true, false, std::nullopt, false,
         "max_iterations", 3, 0, 0},
        // A callback that cannot say how many it applied counts every item (2 steps + 1 console error).
        {"no count", {loop_report(2, 1), loop_report(0, 1)}, 2, false, true, std::nullopt, false, "max_iterations", 2, 4, 2},
        {"callback error", {loop_report(1, 0)}, 3, false, true, 5, true, "no_fixes_applied", 1, 0, 1},
        // Network errors do not count: 2 console errors, then 1 console error beside 5 network errors improves.
        {"network not counted", {loop_report(0, 2), loop_report(0, 1, 5)}, 2, true, false, std::nullopt, false,
         "max_iterations", 2, 0, 0},
    };
    for (const auto& c : cases) {
        int calls = 0;
        TestFeedbackLoop::FixCallback cb;
        if (c.with_callback) {
            cb = [&calls, &c](const FixPlan&) -> std::optional<int> {
                // Counted before the throw, so a failing call still shows up in the expected
                // calls. The error itself must end as "no_fixes_applied" with 0 fixes, not as an
                // "error: ..." reason.
                ++calls;
                if (c.callback_throws) throw std::runtime_error("editor crashed");
                return c.callback_result;
            };
        }
        const LoopResult r = run(c.reports, c.max_iterations, c.auto_fix, cb);
        EXPECT_EQ(r.stopped_reason, c.reason) << c.name;
        EXPECT_EQ(r.total_iterations, c.iterations) << c.name;
        EXPECT_EQ(r.total_fixes_applied, c.fixes) << c.name;
        EXPECT_EQ(calls, c.callback_calls) << c.name;
        EXPECT_FALSE(r.final_passed) << c.name;
        // Guards the call to back() below, which needs at least one round.
        ASSERT_FALSE(r.iterations.empty());
        // Even a round that ends the loop without applying anything carries its plan, so the plan
        // has to be made before the loop decides to stop.
        EXPECT_TRUE(r.iterations.back().fix_plan.has_value()) << c.name;
    }
}

// Round one has 2 failed steps and 1 console error, round two 1 failed step: 3 + 1 = 4 issues. The
// callback reports 2 fixes each time, which gives 4 as well, and the drop from 3 to 1 lets the
// loop reach its limit of two rounds.
TEST_F(LoopFixture, TotalsAddUpOverRounds) {
    const LoopResult r = run({loop_report(2, 1), loop_report(1, 0)}, 2, false, [](const FixPlan&) { return 2; });
    EXPECT_EQ(r.total_issues_found, 4);
    EXPECT_EQ(r.total_fixes_applied, 4);
    EXPECT_EQ(r.iterations[0].fixes_applied, 2);
    EXPECT_EQ(r.stopped_reason, "max_iterations");
    // Each round's items are also saved as fix feedback.
    std::size_t fixes_saved = 0;
    // The comparison adds 1 for a text holding the marker and 0 otherwise. The 4 expected texts
    // come from the 3 + 1 plan items, not from the callback's count.
    for (const auto& t : stored_texts()) fixes_saved += t.find("[BROWSER_TEST_FIX]") != std::string::npos;
    EXPECT_EQ(fixes_saved, 4u);
}

TEST_F(LoopFixture, ABrowserThatCannotStartEndsTheRunWithAnError) {
    common::testing::TempRoot root;
    root.set("VELK_CHROMIUM_PATH", (root.path() / "no-such-chromium").string());
    auto tester = std::make_shared<AIBrowserTester>(true, root.path() / "shots", 1.0,
                                                    std::shared_ptr<ai_client::LLMProvider>(ai_client::create_mock_llm()));
    TestFeedbackLoop loop(3, true, nullptr, tester, generator, receiver);
    const LoopResult r = loop.run("http://127.0.0.1:9/");
    // Searching backwards from position 0 can only match at the start, so this checks the prefix
    // and leaves the rest of the message open.
    EXPECT_EQ(r.stopped_reason.rfind("error: Browser automation needs Chromium", 0), 0u) << r.stopped_reason;
    EXPECT_EQ(r.total_iterations, 0);
    EXPECT_FALSE(r.final_passed);
}

}  // namespace
}  // namespace pipeline::modules::quality
