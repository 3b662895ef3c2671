/*
 * Pins down the encoder from the inside out: first how texts are cut, then the exact weights with
 * and without a corpus, then the scores, rankings and cache behaviour built on them. Most tests
 * make their own encoder with default n-gram sizes, so the expected numbers follow from an empty
 * corpus unless the test adds texts.
 */
#include "pipeline/brain/v2/knowledge/semantic_encoder.h"

#include <gtest/gtest.h>

#include <cmath>

#include "pipeline/brain/v2/store/procedure_store.h"

namespace pipeline::brain::v2::knowledge {
namespace {

TEST(SemanticEncoderTest, Tokens) {
    struct Case {
        const char* text;
        std::vector<std::string> tokens;
    };
    const std::vector<Case> cases = {
        {"คณิตศาสตร์ง่าย", {"คณิตศาสตร์", "ง่าย"}},
        // After another Thai word in one run the compound is not found; the run is cut by syllables.
        {"เรียนคณิตศาสตร์", {"เรียนคณิตศาสตร์", "รี", "ยนคณิ", "ตศา", "สตร์"}},
        {"ทาลีน", {"ทาลีน"}},                     // five characters: one token
        {"ทาลีนา", {"ทาลีนา", "ทา", "ลี", "นา"}},  // six: the run and its segments
        {"สวัสดี", {"สวัสดี"}},                     // six, but one segment only
        {"A 5 x Go, C++ and the 42!", {"go", "42"}},
        {"the is and ที่ และ", {}},
        {"data_set v2", {"data_set", "v2"}},
    };
    for (const auto& c : cases) EXPECT_EQ(semantic_tokens(c.text), c.tokens) << c.text;
}

TEST(SemanticEncoderTest, WeightsWithAndWithoutACorpus) {
    SemanticEncoder e;
    const SemanticVector v = e.encode("ab");
    ASSERT_EQ(v.vector.size(), 2u);  // c2:ab and w1:ab
    // One occurrence out of two n-grams gives a share of 0.5, and with no corpus the factor is the
    // default 5.0.
    EXPECT_DOUBLE_EQ(v.vector.at("c2:ab"), 0.5 * 5.0);
    EXPECT_DOUBLE_EQ(v.vector.at("w1:ab"), 0.5 * 5.0);
    EXPECT_EQ(v.token_count, 1);
    EXPECT_NEAR(v.norm, std::sqrt(2 * 2.5 * 2.5), 1e-12);

    SemanticEncoder c;
    c.build_index({"ab cd", "ab ef", "gh ij"});
    const SemanticVector w = c.encode("ab");
    // "ab" occurs in two of the three texts, so its weight is 0.5 * 1.405, about 0.70. The rarer
    // "gh" gets a factor of ln(3) + 1 and about 1.05, while "zz" is in no text and falls back to
    // 5.0.
    const double idf = std::log(3.0 / 2.0) + 1.0;
    EXPECT_DOUBLE_EQ(w.vector.at("c2:ab"), 0.5 * idf);
    const SemanticVector g = c.encode("gh");
    EXPECT_DOUBLE_EQ(g.vector.at("w1:gh"), 0.5 * (std::log(3.0) + 1.0));
    const SemanticVector unseen = c.encode("zz");
    EXPECT_DOUBLE_EQ(unseen.vector.at("c2:zz"), 0.5 * 5.0);
    EXPECT_EQ(c.stats()["corpus_size"], 3);
}

TEST(SemanticEncoderTest, SimilarityEdges) {
    SemanticEncoder e;
    EXPECT_DOUBLE_EQ(e.similarity("Hello World", "  hello world "), 1.0);
    EXPECT_FALSE(e.is_cached("Hello World"));  // answered without encoding
    const SemanticVector empty = e.encode("the of and x");
    EXPECT_TRUE(empty.vector.empty());
    EXPECT_EQ(empty.norm, 0.0);
    // A vector without n-grams has norm 0, which cosine answers with 0 rather than dividing by it.
    EXPECT_DOUBLE_EQ(e.similarity("the of and x", "python code"), 0.0);
    EXPECT_GT(e.similarity("python programming", "python programs"), 0.3);
    EXPECT_DOUBLE_EQ(e.similarity("python programming", "wet cat"), 0.0);
}

TEST(SemanticEncoderTest, BatchSimilarityFeaturesAndOrder) {
    SemanticEncoder e;
    const auto r = e.batch_similarity("solar", {"wind", "solar", "lunar", "rain"}, 3);
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].text_b, "solar");
    EXPECT_EQ(r[0].method, "cosine_ngram");
    // The query shares all ten of its keys with itself; the feature list stops at five.
    EXPECT_EQ(r[0].matching_features.size(), 5u);
    for (const auto& f : r[0].matching_features) EXPECT_EQ(f.find(':'), std::string::npos);
    // Both words have ten keys of weight 0.5, and c2:ar is in both, so the cosine is 0.25 / 2.5 =
    // 0.1, enough to pass the zeros.
    EXPECT_EQ(r[1].text_b, "lunar");  // shares "la", "lar", "ar"
    EXPECT_EQ(r[2].text_b, "wind");   // equal zeros keep their input order
    EXPECT_DOUBLE_EQ(r[2].similarity, 0.0);
}

TEST(SemanticEncoderTest, RanksTheProceduresOfAStore) {
    store::ProcedureStore procedures;
    procedures.add(store::make_procedure("add_numbers", "add two numbers together", {"a", "b"},
                                         common::Json::array(), common::Json::array(), {},
                                         {"math", "arithmetic"}));
    procedures.add(store::make_procedure("reverse_text", "reverse the letters of a text", {"s"},
                                         common::Json::array(), common::Json::array(), {}, {"string"}));
    SemanticEncoder e(&procedures);
    const auto r = e.find_similar_procedures("how to add numbers", 5);
    // Both procedures come back although top_n is 5, since no score is too low to be listed.
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].first, "add_numbers");
    EXPECT_GT(r[0].second, r[1].second);
    EXPECT_TRUE(SemanticEncoder().find_similar_procedures("anything").empty());
}

TEST(SemanticEncoderTest, CorpusUpdateDropsOnlyVectorsSharingAKey) {
    SemanticEncoder e;
    e.encode("alpha");
    e.encode("omega");
    // The new text contains all the keys of "alpha" and none of "omega".
    e.update_corpus_stats({"alpha beta"});
    EXPECT_FALSE(e.is_cached("alpha"));
    EXPECT_TRUE(e.is_cached("omega"));
    EXPECT_EQ(e.stats()["cache_size"], 1);
    e.build_index({"gamma"});
    EXPECT_EQ(e.stats()["cache_size"], 1);  // cleared, then the indexed text encoded again
    EXPECT_TRUE(e.is_cached("gamma"));
    // These sizes mirror the vocabulary tables, so a change to a table needs a change here.
    EXPECT_EQ(e.stats()["compound_words"], 77);
    EXPECT_EQ(e.stats()["stopwords"], 75);
}

}  // namespace
}  // namespace pipeline::brain::v2::knowledge
