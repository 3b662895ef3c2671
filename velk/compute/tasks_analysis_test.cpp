// content_analysis, text_stats and keyword_extract against hand-computed results.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velk/compute/tasks.h"

namespace velk::compute {
namespace {

using common::Json;

TEST(ContentAnalysisTest, ScoresFlagsAndVerificationStrings) {
    struct Case {
        const char* name;
        Json payload;
        std::string verification;
        Json flags;
        bool moderate;
    };
    const std::vector<Case> cases = {
        // 27 lower-case letters and spaces: only the twenty-letters-or-spaces pattern fires.
        {"letters_and_spaces",
         {{"text", "the cat sat on the warm mat"}},
         "0.3:0.0:0.5",
         Json::array(),
         false},
        // "never" inside "nevertheless" is a strong bias phrase.
        {"never_inside_word", {{"text", "nevertheless it works"}}, "0.3:0.25:0.5", Json::array(), false},
        // Title bonuses (longer than 10, ends with "?") and 1 to 3 links.
        {"title_and_links",
         {{"title", "How do I fix this?"}, {"text", "See http://a.io and http://b.io now"}},
         "0.0:0.0:0.65",
         Json::array(),
         false},
        // Sales word + three links (0.3 + 0.6); three "!!!" runs give bias 0.1 * 3, which is just above 0.3.
        {"sales_and_links",
         {{"text", "Buy now!!! Win a prize!!! Visit http://a.io http://b.io http://c.io now!!!"}},
         "0.9:0.3:0.55",
         Json::array({"high_spam_risk", "moderate_bias"}),
         true},
        // Repeated words: more than 5 words with under 30 % distinct add 0.4 (with the letters pattern, 0.7).
        {"repetition",
         {{"text", "spam spam spam spam spam spam spam spam spam spam"}},
         "0.7:0.0:0.5",
         Json::array({"moderate_spam_risk"}),
         false},
        // Thai letters are not ASCII letters: no spam pattern fires; lengths count characters.
        {"thai",
         {{"text",
           "\u0e41\u0e21\u0e27\u0e01\u0e34\u0e19\u0e1b\u0e25\u0e32\u0e17\u0e38\u0e01\u0e27\u0e31\u0e19"
           "\u0e17\u0e35\u0e48\u0e1a\u0e49\u0e32\u0e19\u0e04\u0e23\u0e31\u0e1a"}},
         "0.0:0.0:0.5",
         Json::array(),
         false},
        {"short_thai",
         {{"text", "\u0e2a\u0e27\u0e31\u0e2a\u0e14\u0e35"}},
         "0.0:0.0:0.2",
         Json::array({"low_quality"}),
         false},
        // Short text loses 0.3; balanced phrases cannot push bias below zero.
        {"short_balanced", {{"text", "However, ok."}}, "0.0:0.0:0.2", Json::array({"low_quality"}), false},
    };
    for (const auto& c : cases) {
        const Json r = content_analysis(c.payload);
        EXPECT_EQ(r["verification_hash"], verification_hash(c.verification)) << c.name << " " << r.dump();
        EXPECT_EQ(r["flags"], c.flags) << c.name;
        EXPECT_EQ(r["should_moderate"], c.moderate) << c.name;
    }
}

TEST(ContentAnalysisTest, StructuredLongTextScoresHighQuality) {
    // 361 characters: length bonuses 0.1 + 0.1, a list ("\n-"), a code span, sentences of 6-12 words.
    std::string text =
        "Setting up the build takes a few steps that are easy to follow. First install the compiler and "
        "the libraries.\n- Run `cmake` in a fresh folder to configure the project.\n- Then build with "
        "ninja and run the tests to check everything.\nEach step prints what it does so problems are "
        "easy to spot. The whole process takes about ten minutes on a laptop.";
    const Json r = content_analysis({{"text", text}});
    EXPECT_EQ(r["quality_score"], 0.95);
    EXPECT_EQ(r["flags"], Json::array({"high_quality"}));
    EXPECT_EQ(r["spam_score"], 0.3);  // long runs of letters and spaces
}

TEST(ContentAnalysisTest, RelevanceIsOverlapOverTheLargerWordSet) {
    const Json r = content_analysis({{"text", "the cat sat on the warm mat"}, {"context", "Warm CAT"}});
    EXPECT_EQ(r["relevance_score"], 0.333);  // {warm, cat} of 6 distinct words
    const Json none = content_analysis({{"text", "the cat sat on the warm mat"}, {"context", "   "}});
    EXPECT_EQ(none["relevance_score"], 0.0);
    // Relevance is not part of the verification string.
    EXPECT_EQ(r["verification_hash"], none["verification_hash"]);
}

TEST(TextStatsTest, CountsWordsSentencesAndTopWords) {
    const std::string text = "The cat sat. The cat ran! Did the dog bark?";
    const Json r = text_stats({{"text", text}});
    EXPECT_EQ(r["word_count"], 10);
    EXPECT_EQ(r["char_count"], 43);
    EXPECT_EQ(r["sentence_count"], 3);
    EXPECT_EQ(r["avg_word_length"], 3.4);
    EXPECT_EQ(r["unique_ratio"], 0.7);  // "sat." and "ran!" stay distinct from their bare forms
    EXPECT_EQ(r["language_hint"], "en");
    const Json top =
        Json::parse(R"([{"word":"cat","count":2},{"word":"sat","count":1},{"word":"ran","count":1},
        {"word":"did","count":1},{"word":"dog","count":1},{"word":"bark","count":1}])");
    EXPECT_EQ(r["top_words"], top);
    EXPECT_EQ(r["content_hash"], "e61e8b5134bf229b");  // sha256sum of the text
    EXPECT_FALSE(r.contains("verification_hash"));
}

TEST(TextStatsTest, ThaiTextCountsCharactersAndHintsThai) {
    const Json r =
        text_stats({{"text", "\u0e2a\u0e27\u0e31\u0e2a\u0e14\u0e35\u0e04\u0e23\u0e31\u0e1a hello"}});
    EXPECT_EQ(r["char_count"], 16);
    EXPECT_EQ(r["word_count"], 2);
    EXPECT_EQ(r["avg_word_length"], 7.5);
    EXPECT_EQ(r["language_hint"], "th");
    EXPECT_EQ(r["top_words"][0]["word"], "\u0e2a\u0e27\u0e31\u0e2a\u0e14\u0e35\u0e04\u0e23\u0e31\u0e1a");
    EXPECT_EQ(r["top_words"][1]["word"], "hello");
}

TEST(TextStatsTest, TopWordsStopAtTenWithTiesInFirstAppearanceOrder) {
    const Json r = text_stats({{"text", "kiwi fig1 fig2 fig3 fig4 fig5 fig6 fig7 fig8 fig9 fig10 kiwi"}});
    ASSERT_EQ(r["top_words"].size(), 10u);
    EXPECT_EQ(r["top_words"][0], Json({{"word", "kiwi"}, {"count", 2}}));
    EXPECT_EQ(r["top_words"][1]["word"], "fig1");
    EXPECT_EQ(r["top_words"][9]["word"], "fig9");
}

TEST(KeywordExtractTest, KeywordsEntitiesTopicsAndVerification) {
    struct Case {
        const char* name;
        Json payload;
        Json keywords, entities, topics;
        std::string language, verification;
    };
    const std::vector<Case> cases = {
        {"names",
         {{"text", "Alice met Bob in Paris. Then Alice and Bob went to London. Alice likes London."}},
         {"alice", "bob", "london", "likes", "met", "paris", "went"},
         {"Alice", "Bob", "Paris", "London"},
         {"alice", "bob", "london", "likes", "met"},
         "en",
         "alice,bob,london,likes,met:Alice,Bob,Paris:en"},
        // A capitalised word right after ". " is not an entity; "New York" is one entity, kept once, and
        // as a bigram seen twice it is the one topic.
        {"after_point",
         {{"text", "New York is big. Visit New York. Zebra runs."}},
         {"new", "york", "big", "runs", "visit", "zebra"},
         {"New York"},
         {"new york"},
         "en",
         "new,york,big,runs,visit:New York:en"},
        // Bigrams seen twice become topics; max_keywords cuts the list.
        {"topics",
         {{"text", "machine learning helps machine learning teams ship"}, {"max_keywords", 2}},
         {"learning", "machine"},
         Json::array(),
         {"machine learning"},
         "en",
         "learning,machine::en"},
        {"thai",
         {{"text", "\u0e41\u0e21\u0e27 \u0e01\u0e34\u0e19 \u0e1b\u0e25\u0e32 \u0e41\u0e21\u0e27"}},
         {"\u0e41\u0e21\u0e27", "\u0e01\u0e34\u0e19", "\u0e1b\u0e25\u0e32"},
         Json::array(),
         {"\u0e41\u0e21\u0e27", "\u0e01\u0e34\u0e19", "\u0e1b\u0e25\u0e32"},
         "th",
         "\u0e41\u0e21\u0e27,\u0e01\u0e34\u0e19,\u0e1b\u0e25\u0e32::th"},
        // Two words: no topics at all.
        {"two_words",
         {{"text", "hello world"}},
         {"hello", "world"},
         Json::array(),
         Json::array(),
         "en",
         "hello,world::en"},
        // Negative max_keywords slices from the end as the task format always did.
        {"negative_max",
         {{"text", "alpha beta gamma"}, {"max_keywords", -1}},
         {"alpha", "beta"},
         Json::array(),
         {"alpha", "beta"},
         "en",
         "alpha,beta::en"},
    };
    for (const auto& c : cases) {
        const Json r = keyword_extract(c.payload);
        EXPECT_EQ(r["keywords"], c.keywords) << c.name;
        EXPECT_EQ(r["entities"], c.entities) << c.name;
        EXPECT_EQ(r["topics"], c.topics) << c.name;
        EXPECT_EQ(r["language"], c.language) << c.name;
        EXPECT_EQ(r["verification_hash"], verification_hash(c.verification)) << c.name;
    }
}

TEST(KeywordExtractTest, AtMostTenEntities) {
    std::string text;
    for (const char* n : {"Anna", "Boris", "Carla", "Dmitri", "Elena", "Fabio", "Greta", "Hiro", "Ines",
                          "Jonas", "Karl", "Lena"})
        text += std::string("met ") + n + " today, ";
    const Json r = keyword_extract({{"text", text}});
    ASSERT_EQ(r["entities"].size(), 10u);
    EXPECT_EQ(r["entities"][9], "Jonas");
}

}  // namespace
}  // namespace velk::compute
