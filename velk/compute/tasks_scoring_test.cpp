// similarity_score and sentiment_analysis against hand-computed results.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velk/compute/tasks.h"

namespace velk::compute {
namespace {

using common::Json;

TEST(SimilarityScoreTest, OverlapJaccardCosineAndVerification) {
    struct Case {
        const char* name;
        std::string a, b;
        double overlap, jaccard, cosine;
        Json shared;
        std::string verification;
    };
    const std::vector<Case> cases = {
        {"partial",
         "Cats like fish and milk",
         "Dogs like fish and bones",
         0.6,
         0.3333,
         0.5,
         {"fish", "like"},
         "0.6:0.3333:0.5"},
        // Term counts matter for cosine only: (3, 1) against (1, 2) is 5 / sqrt(50).
        {"counts",
         "data data data model",
         "data model model",
         1.0,
         1.0,
         0.7071,
         {"data", "model"},
         "1.0:1.0:0.7071"},
        // Identical texts without content words.
        {"stop_words_only", "it is on", "it is on", 1.0, 0.0, 0.0, Json::array(), "1.0:0.0:0.0"},
        // One empty text is not the empty result: both must be blank for that.
        {"one_empty", "hello world", "", 0.0, 0.0, 0.0, Json::array(), "0.0:0.0:0.0"},
        // Punctuation is cleaned away; Thai words are kept.
        {"cleaning",
         "Hello, WORLD! \u0e41\u0e21\u0e27",
         "hello world \u0e41\u0e21\u0e27",
         1.0,
         1.0,
         1.0,
         {"hello", "world", "\u0e41\u0e21\u0e27"},
         "1.0:1.0:1.0"},
    };
    for (const auto& c : cases) {
        const Json r = similarity_score({{"text_a", c.a}, {"text_b", c.b}});
        EXPECT_EQ(r["word_overlap"], c.overlap) << c.name;
        EXPECT_EQ(r["jaccard"], c.jaccard) << c.name;
        EXPECT_EQ(r["cosine"], c.cosine) << c.name;
        EXPECT_EQ(r["shared_keywords"], c.shared) << c.name;
        EXPECT_EQ(r["verification_hash"], verification_hash(c.verification)) << c.name;
    }
}

TEST(SimilarityScoreTest, SharedKeywordsSortedAndCappedAtTwenty) {
    std::string text;
    for (int i = 25; i >= 1; --i) text += "word" + std::to_string(100 + i) + " ";
    const Json r = similarity_score({{"text_a", text}, {"text_b", text}});
    ASSERT_EQ(r["shared_keywords"].size(), 20u);
    EXPECT_EQ(r["shared_keywords"][0], "word101");
    EXPECT_EQ(r["shared_keywords"][19], "word120");
}

TEST(SentimentAnalysisTest, SentimentConfidenceEmotionsAndToxicity) {
    struct Case {
        const char* name;
        std::string text;
        std::string verification;
        Json emotions;
    };
    const std::vector<Case> cases = {
        {"balanced", "good but bad", "neutral:0.4:0.0", Json::object()},
        {"one_positive", "This is great", "positive:0.9:0.0", Json::object()},
        {"negative_with_hate",
         "Terrible awful bad product, I hate it",
         "negative:0.9:0.15",
         {{"anger", 0.2}}},
        // r = 3/5 is exactly 0.6, which is not above 0.6; five hits add 0.1.
        {"boundary_ratio", "good great excellent bad awful", "neutral:0.52:0.0", Json::object()},
        // Insult, "!!!" and shouting: 0.15 + 0.15 + 0.3.
        {"shouting", "YOU ARE AN IDIOT!!!", "neutral:0.5:0.6", Json::object()},
        {"emotions",
         "I am happy and excited, wow, love it",
         "positive:0.9:0.0",
         {{"joy", 0.6}, {"surprise", 0.2}}},
        // Thai words vanish from the word set; the text is not blank, so this is not the empty result.
        {"thai_only", "\u0e14\u0e35\u0e21\u0e32\u0e01", "neutral:0.5:0.0", Json::object()},
        // "don't" becomes "dont"; "shut up" is matched with any spacing.
        {"apostrophe_and_phrase", "I don't like it, shut   up", "neutral:0.5:0.15", Json::object()},
        // Many hits: 0.5 + 0.4 capped at 0.95 after the extra 0.1.
        {"strong_positive", "great good nice perfect awesome excellent", "positive:0.95:0.0", Json::object()},
    };
    for (const auto& c : cases) {
        const Json r = sentiment_analysis({{"text", c.text}});
        EXPECT_EQ(r["verification_hash"], verification_hash(c.verification))
            << c.name << " " << r["sentiment"] << " " << r["confidence"] << " " << r["toxicity_score"];
        EXPECT_EQ(r["emotions"], c.emotions) << c.name;
    }
}

TEST(SentimentAnalysisTest, ToxicityCountsEveryMatchAndCapsAtOne) {
    const Json r = sentiment_analysis({{"text", "idiot idiot idiot idiot idiot idiot idiot idiot"}});
    EXPECT_EQ(r["toxicity_score"], 1.0);
    const Json two = sentiment_analysis({{"text", "you fool, you loser"}});
    EXPECT_EQ(two["toxicity_score"], 0.3);
    // Word boundaries: "skill" does not hold "kill".
    EXPECT_EQ(sentiment_analysis({{"text", "great skill"}})["toxicity_score"], 0.0);
}

}  // namespace
}  // namespace velk::compute
