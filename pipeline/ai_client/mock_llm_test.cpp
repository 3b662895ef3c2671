/*
 * Pins down the scripted provider's rules: the order of its answers, which calls count and which
 * are logged, and how failure, reset and cancellation behave. Most cases set the delay to 0 to run
 * at once; the last one uses a long delay on purpose.
 */
#include "pipeline/ai_client/mock_llm.h"

#include <stop_token>
#include <thread>

#include <gtest/gtest.h>

#include "common/cancel.h"

namespace pipeline::ai_client {
namespace {

// Both kinds of call draw from the same cycle, so the third call wraps round to the first
// response.
TEST(MockLLMTest, CyclesThroughItsResponsesWithoutDelay) {
    auto llm = create_mock_llm(std::vector<std::string>{"Hello!", "World!"});
    EXPECT_EQ(llm->delay(), 0.0);
    EXPECT_EQ(llm->generate("one"), "Hello!");
    EXPECT_EQ(llm->agenerate("two"), "World!");
    EXPECT_EQ(llm->generate("three"), "Hello!");
    EXPECT_EQ(llm->call_count(), 3);
    EXPECT_EQ(llm->provider_name(), "mock");
}

TEST(MockLLMTest, MatchingRuleAnswersAndLeavesTheCycleWhereItWas) {
    auto llm = MockLLMBuilder()
                   .with_response("first")
                   .with_response("second")
                   .with_pattern("review\\s+code", "PASS")
                   .with_pattern("review", "never: the earlier rule wins")
                   .with_delay(0)
                   .build();
    EXPECT_EQ(llm->generate("plain"), "first");
    EXPECT_EQ(llm->generate("Please REVIEW  CODE now"), "PASS");  // searched anywhere, any case
    // The matched call before this one took no turn, so the cycle goes on with its second
    // response.
    EXPECT_EQ(llm->generate("plain again"), "second");
    EXPECT_EQ(llm->generate("plain once more"), "first");
}

TEST(MockLLMTest, FailingAfterFiveRaisesOnTheSixthAndLogsFive) {
    auto llm = MockLLMBuilder().failing_after(5).with_delay(0).build();
    for (int i = 0; i < 5; ++i) EXPECT_EQ(llm->generate("p" + std::to_string(i)), "mock response");
    try {
        llm->agenerate("p5");
        FAIL() << "the sixth call must fail";
    } catch (const MockLLMError& e) {
        EXPECT_STREQ(e.what(), "MockLLM configured to fail after 5 calls (current: 6)");
    }
    // The sixth call raised the count before it failed, but never reached the log.
    EXPECT_EQ(llm->call_count(), 6);
    const auto log = llm->call_log();
    ASSERT_EQ(log.size(), 5u);
    EXPECT_EQ(log[4].prompt, "p4");
    EXPECT_EQ(log[4].call_number, 5);
    EXPECT_THROW(llm->generate("p6"), MockLLMError);

    llm->reset();  // the script and settings stay
    EXPECT_EQ(llm->call_count(), 0);
    EXPECT_TRUE(llm->call_log().empty());
    // The count is 1 again after the reset, back within the limit of 5.
    EXPECT_EQ(llm->generate("again"), "mock response");
}

TEST(MockLLMTest, LogsContextAndSystemAndEstimatesTokens) {
    MockLLMProvider llm({}, {}, 0.0);
    EXPECT_EQ(llm.responses(), std::vector<std::string>{"mock response"});
    llm.generate("prompt", common::Json{{"stack", "python"}}, "be brief");
    const auto log = llm.call_log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].context["stack"], "python");
    EXPECT_EQ(log[0].system, "be brief");
    // A value this large can only be seconds since 1970, not a clock that starts with the machine
    // or the process.
    EXPECT_GT(log[0].timestamp, 1.7e9);
    EXPECT_EQ(llm.estimate_tokens("0123456789"), 2);
    // The text is 12 bytes but 4 code points, so the estimate is 1; counting bytes would give 3.
    EXPECT_EQ(llm.estimate_tokens("\xE0\xB8\x81\xE0\xB8\x82\xE0\xB8\x83\xE0\xB8\x84"), 1);  // 4 Thai letters
    EXPECT_THROW(MockLLMProvider({}, {{"(unclosed", "x"}}), std::invalid_argument);
}

// The delay is 30 s and the stop comes after about 50 ms, so the exception shows that the wait
// ended early.
TEST(MockLLMTest, StopTokenCutsTheDelayShort) {
    MockLLMProvider llm({"slow"}, {}, 30.0);
    std::stop_source source;
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        source.request_stop();
    });
    EXPECT_THROW(llm.agenerate("p", {}, "", source.get_token()), common::Cancelled);
    // A std::thread that is still joinable when destroyed ends the program, so it is joined before
    // leaving the test.
    stopper.join();
}

}  // namespace
}  // namespace pipeline::ai_client
