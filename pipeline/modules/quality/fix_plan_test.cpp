/*
 * Checks the generator against a fake memory service and a mock AI, so both sources can be
 * scripted and the requests sent to them inspected. The tests cover severity rules, ordering and
 * counts, the fallbacks for unreadable replies, the exact prompt text, reuse from memory, and
 * saving. Most expected strings are compared literally, so changing wording in the generator means
 * changing them here too.
 */
#include "pipeline/modules/quality/fix_plan.h"

#include <gtest/gtest.h>

#include "common/clock.h"
#include "common/json.h"
#include "pipeline/ai_client/mock_llm.h"
#include "pipeline/brain/memory/feedback_receiver.h"
#include "pipeline/brain/memory/snapshot_matcher.h"
#include "tests/fakes/fake_memory_service.h"

namespace pipeline::modules::quality {
namespace {

using common::Json;
using tests::fakes::FakeMemoryService;

// Gives one failure of each kind. The first step keeps its default values and counts as passed, so
// the report yields three items: one for the failed click, one for the console and one for the
// network.
TestReport fix_plan_report() {
    TestReport r;
    r.url = "http://127.0.0.1:9/app";
    TestCase tc;
    tc.name = "Login";
    TestStep ok;
    TestStep bad;
    bad.step_number = 2;
    bad.action = "click";
    bad.target = "#submit";
    bad.passed = false;
    bad.error = "Element not found: #submit";
    tc.steps = {ok, bad};
    tc.passed = false;
    r.test_cases = {tc};
    r.console_errors = {"Uncaught: TypeError: user is undefined"};
    r.network_errors = {"xhr 404: GET /api/profile"};
    return r;
}

// Holds prose on both sides of the object and a number among the file names, to exercise both the
// brace search and the type filter.
const char* FIX_REPLY = R"(Here you go: {"root_cause": "The button is rendered late", "suggested_fix": "Render it at once",
 "files_to_edit": ["src/Login.tsx", 7], "code_suggestion": "<button id='submit'>"} Hope that helps.)";

// The fake service must be declared before the matcher and receiver, because members are
// initialised in order and both take its address.
struct FixPlanFixture : ::testing::Test {
    FakeMemoryService memory;
    std::shared_ptr<brain::memory::SnapshotMatcher> matcher = std::make_shared<brain::memory::SnapshotMatcher>(memory.url());
    std::shared_ptr<brain::memory::FeedbackReceiver> receiver = std::make_shared<brain::memory::FeedbackReceiver>(memory.url());
};

// The "other" rows show that a marker decides even for an unknown type, and that without one the
// result falls to info. The mixed-case errors check that case is ignored.
TEST(FixPlanSeverityTest, CrashesAndUncaughtErrorsAreCritical) {
    struct Case {
        const char* type;
        const char* error;
        const char* severity;
    } cases[] = {
        {"console_error", "Uncaught: boom", "critical"},
        {"network_error", "fetch 502 Bad Gateway: /api", "critical"},
        {"test_failure", "ReferenceError: x is not defined", "critical"},
        {"console_error", "Unhandled Promise: nope", "critical"},
        {"network_error", "xhr 404: GET /api/x", "warning"},
        {"test_failure", "Element not found: #a", "warning"},
        {"other", "something odd", "info"},
        {"other", "FATAL error", "critical"},
    };
    for (const auto& c : cases) EXPECT_EQ(failure_severity(c.type, c.error), c.severity) << c.error;
}

