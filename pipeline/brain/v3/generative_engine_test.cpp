/*
 * Checks the answer-composition classes one by one, then the engine that joins them, using exact
 * Thai strings and exact bank sizes. Each case builds its own objects, so nothing learned in one
 * reaches another. Within a case the order of calls matters, since composing and learning both
 * change the bank. Many expectations depend on the order and length of the built-in tables, so
 * editing those can require changes here.
 */
#include "pipeline/brain/v3/generative_engine.h"

#include <gtest/gtest.h>

namespace pipeline::brain::v3 {
namespace {

TEST(ConceptLinkerTest, ConnectorsFollowThePartPosition) {
    ConceptLinker l;
    struct Case {
        std::vector<std::string> parts;
        std::string relation, expected;
    };
    // The expected strings have a space before each connector and none after it. The "summary" row
    // has three connectors for four joins, so the last is repeated.
    const Case cases[] = {
        {{}, "cause", ""},
        {{"p1"}, "cause", "p1"},
        {{"p1", "p2", "p3"}, "cause", "p1 เพราะp2 เนื่องจากp3"},
        {{"p1", "p2", "p3", "p4", "p5"}, "summary", "p1 สรุปคือp2 โดยรวมแล้วp3 กล่าวได้ว่าp4 กล่าวได้ว่าp5"},
        // A blank part is skipped but still counts for the connector position.
        {{"p1", " ", "p3"}, "sequence", "p1 จากนั้นp3"},
        {{"p1", "p2"}, "unknown", "p1 นอกจากนี้p2"},
    };
    for (const auto& c : cases) EXPECT_EQ(l.connect(c.parts, c.relation), c.expected) << c.relation;
}

TEST(PatternBankTest, FreshBankAndRanking) {
    PatternBank bank;
    EXPECT_EQ(bank.stats()["total_patterns"], 14);
    EXPECT_EQ(bank.stats()["by_intent"], common::Json::object());
    EXPECT_EQ(bank.patterns()[13].template_text, "{opening}\n{body}\n{conclusion}");
    EXPECT_EQ(bank.patterns()[13].intent, "creative");
    const auto found = bank.find("factual", "health");
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].template_text, "{nutrient} มีประโยชน์ต่อ {benefit} ช่วย {action} และ {action2}");
    // 1.0 + 0.5 + 0.3 x 0.7 + 0.2 x 0.5 = 1.81 beats the two any-domain factual patterns at 1.48.
    EXPECT_EQ(found[1].template_text, "{subject} {predicate} {object}");
    // Only two seeds have the intent "define"; the other three results show that find() fills up
    // with patterns of other intents.
    EXPECT_EQ(bank.find("define", "", 5).size(), 5u);
}

TEST(PatternBankTest, LearningCountsUsesAndCutsFiveHundredToFourHundredStably) {
    PatternBank bank;
    // This is the first seed's own template, so the call updates that entry instead of adding a
    // new one.
    bank.learn("{subject} คือ {definition}", "define", "", true);
    EXPECT_EQ(bank.patterns()[0].usage_count, 1);
    // The comparison allows a tolerance because 0.7 and 0.01 have no exact binary form.
    EXPECT_NEAR(bank.patterns()[0].confidence, 0.71, 1e-12);
    bank.learn("ใหม่ {x}", "define", "", false);
    EXPECT_EQ(bank.patterns().back().confidence, 0.3);
    EXPECT_EQ(bank.patterns().back().success_rate(), 0.0);
    // Starts from 15 patterns, the 14 seeds and one new template, and adds t0 to t484. Even
    // numbers succeed, odd ones fail.
    for (int i = 0; bank.patterns().size() < 500; ++i)
        bank.learn("t" + std::to_string(i), "factual", "", i % 2 == 0);
    // Exactly 500 is still within the limit, so nothing has been cut yet.
    ASSERT_EQ(bank.patterns().size(), 500u);
    // The 501st pattern triggers the cut. Then 245 patterns have rate 1.0, 13 unused seeds have
    // 0.5 and 243 have 0.0, so the 101 dropped are all failures.
    bank.learn("last", "factual", "", true);
    ASSERT_EQ(bank.patterns().size(), 400u);
    // Successful learned templates (rate 1.0) come first in the order they were added.
    EXPECT_EQ(bank.patterns()[0].template_text, "{subject} คือ {definition}");
    // t1 failed, so t2 follows t0 directly.
    EXPECT_EQ(bank.patterns()[1].template_text, "t0");
    EXPECT_EQ(bank.patterns()[2].template_text, "t2");
}

