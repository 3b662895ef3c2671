/*
 * Tests feedback handling at two levels. Classification and tagging are called directly as static
 * methods, while receive and get_past_corrections talk to a fake memory service whose recorded
 * requests show what was sent. The fake has to be created before the receiver, which takes its
 * URL. Request bodies are parsed and compared as JSON, so these tests also fix the format
 * exchanged with the service.
 */
#include "pipeline/brain/memory/feedback_receiver.h"

#include <gtest/gtest.h>

#include "common/json.h"
#include "common/text.h"
#include "tests/fakes/fake_memory_service.h"

namespace pipeline::brain::memory {
namespace {

using common::Json;

// Replies that fit several kinds show the precedence: "OK but change to Vue please" holds an
// approval word but must come out as a preference. Each case also checks that detect_feedback
// agrees with the classification.
TEST(FeedbackReceiverTest, ClassificationFollowsTheKindOrder) {
    struct Case {
        std::string message;
        std::string kind;
    } cases[] = {
        {"approved", "unknown"},  // no pattern holds "approved"
        {"rejected", "rejection"},
        {"ไม่ใช่แบบนี้", "correction"},
        {"OK but change to Vue please", "preference"},
        {"  Perfect 👍 ", "approval"},
        {"That is WRONG, redo it", "correction"},
        {"ยกเลิกเถอะ", "rejection"},
        {"hello there", "unknown"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FeedbackReceiver::classify_feedback(c.message), c.kind) << c.message;
        EXPECT_EQ(FeedbackReceiver::detect_feedback(c.message), c.kind != "unknown") << c.message;
    }
}

TEST(FeedbackReceiverTest, TechnologyTagsMatchInsideWords) {
    // "feedback" contains the letters "db", and "interesting" below contains "rest"; tags are
    // found inside longer words, not just as whole words.
    EXPECT_EQ(FeedbackReceiver::extract_tags("your feedback", ""),
              (std::vector<std::string>{"feedback", "database"}));
    EXPECT_EQ(FeedbackReceiver::extract_tags("interesting", ""),
              (std::vector<std::string>{"feedback", "api"}));
    const auto all = FeedbackReceiver::extract_tags(
        "python javascript react api database css git docker test", "more python");
    // Nine technologies plus the leading "feedback" reach the limit of ten exactly. The second
    // "python" adds nothing, since a table entry is tested once against the joined text.
    EXPECT_EQ(all.size(), 10u);
    EXPECT_EQ(all.back(), "test");
}

TEST(FeedbackReceiverTest, ReceiveStoresTheSnapshotText) {
    tests::fakes::FakeMemoryService memory;
    FeedbackReceiver receiver(memory.url());
    // Longer than the 500-character limit, so both the returned snapshot and the stored text must
    // show the cut.
    const std::string long_output(700, 'o');
    const auto snap = receiver.receive(long_output, "wrong, use Docker", "build stage", "u7");
    EXPECT_TRUE(snap.saved);
    EXPECT_EQ(snap.snapshot_id.size(), 12u);
    EXPECT_EQ(snap.feedback.feedback_type, "correction");
    EXPECT_EQ(snap.feedback.original_output.size(), 500u);
    EXPECT_EQ(snap.tags, (std::vector<std::string>{"feedback", "docker"}));
    // The last recorded request is the one receive sent; its body must carry the kind in capitals
    // and the tags joined by commas.
    const Json body = common::parse_json(memory.requests().back().body);
    EXPECT_EQ(body["text"], "[CORRECTION]\nOriginal: " + std::string(500, 'o') +
                                "\nFeedback: wrong, use Docker\nContext: build stage");
    EXPECT_EQ(body["source"], "feedback");
    EXPECT_EQ(body["tags"], "feedback,docker");
    EXPECT_EQ(body["user_id"], "u7");

    // Nothing is expected to listen on this port. A failed connection must give saved = false and
    // an empty list, not an exception.
    FeedbackReceiver unreachable("http://127.0.0.1:9");
    EXPECT_FALSE(unreachable.receive("out", "ok").saved);
    EXPECT_TRUE(unreachable.get_past_corrections("docker").empty());
}

TEST(FeedbackReceiverTest, PastCorrectionsReadTheFeedbackSource) {
    tests::fakes::FakeMemoryService memory;
    FeedbackReceiver receiver(memory.url());
    tests::fakes::FakeHttpResponse reply;
    // The second item leaves out tags and time, to check that they come back as an empty list and
    // 0.0.
    reply.body =
        R"({"items": [{"id": "f1", "text": "[CORRECTION] use port 8000", "tags": "feedback,api", "ts": 12.5},
                               {"id": "f2", "text": "no tags"}]})";
    memory.override_route("POST", "/get", reply);
    const auto past = receiver.get_past_corrections("ports", "u1", 2);
    ASSERT_EQ(past.size(), 2u);
    EXPECT_EQ(past[0].snapshot_id, "f1");
    EXPECT_EQ(past[0].tags, (std::vector<std::string>{"feedback", "api"}));
    EXPECT_EQ(past[0].feedback.user_feedback, "[CORRECTION] use port 8000");
    // The kind is set by get_past_corrections and not read from the item's text.
    EXPECT_EQ(past[0].feedback.feedback_type, "correction");
    EXPECT_DOUBLE_EQ(past[0].feedback.timestamp, 12.5);
    EXPECT_EQ(past[0].feedback.user_id, "u1");
    EXPECT_TRUE(past[0].saved);
    EXPECT_TRUE(past[1].tags.empty());
    EXPECT_DOUBLE_EQ(past[1].feedback.timestamp, 0.0);
    const Json body = common::parse_json(memory.requests().back().body);
    // Comparing the whole body also catches extra fields. The limit of 2 travels as "k", and the
    // topic gets the "correction: " prefix.
    EXPECT_EQ(body, (Json{{"query", "correction: ports"},
                          {"k", 2},
                          {"user_id", "u1"},
                          {"include_shared", false},
                          {"where_source", "feedback"}}));
}

}  // namespace
}  // namespace pipeline::brain::memory
