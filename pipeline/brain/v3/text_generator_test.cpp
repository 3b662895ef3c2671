/*
 * Checks the character-level generator from its smallest step up to its files on disk. One LSTM
 * step is compared with a double-precision reference, then logit filtering and the vocabulary are
 * tested alone. The sampling tests drive the generator through a toy model with chosen logits, so
 * the expected text is known without training. The file tests share a fixture that writes a
 * matching vocabulary and model into a temporary directory, which single tests then remove or
 * damage.
 */
#include "pipeline/brain/v3/text_generator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include "common/fs.h"
#include "common/test_support.h"

namespace pipeline::brain::v3 {
namespace {

namespace fs = std::filesystem;

double sig(double x) { return 1.0 / (1.0 + std::exp(-x)); }

TEST(LstmCellTest, TwoUnitCellMatchesTheGateEquations) {
    LstmLayer layer;
    layer.in = 1;
    // Rows: input gate (2), forget gate (2), cell gate (2), output gate (2).
    layer.w_ih = {0.5f, -0.5f, 1.0f, 0.0f, 0.3f, -0.2f, 0.8f, 0.1f};
    // Stored row by row: gate row r uses elements 2r and 2r+1, one weight per hidden unit.
    layer.w_hh = {0.1f, 0.2f, 0.0f, 0.1f,  -0.3f, 0.2f, 0.1f,  0.1f,
                  0.5f, 0.0f, 0.0f, -0.5f, 0.2f,  0.2f, -0.1f, 0.3f};
    layer.b_ih = {0.1f, 0.0f, 0.0f, 0.2f, 0.0f, 0.1f, -0.1f, 0.0f};
    layer.b_hh = {0.0f, 0.1f, 0.1f, 0.0f, 0.05f, 0.0f, 0.0f, 0.05f};
    std::vector<float> h = {0.5f, -0.25f}, c = {0.1f, -0.2f};
    const float x = 2.0f;
    // Independent reference in double precision.
    double gate[8];
    // Row 2, the first unit's forget gate, gives 1.0 * 2 - 0.3 * 0.5 + 0.2 * -0.25 + 0 + 0.1 =
    // 1.9.
    for (int r = 0; r < 8; ++r) {
        gate[r] = layer.w_ih[static_cast<std::size_t>(r)] * x +
                  layer.w_hh[static_cast<std::size_t>(2 * r)] * 0.5 +
                  layer.w_hh[static_cast<std::size_t>(2 * r + 1)] * -0.25 +
                  layer.b_ih[static_cast<std::size_t>(r)] + layer.b_hh[static_cast<std::size_t>(r)];
    }
    double want_c[2], want_h[2];
    const double c0[2] = {0.1, -0.2};
    for (int k = 0; k < 2; ++k) {
        // Offsets 0, 2, 4 and 6 select input, forget, cell and output rows. The new cell state
        // must come first because the hidden state is computed from it.
        want_c[k] = sig(gate[2 + k]) * c0[k] + sig(gate[k]) * std::tanh(gate[4 + k]);
        want_h[k] = sig(gate[6 + k]) * std::tanh(want_c[k]);
    }
    // Overwrites h and c in place, so the reference above works from literal copies of their
    // starting values.
    lstm_cell(layer, 2, &x, h, c);
    for (int k = 0; k < 2; ++k) {
        EXPECT_NEAR(c[static_cast<std::size_t>(k)], want_c[k], 1e-6);
        EXPECT_NEAR(h[static_cast<std::size_t>(k)], want_h[k], 1e-6);
    }
    // One hand-checked value: the first unit's input gate pre-activation.
    EXPECT_NEAR(gate[0], 0.5 * 2 + 0.1 * 0.5 + 0.2 * -0.25 + 0.1, 1e-7);
}

TEST(FilterLogitsTest, TopKAndNucleusOnHandMadeLogits) {
    const float ninf = -std::numeric_limits<float>::infinity();
    // Probabilities of log(0.5), log(0.3), log(0.15), log(0.05): cumulative 0.5, 0.8, 0.95, 1.0.
    const std::vector<float> base = {std::log(0.3f), std::log(0.05f), std::log(0.5f), std::log(0.15f)};
    // The kept flags follow the unsorted order of the base logits, whose ranking is index 2, 0, 3,
    // 1. A filter that failed to map sorted positions back to token ids would not pass.
    struct Case {
        int k;
        double p;
        std::vector<bool> kept;
    };
    // A k of 0 switches top-k off. With p at 0.81 the sum before index 3 is 0.8, still within the
    // limit, so that token stays and brings the sum to 0.95; index 1 is then dropped.
    const Case cases[] = {
        {0, 1.0, {true, true, true, true}},
        {2, 1.0, {true, false, true, false}},
        {0, 0.7, {true, false, true, false}},  // 0.3 crosses 0.7 and stays
        {0, 0.8, {true, false, true, false}},  // exactly 0.8 before the third: not beyond, but 0.8 > 0.8 is
                                               // false
        {0, 0.79, {true, false, true, false}},
        {0, 0.81, {true, false, true, true}},
        {0, 0.1, {false, false, true, false}},  // the most likely token always stays
        {1, 0.99, {false, false, true, false}},
        {10, 0.0, {true, true, true, true}},  // k above the vocabulary, p off
    };
    for (const auto& c : cases) {
        // Filtering works in place, so each case needs a fresh copy.
        std::vector<float> l = base;
        filter_logits(l, c.k, c.p);
        for (std::size_t i = 0; i < l.size(); ++i) {
            EXPECT_EQ(l[i] != ninf, c.kept[i]) << "k=" << c.k << " p=" << c.p << " i=" << i;
        }
    }
}

TEST(PLOVEXVocabTest, BuildEncodeDecodeAndFile) {
    common::testing::TempRoot root;
    PLOVEXVocab v;
    EXPECT_EQ(v.size(), 4);
    v.build_from_texts({"แมวแมว", "ab"}, 2);
    EXPECT_EQ(v.size(), 7);  // แ, ม, ว twice each; a and b once
    EXPECT_EQ(*v.id_of(U'แ'), 4);
    EXPECT_EQ(*v.id_of(U'ว'), 6);
    // The letter x is not in the vocabulary and becomes UNK, id 3.
    EXPECT_EQ(v.encode("แมวx"), (std::vector<int>{4, 5, 6, 3}));
    // SOS, EOS and the unassigned id 99 add no characters.
    EXPECT_EQ(v.decode({1, 4, 5, 99, 6, 2}), "แมว");
    const auto path = root.path() / "voc" / "v.json";
    v.save(path);
    PLOVEXVocab w;
    w.load(path);
    EXPECT_EQ(w.size(), 7);
    EXPECT_EQ(w.encode("วแม"), (std::vector<int>{6, 4, 5}));
    // The size agrees with four special tokens plus one entry; what must be refused is a key of
    // two characters.
    common::write_atomic(path, R"({"char2idx": {"ab": 4}, "size": 5})");
    EXPECT_THROW(w.load(path), std::runtime_error);
    // Here the key is a single character, but id 9 lies outside a vocabulary of size 5.
    common::write_atomic(path, R"({"char2idx": {"a": 9}, "size": 5})");
    EXPECT_THROW(w.load(path), std::runtime_error);
}

// A one-layer toy whose next token is fixed by the output bias.
PLOVEXTextGenerator biased(const PLOVEXVocab& vocab, const std::vector<float>& bias, uint64_t seed = 7) {
    PLOVEXGenerativeModel m(vocab.size(), 4, 3, 1);
    m.init_fresh(1);
    // With zero output weights the LSTM state has no influence, so the logits equal the bias at
    // each step.
    std::fill(m.out_w.begin(), m.out_w.end(), 0.0f);
    // Needs one value per vocabulary id: four special tokens first, then the characters.
    m.out_b = bias;
    return PLOVEXTextGenerator(vocab, std::move(m), seed);
}

PLOVEXVocab small_vocab() {
    PLOVEXVocab v;
    // Each character occurs twice, and ids follow first appearance; code point order would put the
    // newline first.
    v.build_from_texts({"aab\n\nb"}, 1);  // a=4, b=5, newline=6
    return v;
}

TEST(PLOVEXTextGeneratorTest, SamplingRulesOnABiasedToy) {
    const PLOVEXVocab v = small_vocab();
    ASSERT_EQ(v.size(), 7);
    // Temperature 0 divides by 0.01: a 0.2 logit lead becomes certain.
    auto g = biased(v, {0, 0, -50, 0, 1.0f, 0.8f, -50}, 3);
    // The lead of 0.2 grows to 20 after the division, leaving b odds of about e^-20 per draw.
    EXPECT_EQ(g.generate("a", 30, 0.0, 0, 1.0), std::string(30, 'a'));
    // At temperature 1 both letters appear.
    const std::string mixed = biased(v, {0, 0, -50, 0, 1.0f, 0.8f, -50}, 3).generate("a", 200, 1.0, 0, 1.0);
    EXPECT_NE(mixed.find('b'), std::string::npos);
    // A seed of unknown characters still generates.
    EXPECT_EQ(biased(v, {0, 0, -50, 0, 50, 0, -50}).generate("xyz", 5), "aaaaa");
    // An empty seed yields nothing, although the bias strongly favours a.
    EXPECT_EQ(biased(v, {0, 0, -50, 0, 50, 0, -50}).generate("", 5), "");
    // A sampled newline stops; so does the end token; other special tokens add nothing.
    EXPECT_EQ(biased(v, {0, 0, -50, 0, -50, -50, 50}).generate("a", 20), "");
    EXPECT_EQ(biased(v, {0, 0, 50, 0, -50, -50, -50}).generate("a", 20), "");
    // SOS wins each draw here, yet generation ends with empty text instead of waiting for 20
    // characters.
    EXPECT_EQ(biased(v, {0, 50, -50, 0, -50, -50, -50}).generate("a", 20), "");
    // Without stop characters the newline is text.
    EXPECT_EQ(biased(v, {0, 0, -50, 0, -50, -50, 50}).generate("a", 3, 0.7, 40, 0.9, U""), "\n\n\n");
}

class ModelFileTest : public ::testing::Test {
  protected:
    // Members are initialised in declaration order, so root must precede dir, and dir the two file
    // paths.
    common::testing::TempRoot root;
    fs::path dir = root.path() / "data" / "roreze3";
    fs::path model = dir / GEN_MODEL_FILE, vocab = dir / GEN_VOCAB_FILE;

