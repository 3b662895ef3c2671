/*
 * Checks the context compressor from its token estimate up to its layered store, with exact
 * expected numbers. The static compression levels are called directly on short texts. The layer
 * tests drive a ContextCompressor with a fake clock, push entries in with add() and then read
 * layers, statistics and retrieval results back. Most expected values follow from the token
 * estimate, so a change to its weights shifts the cascade, budget and statistics figures together.
 */
#include "pipeline/brain/v2/knowledge/context_compressor.h"

#include <gtest/gtest.h>

#include "pipeline/brain/v2/knowledge/knowledge_test_support.h"

namespace pipeline::brain::v2::knowledge {
namespace {

// Blanks go only between words, so with a one-word w the result holds exactly n Latin runs and
// costs about n x 1.3 tokens.
std::string words(int n, const std::string& w = "server") {
    std::string s;
    for (int i = 0; i < n; ++i) s += (i ? " " : "") + w;
    return s;
}

// Each letter is one Thai code point but three UTF-8 bytes; the estimate counts code points, so n
// letters cost n / 1.5 tokens.
std::string thai(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "ก";
    return s;
}

TEST(ContextCompressorTest, TokenEstimates) {
    struct Case {
        std::string text;
        int64_t tokens;
    };
    // The rows cover each branch: empty text is 0, text without Thai or Latin letters costs a
    // quarter of its length (7 / 4 gives 1, 40 / 4 gives 10), and a single letter gives 1.3, cut
    // to 1.
    const std::vector<Case> cases = {
        {"", 0},  {"1234.,!", 1},  {thai(30) + " hello world", 22},  // 20 + 2.6
        {"a", 1}, {words(10), 13}, {std::string(40, '9'), 10},
    };
    for (const auto& c : cases) EXPECT_EQ(estimate_tokens(c.text), c.tokens) << c.text;
}

TEST(ContextCompressorTest, FirstCascadeOnTheAddPastTheImmediateCapacity) {
    testing::FakeClock clock;
    ContextCompressor cc(clock.clock());
    const std::string text = "um, " + words(76);  // 77 Latin runs: 100 tokens
    ASSERT_EQ(estimate_tokens(text), 100);
    // The number appended to each text adds no Latin run, so an entry stays at 100 tokens. Forty
    // of them make 4000, which fills the default IMMEDIATE capacity exactly and must not cascade
    // yet.
    for (int i = 0; i < 40; ++i) {
        clock.advance(1);
        cc.add(text + " " + std::to_string(i));
    }
    EXPECT_EQ(cc.cascade_count(), 0);
    clock.advance(1);
    cc.add(text + " 40");
    EXPECT_EQ(cc.cascade_count(), 1);
    const auto session = cc.get_layer_entries(ContextLayer::SESSION);
    // Of the 41 entries 20 moved down and 21 stayed, hence 21 x 100 = 2100 tokens in IMMEDIATE.
    ASSERT_EQ(session.size(), 20u);
    EXPECT_EQ(session.front()["text"].get<std::string>().substr(0, 6), "server");  // filler gone
    EXPECT_EQ(session.front()["compressed"], true);
    EXPECT_EQ(cc.get_layer_entries(ContextLayer::IMMEDIATE).size(), 21u);
    const ContextStats st = cc.get_stats();
    EXPECT_EQ(st.layer_usage.at(ContextLayer::IMMEDIATE), 2100);
    // The effective size counts original tokens, 41 x 100, while the ratio below divides it by
    // what is stored now: 2100 + 1960 = 4060.
    EXPECT_EQ(st.effective_context_size, 4100);
    EXPECT_NEAR(st.compression_ratio, 4100.0 / (2100.0 + 20 * 98.0), 1e-9);  // 76 words left: 98 tokens
    const common::Json d = st.to_dict();
    EXPECT_EQ(d["layer_capacity"]["PERMANENT"], 10000000);
    EXPECT_EQ(d["layer_usage"]["SESSION"], 20 * 98);
}

TEST(ContextCompressorTest, LightAndModerateCompression) {
    // "so" goes together with its comma and blank, but the "so" inside "also" stays because
    // English fillers match whole words. Four newlines shrink to two, which keeps the paragraph
    // break.
    EXPECT_EQ(ContextCompressor::compress_light("so, we also  went\t\there\n\n\n\nend"),
              "we also went here\n\nend");
    EXPECT_EQ(ContextCompressor::compress_light("ไปกันเถอะ นะครับ"), "ไปกัน");
    // The blank before the Thai filler is removed with it, while the comma after it is only looked
    // at and stays.
    EXPECT_EQ(ContextCompressor::compress_light("ก็ดี ครับ, ใช่"), "ก็ดี, ใช่");
    // Two sentences or fewer are not ranked, so the moderate level must equal the light one.
    const std::string two = "Well, the server is up. It runs well.";
    EXPECT_EQ(ContextCompressor::compress_moderate(two), ContextCompressor::compress_light(two));
    // "this" holds "hi": a short sentence with it counts as a greeting and goes.
    const std::string text =
        "Look at this. We deployed the server to production at 10:30 today. The database config was changed. "
        "Nothing else.";
    // "Nothing" holds "hi" as well, so two of the four sentences remain. A quarter of two rounds
    // down to 0 and is raised to 1; the digits in "10:30" help the first one win.
    const std::string out = ContextCompressor::compress_moderate(text);
    EXPECT_EQ(out, "We deployed the server to production at 10:30 today.");
}

TEST(ContextCompressorTest, HeavyCompression) {
    // No sentence here has a key word, digit or code-like part, so the first and last stand in for
    // the text.
    EXPECT_EQ(ContextCompressor::compress_heavy("Hello there friend. Nice weather today. See you soon."),
              "Hello there friend. ... See you soon.");
    EXPECT_EQ(ContextCompressor::compress_heavy("Hello there friend."), "Hello there friend.");
    // The weather sentence has nothing to keep it. The last one has the same keyword set as the
    // first (is, port, the), since case and punctuation do not count, and is dropped as a repeat.
    EXPECT_EQ(
        ContextCompressor::compress_heavy("So, the port is 8080. Nice weather today. The port is 8080!"),
        "the port is 8080.");
    const std::string long_sentence = "The build " + words(40, "created") + ".";
    const std::string core = ContextCompressor::compress_heavy(long_sentence);
    // The cut keeps 147 code points and adds three dots; the text is ASCII, so size() in bytes is
    // also 150.
    EXPECT_EQ(core.size(), 150u);
    EXPECT_EQ(core.substr(147), "...");
    EXPECT_EQ(ContextCompressor::compress_heavy("Version 2 shipped. Use /usr/bin/env here. Nice."),
              "Version 2 shipped. | Use /usr/bin/env here.");
}

TEST(ContextCompressorTest, MaximalCompression) {
    EXPECT_EQ(ContextCompressor::compress_maximal("แมวคือสัตว์เลี้ยง"), "แมว|คือ|สัตว์เลี้ยง");
    // Both sentences give the same triple, and it is written once.
    EXPECT_EQ(ContextCompressor::compress_maximal("The sky is blue today. The sky is blue today."),
              "The_sky|is|blue_today.");
    // Without a predicate the keywords are listed, longest first; alpha, delta and gamma tie at
    // five letters and stay in alphabetical order.
    EXPECT_EQ(ContextCompressor::compress_maximal("alpha beta gamma. delta epsilon!"),
              "epsilon; alpha; delta; gamma; beta");
}

TEST(ContextCompressorTest, RetrievalScoresAndBudget) {
    testing::FakeClock clock;
    ContextCompressor cc(clock.clock());
    cc.add("unrelated words here");          // 0.1 + 0.2 = 0.3 without relevance
    cc.add("zero importance", "user", 0.0);  // 0.2 from the layer bonus alone
    auto r = cc.retrieve("nothing in common xyz", 2000, std::vector<ContextLayer>{ContextLayer::IMMEDIATE});
    EXPECT_EQ(r.entries.size(), 2u);
    // Layers are reported by number, and IMMEDIATE is 1.
    EXPECT_EQ(r.to_dict()["layers_searched"], common::Json::array({1}));

    ContextCompressor budget(clock.clock());
    // 100 Latin runs x 1.3 = 130 tokens, more than the whole budget of 50 below.
    budget.add("solar " + words(99, "solar"));  // 130 tokens, most relevant
    budget.add("solar power");                  // 2 tokens
    r = budget.retrieve("solar", 50);
    ASSERT_EQ(r.entries.size(), 1u);  // the large entry is skipped, the smaller one still fits
    EXPECT_EQ(r.entries[0].text, "solar power");
    EXPECT_EQ(r.total_tokens, 2);
}

TEST(ContextCompressorTest, DefaultImportanceScoresAtLeastTheFloorEvenInPermanent) {
    testing::FakeClock clock;
    // Tiny upper layers: each add falls through every layer in one cascade and lands in PERMANENT.
    ContextCompressor cc(clock.clock(), {1, 1, 1, 1, 1000});
    for (double importance : {0.5, 0.1, 0.0}) {
        clock.advance(1);
        cc.add("Alpha is beta number " + std::to_string(importance), "user", importance);
    }
    ASSERT_EQ(cc.get_layer_entries(ContextLayer::PERMANENT).size(), 3u);
    // The query shares no letters with the stored texts, so importance and the layer bonus alone
    // decide the score.
    const auto r = cc.retrieve("zzz qqq", 2000);
    // 0.2 x 0.5 + 0.2 x 0.2 = 0.14 and 0.06 pass the 0.05 stop; 0.04 does not.
    ASSERT_EQ(r.entries.size(), 2u);
    EXPECT_DOUBLE_EQ(r.entries[0].importance, 0.5);
    EXPECT_DOUBLE_EQ(r.entries[1].importance, 0.1);
}

TEST(ContextCompressorTest, PermanentLayerKeepsItsCapacity) {
    // The capture has to exist before the compressor, because the constructor's own message is
    // counted at the end.
    testing::LogCapture logs("cognara.v2.context_compressor");
    testing::FakeClock clock;
    ContextCompressor cc(clock.clock(), {20, 20, 20, 20, 30});
    // Each text has six Latin runs, 7.8 cut to 7 tokens, so the third add already takes IMMEDIATE
    // to 21, past its 20.
    for (int i = 0; i < 400; ++i) {
        clock.advance(1);
        cc.add("entry number " + std::to_string(i) + " is stored in memory");
    }
    const ContextStats st = cc.get_stats();
    EXPECT_LE(st.layer_usage.at(ContextLayer::PERMANENT), 30);
    EXPECT_GT(st.layer_usage.at(ContextLayer::PERMANENT), 0);
    EXPECT_GE(logs.count("PERMANENT over capacity: dropped"), 1);
    // What is left in PERMANENT is the newest of what reached it.
    const auto perm = cc.get_layer_entries(ContextLayer::PERMANENT);
    ASSERT_FALSE(perm.empty());
    // 4 x 20 + 30 = 110.
    EXPECT_EQ(logs.count("ContextCompressor initialized: 5 layers, 110 total capacity"), 1);
    EXPECT_EQ(ContextCompressor().get_stats().to_dict()["layer_capacity"]["IMMEDIATE"], 4000);
}

}  // namespace
}  // namespace pipeline::brain::v2::knowledge
