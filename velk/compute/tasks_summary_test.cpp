// summarize, text_classify and language_detect against hand-computed results.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velk/compute/tasks.h"

namespace velk::compute {
namespace {

using common::Json;

// Two sentences are within the default limit of 3. The summary equals the input only because a
// single space separates them, which is also what the join puts back.
TEST(SummarizeTest, FewSentencesAreReturnedWhole) {
    const std::string text = "The first sentence is here. The second one follows now.";
    const Json r = summarize({{"text", text}});
    EXPECT_EQ(r["summary"], text);
    EXPECT_EQ(r["key_points"], Json({"The first sentence is here.", "The second one follows now."}));
    // No words dropped: the integer 0, not 0.0.
    EXPECT_TRUE(r["word_reduction_pct"].is_number_integer());
    EXPECT_EQ(r["word_reduction_pct"], 0);
    EXPECT_EQ(r["verification_hash"], verification_hash(text));
}

TEST(SummarizeTest, WithoutLongSentencesTheFirst200CharactersAreTheSummary) {
    std::string text;
    // With its trailing space each unit is 11 characters, so the 200-character prefix is 18 whole
    // units and the "Sh" of the next. Being ASCII, the text can be cut by bytes for the expected
    // value.
    for (int i = 0; i < 30; ++i) text += "Short one. ";  // every piece is exactly 10 characters
    const Json r = summarize({{"text", text}});
    const std::string expected = text.substr(0, 200);
    EXPECT_EQ(r["summary"], expected);
    EXPECT_EQ(r["key_points"], Json::array());
    // This path reports the float 0.0, unlike the integer 0 of a text returned whole.
    EXPECT_TRUE(r["word_reduction_pct"].is_number_float());
    EXPECT_EQ(r["verification_hash"], verification_hash(expected));

    // Code points, not bytes: pieces of 6 Thai characters and marks, 350 characters in all.
    const std::string unit = "\u0e01\u0e01\u0e01\u0e01\u0e01. ";
    std::string thai, first200;
    for (int i = 0; i < 50; ++i) thai += unit;
    // 28 units of 7 code points make 196, and four more letters reach 200.
    for (int i = 0; i < 28; ++i) first200 += unit;
    first200 += "\u0e01\u0e01\u0e01\u0e01";
    EXPECT_EQ(summarize({{"text", thai}})["summary"], first200);
}

TEST(SummarizeTest, RanksSentencesByNormalisedWordFrequency) {
    const std::string s0 = "Rust makes memory safety practical.";
    const std::string s1 = "Many teams adopt Rust for memory safety.";
    const std::string s2 = "The weather was pleasant yesterday.";
    const std::string s3 = "Rust tooling keeps improving steadily.";
    // The separators are a single space, a double space and a newline, so the test also shows that
    // sentences split at each of them and are joined again by one space.
    const Json r = summarize({{"text", s0 + " " + s1 + "  " + s2 + "\n" + s3}, {"max_sentences", 2}});
    // Scores: s0 3.0/sqrt5*1.3 = 1.74, s1 3.33/sqrt7 = 1.26, s3 2.33/sqrt5*1.1 = 1.15, s2 0.45.
    EXPECT_EQ(r["summary"], s0 + " " + s1);
    // "rust" occurs three times and weighs 1.0, "memory" and "safety" twice for 0.667. The words
    // that occur once tie at 0.333, and the two seen first fill the remaining places.
    EXPECT_EQ(r["key_points"], Json({"rust", "memory", "safety", "makes", "practical"}));
    EXPECT_EQ(r["word_reduction_pct"], 45.5);  // 12 of 22 words kept
    EXPECT_EQ(r["verification_hash"], verification_hash(s0 + " " + s1));

    // The chosen sentences come back in text order even when a later one scores higher.
    const Json one = summarize({{"text", s2 + " " + s3 + " " + s1}, {"max_sentences", 1}});
    EXPECT_EQ(one["summary"], s1);
}

// A limit of 0 is not treated as missing. Two sentences exceed it, ranking runs and keeps none,
// and (1 - 0 / 8) * 100 gives 100.0.
TEST(SummarizeTest, ZeroMaxSentencesGivesAnEmptySummary) {
    const Json r =
        summarize({{"text", "A first sentence here. A second sentence here."}, {"max_sentences", 0}});
    EXPECT_EQ(r["summary"], "");
    EXPECT_EQ(r["word_reduction_pct"], 100.0);
    EXPECT_EQ(r["verification_hash"], verification_hash(""));
}

TEST(TextClassifyTest, CategoriesTagsAndVerification) {
    struct Case {
        const char* name;
        Json payload;
        std::string primary;
        Json scores;
        Json tags;
    };
    // In "technology" five listed words occur, so 5 / 24 gives 0.2083. In "caller_added" only
    // "space" of "Space Travel" occurs, so the score is 1 / 2, and the name is returned with its
    // capitals although matching ignores case.
    const std::vector<Case> cases = {
        {"no_hit", {{"text", "hello world"}}, "general", Json::object(), Json::array()},
        {"technology",
         {{"text", "We deploy Python code on a cloud server."}},
         "technology",
         {{"technology", 0.2083}},
         {"technology"}},
        // Ties keep score-map order; 1/24 rounds to 0.0417.
        {"ties",
         {{"text", "stock market startup crypto"}},
         "business",
         {{"business", 0.1111}, {"finance", 0.1111}, {"technology", 0.0417}},
         {"business", "finance", "technology"}},
        // A caller category named like a built-in replaces its score in place.
        {"replace_builtin",
         {{"text", "science research shows data"}, {"categories", {"science"}}},
         "science",
         {{"science", 1.0}},
         {"science"}},
        // New caller categories are appended; one without hits, or without words, adds nothing.
        {"caller_added",
         {{"text", "space is big and cloud based"}, {"categories", {"Space Travel", "", "ocean"}}},
         "Space Travel",
         {{"Space Travel", 0.5}, {"technology", 0.0417}},
         {"Space Travel", "technology"}},
    };
    for (const auto& c : cases) {
        const Json r = text_classify(c.payload);
        EXPECT_EQ(r["primary_category"], c.primary) << c.name;
        // Comparing the printed JSON is stricter than comparing values, because an integer and a
        // float of equal value print differently.
        EXPECT_EQ(r["scores"].dump(), c.scores.dump()) << c.name;
        EXPECT_EQ(r["tags"], c.tags) << c.name;
        // The hashed text is rebuilt from the expected values: the category, a colon, and at most
        // three tags joined by commas. A wrong tag order would therefore show up here as well.
        std::string vs = c.primary + ":";
        for (std::size_t i = 0; i < c.tags.size() && i < 3; ++i)
            vs += (i ? "," : "") + c.tags[i].get<std::string>();
        EXPECT_EQ(r["verification_hash"], verification_hash(vs)) << c.name;
    }
}

// Each word is there to hit a category. The caller's "music law" matches 2 of 2 words for 1.0 and
// leads, and with eight built-in categories the scores number nine while the tags stop at five.
TEST(TextClassifyTest, AtMostFiveTagsButAllPositiveScores) {
    const Json r = text_classify(
        {{"text", "code data market doctor school bank music law"}, {"categories", {"music law"}}});
    EXPECT_EQ(r["tags"].size(), 5u);
    EXPECT_EQ(r["tags"][0], "music law");
    EXPECT_EQ(r["scores"].size(), 9u);
}

TEST(LanguageDetectTest, ScriptsLanguageAndDistribution) {
    struct Case {
        const char* name;
        std::string text;
        // Holds "language:confidence:scripts" before hashing, so one comparison checks three
        // result fields. The message below prints them, as a hash mismatch alone wouldn't tell
        // which is wrong.
        std::string verification;
        Json distribution;
    };
    // Confidence is the leading script's share plus 0.1. "tie" has 2 of 4 and gives 0.6,
    // "cyrillic_cjk" has 6 of 8 and gives 0.85, and texts in a single script stop at 0.99.
    const std::vector<Case> cases = {
        {"underscore",
         "_",
         "en:0.99:latin",
         {{"alpha", 1}, {"digits", 0}, {"spaces", 0}, {"punctuation", 0}, {"total", 1}, {"script_latin", 1}}},
        {"thai_and_latin",
         "\u0e2a\u0e27\u0e31\u0e2a\u0e14\u0e35 hello 123",
         "th:0.645:thai,latin",
         {{"alpha", 11},
          {"digits", 3},
          {"spaces", 2},
          {"punctuation", 0},
          {"total", 16},
          {"script_thai", 6},
          {"script_latin", 5}}},
        {"no_script",
         "123 456",
         "unknown:0.0:",
         {{"alpha", 0}, {"digits", 6}, {"spaces", 1}, {"punctuation", 0}, {"total", 7}}},
        // Brackets are in the Latin range and are punctuation as well.
        {"brackets",
         "[x]",
         "en:0.99:latin",
         {{"alpha", 3}, {"digits", 0}, {"spaces", 0}, {"punctuation", 2}, {"total", 3}, {"script_latin", 3}}},
        // Equal counts: the script seen first wins.
        {"tie",
         "ab \u0e2a\u0e27",
         "en:0.6:latin,thai",
         {{"alpha", 4},
          {"digits", 0},
          {"spaces", 1},
          {"punctuation", 0},
          {"total", 5},
          {"script_latin", 2},
          {"script_thai", 2}}},
        {"cyrillic_cjk",
         "\u041f\u0440\u0438\u0432\u0435\u0442 \u4f60\u597d!",
         "ru:0.85:cyrillic,cjk",
         {{"alpha", 8},
          {"digits", 0},
          {"spaces", 1},
          {"punctuation", 1},
          {"total", 10},
          {"script_cyrillic", 6},
          {"script_cjk", 2}}},
        // Thai digits are Thai characters and digits.
        {"thai_digits",
         "\u0e51\u0e52",
         "th:0.99:thai",
         {{"alpha", 2}, {"digits", 2}, {"spaces", 0}, {"punctuation", 0}, {"total", 2}, {"script_thai", 2}}},
    };
    for (const auto& c : cases) {
        const Json r = language_detect({{"text", c.text}});
        EXPECT_EQ(r["verification_hash"], verification_hash(c.verification))
            << c.name << " " << r["language"] << " " << r["confidence"] << " " << r["scripts"];
        // The distribution isn't covered by the hash and needs its own check. Printed text also
        // reveals a missing or extra script key.
        EXPECT_EQ(r["char_distribution"].dump(), c.distribution.dump()) << c.name;
    }
}

TEST(LanguageDetectTest, LatinHintListsNeedTwoHitsAndStrictlyMore) {
    struct Case {
        std::string text, language;
    };
    // These texts all use Latin letters, so the script alone would answer "en" for each. Any other
    // expected language has to come from the hint words, counted once however often they occur.
    const std::vector<Case> cases = {
        {"el perro y la casa de los gatos", "es"},
        {"la casa", "en"},  // one hit is not enough
        {"le chat est dans la maison avec les amis", "fr"},
        {"der Hund ist nicht mit die Katze", "de"},
        {"ini adalah buku yang bagus", "id"},
        {"de la", "es"},  // es and fr both 2: the earlier list keeps it
        {"the cat and the dog", "en"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(language_detect({{"text", c.text}})["language"], c.language) << c.text;
}

}  // namespace
}  // namespace velk::compute
