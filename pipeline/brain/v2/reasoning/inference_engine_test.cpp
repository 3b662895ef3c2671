/*
 * Builds an InferenceEngine from small title and answer entries and checks the rules it extracts
 * and the conclusions it derives from them. The chain tests share a fixture whose two rules link
 * up, so forward, backward and what-if queries can be checked against exact confidences. Those
 * queries need build() first, while the conflict check runs on an engine that was never built and
 * the topic check is a static call. Expected texts are compared exactly, so a change in how facts
 * are trimmed or joined shows up here.
 */
#include "pipeline/brain/v2/reasoning/inference_engine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pipeline::brain::v2::reasoning {
namespace {

// Keeps the order of the pairs, which RelatedFactsFollowKnownFactOrder depends on.
common::Json infer_entries(const std::vector<std::pair<std::string, std::string>>& items) {
    common::Json list = common::Json::array();
    for (const auto& [title, answer] : items) list.push_back({{"title", title}, {"answer", answer}});
    return list;
}

TEST(InferenceEngineTest, ExtractsGoldenRules) {
    struct Case {
        std::string answer;
        std::string premise;
        std::string conclusion;
        double confidence;
        std::string type;
    };
    // The first case also shows prefix removal: "การออกกำลังกาย" loses its "การ" before it becomes
    // the premise. In the second the cause stands after "เพราะ", so premise and conclusion come
    // out in the opposite order to the text.
    const std::vector<Case> cases = {
        {"การออกกำลังกายทำให้สุขภาพแข็งแรง", "ออกกำลังกาย", "สุขภาพแข็งแรง", 0.75, "causal"},
        {"ฝนตกเพราะเมฆหนา", "เมฆหนา", "ฝนตก", 0.65, "causal_reverse"},
    };
    for (const auto& c : cases) {
        // A new engine for each case keeps rule_count() at the one rule of that sentence.
        InferenceEngine engine;
        engine.build(infer_entries({{"หัวข้อ", c.answer}}));
        ASSERT_EQ(engine.rule_count(), 1u) << c.answer;
        const CausalRule rule = engine.rules().front();
        EXPECT_EQ(rule.premises, std::vector<std::string>{c.premise});
        EXPECT_EQ(rule.conclusion, c.conclusion);
        EXPECT_DOUBLE_EQ(rule.confidence, c.confidence);
        EXPECT_EQ(rule.rule_type, c.type);
        EXPECT_EQ(rule.source, "หัวข้อ");
    }
}

TEST(InferenceEngineTest, WithoutRulesEveryQueryIsEmpty) {
    InferenceEngine engine;
    // Seven characters: too short to be a sentence, so nothing is extracted.
    engine.build(infer_entries({{"ฝนตก", "ฝนทำให้ดิน"}, {"เมฆ", "short."}}));
    // build() has run, yet the engine counts as not built because no rule came out of it.
    EXPECT_FALSE(engine.is_built());
    EXPECT_EQ(engine.rule_count(), 0u);
    EXPECT_TRUE(engine.forward_chain({"ฝนตก"}).empty());
    EXPECT_TRUE(engine.backward_chain("ดิน").empty());
    EXPECT_TRUE(engine.best_explanation("ดินเปียก").empty());
    for (const char* q : {"ทำไมฝนตก", "ถ้าฝนตกจะเป็นอย่างไร", "ฝนตก"}) {
        const InferenceChain chain = engine.reason(q);
        EXPECT_TRUE(chain.conclusion.empty()) << q;
        EXPECT_TRUE(chain.steps.empty()) << q;
        EXPECT_FALSE(chain.success());
    }
    EXPECT_EQ(engine.stats()["known_facts"], 4);  // titles and answer concepts still become known
}

// The conclusion of the first rule, "ดินแห้งแตก", is word for word the premise of the second. That
// shared text is what links them, so editing one answer alone breaks the chain.
class InferenceChainTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A -> B, B -> C, as two entries.
        engine.build(infer_entries({{"ภาวะแห้งแล้ง", "ฝนไม่ตกนานทำให้ดินแห้งแตก"},
                                    {"ดินแห้ง", "ดินแห้งแตกทำให้พืชเหี่ยวตาย"}}));
    }
    InferenceEngine engine;
};

TEST_F(InferenceChainTest, ForwardChainMultipliesConfidencePerLevel) {
    const auto steps = engine.forward_chain({"ฝนไม่ตกนาน"});
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[0].fact, "ดินแห้งแตก");
    EXPECT_EQ(steps[0].depth, 1);
    EXPECT_DOUBLE_EQ(steps[0].confidence, 0.75);
    EXPECT_EQ(steps[1].fact, "พืชเหี่ยวตาย");
    EXPECT_EQ(steps[1].depth, 2);
    // Both rules carry 0.75, so the second level gives 0.75 * 0.75 = 0.5625.
    EXPECT_DOUBLE_EQ(steps[1].confidence, 0.5625);
    ASSERT_TRUE(steps[1].rule_used.has_value());
    EXPECT_EQ(steps[1].derived_from, std::vector<std::string>{"ดินแห้งแตก"});
    // Depth 1 stops after the first level.
    EXPECT_EQ(engine.forward_chain({"ฝนไม่ตกนาน"}, 1).size(), 1u);
}

