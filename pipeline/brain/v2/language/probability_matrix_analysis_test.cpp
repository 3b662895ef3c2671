/*
 * Checks the analysis in two settings. The fixture gives it a real word cutter over a small data
 * folder and a few added words, which exercises tagging, splitting, entities and synonyms. The
 * other tests pass a null cutter, which leaves regular-expression tokens and the text rules of the
 * question type. Several cases sit exactly on a limit, with a neighbour just past it, so a changed
 * comparison shows up.
 */
#include "pipeline/brain/v2/language/probability_matrix_analysis.h"

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/test_support.h"
#include "pipeline/brain/v2/store/thai_word_cutter.h"

namespace pipeline::brain::v2::language {
namespace {

using common::Json;
using Strings = std::vector<std::string>;

// Members are destroyed in reverse order, so the analysis goes before the cutter it points to.
class AnalysisTest : public ::testing::Test {
  protected:
    // The data files must exist before the analysis is built, because its constructor is the one
    // place where it loads the maps. Words added to the cutter later are still seen, since
    // splitting asks the cutter each time.
    void SetUp() override {
        const auto dir = root_.path() / "data";
        std::filesystem::create_directories(dir);
        // The temporary stream closes at the end of the statement, so the file is complete before
        // anything reads it.
        std::ofstream(dir / "thai_synonyms.json") << R"({"synonym_groups": [{"words": ["รถ", "รถยนต์"]}]})";
        std::ofstream(dir / "thai_entities.json") << R"({
            "provinces": ["เชียงใหม่", "abcdefghij"],
            "organizations": {"companies": ["zeta corp"]},
            "historical_figures": {"poets": ["สุนทรภู่"]}})";
        cutter_ = std::make_unique<store::ThaiWordCutter>(dir);
        cutter_->add_word("แมว", "NOUN");
        cutter_->add_word("กิน", "VERB");
        cutter_->add_word("ปลา", "NOUN");
        analysis_ = std::make_unique<ProbabilityMatrixAnalysis>(cutter_.get());
    }

    common::testing::TempRoot root_;
    std::unique_ptr<store::ThaiWordCutter> cutter_;
    std::unique_ptr<ProbabilityMatrixAnalysis> analysis_;
};

TEST_F(AnalysisTest, SubjectVerbObjectFromTaggedWords) {
    // The sentence has no spaces; the three words added in SetUp, with their tags, let the cutter
    // separate and tag it.
    const auto tagged = analysis_->tokenize_with_pos("แมวกินปลา");
    const auto frame = analysis_->parse_svo(tagged);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->agent, "แมว");
    EXPECT_EQ(frame->action, "กิน");
    EXPECT_EQ(frame->patient, "ปลา");
    EXPECT_EQ(frame->signature(), "A:แมว|V:กิน|O:ปลา");
    EXPECT_FALSE(analysis_->parse_svo({}));
    // Known verbs stand in when nothing is tagged VERB; "เพราะ" starts the cause.
    const std::vector<TaggedToken> hand = {{"ฉัน", "PRON"}, {"ชอบ", "UNK"}, {"แมว", "NOUN"},
                                           {"เพราะ", "CONJ"}, {"น่ารัก", "ADJ"}};
    // No tag is VERB, so "ชอบ" is found through the known verbs. The object stops at the CONJ tag,
    // which leaves "น่ารัก" to the cause alone.
    const auto liked = analysis_->parse_svo(hand);
    ASSERT_TRUE(liked);
    EXPECT_EQ(liked->agent, "ฉัน");
    EXPECT_EQ(liked->action, "ชอบ");
    EXPECT_EQ(liked->patient, "แมว");
    EXPECT_EQ(liked->cause, "น่ารัก");
    // No word list is needed here: the frame's non-empty cause already decides for "explain".
    EXPECT_EQ(analysis_->classify_question_type("ฉันชอบแมวเพราะน่ารัก", hand, liked), "explain");
}

TEST_F(AnalysisTest, CompoundSplitNeedsSeventyPercent) {
    // Added without a tag, as splitting asks only whether the dictionary contains a piece.
    cutter_->add_word("abcd");
    cutter_->add_word("efg");
    // 4 + 3 of 10 characters: exactly 70 %.
    EXPECT_EQ(analysis_->decompose_compound("abcdefghxy"), (Strings{"abcd", "efg"}));
    // 7 of 11: below.
    EXPECT_TRUE(analysis_->decompose_compound("abcdefghxyz").empty());
    // One sub-word is no split.
    EXPECT_TRUE(analysis_->decompose_compound("abcdxyzw").empty());
    // Tokens: long ones are followed by their new sub-words.
    const Strings tokens = analysis_->tokenize("abcdefghxy และ abcd");
    // "และ" is dropped as a stop word. The last "abcd" stays because it is a word of the text; the
    // duplicate check applies to sub-words.
    EXPECT_EQ(tokens, (Strings{"abcdefghxy", "abcd", "efg", "abcd"}));
}