TEST(FlowModelTest, FlowsAndStructure) {
    FlowModel f;
    EXPECT_EQ(f.get_flow("howto"), (std::vector<std::string>{"goal", "steps", "tips"}));
    // "chitchat" has no flow and gets the "factual" one.
    EXPECT_EQ(f.get_flow("chitchat"), (std::vector<std::string>{"fact", "evidence", "context"}));
    const auto s = f.build_structure("howto", {"a"});
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[0], (common::Json{{"section", "goal"}, {"content", "a"}, {"order", 0}}));
    // Only one signal was given, so the third section exists with empty content.
    EXPECT_EQ(s[2]["content"], "");
    // Seven Thai characters, counting the tone mark, against three letters.
    EXPECT_EQ(LanguageAdapter().detect("แมวน้อย cat"), "th");
    EXPECT_EQ(LanguageAdapter().detect("แมว cat"), "en");  // a tie is not "more"
    EXPECT_EQ(LanguageAdapter().detect("แมว cats"), "en");
}

TEST(GenerativeEngineTest, DirectPatternFlowConcatAndNothing) {
    GenerativeEngine g;
    auto sig = [](const char* text, double s) {
        return common::Json{{"text", text}, {"strength", s}, {"source", "kb"}};
    };
    auto r = g.generate("q", "explain", "", common::Json::array({sig("ตรงประเด็น", 0.9)}));
    EXPECT_EQ(r["method"], "direct_signal");
    EXPECT_EQ(r["confidence"], 0.9);

    // The first strength is below 0.8, so the direct route is closed. The empty signal is removed
    // before linking and, unlike a blank inside connect(), uses up no connector: the third signal
    // gets the first "cause" word.
    r = g.generate("q", "explain", "",
                   common::Json::array({sig("ฝนตกหนักมาก", 0.5), sig("", 0.4), sig("ลมมรสุมพัดผ่าน", 0.3)}));
    EXPECT_EQ(r["method"], "pattern_flow");
    EXPECT_EQ(r["answer"], "ฝนตกหนักมาก เพราะลมมรสุมพัดผ่าน");
    // The default confidence of 0.5 plus 0.2, under the cap of 0.8.
    EXPECT_EQ(r["confidence"], 0.7);
    // The three any-domain "explain" seeds tie at 1.0 + 0.2 + 0.21 + 0.1 = 1.51, and the stable
    // sort keeps the first, which is index 2 in the bank.
    EXPECT_EQ(r["pattern"], "{subject} เกิดจาก {cause} ทำให้ {effect}");
    EXPECT_EQ(g.bank.patterns()[2].usage_count, 1);

    // Four characters are too few for the pattern route, and 0.5 + 0.1 is then capped at 0.5.
    r = g.generate("q", "explain", "", common::Json::array({sig("สั้น", 0.5)}));
    EXPECT_EQ(r["method"], "signal_concat");
    EXPECT_EQ(r["confidence"], 0.5);
    r = g.generate("q", "explain", "", common::Json::array());
    EXPECT_EQ(r["method"], "no_material");
    EXPECT_TRUE(r.contains("elapsed_ms"));

    // Ten characters is under the minimum of 20, so nothing is stored. The bank is still at 14
    // because the earlier generate() calls only updated counts.
    g.learn_from_answer("define", "", "สั้นเกินไป", true);
    EXPECT_EQ(g.bank.patterns().size(), 14u);
    g.learn_from_answer("define", "", "คำตอบที่ยาวกว่ายี่สิบตัวอักษรแน่นอน", true);
    EXPECT_EQ(g.bank.patterns().size(), 15u);
}

}  // namespace
}  // namespace pipeline::brain::v3
