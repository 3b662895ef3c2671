/*
 * Pins the observable results of a SemanticNLU for sentiment, pronoun references, key concepts,
 * topic, confidence and counters. Tests drive it through analyze, which also appends the message
 * to a context window, so the order of calls within a test matters: a name must be analysed before
 * the pronoun that refers to it. Windows are kept per conversation key, while learned words and
 * counters belong to the whole analyser. Every test builds its own instance, so nothing learned in
 * one reaches another. Expected numbers are mostly written as formulas that show how the score is
 * put together.
 */
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "pipeline/brain/v2/language/semantic_nlu.h"

namespace pipeline::brain::v2::language {
namespace {

using common::Json;

struct SentimentCase {
    const char* text;
    double polarity;
    const char* direction;
    std::size_t segments;
};

TEST(SemanticNLUAnalysisTest, SentimentGoldens) {
    // The factor 1.3 has two roles here. In the first row it is the intensifier "เลย": 0.6 * 1.3 *
    // -0.8 = -0.624. In rows with several segments it is the weight of the second one, and the
    // divisor is the sum of the weights: 1 + 1.3 = 2.3, or 1 + 1.3 + 1.6 = 3.9 for three.
    const SentimentCase cases[] = {
        {"ไม่ดีเลย", -0.8 * 0.6 * 1.3, "stable", 1},
        {"ไม่ใช่ไม่ดี", 0.6, "stable", 1},
        {"เริ่มดี แต่ตอนหลังแย่มาก", (0.6 - 0.85 * 1.3) / 2.3, "declining", 2},
        {"ยังไม่เคยดีเลย", -0.8 * 0.6 * 1.3, "stable", 1},
        {"I can't say it's good", 0.6, "stable", 1},
        {"not good", -0.48, "stable", 1},
        {"very good", 0.9, "stable", 1},
        {"ดีมากๆ", 0.9, "stable", 1},
        {"แย่, แต่ตอนนี้ยอดเยี่ยม", (-0.6 + 0.9 * 1.3) / 2.3, "improving", 2},
        {"ดี, แย่, ดี", (0.6 - 0.6 * 1.3 + 0.6 * 1.6) / 3.9, "mixed", 3},
        {"วันนี้ฝนตก", 0.0, "stable", 1},
    };
    SemanticNLU nlu;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const SemanticResult r = nlu.analyze(c.text);
        EXPECT_NEAR(r.sentiment.overall_polarity, c.polarity, 1e-9);
        EXPECT_EQ(r.sentiment.flow_direction, c.direction);
        EXPECT_EQ(r.sentiment.segments.size(), c.segments);
    }
    // Checks the hand-worked value of the formula used above: (0.6 - 1.105) / 2.3 is about
    // -0.2196.
    EXPECT_NEAR((0.6 - 0.85 * 1.3) / 2.3, -0.21957, 1e-5);
    const SentimentFlow flow = nlu.analyze_sentiment_flow("เริ่มดี แต่ตอนหลังแย่มาก");
    ASSERT_EQ(flow.segments.size(), 2u);
    EXPECT_EQ(flow.segments[1].text, "ตอนหลังแย่มาก");
    EXPECT_DOUBLE_EQ(flow.segments[1].polarity, -0.85);  // the longer "แย่มาก" is found before "แย่"
    // Overall intensity is the strongest segment's, not a weighted mean: the larger of 0.6 and
    // 0.85.
    EXPECT_DOUBLE_EQ(flow.overall_intensity, 0.85);
    EXPECT_EQ(nlu.analyze_sentiment_flow("").flow_direction, "stable");
}

TEST(SemanticNLUAnalysisTest, ShortcutsUseNegation) {
    SemanticNLU nlu;
    EXPECT_TRUE(nlu.is_negative("ไม่ดีเลย"));
    EXPECT_TRUE(nlu.is_positive("สุดยอด"));
    // The shortcuts need a score beyond 0.2 in either direction, so a text that is merely not
    // negative does not count as positive.
    EXPECT_FALSE(nlu.is_positive("ok then"));
    EXPECT_DOUBLE_EQ(nlu.get_sentiment_score("very good"), 0.9);
}

TEST(SemanticNLUAnalysisTest, PronounResolvesToTheNameInTheWindow) {
    SemanticNLU nlu;
    nlu.analyze("ผมชอบ Tom มาก");
    SemanticResult r = nlu.analyze("มันดีไหม");
    ASSERT_EQ(r.references.size(), 1u);
    EXPECT_EQ(r.references[0].pronoun, "มัน");
    EXPECT_EQ(r.references[0].resolved_to, "Tom");
    // 0.9 is the confidence when the name stands in the message directly before the pronoun.
    EXPECT_DOUBLE_EQ(r.references[0].confidence, 0.9);
    // One more message, naming nothing, follows the name now.
    nlu.clear_context();
    // The window was cleared first because it also held the earlier pronoun message, which would
    // add to the distance back to the name.
    nlu.analyze("ผมชอบ Tom มาก");
    nlu.analyze("ฝนตก");
    r = nlu.analyze("มันดีไหม");
    ASSERT_EQ(r.references.size(), 1u);
    EXPECT_DOUBLE_EQ(r.references[0].confidence, 0.75);
}

TEST(SemanticNLUAnalysisTest, ConversationKeysNeverShareNames) {
    SemanticNLU nlu;
    const std::string a = "a", b = "b";
    nlu.analyze("ผมชอบ Tom มาก", std::nullopt, a);
    // Key b has seen no message yet, so the pronoun has no candidate even though key a knows
    // "Tom".
    EXPECT_TRUE(nlu.analyze("มันดีไหม", std::nullopt, b).references.empty());
    EXPECT_EQ(nlu.analyze("มันดีไหม", std::nullopt, a).references.at(0).resolved_to, "Tom");
    EXPECT_TRUE(nlu.context().empty());  // the keyless window is separate too
    nlu.clear_context(a);
    EXPECT_TRUE(nlu.context(a).empty());
}

struct ReferenceCase {
    const char* context;
    const char* text;
    const char* resolved;
};

// Each row pairs a pronoun or marker with the kind of referent it looks for. The place row expects
// a cut-off result: "ร้านกาแฟสดหน้าปากซอ" is 19 code points and stops one letter before the word
// ends.
TEST(SemanticNLUAnalysisTest, ReferentFindersByType) {
    const ReferenceCase cases[] = {
        {"คุณสมชาย มาแล้ว", "เขาอยู่ไหน", "คุณสมชาย"},
        {"I met Anna Smith today", "เขาอยู่ไหน", "Anna Smith"},
        {"ไปร้านกาแฟสดหน้าปากซอยมา.", "ตรงนั้นเปิดกี่โมง", "ร้านกาแฟสดหน้าปากซอ"},
        {"ทำด้วยวิธีง่ายๆ", "แบบนั้นดีไหม", "วิธีง่ายๆ"},
        {"คุยเรื่องภาษีเงินได้", "เรื่องนั้นล่ะ", "เรื่องภาษีเงินได้"},
        {"ช่วยสร้างรายงานให้หน่อย", "ทำอีกครั้ง", "สร้างรายงานให้หน่อย"},
    };
    SemanticNLU nlu;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The window is handed in directly here instead of being built up by earlier analyze
        // calls.
        const auto refs = nlu.resolve_references(c.text, {c.context});
        ASSERT_FALSE(refs.empty());
        EXPECT_EQ(refs.front().resolved_to, c.resolved);
    }
    // With no earlier message, or no text to search for pronouns, the list comes back empty.
    EXPECT_TRUE(nlu.resolve_references("มันดีไหม", {}).empty());
    EXPECT_TRUE(nlu.resolve_references("", {"Tom"}).empty());
}

