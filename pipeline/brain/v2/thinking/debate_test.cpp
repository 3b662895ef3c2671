/*
 * Runs debates over empty stores or small hand-filled ones and checks the evidence texts, round
 * winners, conclusion and counters. Where evidence is wanted, a test fills the stores first, then
 * builds the debate over them and asks its question. Evidence is compared as whole strings, so
 * both the wording and the order in which the engine joins the items are fixed here.
 */
#include "pipeline/brain/v2/thinking/debate.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "pipeline/brain/v2/store/contrast_memory.h"
#include "pipeline/brain/v2/store/procedure_store.h"

namespace pipeline::brain::v2::thinking {
namespace {

using common::Json;

// Holds the stores by shared pointer so that a test can fill them and the debate built by make()
// sees the same objects.
struct DebateStores {
    std::shared_ptr<store::ProcedureStore> procedures = std::make_shared<store::ProcedureStore>();
    std::shared_ptr<store::ContrastMemory> contrasts = std::make_shared<store::ContrastMemory>();
    // The debate has atomic members and so can be neither copied nor moved; returning it by value
    // works only because the temporary is built directly in the caller's variable.
    AdversarialDebate make() { return AdversarialDebate(procedures, contrasts, nullptr, nullptr); }
};

TEST(AdversarialDebateTest, WithoutEvidenceProWinsEveryTie) {
    AdversarialDebate debate;
    const DebateResult r = debate.debate("Should we use caching?", 3);
    EXPECT_EQ(r.conclusion, "Supported: pro wins 3/3 rounds");
    EXPECT_DOUBLE_EQ(r.confidence, 1.0);
    ASSERT_EQ(r.rounds.size(), 3u);
    EXPECT_EQ(r.rounds[0].pro_argument.evidence, "general support");
    EXPECT_EQ(r.rounds[0].con_argument.evidence, "general caution");
    EXPECT_EQ(r.rounds[0].pro_argument.claim, "Yes, caching is appropriate");
    // Round three rebuts the con arguments of rounds one and two; both made the same claim, so the
    // same text appears twice.
    EXPECT_EQ(r.rounds[2].pro_argument.evidence,
              "rebuttal to 'No, caching has risks': evidence supports approach; rebuttal to 'No, caching has "
              "risks': evidence supports approach");
    // In round two only the pro argument of round one is countered, not the one made in the same
    // round.
    EXPECT_EQ(r.rounds[1].con_argument.evidence,
              "counter to 'Yes, caching is appropriate': alternatives may exist");
    EXPECT_EQ(r.to_dict()["rounds"][0]["winner"], "pro");
}

TEST(AdversarialDebateTest, TwoMethodsToAvoidWinTheFirstRoundForCon) {
    DebateStores s;
    s.contrasts->learn_mistake("sorting", "bubble", "slow");
    s.contrasts->learn_mistake("sorting", "bogo", "random");
    AdversarialDebate debate = s.make();
    const DebateResult r = debate.debate("use sorting?", 1);
    ASSERT_EQ(r.rounds.size(), 1u);
    EXPECT_EQ(r.rounds[0].winner, "con");
    // Two mistakes give con two pieces of evidence while pro has none stored, which is enough to
    // turn the tie of the empty case.
    EXPECT_EQ(r.rounds[0].con_argument.evidence, "avoid bubble: slow; avoid bogo: random");
    EXPECT_EQ(r.conclusion, "Opposed: con wins 1/1 rounds");
}

TEST(AdversarialDebateTest, EachSemicolonInAReasonIsMoreEvidence) {
    DebateStores s;
    s.contrasts->learn_correct("sorting", "merge", "fast; stable; proven");
    s.contrasts->learn_mistake("sorting", "bubble", "slow");
    s.contrasts->learn_mistake("sorting", "bogo", "random");
    AdversarialDebate debate = s.make();
    // Pro: one part read as three pieces (0.6 x 3 + 0.1) beats con's two parts (0.6 x 2 + 0.2).
    EXPECT_EQ(debate.debate("sorting", 1).rounds[0].winner, "pro");
}

TEST(AdversarialDebateTest, StoredProceduresSupportAndTheirConstraintsOppose) {
    DebateStores s;
    // One RETURN step, one test and one constraint: the first two are counted in the pro text, the
    // last becomes the con evidence.
    s.procedures->add(store::make_procedure(
        "sort", "sorts", {"xs"}, Json::parse(R"([{"type": "RETURN", "args": {"value": "$xs"}}])"),
        Json::parse(R"([{"inputs": {"xs": [1]}, "expected": [1]}])"), {}, {}, "general", {"must be stable"}));
    AdversarialDebate debate = s.make();
    const DebateResult r = debate.debate("sort", 1);
    EXPECT_EQ(r.rounds[0].pro_argument.evidence, "procedure 'sort' exists (1 steps, 1 tests)");
    EXPECT_EQ(r.rounds[0].con_argument.evidence, "constraint: must be stable");
}

TEST(AdversarialDebateTest, EdgeQuestionsAndRoundCounts) {
    AdversarialDebate debate;
    const DebateResult stop_words = debate.debate("is it the?", 1);
    EXPECT_EQ(stop_words.rounds[0].pro_argument.claim, "Yes, this approach is appropriate");
    EXPECT_EQ(stop_words.rounds[0].con_argument.claim, "No, this approach has risks");
    // With zero rounds neither side wins, so the result is a 0-0 tie with zero confidence.
    const DebateResult none = debate.debate("anything", 0);
    EXPECT_EQ(none.conclusion, "Inconclusive: tied 0-0");
    EXPECT_EQ(none.confidence, 0.0);
    EXPECT_TRUE(none.rounds.empty());
    // The debate without rounds still counts as a debate: (1 + 0) rounds over 2 debates gives 0.5.
    EXPECT_EQ(debate.stats(),
              (Json{{"total_debates", 2}, {"total_rounds", 1}, {"avg_rounds_per_debate", 0.5}}));
}

}  // namespace
}  // namespace pipeline::brain::v2::thinking