TEST_F(InferenceChainTest, BackwardChainJoinsTheFirstThreeFacts) {
    const auto steps = engine.backward_chain("พืชเหี่ยวตาย");
    // Unlike forward chaining, the result starts with the goal itself at depth 0. The walk ends at
    // "ดินแห้งแตก": the cause behind it, "ฝนไม่ตกนาน", is not among the steps.
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[0].fact, "พืชเหี่ยวตาย");
    EXPECT_EQ(steps[0].depth, 0);
    EXPECT_EQ(steps[1].fact, "ดินแห้งแตก");
    EXPECT_EQ(steps[1].depth, 1);

    const InferenceChain chain = engine.explain_why("ทำไมพืชเหี่ยวตาย");
    EXPECT_EQ(chain.method, "backward_chain");
    // With two steps the limit of three facts is not reached, so the whole chain is joined, from
    // effect to cause.
    EXPECT_EQ(chain.conclusion, "พืชเหี่ยวตาย → ดินแห้งแตก");
    EXPECT_DOUBLE_EQ(chain.confidence, 0.75);
    EXPECT_TRUE(chain.success());
}

TEST_F(InferenceChainTest, ExplainWritesOneLinePerStep) {
    InferenceChain chain;
    chain.steps = engine.forward_chain({"ฝนไม่ตกนาน"});
    // forward_chain returns derived facts without the starting one, so the given fact is put in
    // front by hand. It has no rule, which is why explain() labels it as a fact instead of writing
    // "จาก [...]".
    InferenceStep given;
    given.fact = "ฝนไม่ตกนาน";
    chain.steps.insert(chain.steps.begin(), given);
    chain.conclusion = "พืชเหี่ยวตาย";
    EXPECT_EQ(chain.explain(),
              "1. ข้อเท็จจริง: ฝนไม่ตกนาน\n"
              "2. จาก [ฝนไม่ตกนาน] → ดินแห้งแตก\n"
              "3. จาก [ดินแห้งแตก] → พืชเหี่ยวตาย\n"
              "สรุป: พืชเหี่ยวตาย");
    // With no steps the conclusion is returned alone, without numbering or the "สรุป:" label.
    InferenceChain bare;
    bare.conclusion = "เท่านั้น";
    EXPECT_EQ(bare.explain(), "เท่านั้น");
}

TEST_F(InferenceChainTest, WhatIfChainsForwardFromRelatedFacts) {
    // The topic "ภาวะแห้งแล้ง" is a known title; the context fact starts the chain.
    const InferenceChain chain = engine.reason("ถ้าเกิดภาวะแห้งแล้ง", {"ฝนไม่ตกนาน"});
    EXPECT_EQ(chain.method, "what_if_forward");
    // The last derived step supplies the conclusion, and its confidence is that of the two-level
    // chain.
    EXPECT_EQ(chain.conclusion, "พืชเหี่ยวตาย");
    EXPECT_DOUBLE_EQ(chain.confidence, 0.5625);
    EXPECT_EQ(chain.depth(), 2u);
    // "What if" with a capital W is not a what-if cue.
    EXPECT_NE(engine.reason("What if ภาวะแห้งแล้ง", {"ฝนไม่ตกนาน"}).method, "what_if_forward");
}

TEST_F(InferenceChainTest, BestExplanationScoresPremisesOfMatchingConclusions) {
    const auto best = engine.best_explanation("พืชเหี่ยวตาย");
    ASSERT_FALSE(best.empty());
    EXPECT_EQ(best.front().first, "ดินแห้งแตก");
    // The one premise leading to this conclusion scores exactly its rule's confidence.
    EXPECT_DOUBLE_EQ(best.front().second, 0.75);
}

TEST(InferenceEngineTest, FindsNegationAndNumericConflicts) {
    InferenceEngine engine;
    // The first two statements differ just in 30 against 45. The last two become equal once "ไม่"
    // is taken out.
    const std::vector<std::string> statements = {"ราคาน้ำมัน 30 บาท", "ราคาน้ำมัน 45 บาท", "แมวกินปลา",
                                                 "แมวไม่กินปลา"};
    const auto found = engine.find_contradictions(statements);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0], StatementConflict("ราคาน้ำมัน 30 บาท", "ราคาน้ำมัน 45 บาท", "numeric_conflict"));
    EXPECT_EQ(found[1], StatementConflict("แมวกินปลา", "แมวไม่กินปลา", "negation"));
    // Equal numbers in equal texts are a repetition, not a conflict.
    EXPECT_TRUE(engine.find_contradictions({"ราคาน้ำมัน 30 บาท", "ราคาน้ำมัน 30 บาท"}).empty());
}

TEST(InferenceEngineTest, TopicDropsQuestionWordsAndParticles) {
    EXPECT_EQ(InferenceEngine::topic_of("ทำไมฝนตกครับ"), "ฝนตก");
    EXPECT_EQ(InferenceEngine::topic_of("what if it rains"), "it rains");
    // A question made up of nothing but a question word and a particle leaves an empty topic.
    EXPECT_EQ(InferenceEngine::topic_of("ทำไมครับ"), "");
}

TEST(InferenceEngineTest, RelatedFactsFollowKnownFactOrder) {
    InferenceEngine engine;
    engine.build(infer_entries({{"ฝนตกหนัก", "x"}, {"แดดออก", "y"}, {"ฝนตกน้อย", "z"}}));
    // The topic is found inside the first and third titles, and the results keep the order in
    // which the entries were built.
    EXPECT_EQ(engine.related_facts("ฝนตก"), (std::vector<std::string>{"ฝนตกหนัก", "ฝนตกน้อย"}));
}

}  // namespace
}  // namespace pipeline::brain::v2::reasoning