TEST_F(FixPlanFixture, ItemsComeCriticalFirstWithTheirCounts) {
    auto ai = ai_client::create_mock_llm(std::vector<std::string>{FIX_REPLY});
    FixPlanGenerator gen(std::shared_ptr<ai_client::LLMProvider>(std::move(ai)), matcher, receiver);
    // The failed click is collected first and so receives the scripted reply, although sorting
    // moves it to second place behind the critical console error.
    const FixPlan plan = gen.generate(fix_plan_report());
    ASSERT_EQ(plan.items.size(), 3u);
    EXPECT_EQ(plan.items[0].title, "Console error: Uncaught: TypeError: user is undefined");
    EXPECT_EQ(plan.items[0].severity, "critical");
    EXPECT_EQ(plan.items[1].title, "Login: click failed");
    // Both remaining items are warnings, so this position checks that the sort keeps the click
    // ahead of the network error, as collected.
    EXPECT_EQ(plan.items[2].title, "Network error: xhr 404: GET /api/profile");
    EXPECT_EQ(plan.items[2].severity, "warning");
    EXPECT_EQ(plan.total_issues, 3);
    EXPECT_EQ(plan.critical_count, 1);
    EXPECT_EQ(plan.warning_count, 2);
    EXPECT_TRUE(plan.has_critical());
    // Prose around the object is skipped; a file name of the wrong type is dropped.
    EXPECT_EQ(plan.items[1].root_cause, "The button is rendered late");
    EXPECT_EQ(plan.items[1].files_to_edit, std::vector<std::string>{"src/Login.tsx"});
    // Exact comparison works because the generator assigns the same literal without any
    // arithmetic.
    EXPECT_EQ(plan.items[1].confidence, 0.7);
    const Json d = plan.to_dict();
    EXPECT_EQ(d["items"][0]["severity"], "critical");
    // The AI reply did contain a code_suggestion, so this pins down that to_dict() leaves it out.
    EXPECT_FALSE(d["items"][0].contains("code_suggestion"));
}

// Rows one and two have no braces: the first reply is passed on as the fix, while the empty one
// needs the fixed text. The third is valid JSON with values of the wrong type, so it takes the
// defaults but keeps the confidence of a reply that was read. The last makes the call itself fail.
TEST_F(FixPlanFixture, RepliesThatCannotBeReadFallBack) {
    struct Case {
        std::optional<std::string> reply;  // nothing: the call fails
        std::string root_cause;
        std::string fix;
        double confidence;
    } cases[] = {
        {std::string("not json at all"), "AI response could not be parsed", "not json at all", 0.4},
        {std::string(""), "AI response could not be parsed", "Manual fix needed", 0.4},
        {std::string("{\"root_cause\": 5, \"suggested_fix\": null}"), "Unknown", "Manual fix needed", 0.7},
        {std::nullopt, "Auto-analysis unavailable: MockLLM configured to fail after 0 calls (current: 1)",
         "Manual investigation required", 0.3},
    };
    for (const auto& c : cases) {
        // An empty optional selects a mock with a call limit of 0, which throws on its first call;
        // its message then appears in the expected root cause.
        std::shared_ptr<ai_client::LLMProvider> ai =
            c.reply ? std::shared_ptr<ai_client::LLMProvider>(ai_client::create_mock_llm(std::vector<std::string>{*c.reply}))
                    : std::make_shared<ai_client::MockLLMProvider>(std::vector<std::string>{}, 
                          std::vector<std::pair<std::string, std::string>>{}, 0.0, 0);
        FixPlanGenerator gen(ai, matcher, receiver);
        TestReport r;
        r.url = "http://x";
        r.console_errors = {"plain warning-ish error"};
        const FixPlan plan = gen.generate(r);
        ASSERT_EQ(plan.items.size(), 1u);
        EXPECT_EQ(plan.items[0].root_cause, c.root_cause) << c.reply.value_or("<fails>");
        EXPECT_EQ(plan.items[0].suggested_fix, c.fix);
        EXPECT_EQ(plan.items[0].confidence, c.confidence);
    }
}

TEST_F(FixPlanFixture, PromptNamesTheProjectAndLeavesTheMissingStackEmpty) {
    // Kept under its concrete type so that the call log can be read after the generator has used
    // it. The reply "{}" is a valid object, so the defaults fill the item.
    auto mock = std::shared_ptr<ai_client::MockLLMProvider>(ai_client::create_mock_llm(std::vector<std::string>{"{}"}));
    FixPlanGenerator gen(mock, matcher, receiver);
    TestReport r;
    r.url = "http://x";
    r.network_errors = {"GET http://x/ก — net::ERR_FAILED"};
    gen.generate(r, Json{{"spec", {{"project_name", "Shop"}}}, {"architecture", {{"selected", "A"}}}});
    const std::string prompt = mock->call_log().at(0).prompt;
    // The Thai letter and the dash must reach the AI as they are, not as escape sequences, with
    // the keys in the order in which generate() wrote them.
    EXPECT_NE(prompt.find("Failure: {\"type\": \"network_error\", \"error\": \"GET http://x/ก — net::ERR_FAILED\"}"),
              std::string::npos)
        << prompt;
    // The architecture has a "selected" entry but no tech_stack, so the label is followed by
    // nothing, yet its line stays in the prompt.
    EXPECT_NE(prompt.find("\nProject: Shop\nTech stack: \nReturn JSON:\n{\n"), std::string::npos) << prompt;
}

