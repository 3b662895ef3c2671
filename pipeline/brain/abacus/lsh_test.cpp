/*
 * Checks the fuzzy index on three levels: pinned SimHash values, searches over texts inserted in
 * memory, and rows read from lsh_index.jsonl. The index tests each make their own AbacusSetup,
 * whose config carries the data folder and the flags. An index reads the file in its constructor,
 * so a test writes the file first and then builds a new index to see the rows. Cases that need
 * exact bit distances are written as file rows with chosen SimHashes instead of being derived from
 * texts.
 */
#include "pipeline/brain/abacus/lsh.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/fs.h"
#include "pipeline/brain/abacus/test_support.h"

namespace pipeline::brain::abacus {
namespace {

using testing::AbacusSetup;

TEST(SimHashTest, CaseAndSpacingDoNotChangeTheHash) {
    // The number is pinned because SimHashes are saved to disk: a change in tokenising or hashing
    // would make stored rows stop matching newly computed values.
    EXPECT_EQ(SimHash::compute("hello world"), 1243275522156529026ull);
    EXPECT_EQ(SimHash::compute("Hello   World"), 1243275522156529026ull);
    EXPECT_EQ(SimHash::compute(" HELLO\tworld\n"), 1243275522156529026ull);
    EXPECT_EQ(SimHash::compute(""), 0u);
    EXPECT_EQ(SimHash::compute("   "), 0u);
    EXPECT_EQ(SimHash::similarity(0, 0), 1.0);
    // 0x1ff has nine bits set, so the similarity is 1 - 9/64 = 0.859375, the lowest value that
    // still passes the default threshold of 0.85.
    EXPECT_EQ(SimHash::similarity(0, 0x1ff), 1.0 - 9.0 / 64);
    EXPECT_EQ(SimHash::hamming(~0ull, 0), 64);
}

// Bit patterns that share band 0 with `base`, differing elsewhere by `flips` high bits.
uint64_t lsh_variant(uint64_t base, int flips) {
    uint64_t v = base;
    // The flips run down from bit 63, so nine of them touch bits 63 to 55. Up to 44 flips leave
    // the low 20 banded bits alone, which keeps every band shared while the distance equals
    // `flips`.
    for (int i = 0; i < flips; ++i) v ^= 1ull << (63 - i);
    return v;
}

TEST(LSHIndexTest, FindsIndexedQueriesWithinNineBitsBestFirst) {
    AbacusSetup setup;
    LSHIndex index(setup.config);
    index.insert("h-hello", "hello world");
    index.insert("h-same", "HELLO world");
    index.insert("h-other", "completely different words here");
    const auto found = index.query_similar("Hello World");
    // A lower bound, because "h-other" may also appear if it happens to share a band and is
    // similar enough.
    ASSERT_GE(found.size(), 2u);
    EXPECT_EQ(found[0], (std::pair<std::string, double>{"h-hello", 1.0}));
    EXPECT_EQ(found[1], (std::pair<std::string, double>{"h-same", 1.0}));
    for (const auto& [hash, sim] : found) EXPECT_GE(sim, 0.85);
    EXPECT_EQ(index.stats(), (common::Json{{"total_records", 3}, {"bands", 5}, {"rows_per_band", 4}}));

    // Removal must hide the hash from searches at once, so "h-same" moves up to first place.
    index.remove("h-hello");
    const auto after = index.query_similar("hello world");
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after[0].first, "h-same");
    index.insert("h-hello", "hello world");  // back again: equal matches keep the order first indexed
    EXPECT_EQ(index.query_similar("hello world")[0].first, "h-hello");
}

TEST(LSHIndexTest, SimilarityThresholdAndBandingDecideTheCandidates) {
    AbacusSetup setup;
    LSHIndex index(setup.config);
    const uint64_t base = 0x0123456789abcdefull;
    // Direct SimHashes through a round trip of the file form.
    std::string text;
    const std::pair<const char*, uint64_t> rows[] = {
        {"nine", lsh_variant(base, 9)},            // 0.859: kept at 0.85
        {"ten", lsh_variant(base, 10)},            // 0.844: too far
        {"near-but-unbanded", base ^ 0x11111ull},  // 5 bits, one in each band: no shared band value
    };
    // The SimHash is written as an unsigned decimal number, the same form that save() produces.
    for (const auto& [hash, sim] : rows) {
        text += std::string("{\"qhash\": \"") + hash + "\", \"simhash\": " + std::to_string(sim) + "}\n";
    }
    common::write_atomic(setup.file("lsh_index.jsonl"), text);
    LSHIndex loaded(setup.config);
    const auto found = loaded.query_simhash(base);
    // "near-but-unbanded" is closer than "nine" (5 bits, similarity about 0.92) yet is not found,
    // because its flipped bits 0, 4, 8, 12 and 16 change the value of each of the five bands.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].first, "nine");
    // Lowering the threshold to 0.8 lets "ten" in at 0.844, but it cannot bring back a row that
    // shares no band.
    EXPECT_EQ(loaded.query_simhash(base, 0.8).size(), 2u);
    // This index was built before the file was written, so it stays empty.
    EXPECT_TRUE(index.query_simhash(base).empty());
}

TEST(LSHIndexTest, FileRoundTripsAndABadLineEndsReading) {
    AbacusSetup setup;
    {
        LSHIndex index(setup.config);
        index.insert("h1", "hello world");
        index.insert("h2", "ภาษี ธุรกิจ");
        index.save();
    }
    const auto saved = common::read_text(setup.file("lsh_index.jsonl"));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->substr(0, saved->find('\n')), R"({"qhash": "h1", "simhash": 1243275522156529026})");
    {
        LSHIndex index(setup.config);
        EXPECT_EQ(index.size(), 2u);
        EXPECT_EQ(index.simhash_of("h2"), SimHash::compute("ภาษี ธุรกิจ"));
    }
    const std::string big = std::to_string(~0ull);
    for (const std::string& bad :
         {std::string(R"({"qhash": "h3", "simhash": -1})"),
          std::string(R"({"qhash": "h3", "simhash": "12"})"),
          std::string(R"({"qhash": "h3", "simhash": 1, "text": "x"})"), std::string("nope")}) {
        // The row with all 64 bits set is valid and must load, which rules out reading SimHashes
        // as signed numbers. The bad line follows it, and "h4" stands after the bad line to show
        // that reading stops there.
        const std::string text = *saved + "{\"qhash\": \"h-big\", \"simhash\": " + big + "}\n" + bad + "\n" +
                                 R"({"qhash": "h4", "simhash": 4})" + "\n";
        common::write_atomic(setup.file("lsh_index.jsonl"), text);
        LSHIndex index(setup.config);
        // Three rows remain: h1, h2 and h-big.
        EXPECT_EQ(index.size(), 3u) << bad;
        EXPECT_EQ(index.simhash_of("h-big"), ~0ull);
        EXPECT_FALSE(index.simhash_of("h4"));
        index.save();
        bool kept = false;
        // Copies from earlier rounds stay in the same folder, so the content is compared too; each
        // round's text differs by its bad line.
        for (const auto& e : std::filesystem::directory_iterator(setup.config->data_dir)) {
            if (e.path().filename().string().rfind("lsh_index.jsonl.corrupt-", 0) == 0) {
                kept = kept || common::read_text(e.path()) == text;
            }
        }
        EXPECT_TRUE(kept) << bad;
    }
}

TEST(LSHIndexTest, SwitchedOffIndexNeitherStoresNorFinds) {
    AbacusSetup setup;
    // The index shares this config object, so the flag is already off when insert() reads it.
    setup.config->flags.lsh_fuzzy_match = false;
    LSHIndex index(setup.config);
    index.insert("h1", "hello world");
    EXPECT_EQ(index.size(), 0u);
    EXPECT_TRUE(index.query_similar("hello world").empty());
}

}  // namespace
}  // namespace pipeline::brain::abacus
