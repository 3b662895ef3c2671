#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <vector>

#include "common/test_support.h"
#include "pipeline/ai_client/claude_cli.h"

namespace pipeline::ai_client {
namespace {

// The observer sees each call once, with what was asked and what came back, and an error when nothing did.
TEST(ClaudeCLIObserverTest, EachCallIsReportedOnceWithItsOutcome) {
    common::testing::TempRoot root;
    const char* path = std::getenv("PATH");
    root.set("PATH", std::string(VELK_TEST_SOURCE_DIR) + "/tests/fakes/bin:" + (path ? path : "/usr/bin:/bin"));
    root.set("VELK_CHAT_SERVICE_URL", "http://127.0.0.1:9");
    for (const char* v : {"FAKE_CLAUDE_LOG", "FAKE_CLAUDE_STDERR", "FAKE_CLAUDE_EXIT", "FAKE_CLAUDE_SLEEP"}) root.unset(v);
    // The breaker is shared by the whole process, so failures left by other tests could make these
    // calls skip the tool.
    llm_api_breaker().reset();

    std::mutex mu;
    std::vector<CallRecord> seen;
    ClaudeCLI client("opus");
    client.set_observer([&](const CallRecord& r) {
        std::lock_guard lock(mu);
        seen.push_back(r);
        // The record is stored before the throw, so one test covers both delivery and the
        // swallowing of the observer's exception.
        throw std::runtime_error("an observer's fault never reaches the caller");
    });
    struct Case {
        const char* answer;  // the tool's; empty: it answers nothing and the chat service is down
        bool async;
    };
    // The order matters: the checks below pick records by index, and the last case is the one
    // without an answer.
    for (const Case& c : {Case{"the code", false}, Case{"the code", true}, Case{"", true}}) {
        root.set("FAKE_CLAUDE_ANSWER", c.answer);
        const std::string got = c.async ? client.agenerate("Write it") : client.generate("Write it");
        EXPECT_EQ(got, c.answer);
    }
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].method, "generate");
    EXPECT_EQ(seen[1].method, "agenerate");
    for (const auto& r : seen) {
        EXPECT_EQ(r.model, "opus");
        EXPECT_EQ(r.prompt, "Write it");
        EXPECT_LE(r.start_time, r.end_time);
    }
    EXPECT_EQ(seen[0].answer, "the code");
    EXPECT_FALSE(seen[0].error.has_value());
    EXPECT_TRUE(seen[2].error.has_value());
    llm_api_breaker().reset();
}

}  // namespace
}  // namespace pipeline::ai_client
