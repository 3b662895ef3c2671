/*
 * Pins down the triple encoder's output: the thirds of the 1024-value vector, the keyword
 * positions, the hash, the word splitting, and what loading and building leave in memory and on
 * disk. The first tests use encoders without files, so their results depend on the text alone. The
 * later ones write small JSON files or build from a generated corpus in a temporary folder, and
 * some then load a second encoder from the saved result to compare. Many expected values are
 * exact, so a changed seed, hash or keyword rule shows up here.
 */
#include "pipeline/brain/v3/triple_encoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/fs.h"
#include "common/test_support.h"

namespace pipeline::brain::v3 {
namespace {

namespace fs = std::filesystem;

// Euclidean length of the slice [from, from + count), summed in double so that float rounding
// stays below the test tolerances. The slice must lie inside v, since the index is not checked.
double norm_of(const FloatVec& v, std::size_t from, std::size_t count) {
    double s = 0.0;
    for (std::size_t i = from; i < from + count; ++i) s += static_cast<double>(v[i]) * v[i];
    return std::sqrt(s);
}

// The temporary stream closes at the end of its statement, so the text is on file before the
// caller goes on to load it. An existing file is replaced.
void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

// The first value is the caller's and the rest cycle through 0 to 0.006, so vectors made with 1
// and -1 point in nearly opposite directions.
std::string vector_json(int dim, float first) {
    std::string s = "[";
    for (int i = 0; i < dim; ++i)
        s += (i ? "," : "") + std::to_string(i == 0 ? first : 0.001f * static_cast<float>(i % 7));
    return s + "]";
}

// A network file with the given vocabulary, W1 rows and W2 rows of the right widths.
std::string network_json(const std::string& vocab, int w1_rows, int w1_width, int w2_rows) {
    // The W1 width is a parameter while W2 rows are always NEURAL_DIM wide, which lets a test
    // break one dimension at a time. Entries are small and repeatable: W1 row 1, column 0 is (31 %
    // 11 - 5) * 0.01 = 0.04.
    std::string s = "{\"word_to_idx\": " + vocab + ", \"W1\": [";
    for (int r = 0; r < w1_rows; ++r) {
        s += r ? ",[" : "[";
        for (int c = 0; c < w1_width; ++c)
            s += (c ? "," : "") + std::to_string(((r * 31 + c * 17) % 11 - 5) * 0.01);
        s += "]";
    }
    s += "], \"W2\": [";
    for (int r = 0; r < w2_rows; ++r) {
        s += r ? ",[" : "[";
        for (int c = 0; c < NEURAL_DIM; ++c)
            s += (c ? "," : "") + std::to_string(((r * 13 + c * 7) % 9 - 4) * 0.01);
        s += "]";
    }
    return s + "], \"trained\": true}";
}

// With no word vectors loaded the second third still has length one, because it is filled by
// hashing the characters of the text. The network has no such substitute, so its third must be
// exactly zero.
TEST(TripleEncoderTest, EncodeWithoutFilesGivesThreeThirdsOfNormOneOneAndZero) {
    TripleEncoder enc;
    for (const char* text : {"แมวกับหมา", "What is a cat?", "AI คืออะไร", "x"}) {
        SCOPED_TRACE(text);
        const FloatVec v = enc.encode(text);
        ASSERT_EQ(v.size(), 1024u);
        EXPECT_NEAR(norm_of(v, 0, KOOPMAN_DIM), 1.0, 1e-6);
        EXPECT_NEAR(norm_of(v, KOOPMAN_DIM, PPMI_DIM), 1.0, 1e-6);
        EXPECT_EQ(norm_of(v, KOOPMAN_DIM + PPMI_DIM, NEURAL_DIM), 0.0);
    }
    EXPECT_EQ(enc.encode("สวัสดีครับ"), enc.encode("สวัสดีครับ"));
    // An empty text has no characters to hash, but every eigen position holds its noise value.
    const FloatVec empty = enc.encode("");
    EXPECT_NEAR(norm_of(empty, 0, KOOPMAN_DIM), 1.0, 1e-6);
    for (std::size_t i = 0; i < KOOPMAN_DIM; ++i) ASSERT_NE(empty[i], 0.0f) << i;
    EXPECT_EQ(norm_of(empty, KOOPMAN_DIM, PPMI_DIM), 0.0);
}

// A pole's value is its share of the keywords found for that eigenfunction. In "อนาคตจะดี" both
// อนาคต and จะ are future words and no past or present word occurs, so position 11 is 2 / 2 = 1.
// In "แน่นอนว่าอาจจะ" จะ would also put 1 there, but certainty shares that position and leaves 1 /
// 2.
TEST(TripleEncoderTest, RawEigenPositionsFollowTheKeywordRules) {
    struct Case {
        const char* text;
        // Pairs of vector position and expected value; positions not listed are not checked.
        std::vector<std::pair<int, double>> positions;
    };
    const Case cases[] = {
        {"แมวกับหมา", {{0, 1.0}, {1, 0.0}, {4, 1.0}, {5, 0.0}}},
        {"อนาคตจะดี", {{11, 1.0}, {2, 1.0}, {3, 0.0}}},
        // One small and one large keyword; the scale pole overwrites the temporal position 9.
        {"น้อยมาก", {{8, 0.5}, {9, 0.5}}},
        {"เคยน้อยมาก", {{8, 0.5}, {9, 0.5}}},
        {"แน่นอนว่าอาจจะ", {{10, 0.5}, {11, 0.5}}},
    };
    KoopmanEncoder k;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto raw = k.raw(c.text);
        ASSERT_EQ(raw.size(), 342u);
        for (const auto& [pos, value] : c.positions)
            EXPECT_DOUBLE_EQ(raw[static_cast<std::size_t>(pos)], value) << pos;
    }
}

TEST(TripleEncoderTest, CapitalisedKeywordsMatchInAnyCase) {
    KoopmanEncoder k;
    const auto lower = k.raw("ai");
    const auto upper = k.raw("AI");
    EXPECT_EQ(lower, upper);
    // Equality alone would also hold if neither spelling matched, so this counts the positive
    // values in the block to show that the keyword was really found.
    int set = 0;
    for (std::size_t i = 144; i < 162; ++i) set += upper[i] > 0 ? 1 : 0;
    EXPECT_GT(set, 0);  // technology's block (base 18 x 8)
}

// "xyz" contains none of the table's keywords, so these values come from the noise alone, after
// scaling to unit length. The tolerance of 5e-7 fits numbers written with six decimals.
TEST(TripleEncoderTest, EigenThirdOfXyzIsItsMd5Noise) {
    const FloatVec v = KoopmanEncoder().encode("xyz");
    EXPECT_NEAR(v[0], 0.009881, 5e-7);
    EXPECT_NEAR(v[1], 0.009881, 5e-7);
    EXPECT_NEAR(v[2], -0.088195, 5e-7);
    EXPECT_NEAR(v[3], -0.022323, 5e-7);
}

// Fixed values keep the hash the same across platforms and builds, which std::hash does not
// promise.
TEST(TripleEncoderTest, StableHashIsFnv1a) {
    EXPECT_EQ(stable_hash(""), 14695981039346656037ULL);
    EXPECT_EQ(stable_hash("a"), 0xaf63dc4c8601ec8cULL);
}

// Letters come back in lower case and punctuation separates words. The second argument is a length
// a word must exceed: with 1, "a" and "d" drop out and "bc" stays.
TEST(TripleEncoderTest, WordsAreRunsOfThaiLettersAndDigits) {
    EXPECT_EQ(encoder_words("Hello, AI2 แมว!"), (std::vector<std::string>{"hello", "ai2", "แมว"}));
    EXPECT_EQ(encoder_words("a bc d", 1), (std::vector<std::string>{"bc"}));
}

// GoogleTest creates a new fixture object for each test, so every test has its own root member.
class TripleEncoderFilesTest : public ::testing::Test {
  protected:
    // Must stay declared before dir, whose initializer calls root.path(); members are initialized
    // in declaration order.
    common::testing::TempRoot root;
    fs::path dir = root.path() / "data" / "roreze3";
};

// A missing file is an ordinary case reported by false, unlike a damaged one, which throws.
TEST_F(TripleEncoderFilesTest, MissingFilesLoadNothing) {
    TripleEncoder enc;
    EXPECT_FALSE(enc.ppmi.load(dir));
    EXPECT_FALSE(enc.neural.load(dir));
    EXPECT_FALSE(enc.ppmi.load_synonyms(dir));
}

TEST_F(TripleEncoderFilesTest, LoadedFilesDriveTheSecondAndThirdThirds) {
    write(dir / PPMI_FILE, "{\"vectors\": {\"cat\": " + vector_json(342, 1.0f) +
                               ", \"dog\": " + vector_json(342, -1.0f) + "}, \"idf\": {\"cat\": 2.0}}");
    // Three rows in W1 cover the indices 0 to 2; the loader rejects a vocabulary index that has no
    // row.
    write(dir / NEURAL_FILE, network_json("{\"cat\": 0, \"dog\": 1, \"fish\": 2}", 3, 512, 512));
    TripleEncoder enc;
    ASSERT_TRUE(enc.ppmi.load(dir));
    ASSERT_TRUE(enc.neural.load(dir));
    EXPECT_EQ(enc.stats()["ppmi_vocab"], 2);
    EXPECT_EQ(enc.stats()["neural_vocab"], 3);
    EXPECT_EQ(enc.stats()["neural_trained"], true);

    const FloatVec a = enc.encode("cat");
    const FloatVec b = enc.encode("the cat!");
    EXPECT_NEAR(enc.sub_similarities(a, b)["ppmi_svd"].get<double>(), 1.0, 1e-6);  // "the" has no vector
    EXPECT_NEAR(norm_of(a, KOOPMAN_DIM + PPMI_DIM, NEURAL_DIM), 1.0, 1e-5);
    // The Eigen product and the plain loops agree.
    for (const char* text : {"cat", "cat dog fish", "dog dog", "unknown"}) {
        // encode_plain is the reference for the matrix version. The texts cover one word, several
        // words, a repeated word and no known word; rounding order may differ, hence the
        // tolerance.
        const FloatVec e = enc.neural.encode(text), p = enc.neural.encode_plain(text);
        for (std::size_t i = 0; i < e.size(); ++i) ASSERT_NEAR(e[i], p[i], 1e-5) << text;
    }
    // No known word: the network third stays zero.
    EXPECT_EQ(norm_of(enc.encode("unknown words"), KOOPMAN_DIM + PPMI_DIM, NEURAL_DIM), 0.0);
}

// Each case breaks one thing, from cut-off JSON to valid JSON of the wrong shape. In "index
// without a row" the matrix has rows 0 and 1 but "dog" points to row 5.
TEST_F(TripleEncoderFilesTest, DamagedFilesRaiseAndLeaveTheEncoderAsItWas) {
    struct Case {
        const char* what;
        std::string_view file;
        std::string text;
    };
    const Case cases[] = {
        {"truncated", PPMI_FILE, "{\"vectors\": {\"cat\": [0.1, 0.2"},
        {"short vector", PPMI_FILE, "{\"vectors\": {\"cat\": [0.1, 0.2]}, \"idf\": {}}"},
        {"idf not a number", PPMI_FILE, "{\"vectors\": {}, \"idf\": {\"cat\": \"x\"}}"},
        {"not an object", PPMI_FILE, "[1, 2]"},
        {"bare number", NEURAL_FILE, "5"},
        {"short W1 row", NEURAL_FILE, network_json("{\"cat\": 0}", 1, 511, 512)},
        {"W2 rows missing", NEURAL_FILE, network_json("{\"cat\": 0}", 1, 512, 511)},
        {"index without a row", NEURAL_FILE, network_json("{\"cat\": 0, \"dog\": 5}", 2, 512, 512)},
        {"negative index", NEURAL_FILE, network_json("{\"cat\": -1}", 1, 512, 512)},
        {"string in W2", NEURAL_FILE, "{\"word_to_idx\": {}, \"W1\": [], \"W2\": [[\"a\"]]}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the previous case's file, so each case sees only its own.
        fs::remove_all(dir);
        write(dir / c.file, c.text);
        TripleEncoder enc;
        // A marker entry: if it is still the only one after the throw, the failed load neither
        // cleared the map nor added part of the file to it.
        enc.ppmi.vectors["keep"] = FloatVec(342, 0.0f);
        if (c.file == PPMI_FILE) {
            EXPECT_THROW(enc.ppmi.load(dir), std::runtime_error);
            EXPECT_EQ(enc.ppmi.vectors.size(), 1u);
        } else {
            EXPECT_THROW(enc.neural.load(dir), std::runtime_error);
            EXPECT_TRUE(enc.neural.word_to_idx.empty());
            EXPECT_FALSE(enc.neural.has_weights());
        }
    }
}

// Leaving out both matrices is accepted, unlike matrices of the wrong size. Two encoders loaded
// separately must agree exactly, which holds only if the drawn weights come from a fixed seed.
TEST_F(TripleEncoderFilesTest, VocabularyWithoutWeightsDrawsSeededWeights) {
    write(dir / NEURAL_FILE, "{\"word_to_idx\": {\"cat\": 0}, \"trained\": false}");
    TripleEncoder a, b;
    ASSERT_TRUE(a.neural.load(dir));
    ASSERT_TRUE(b.neural.load(dir));
    EXPECT_TRUE(a.neural.has_weights());
    EXPECT_EQ(a.neural.encode("cat"), b.neural.encode("cat"));
    // An empty vocabulary gives a zero third, so no weights are drawn for it.
    write(dir / NEURAL_FILE, "{\"word_to_idx\": {}, \"trained\": false}");
    // A new encoder is needed here, since a and b already hold weights.
    TripleEncoder c;
    ASSERT_TRUE(c.neural.load(dir));
    EXPECT_FALSE(c.neural.has_weights());
}

// 60 documents over 120 words ("t0" .. "t119"), every word seen well over five times.
std::vector<std::string> corpus(int words = 120) {
    std::vector<std::string> docs;
    for (int d = 0; d < 60; ++d) {
        // Plain arithmetic picks the words, so every run sees the same corpus. For d = 1 and j = 2
        // the index is 7 + 26 + 4 = 37, giving "t37". The space after each word also lets a search
        // for " t5 " find the last word.
        std::string doc;
        for (int j = 0; j < 30; ++j)
            doc += "t" + std::to_string((d * 7 + j * 13 + (j * j) % 5) % words) + " ";
        docs.push_back(doc);
    }
    return docs;
}

// Forty words are too few for word vectors, while the 120 of the default corpus are enough. The
// built flag therefore says that the build ran, not that vectors exist; the network's vocabulary
// is filled either way.
TEST_F(TripleEncoderFilesTest, TooSmallVocabularyBuildsNoVectors) {
    TripleEncoder enc;
    enc.build(corpus(40), nullptr, dir);
    EXPECT_TRUE(enc.is_ready());
    EXPECT_TRUE(enc.ppmi.built);
    EXPECT_TRUE(enc.ppmi.vectors.empty());
    EXPECT_FALSE(fs::exists(dir / PPMI_FILE));
    // Without training pairs the drawn weights are not saved.
    EXPECT_FALSE(fs::exists(dir / NEURAL_FILE));
    EXPECT_EQ(enc.neural.word_to_idx.size(), 40u);
    EXPECT_EQ(enc.neural.word_to_idx.at("t0"), enc.neural.word_to_idx.at("t0"));
}

TEST_F(TripleEncoderFilesTest, BuildWritesUnitWordVectorsThatReloadTheSame) {
    TripleEncoder enc;
    enc.build(corpus(), nullptr, dir);
    ASSERT_EQ(enc.ppmi.vectors.size(), 120u);
    const FloatVec& v = enc.ppmi.vectors.at("t5");
    ASSERT_EQ(v.size(), 342u);
    EXPECT_NEAR(norm_of(v, 0, 342), 1.0, 1e-4);
    for (std::size_t i = 118; i < 342; ++i) ASSERT_EQ(v[i], 0.0f);  // k = vocabulary - 2
    int df = 0;
    // The space put in front lets the first word match too, and the spaces around t5 keep it from
    // matching t50. Each document adds at most one, however often the word occurs.
    for (const auto& d : corpus()) df += (" " + d).find(" t5 ") != std::string::npos;
    EXPECT_DOUBLE_EQ(enc.ppmi.idf.at("t5"), std::log(60.0 / (df + 1)));

    ASSERT_TRUE(fs::exists(dir / PPMI_FILE));
    TripleEncoder again;
    ASSERT_TRUE(again.ppmi.load(dir));
    // Exact equality: the saved text must keep enough digits to restore every float unchanged.
    EXPECT_EQ(again.ppmi.vectors.at("t5"), v);
    EXPECT_EQ(again.ppmi.idf.at("t5"), enc.ppmi.idf.at("t5"));
}

TEST_F(TripleEncoderFilesTest, FailedDecompositionFallsBackToSeededRandomProjection) {
    BuildOptions opts;
    // Replaces the decomposition step with one that always throws, which forces build_word_vectors
    // onto its fallback. The exception must not reach the caller.
    opts.svd = [](const auto&, int) -> std::vector<std::vector<double>> {
        throw std::runtime_error("no luck");
    };
    PPMISVDEncoder a, b;
    build_word_vectors(a, corpus(), opts);
    build_word_vectors(b, corpus(), opts);
    ASSERT_EQ(a.vectors.size(), 120u);
    // Two independent builds can agree exactly only if the projection's seed is fixed.
    EXPECT_EQ(a.vectors.at("t7"), b.vectors.at("t7"));
    EXPECT_NEAR(norm_of(a.vectors.at("t7"), 0, 342), 1.0, 1e-4);
    // The projection is not the decomposition.
    PPMISVDEncoder c;
    build_word_vectors(c, corpus(), BuildOptions{});
    EXPECT_NE(a.vectors.at("t7"), c.vectors.at("t7"));
}

// The pairs use words up to t12, all within the 40-word corpus. That corpus yields no word
// vectors, so training the network must not depend on them.
TEST_F(TripleEncoderFilesTest, TrainingPairsTrainAndSaveTheNetwork) {
    const std::vector<std::pair<std::string, std::string>> pairs = {
        {"t1 t2", "t2 t3"}, {"t4 t5", "t5 t6"}, {"t7 t8", "t8 t9"}, {"t10 t11", "t11 t12"}};
    TripleEncoder enc;
    enc.build(corpus(40), &pairs, dir);
    EXPECT_TRUE(enc.neural.trained);
    ASSERT_TRUE(fs::exists(dir / NEURAL_FILE));
    TripleEncoder again;
    ASSERT_TRUE(again.neural.load(dir));
    EXPECT_TRUE(again.neural.trained);
    const FloatVec x = enc.neural.encode("t1 t2"), y = again.neural.encode("t1 t2");
    // The reloaded network is compared within a tolerance, not bit for bit as the word vectors
    // are.
    for (std::size_t i = 0; i < x.size(); ++i) ASSERT_NEAR(x[i], y[i], 1e-6);
}

}  // namespace
}  // namespace pipeline::brain::v3