TEST(SemanticNLUAnalysisTest, ConceptsTopicAndConfidence) {
    SemanticNLU nlu;
    const SemanticResult r = nlu.analyze("Python is great แต่ไม่ชอบ bugs");
    // English concepts come first, in lower case and without the stop word "is"; the Thai one
    // follows although it stands before "bugs" in the text.
    EXPECT_EQ(r.key_concepts, (std::vector<std::string>{"python", "great", "bugs", "ไม่ชอบ"}));
    EXPECT_EQ(r.topic, "python great bugs");
    // A text without key concepts takes its own beginning as topic: the first 30 code points and
    // then "...".
    const SemanticResult plain = nlu.analyze("วันนี้ฝนตกหนักมากจริงๆ ที่กรุงเทพมหานครและปริมณฑล");
    EXPECT_TRUE(plain.key_concepts.empty());
    EXPECT_EQ(plain.topic, "วันนี้ฝนตกหนักมากจริงๆ ที่กรุง...");
    // Negation 0.85, one phrase 0.95, intensity 0.9 + 0.5 capped at 1.0.
    const SemanticResult scored = nlu.analyze("ไม่ชอบเลย ช่วยด้วย");
    EXPECT_NEAR(scored.confidence, (0.85 + 0.95 + 1.0) / 3, 1e-9);
    EXPECT_EQ(scored.to_dict()["sentiment"]["flow_direction"], "stable");
}

