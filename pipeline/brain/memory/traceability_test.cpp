/*
 * Pins the behaviour of TraceabilityLayer: which confidence counts as reliable, how several traced
 * values merge into one, and what text a user is shown. Each test builds values through the
 * trace_* factories and compares exact results, so default confidences, evidence prefixes, key
 * order and warning texts are all fixed here.
 */
#include "pipeline/brain/memory/traceability.h"

#include <gtest/gtest.h>

namespace pipeline::brain::memory {
namespace {

using common::Json;

TEST(TraceabilityTest, ReliabilityNeedsSeventyPercentAndNoGuess) {
    EXPECT_TRUE(TraceabilityLayer::trace_llm("x", "m", "p").is_reliable());  // 0.7 exactly
    EXPECT_FALSE(TraceabilityLayer::trace("x", "llm", "m", std::nullopt, 0.69).is_reliable());
    // The guess flag outweighs the number: even at 0.99 a guess is not reliable.
    EXPECT_FALSE(TraceabilityLayer::trace_guess("x", "m", "why", 0.99).is_reliable());
    const auto mem = TraceabilityLayer::trace_memory("x", "matcher", "s1", 0.8);
    EXPECT_EQ(mem.trace.source, "memory");
    EXPECT_EQ(mem.trace.evidence, (std::vector<std::string>{"snapshot:s1"}));
    EXPECT_EQ(mem.trace.trace_id.size(), 12u);
    const Json d = mem.to_dict();
    EXPECT_EQ(d["data"], "x");
    std::vector<std::string> keys;
    // Keys are gathered in iteration order, so the comparison fixes their order in the output as
    // well as their presence.
    for (const auto& [k, v] : d["trace"].items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"source", "module", "evidence", "confidence", "is_guess",
                                              "timestamp", "trace_id"}));
}

TEST(TraceabilityTest, MergeJoinsSourcesModulesAndEvidence) {
    // Data is collected into a list in argument order, differing sources become "mixed", and the
    // merged confidence equals the 0.7 of the llm part.
    const auto merged =
        TraceabilityLayer::merge_traces({TraceabilityLayer::trace_llm("a", "a", "brief"),
                                         TraceabilityLayer::trace_computed(2, "b", {{"calc"}})});
    EXPECT_EQ(merged.data, Json::array({"a", 2}));
    EXPECT_EQ(merged.trace.source, "mixed");
    EXPECT_EQ(merged.trace.module, "a+b");
    EXPECT_DOUBLE_EQ(merged.trace.confidence, 0.7);
    EXPECT_EQ(merged.trace.evidence, (std::vector<std::string>{"prompt: brief", "calc"}));
    EXPECT_FALSE(merged.trace.is_guess);

    // A module shared by both inputs is named once, not as "intake+intake", and one guess among
    // the inputs marks the whole result as a guess.
    const auto same = TraceabilityLayer::merge_traces(
        {TraceabilityLayer::trace_user("a", "intake"), TraceabilityLayer::trace_guess("b", "intake", "r")});
    EXPECT_EQ(same.trace.module, "intake");
    EXPECT_EQ(same.trace.source, "mixed");
    EXPECT_TRUE(same.trace.is_guess);

    // Merging nothing still gives a usable trace, with null data and zero confidence.
    const auto empty = TraceabilityLayer::merge_traces({});
    EXPECT_TRUE(empty.data.is_null());
    EXPECT_EQ(empty.trace.source, "computed");
    EXPECT_EQ(empty.trace.module, "merge");
    EXPECT_DOUBLE_EQ(empty.trace.confidence, 0.0);
}

TEST(TraceabilityTest, FormatWarnsAboutGuessesAndLowConfidence) {
    // The low-confidence warning starts strictly below 0.5: 0.5 prints the bare data, 0.49 adds
    // the line with 49%.
    EXPECT_EQ(TraceabilityLayer::format_for_user(TraceabilityLayer::trace("ok", "x", "m", std::nullopt, 0.5)),
              "ok");
    EXPECT_EQ(
        TraceabilityLayer::format_for_user(TraceabilityLayer::trace("ok", "x", "m", std::nullopt, 0.49)),
        "ok\n\n[!] ความเชื่อมั่นต่ำ (49%)");
    auto guess = TraceabilityLayer::trace_guess(Json{{"port", 80}}, "planner", "no data");
    // The id is overwritten so that the complete output can be compared. At 30% this value is also
    // below 0.5, yet only the guess warning is expected.
    guess.trace.trace_id = "abc";
    EXPECT_EQ(
        TraceabilityLayer::format_for_user(guess, true),
        "{'port': 80}\n\n[!] ข้อมูลนี้เป็นการเดา ยังไม่มีหลักฐานยืนยัน\n\n--- Trace ---\nSource: llm\nModule: planner\n"
        "Confidence: 30%\nIs guess: True\nEvidence: guess: no data\nTrace ID: abc");
    auto plain = TraceabilityLayer::trace_user("hi", "chat");
    plain.trace.trace_id = "id";
    // Without evidence the Evidence line is left out altogether.
    EXPECT_EQ(TraceabilityLayer::format_for_user(plain, true),
              "hi\n\n--- Trace ---\nSource: user_input\nModule: chat\nConfidence: 100%\nIs guess: "
              "False\nTrace ID: id");
}

}  // namespace
}  // namespace pipeline::brain::memory
