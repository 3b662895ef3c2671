/*
 * These tests run the causal engine end to end: a fixture writes a small graph file into the brain
 * data folder, loads it and asks questions in Thai and English. The expected texts and confidences
 * pin how chains are followed, scored, grouped and worded. Others cover damaged files, questions
 * without an answer and the keyword functions beneath the engine. The fixture keeps one engine for
 * a whole test, so a second load within a test also checks that the former graph is replaced.
 */
#include "pipeline/brain/v2/reasoning/causal_engine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/fs.h"
#include "common/settings.h"
#include "common/test_support.h"

namespace pipeline::brain::v2::reasoning {
namespace {

// One triple of a test graph; write_graph gives each the relation "causes".
struct TripleSpec {
    std::string cause;
    std::string effect;
    double confidence;
};

class CausalEngineTest : public ::testing::Test {
protected:
    std::filesystem::path graph_file() const { return common::brain_data_dir() / "causal_graph.json"; }

    void write_raw(const std::string& text) {
        // The folder is created first because the file is written straight into it.
        common::ensure_dir(common::brain_data_dir());
        common::write_atomic(graph_file(), text);
    }
    void write_graph(const std::vector<TripleSpec>& specs) {
        common::Json triples = common::Json::array();
        for (const auto& s : specs)
            triples.push_back({{"cause", s.cause}, {"effect", s.effect}, {"relation", "causes"}, {"confidence", s.confidence}});
        // The extra "stats" object shows that the loader tolerates keys beside "triples".
        write_raw(common::Json{{"triples", triples}, {"stats", {{"ignored", true}}}}.dump());
    }
    // Overwrites the graph file and loads it through the default path, so the lookup in the brain
    // data folder is exercised too.
    bool load(const std::vector<TripleSpec>& specs) {
        write_graph(specs);
        return engine.load();
    }