TEST(SemanticNLUAnalysisTest, EmptyTextCountsOnlyTheAnalysis) {
    SemanticNLU nlu;
    nlu.analyze("ไม่ดีเลย ช่วยด้วย");
    // Taken after a message with a negation and a phrase, so the comparison below starts from
    // counters that have already moved.
    const Json before = nlu.stats();
    const SemanticResult r = nlu.analyze("   ");
    EXPECT_DOUBLE_EQ(r.confidence, 0.0);
    // Blank text reports 0.0, unlike ordinary text without a negation, which reports 0.95.
    EXPECT_DOUBLE_EQ(r.negation.confidence, 0.0);
    EXPECT_TRUE(r.topic.empty());
    Json after = nlu.stats();
    EXPECT_EQ(after["total_analyses"], before["total_analyses"].get<int>() + 1);
    // Putting the one expected change back lets the whole object be compared, so a move in any
    // other counter fails the test.
    after["total_analyses"] = before["total_analyses"];
    EXPECT_EQ(after, before);
    // The blank message is not stored; the window still holds just the first one.
    EXPECT_EQ(nlu.context().size(), 1u);
}

TEST(SemanticNLUAnalysisTest, StatsCountLearning) {
    SemanticNLU nlu;
    EXPECT_EQ(nlu.stats(), Json::parse(R"({"total_analyses": 0, "total_negations_found": 0, "total_phrases_found": 0,
        "sentiment_words_count": 106, "phrase_patterns_count": 41, "negation_words_count": 19,
        "intensifiers_count": 21, "context_window_size": 0})"));
    nlu.learn_sentiment_word("ปัง", 3.0);
    nlu.learn_sentiment_word("ดี", 0.1);  // overwrites, no new word
    nlu.learn_intensifier("สุดๆๆ", 0.5);
    nlu.learn_phrase("ไม่ว่าง", "busy", "state");
    nlu.learn_negation_word("บ่");
    const Json s = nlu.stats();
    EXPECT_EQ(s["sentiment_words_count"], 107);
    EXPECT_EQ(s["intensifiers_count"], 22);
    EXPECT_EQ(s["phrase_patterns_count"], 42);
    EXPECT_EQ(s["negation_words_count"], 20);
    EXPECT_DOUBLE_EQ(nlu.get_sentiment_score("ปัง"), 1.0);   // clamped to 1
    EXPECT_DOUBLE_EQ(nlu.get_sentiment_score("ปังสุดๆๆ"), 1.0);  // multiplier clamped to 1: 1.0 x 1.0
    EXPECT_DOUBLE_EQ(nlu.get_sentiment_score("ดี"), 0.1);
    std::vector<std::string> many;
    // Fifteen messages go into a window that keeps the newest ten, so m0 to m4 drop out and m5
    // becomes the front.
    for (int i = 0; i < 15; ++i) many.push_back("m" + std::to_string(i));
    nlu.set_context(many);
    EXPECT_EQ(nlu.context().front(), "m5");
    EXPECT_EQ(nlu.stats()["context_window_size"], 10);
}

TEST(SemanticNLUAnalysisTest, ThreadsShareOneAnalyser) {
    SemanticNLU nlu;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                nlu.analyze("ผมชอบ Tom มาก", std::nullopt, "k" + std::to_string(t));
                nlu.learn_sentiment_word("คำ" + std::to_string(i), 0.5);
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(nlu.stats()["total_analyses"], 200);
    EXPECT_EQ(nlu.context("k0").size(), 10u);
}

}  // namespace
}  // namespace pipeline::brain::v2::language