TEST_F(FixPlanFixture, AnExactMatchInMemoryIsReusedWithoutAskingTheAI) {
    tests::fakes::FakeHttpResponse reply;
    // The stored text begins with the same words as the search query, and the whole of it later
    // becomes the suggested fix.
    reply.body = common::dumps(Json{{"items", Json::array({{{"id", "fix_42"},
                                                            {"text", "console_error Uncaught: boom browser_test_failure: guard the null user"},
                                                            {"score", 1.0},
                                                            {"source", "feedback"},
                                                            {"ts", common::now()},
                                                            {"access_count", 50},
                                                            {"importance", 1.0}}})}});
    memory.override_route("POST", "/get", reply);
    auto mock = std::shared_ptr<ai_client::MockLLMProvider>(ai_client::create_mock_llm());
    FixPlanGenerator gen(mock, matcher, receiver);
    TestReport r;
    r.url = "http://x";
    r.console_errors = {"Uncaught: boom"};
    const FixPlan plan = gen.generate(r);
    ASSERT_EQ(plan.items.size(), 1u);
    EXPECT_EQ(plan.items[0].past_fix_id, "fix_42");
    EXPECT_EQ(plan.items[0].root_cause, "Similar issue found in memory (score=1.00)");
    EXPECT_EQ(plan.reused_from_memory, 1);
    // Shows that a reused fix returns before the AI step; the mock was given no reply at all.
    EXPECT_EQ(mock->call_count(), 0);
    // There is no "Files:" line because reuse leaves files_to_edit empty.
    EXPECT_EQ(plan.summary(),
              "=== Fix Plan for http://x ===\n"
              "Total issues: 1 (critical=1, warning=0, info=0)\n"
              "Reused from memory: 1\n"
              "  \U0001F534 [CRITICAL] Console error: Uncaught: boom [FROM MEMORY]\n"
              "     Root cause: Similar issue found in memory (score=1.00)\n"
              "     Fix: console_error Uncaught: boom browser_test_failure: guard the null user");
    const Json query = common::parse_json(memory.requests().at(0).body);
    // The type and error come from item_for(), which adds nothing for the absent test case, action
    // and target. The last word is the label it passes to the matcher as a separate argument.
    EXPECT_EQ(query["query"], "console_error Uncaught: boom browser_test_failure");
    // The generator asks the matcher for 3 results, while the request that reaches the service
    // carries 6.
    EXPECT_EQ(query["k"], 6);
}

TEST_F(FixPlanFixture, SavingToMemoryCountsStoredItems) {
    // The counters stay at zero because saving reads only the URL and the items.
    FixPlan plan;
    plan.url = "http://x";
    FixItem item;
    item.severity = "warning";
    item.title = "Login: click failed";
    item.root_cause = "late render";
    item.suggested_fix = "render early";
    item.files_to_edit = {"a.tsx", "b.tsx"};
    plan.items = {item};
    FixPlanGenerator gen(std::shared_ptr<ai_client::LLMProvider>(ai_client::create_mock_llm()), matcher, receiver);
    EXPECT_EQ(gen.save_to_memory(plan, "u1"), 1);
    // Reads the last request, which is the one that stored the item.
    const Json body = common::parse_json(memory.requests().back().body);
    EXPECT_EQ(body["source"], "feedback");
    EXPECT_NE(body["text"].get<std::string>().find(
                  "Original: Browser test failure at http://x\nFeedback: [BROWSER_TEST_FIX] Login: click failed\n"
                  "Root cause: late render\nFix: render early\nFiles: a.tsx, b.tsx\nSeverity: warning"),
              std::string::npos);
    // An unreachable service stores nothing and raises nothing.
    FixPlanGenerator offline(std::shared_ptr<ai_client::LLMProvider>(ai_client::create_mock_llm()), matcher,
                             std::make_shared<brain::memory::FeedbackReceiver>("http://127.0.0.1:1"));
    EXPECT_EQ(offline.save_to_memory(plan, "u1"), 0);
}

}  // namespace
}  // namespace pipeline::modules::quality