    PLOVEXGenerativeModel written() {
        PLOVEXVocab v = small_vocab();
        v.save(vocab);
        // The model takes its vocabulary size from the file just saved, because load refuses a
        // pair that disagrees.
        PLOVEXGenerativeModel m(v.size(), 5, 3, 2);
        m.init_fresh(11);
        m.write(model);
        return m;
    }
};

TEST_F(ModelFileTest, WrittenWeightsReadBackAndGenerate) {
    const PLOVEXGenerativeModel m = written();
    // Four magic bytes, five 4-byte header fields, then 4 bytes per weight. Here that is 35
    // embedding, 120 + 96 LSTM and 28 output values: 4 + 20 + 4 * 279 = 1140 bytes.
    EXPECT_EQ(fs::file_size(model), 4u + 5 * 4 + 4 * m.parameter_count());
    EXPECT_EQ(m.embedding[0], 0.0f);  // padding row
    const auto back = PLOVEXGenerativeModel::read(model);
    EXPECT_EQ(back.embedding, m.embedding);
    EXPECT_EQ(back.lstm[1].w_hh, m.lstm[1].w_hh);
    EXPECT_EQ(back.out_b, m.out_b);
    auto g = PLOVEXTextGenerator::load(model, vocab);
    ASSERT_NE(g, nullptr);
    // Characters in this vocabulary take one byte each, so the byte length is bounded by max_len.
    EXPECT_LE(g->generate("ab", 10).size(), 10u);
}

TEST_F(ModelFileTest, MissingFilesGiveNoGenerator) {
    // Neither file exists yet; the second half of the test removes only the vocabulary. Absence
    // gives null, whereas damage throws.
    EXPECT_EQ(PLOVEXTextGenerator::load(model, vocab), nullptr);
    written();
    fs::remove(vocab);
    EXPECT_EQ(PLOVEXTextGenerator::load(model, vocab), nullptr);
}

TEST_F(ModelFileTest, DamagedWeightFilesAreRefused) {
    written();
    const std::string good = *common::read_text(model);
    struct Case {
        const char* what;
        std::string bytes;
    };
    std::string huge = good;
    // The vocabulary size starts at byte 8, low byte first, so these two bytes turn 7 into 65535.
    huge[8] = '\xff';  // vocabulary size far beyond the file
    huge[9] = '\xff';
    std::string other_vocab = good;
    other_vocab[8] = 8;  // header disagrees with the vocabulary file (and the file size)
    std::string nan = good;
    // Skips the 24-byte header and 20 floats to the first embedding value of row 4 and stores a
    // NaN. The file size stays right, so only a check of the values can catch it.
    nan.replace(24 + 20 * 4, 4, std::string("\x00\x00\xc0\x7f", 4));
    // Strings holding zero bytes are built with an explicit length, since a plain literal would
    // end at the first zero.
    const Case cases[] = {
        {"truncated", good.substr(0, good.size() - 3)},
        {"trailing bytes", good + "x"},
        {"bad magic", "PK" + good.substr(2)},
        {"bad version", good.substr(0, 4) + std::string("\x02\x00\x00\x00", 4) + good.substr(8)},
        {"huge vocabulary", huge},
        {"size mismatch", other_vocab},
        {"not a number", nan},
        {"a pickled checkpoint", std::string("\x80\x02}q\x00X\x10\x00\x00\x00model_state_dict", 26)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Only the model file is replaced; the vocabulary stays valid, so the exception must come
        // from the weights.
        common::write_atomic(model, c.bytes);
        EXPECT_THROW(PLOVEXTextGenerator::load(model, vocab), std::runtime_error);
    }
}

}  // namespace
}  // namespace pipeline::brain::v3