TEST_F(AnalysisTest, EntityPrefixNeedsFourFifthsOfTheName) {
    struct Case {
        Strings tokens;
        const char* expected;
    };
    // The ten-letter ASCII name makes the 0.8 limit easy to count. The repeated place in the third
    // case must come out once.
    const Case cases[] = {
        {{"abcdefgh"}, R"({"places": ["abcdefghij"]})"},  // 8 of 10: exactly 0.8
        {{"abcdefg"}, "{}"},                              // 7 of 10: below
        {{"เชียงใหม่", "สุนทรภู่", "zeta corp", "เชียงใหม่"},
         R"({"places": ["เชียงใหม่"], "organizations": ["zeta corp"], "persons": ["สุนทรภู่"]})"},
        {{"abc"}, "{}"},  // under 4 characters: exact names only
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(analysis_->recognize_entities(c.tokens), Json::parse(c.expected));
    }
}

TEST_F(AnalysisTest, SynonymsWidenTokensInOrder) {
    // "ไป" has no synonyms and passes through; "รถยนต์" lands behind both given tokens rather than
    // next to "รถ".
    EXPECT_EQ(analysis_->expand_with_synonyms({"รถ", "ไป"}), (Strings{"รถ", "ไป", "รถยนต์"}));
    // A group works in both directions, and a word is not listed as its own synonym.
    EXPECT_EQ(analysis_->synonyms().at("รถยนต์"), (std::set<std::string>{"รถ"}));
}

TEST(AnalysisWithoutCutterTest, RegexTokensAndNoTags) {
    ProbabilityMatrixAnalysis analysis(nullptr);
    // "และ" and "the" fall to the stop lists and "7" to the length test, while "x9" has two
    // characters and stays. "กินปลา" remains whole because nothing can cut it.
    EXPECT_EQ(analysis.tokenize("แมว กินปลา และ the Big cat 7 x9"), (Strings{"แมว", "กินปลา", "big", "cat", "x9"}));
    EXPECT_TRUE(analysis.tokenize_with_pos("แมวกินปลา").empty());
    EXPECT_TRUE(analysis.decompose_compound("แมวกินปลาทูน่า").empty());
    // No cutter means no tags, and an empty tag list yields no frame.
    EXPECT_FALSE(analysis.parse_svo(analysis.tokenize_with_pos("แมวกินปลา")));
    EXPECT_TRUE(analysis.synonyms().empty());
    EXPECT_EQ(analysis.recognize_entities({"เชียงใหม่"}), Json::object());
}

// An empty type means that no rule matches.
struct QuestionCase {
    const char* text;
    std::optional<std::string> type;
};

// Passing no tags and no frame leaves just the rules that search the text, so each row shows which
// of those comes first.
TEST(AnalysisWithoutCutterTest, QuestionRulesInOrder) {
    const QuestionCase cases[] = {
        {"สวัสดีครับ", "greeting"},
        {"hello there, how are you doing today", "greeting"},  // 5 letters: matches past 15 characters
        {"bye", "farewell"},
        {"so i will say bye to everyone now", std::nullopt},   // 3 letters past 15 characters
        {"hi", std::nullopt},
        {"ขอบคุณมากครับสำหรับคำตอบที่ดีมาก", "thanks"},
        {"covid-19 คืออะไร", "math"},                          // a digit and a hyphen
        {"3 คูณ 4 เท่าไหร่", "math"},
        {"ทำไมฟ้าสีฟ้า", std::nullopt},                        // "ทำไม" needs a tagged word
        {"มีอะไรบ้างในตลาด", "list"},
        {"ai หมายถึง อะไร", "define"},
        {"how to cook rice", "how_to"},
        {"python vs java", "compare"},
        {"ข้อดีของรถไฟฟ้า", "compare"},
        {"explain gravity", "explain"},
        {"แสดงสินค้า", "list"},
        {"ฝนตกหนัก", std::nullopt},
    };
    ProbabilityMatrixAnalysis analysis(nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(analysis.classify_question_type(c.text, {}, std::nullopt), c.type);
    }
    // Tagged words decide where text rules do not.
    const std::vector<TaggedToken> why = {{"ทำไม", "ADV"}, {"ฟ้า", "NOUN"}};
    // "ทำไม" is in no text list, so the same word that gave nothing in the table above now decides
    // through its tag.
    EXPECT_EQ(analysis.classify_question_type("ทำไมฟ้า", why, std::nullopt), "explain");
    SemanticFrame is_a;
    // The cause stays unset; a filled one would return "explain" before the define rule is
    // reached.
    is_a.action = "คือ";
    const std::vector<TaggedToken> what = {{"แมว", "NOUN"}, {"คือ", "VERB"}, {"อะไร", "PRON"}};
    EXPECT_EQ(analysis.classify_question_type("แมวคืออะไร", what, is_a), "define");
    const std::vector<TaggedToken> versus = {{"แมว", "NOUN"}, {"ดีกว่า", "ADJ"}, {"หมา", "NOUN"}};
    // "ดีกว่า" is found as a token only, so this result depends on the two NOUN tags.
    EXPECT_EQ(analysis.classify_question_type("แมวดีกว่าหมา", versus, std::nullopt), "compare");
}

}  // namespace
}  // namespace pipeline::brain::v2::language