    // Declared before the engine, so it is set up first and torn down last.
    common::testing::TempRoot root;
    CausalEngine engine;
};

TEST_F(CausalEngineTest, WhyWinsOverWhatIf) {
    struct Case {
        const char* question;
        std::optional<std::string> intent;
    };
    // The first question fits both kinds, with "ถ้า" before "จะ" and "ทำไม" in between, and must
    // come out as WHY. The last one fits neither.
    const Case cases[] = {
        {"ถ้าฝนตกทำไมถนนถึงลื่นจะเป็นอย่างไร", "WHY"},
        {"ถ้าฝนตกหนักจะเกิดอะไรขึ้น", "WHAT_IF"},
        {"What would happen if prices rise", "WHAT_IF"},
        {"Why is the sky blue?", "WHY"},
        {"แมวกินปลา", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(engine.detect_intent(c.question), c.intent) << c.question;
}

// The topic "the air poor" meets the effect "poor air", whose cause "forest fires" is in turn the
// effect of the second triple. That gives one chain of two links.
TEST_F(CausalEngineTest, TwoLinksMultiplyAndOneChainAddsAFifth) {
    ASSERT_TRUE(load({{"forest fires", "poor air", 0.8}, {"dry season", "forest fires", 0.5}}));
    EXPECT_TRUE(engine.ready());
    const auto [text, confidence] = engine.answer("Why is the air poor?");
    EXPECT_DOUBLE_EQ(confidence, 0.45);  // 0.8 x 0.5 + 0.05
    EXPECT_EQ(text, "the air poor because forest fires, which causes forest fires");
    const auto chains = engine.explain_chain("Why is the air poor?");
    ASSERT_EQ(chains.size(), 1u);
    EXPECT_EQ(chains[0].links.size(), 2u);
}

TEST_F(CausalEngineTest, ManyChainsBoostConfidenceUpToTheCap) {
    // Three middle causes with four sources each make 3 x 4 = 12 chains of two links.
    auto fan_out = [](double conf) {
        std::vector<TripleSpec> specs;
        const std::vector<std::string> mid = {"smoke", "dust", "fumes"};
        for (const auto& m : mid) {
            specs.push_back({m, "poor air", conf});
            // The suffix is a letter because English keywords hold letters only; with a digit, the
            // four sources of one cause would share a single keyword.
            for (int i = 0; i < 4; ++i) specs.push_back({m + "source" + std::string(1, char('a' + i)), m, conf});
        }
        return specs;
    };
    ASSERT_TRUE(load(fan_out(0.5)));
    EXPECT_EQ(engine.explain_chain("Why is the air poor?").size(), 10u);  // 12 chains, the best 10 kept
    // Each chain is worth 0.5 x 0.5 = 0.25.
    EXPECT_DOUBLE_EQ(engine.answer("Why is the air poor?").second, 0.45);  // 0.25 + the full 0.2
    ASSERT_TRUE(load(fan_out(0.9)));
    // Each chain is worth 0.9 x 0.9 = 0.81, and with the boost of 0.2 the sum of 1.01 is held at
    // 0.95.
    EXPECT_DOUBLE_EQ(engine.answer("Why is the air poor?").second, 0.95);
}

TEST_F(CausalEngineTest, ReasonsAreCountedByTheirFirstCause) {
    ASSERT_TRUE(load({{"forest fires", "poor air", 0.8}, {"dry season", "forest fires", 0.5},
                      {"lightning strikes", "forest fires", 0.6}}));
    // Two chains through the same first cause make one reason, worded from the best chain.
    EXPECT_EQ(engine.answer("Why is the air poor?").first,
              "the air poor because forest fires, which causes forest fires");
    ASSERT_TRUE(load({{"forest fires", "poor air", 0.8}, {"traffic fumes", "poor air", 0.7}}));
    // Two different first causes switch the wording to a numbered list, with the stronger triple
    // (0.8) ahead of the weaker (0.7).
    EXPECT_EQ(engine.answer("Why is the air poor?").first,
              "the air poor has multiple causes:\n1) forest fires\n2) traffic fumes");
}

TEST_F(CausalEngineTest, LanguageFollowsTheQuestionsThaiShare) {
    ASSERT_TRUE(load({{"ไฟป่าลุกลาม", "ฝุ่นพิษ", 0.8}, {"forest fires", "poor air", 0.8},
                      {"ฝุ่นพิษ", "ผู้คนป่วยฉุกเฉิน", 0.6}}));
    // A cause without keywords still answers: its chain ends there.
    const auto thai = engine.answer("ทำไมฝุ่นพิษ");
    EXPECT_EQ(thai.first, "ฝุ่นพิษ เพราะไฟป่าลุกลาม");
    EXPECT_DOUBLE_EQ(thai.second, 0.85);
    // Under 20 % Thai characters: answered in English.
    EXPECT_EQ(engine.answer("Why is the air poor ครับ").first, "the air poor ครับ because forest fires");
    // The same phrase is an effect in the first triple and a cause in the third. A WHAT_IF
    // question goes forward, so it reaches the third.
    EXPECT_EQ(engine.answer("ถ้าฝุ่นพิษเพิ่มขึ้นจะเกิดอะไร").first, "ถ้าฝุ่นพิษเพิ่มขึ้น จะทำให้ผู้คนป่วยฉุกเฉิน");
    // No "then", "would" or "will" follows the "if", so the condition comes from the "what would
    // happen if" pattern.
    EXPECT_EQ(engine.answer("What would happen if forest fires spread").first, "If forest fires spread, then poor air");
}

TEST_F(CausalEngineTest, NoAnswerCases) {
    ASSERT_TRUE(load({{"forest fires", "poor air", 0.8}, {"weak link", "cold nights", 0.2}}));
    const std::pair<std::string, double> none{"", 0.0};
    EXPECT_EQ(engine.answer("ทำไมฝน"), none);                   // topic under 3 characters
    EXPECT_EQ(engine.answer("Why is the air poor?", "HOW"), none);  // neither WHY nor WHAT_IF
    // A chain of 0.2 plus the boost of 0.05 would clear MIN_CONFIDENCE (0.15), so the empty answer
    // comes from the graph search returning no chain.
    EXPECT_EQ(engine.answer("Why are cold nights"), none);      // 0.2 scores under the 0.25 bar
    EXPECT_EQ(engine.answer("the air is poor"), none);          // no causal intent
    // The same question as above, now with a valid intent: 0.8 + 0.05.
    EXPECT_DOUBLE_EQ(engine.answer("Why is the air poor?", "WHY").second, 0.85);
    CausalEngine fresh;
    EXPECT_FALSE(fresh.ready());
    EXPECT_EQ(fresh.answer("Why is the air poor?"), none);
}

TEST_F(CausalEngineTest, ChainsDescribeInThaiAndEnglish) {
    // Only cause and effect are given, so the checks below show the defaults for relation,
    // confidence and source.
    write_raw(R"({"triples": [{"cause": "ฝนตก", "effect": "น้ำท่วม"}]})");
    ASSERT_TRUE(engine.load());
    CausalGraph graph;
    ASSERT_TRUE(graph.load(graph_file()));
    const CausalTriple& t = graph.triples().at(0);
    EXPECT_EQ(t.relation, "causes");
    EXPECT_DOUBLE_EQ(t.confidence, 0.7);
    EXPECT_EQ(t.source_id, "");

    CausalChain chain;
    // "raises" has no Thai wording of its own, so it reads as the general connector "นำไปสู่"; in
    // English the relation is printed as it stands.
    chain.links = {{"ฝนตก", "น้ำท่วม", "causes", 0.8, ""}, {"น้ำท่วม", "พืชผลเสียหาย", "prevents", 0.5, ""},
                   {"พืชผลเสียหาย", "ราคาแพง", "raises", 0.5, ""}};
    EXPECT_EQ(chain.describe(), "ฝนตก ทำให้ น้ำท่วม ป้องกัน พืชผลเสียหาย นำไปสู่ ราคาแพง");
    EXPECT_EQ(chain.describe("en"), "ฝนตก causes น้ำท่วม → which prevents พืชผลเสียหาย → which raises ราคาแพง");
    EXPECT_EQ(CausalChain().describe(), "");
}

TEST_F(CausalEngineTest, DamagedFilesLoadNothing) {
    // From the fifth entry on, the text opens with a valid triple followed by a fault or carries a
    // confidence of the wrong type. One bad entry rejects the file as a whole instead of being
    // skipped.
    const std::vector<std::string> damaged = {
        "not json at all",
        R"([{"cause": "a", "effect": "b"}])",
        R"({"triples": {"cause": "a"}})",
        R"({"stats": {}})",
        R"({"triples": [{"cause": "forest fires", "effect": "poor air"}, {"cause": "x"}]})",
        R"({"triples": [{"cause": "forest fires", "effect": "poor air"}, {"cause": 3, "effect": "b"}]})",
        R"({"triples": [{"cause": "forest fires", "effect": "poor air", "confidence": "high"}]})",
        R"({"triples": [{"cause": "forest fires", "effect": "poor air"}, {"cause": "dry)",
    };
    for (const auto& text : damaged) {
        // A good graph is loaded before each damaged one, so the checks prove that the failure
        // discards it and does not merely leave an empty engine empty.
        ASSERT_TRUE(load({{"forest fires", "poor air", 0.8}}));
        write_raw(text);
        EXPECT_FALSE(engine.load()) << text;
        EXPECT_FALSE(engine.ready()) << text;
        EXPECT_EQ(engine.triple_count(), 0u) << text;
        EXPECT_EQ(engine.answer("Why is the air poor?").second, 0.0) << text;
        EXPECT_EQ(engine.stats()["loaded"], false);
    }
    // A missing file fails in the same way as a damaged one.
    std::filesystem::remove(graph_file());
    EXPECT_FALSE(engine.load());
    // An empty list loads but leaves nothing to answer from.
    write_raw(R"({"triples": []})");
    EXPECT_TRUE(engine.load());
    EXPECT_FALSE(engine.ready());
}

TEST_F(CausalEngineTest, StatsCountIndexedKeywords) {
    // The causes give forest, fires, dry and season; the effects give poor, air, forest and fires.
    // Each side has four, though "forest" and "fires" appear on both.
    ASSERT_TRUE(load({{"forest fires", "poor air", 0.8}, {"dry season", "forest fires", 0.5}}));
    EXPECT_EQ(engine.stats(), (common::Json{{"loaded", true}, {"triples", 2}, {"cause_keywords", 4},
                                            {"effect_keywords", 4}, {"depth", 3}}));
}

TEST(CausalKeywordsTest, OverlapCountsSharedThenContainedKeywords) {
    // One of the first list's two keywords is shared, giving 1 / 2; dividing by the three of the
    // second list would give 0.333.
    EXPECT_DOUBLE_EQ(keyword_overlap({"forest", "fires"}, {"fires", "smoke", "ash"}), 0.5);
    // A contained keyword earns half as much as a shared one: 0.5 / 2 = 0.25.
    EXPECT_DOUBLE_EQ(keyword_overlap({"fire", "ash"}, {"fires", "smoke"}), 0.25);  // "fire" is inside "fires"
    EXPECT_DOUBLE_EQ(keyword_overlap({}, {"fires"}), 0.0);
    // "is" falls short of three letters and "the" is a stop word; "why" is neither, so it stays,
    // in lower case.
    EXPECT_EQ(causal_keywords("Why is the sky blue?"), (std::vector<std::string>{"why", "sky", "blue"}));
}

}  // namespace
}  // namespace pipeline::brain::v2::reasoning
