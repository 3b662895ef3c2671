/*
 * Runs DataGate against a fake HTTP memory service and checks which source answers, with what text
 * and confidence. Scores are placed on and just under the thresholds, 0.3 for keywords and 0.6 for
 * memory, to fix that both are inclusive. Other cases cover a question without keywords, a
 * malformed reply and an unreachable service, and the excerpt cutter is tested directly.
 */
#include "pipeline/brain/memory/data_gate.h"

#include <gtest/gtest.h>

#include "common/json.h"
#include "tests/fakes/fake_memory_service.h"

namespace pipeline::brain::memory {
namespace {

using common::Json;

tests::fakes::FakeHttpResponse gate_items_reply(const Json& items) {
    tests::fakes::FakeHttpResponse r;
    r.body = common::dumps(Json{{"items", items}});
    return r;
}

// Ten keywords make each match worth 0.1, so three matches land exactly on the conversation
// threshold.
const std::string kTenKeywords = "alpha bravo charlie delta echo foxtrot golf hotel india juliet";

TEST(DataGateTest, ConversationNeedsThreeOfTenKeywords) {
    tests::fakes::FakeMemoryService memory;
    DataGate gate(memory.url());
    struct Case {
        std::string message;
        bool found;
    } cases[] = {{"we spoke of Alpha, bravo and charlie", true}, {"only alpha and bravo", false}};
    for (const auto& c : cases) {
        // The message without matches comes first, so the gate must pick the better one rather
        // than the first. "Alpha" with a capital shows that matching ignores case.
        const auto r = gate.check(kTenKeywords, std::vector<std::string>{"nothing here", c.message});
        EXPECT_EQ(r.found, c.found) << c.message;
        if (c.found) {
            EXPECT_EQ(r.source, "conversation");
            EXPECT_EQ(r.data, c.message);
            EXPECT_DOUBLE_EQ(r.confidence, 0.3);
            EXPECT_EQ(r.suggestion, "use_found_data");
        } else {
            EXPECT_EQ(r.source, "not_found");
            EXPECT_EQ(r.suggestion, "ask_user");
        }
    }
}

TEST(DataGateTest, StopWordsOnlyQuestionSkipsConversationAndFiles) {
    tests::fakes::FakeMemoryService memory;
    DataGate gate(memory.url());
    // History and file repeat the question word for word, so if a single word survived as a
    // keyword, one of them would match. Nothing found proves that both were skipped.
    const auto r = gate.check("what is it that can do", std::vector<std::string>{"what is it that can do"},
                              std::vector<std::string>{"what is it that can do"});
    EXPECT_FALSE(r.found);
    EXPECT_EQ(r.source, "not_found");
    EXPECT_DOUBLE_EQ(r.confidence, 0.0);
    ASSERT_EQ(memory.requests().size(), 1u);  // memory was still asked
    const Json body = common::parse_json(memory.requests()[0].body);
    EXPECT_EQ(
        body,
        (Json{{"query", "what is it that can do"}, {"k", 3}, {"user_id", ""}, {"include_shared", false}}));
}

TEST(DataGateTest, MemoryAnswersFromSixTenthsUp) {
    tests::fakes::FakeMemoryService memory;
    DataGate gate(memory.url());
    struct Case {
        double score;
        bool found;
    } cases[] = {{0.6, true}, {0.59, false}};
    for (const auto& c : cases) {
        // The second item scores 0.99 but must be ignored: with 0.59 in front the result is still
        // not found.
        memory.override_route(
            "POST", "/get",
            gate_items_reply(Json::array({{{"id", "m"}, {"text", "the answer"}, {"score", c.score}},
                                          {{"id", "n"}, {"text", "x"}, {"score", 0.99}}})));
        const auto r = gate.check("question words", std::nullopt, std::nullopt, "u1");
        EXPECT_EQ(r.found, c.found) << c.score;
        if (c.found) {
            EXPECT_EQ(r.source, "memory");
            EXPECT_EQ(r.data, "the answer");
            EXPECT_DOUBLE_EQ(r.confidence, 0.6);
        }
    }
    // A reply whose items carry wrong types counts as no items.
    memory.override_route("POST", "/get", gate_items_reply(Json::array({{{"text", 5}, {"score", 0.9}}})));
    EXPECT_FALSE(gate.check("question words").found);
}

TEST(DataGateTest, UnreachableServiceFallsThroughToFiles) {
    // The failed connection must count as no items rather than end the check, so the files still
    // get their turn.
    DataGate gate("http://127.0.0.1:9");
    const auto r =
        gate.check("deploy docker image", std::nullopt,
                   std::vector<std::string>{"unrelated file", "how to deploy:\nbuild the docker image\nend"});
    EXPECT_TRUE(r.found);
    EXPECT_EQ(r.source, "file");
    // The second file holds deploy, docker and image, three keywords of three. Its hits are on the
    // first two lines, and the three-line margin brings in "end".
    EXPECT_DOUBLE_EQ(r.confidence, 1.0);
    EXPECT_EQ(r.data, "how to deploy:\nbuild the docker image\nend");
    EXPECT_EQ(gate.check("deploy docker image").source, "not_found");
}

TEST(DataGateTest, RelevantSectionKeepsThreeLinesAroundEachHit) {
    std::vector<std::string> lines;
    for (int i = 0; i < 20; ++i) lines.push_back("line " + std::to_string(i));
    lines[10] = "the Needle is here";
    lines[12] = "needle again";
    std::string content;
    for (const auto& l : lines) content += l + "\n";
    content.pop_back();
    EXPECT_EQ(DataGate::relevant_section(content, {"needle"}),
              "line 7\nline 8\nline 9\nthe Needle is here\nline 11\nneedle again\nline 13\nline 14\nline 15");
    // A hit on the first line of a two-line text checks that the window is clamped at both ends.
    EXPECT_EQ(DataGate::relevant_section("needle\nb", {"needle"}), "needle\nb");
    // A single line without breaks, so the cut to 1000 characters applies inside a line.
    const std::string long_hits(3000, 'n');
    EXPECT_EQ(DataGate::relevant_section(long_hits, {"nn"}).size(), 1000u);
    const std::string no_hits(800, 'z');
    EXPECT_EQ(DataGate::relevant_section(no_hits, {"needle"}), std::string(500, 'z'));
}

}  // namespace
}  // namespace pipeline::brain::memory
