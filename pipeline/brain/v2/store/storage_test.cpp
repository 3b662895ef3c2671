/*
 * Exercises the store through its public calls and checks both the returned ids and the per-layer
 * counters. The snapshot is checked with a small reader written here, which parses the bytes
 * without using the store's own code, so a change of layout shows up as a failure. Several tests
 * depend on the order of their store calls, since patterns, delta bases and the optimization count
 * grow from one call to the next.
 */
#include "pipeline/brain/v2/store/storage.h"

#include <gtest/gtest.h>

#include <fstream>

#include "common/hash.h"
#include "common/test_support.h"

namespace pipeline::brain::v2::store {
namespace {

using common::Json;

Bytes read_all(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// An independent reader of the BS01 layout: (entry id, chunk id, pattern id, delta base, token data, delta data).
struct ReadEntry {
    std::uint32_t id, chunk;
    // Signed, so that the FF FF FF FF of an absent pattern or base reads back as -1.
    std::int32_t pattern, base;
    Bytes token, delta;
};
// Walks the snapshot with one running offset. Integers are read with at(), so a cut-off field
// throws instead of reading past the end.
std::vector<ReadEntry> read_store(const Bytes& b) {
    auto be = [&](std::size_t at, std::size_t n) {
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < n; ++i) v = (v << 8) | b.at(at + i);
        return v;
    };
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "BS01");
    EXPECT_EQ(be(4, 2), 1u);
    std::vector<ReadEntry> out;
    // Entries begin after 4 bytes of magic, 2 of the fixed value and 4 of the count.
    std::size_t at = 10;
    for (std::uint64_t k = 0, n = be(6, 4); k < n; ++k) {
        ReadEntry e;
        e.id = static_cast<std::uint32_t>(be(at, 4));
        e.chunk = static_cast<std::uint32_t>(be(at + 4, 4));
        e.pattern = static_cast<std::int32_t>(static_cast<std::uint32_t>(be(at + 8, 4)));
        e.base = static_cast<std::int32_t>(static_cast<std::uint32_t>(be(at + 12, 4)));
        at += 16;
        const std::size_t t = be(at, 2);
        e.token.assign(b.begin() + static_cast<long>(at + 2), b.begin() + static_cast<long>(at + 2 + t));
        at += 2 + t;
        const std::size_t d = be(at, 2);
        e.delta.assign(b.begin() + static_cast<long>(at + 2), b.begin() + static_cast<long>(at + 2 + d));
        at += 2 + d;
        out.push_back(std::move(e));
    }
    // Ending exactly at the last byte shows that no length was misread and nothing trails the
    // entries.
    EXPECT_EQ(at, b.size());
    return out;
}

// A blank text moves no counter. A repeated one raises the total but not the number of unique
// entries, and a nearly equal one is answered with the id of the earlier text.
TEST(BrainStoreTest, BlankAndDuplicateTexts) {
    BrainStore s;
    EXPECT_EQ(s.store("   "), -1);
    EXPECT_EQ(s.stats()["total_entries"], 0);
    EXPECT_EQ(s.stats()["total_raw_bytes"], 0);
    const std::int64_t id = s.store("the same words");
    EXPECT_EQ(s.store("the same words"), id);
    const Json st = s.stats();
    EXPECT_EQ(st["total_entries"], 2);
    EXPECT_EQ(st["unique_entries"], 1);
    EXPECT_EQ(st["layers"]["L1_dedup"]["items_saved"], 1);
    // 14 bytes for the first text, written in full, and the flat 2 for its repeat.
    EXPECT_EQ(st["layers"]["L1_dedup"]["output_bytes"], 14 + 2);
    EXPECT_EQ(s.retrieve(id), "the same words");
    EXPECT_FALSE(s.retrieve(99));
    const std::int64_t near = s.store("the quick brown fox jumps");
    EXPECT_EQ(s.store("the quick brown fox jumps high"), near);
    EXPECT_EQ(s.retrieve(near), "the quick brown fox jumps");  // the chunk's first text
}

// Two sightings of a skeleton leave no pattern, the third creates one and is itself encoded with
// it, and the fourth text matches the finished template without being counted as a skeleton.
TEST(BrainStoreTest, PatternsFromRepeatedSkeletons) {
    EXPECT_EQ(skeleton_of("Order 15 shipped"), "{0} {1} shipped");
    // Pins the 16-digit key under which find_pattern groups this skeleton.
    EXPECT_EQ(common::md5_hex("{0} {1} shipped").substr(0, 16), "5c3039b09f148328");
    BrainStore s;
    s.store("Order 15 shipped");
    s.store("Order 27 shipped");
    EXPECT_TRUE(s.patterns().empty());
    const std::int64_t third = s.store("Order 38 shipped");
    ASSERT_EQ(s.patterns().size(), 1u);
    EXPECT_EQ(s.patterns()[0].template_text, "{0} {1} shipped");
    EXPECT_EQ(s.patterns()[0].occurrences, 3);
    EXPECT_EQ(s.entries().at(third).pattern_id, 1);
    const std::int64_t fourth = s.store("Invoice 4711 shipped");
    const StoredEntry& e = s.entries().at(fourth);
    EXPECT_EQ(e.pattern_id, 1);
    // Two parameters, then a 16-bit length before each: 7 for "Invoice" and 4 for "4711".
    EXPECT_EQ(e.token_data, (Bytes{2, 0, 7, 'I', 'n', 'v', 'o', 'i', 'c', 'e', 0, 4, '4', '7', '1', '1'}));
    EXPECT_EQ(s.patterns()[0].occurrences, 4);
}

// Covers the literal reading of characters such as ".*", which would be wildcards in a regular
// expression, and multi-byte text in both template and parameter.
TEST(BrainStoreTest, TemplatesMatchLiterally) {
    struct Case {
        const char* tmpl;
        const char* text;
        std::optional<std::vector<std::string>> params;
    };
    const Case cases[] = {
        {"{0} {1} shipped", "Order 15 shipped", std::vector<std::string>{"Order", "15"}},
        {"{0} {1} shipped", "a b c shipped", std::vector<std::string>{"a b", "c"}},  // greedy first placeholder
        {"( {0} ) .*", "( x ) .*", std::vector<std::string>{"x"}},
        {"( {0} ) .*", "( x ) abc", std::nullopt},
        {"{0} done", " done", std::nullopt},  // a placeholder stands for one or more characters
        {"คำ {0}", "คำ ไทย", std::vector<std::string>{"ไทย"}},
    };
    for (const Case& c : cases) EXPECT_EQ(match_template(c.tmpl, c.text), c.params) << c.tmpl << " / " << c.text;
    // One more than the count byte can hold; the next line does the same for the 16-bit length.
    EXPECT_FALSE(encode_params(std::vector<std::string>(256, "x")));
    EXPECT_FALSE(encode_params({std::string(65536, 'x')}));
    EXPECT_EQ(encode_params({"ab"}), (Bytes{1, 0, 2, 'a', 'b'}));
}

// Tries the block format on either side of its 16-byte limit and on data zlib can't shrink, then
// checks that optimization starts on the hundredth new entry and not before.
TEST(BrainStoreTest, BlocksAndOptimization) {
    const Bytes short_data(15, 'a');
    EXPECT_EQ(pack_block(short_data), short_data);
    const Bytes long_data(400, 'a');
    const Bytes packed = pack_block(long_data);
    ASSERT_LT(packed.size(), long_data.size());
    EXPECT_EQ(packed[0], 0);
    EXPECT_EQ(packed[2], 1);
    EXPECT_EQ(packed[3], 0x90);  // 400 as 4 bytes big-endian
    // The step 131 and the prime modulus 251 make all 64 values distinct, so there is no
    // repetition for the compressor to use and the data must come back as it went in.
    Bytes noise;
    for (int i = 0; i < 64; ++i) noise.push_back(static_cast<std::uint8_t>((i * 131 + 7) % 251));
    EXPECT_EQ(pack_block(noise), noise);

    BrainStore s;
    // The hash makes each text a new chunk, which matters because duplicates don't count towards
    // the hundred. "common" is the one word they share, so it becomes the most frequent.
    for (int i = 0; i < 99; ++i) s.store("common " + common::md5_hex(std::to_string(i)));
    EXPECT_NE(s.tokenizer().id_of("common"), 16);
    s.store("common " + common::md5_hex("last"));
    // The hundredth new entry re-ranked the tokenizer: the most frequent token now holds id 16.
    EXPECT_EQ(s.tokenizer().id_of("common"), 16);
    EXPECT_EQ(s.stats()["unique_entries"], 100);
}

TEST(BrainStoreTest, OversizedTextIsRefusedAndChangesNothing) {
    BrainStore s;
    std::string huge;
    // The limit is passed once a word costs 3 bytes on average: 23000 x 3 = 69000, against 65535.
    for (int i = 0; i < 23000; ++i) huge += "w" + std::to_string(i) + " ";
    EXPECT_THROW(s.store(huge), std::invalid_argument);
    EXPECT_EQ(s.stats()["total_entries"], 0);
    // Shows that the refusal came before the deduplication engine saw the text.
    EXPECT_EQ(s.stats()["dedup"]["unique_chunks"], 0);
}

// Saves an empty store first, where the file is just the 10-byte header, then overwrites the same
// path with three entries and reads them back.
TEST(BrainStoreTest, SaveWritesTheStoreAndItsTokenizer) {
    common::testing::TempRoot root;
    const auto path = root.path() / "brain" / "store.bs";
    BrainStore empty;
    const std::size_t n = empty.save(path);
    EXPECT_EQ(read_all(path), (Bytes{'B', 'S', '0', '1', 0, 1, 0, 0, 0, 0}));
    auto tok = path;
    tok += ".tok";
    EXPECT_EQ(n, 10 + read_all(tok).size());
    EXPECT_EQ(BrainTokenizer::load(tok).vocab_size(), 121u);

    BrainStore s;
    // The long common start gives the second text a prefix well above the 9 bytes a delta needs.
    // The words are lower case and at most 10 characters long, so no placeholder arises and the
    // pattern stays -1.
    const std::string shared = "one two three four five six seven eight nine ten eleven twelve thirteen fourteen ";
    s.store(shared + "alpha");
    s.store(shared + "omega psi");
    s.store("ซ้ำ");
    s.save(path);
    const auto entries = read_store(read_all(path));
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].id, 1u);
    EXPECT_EQ(entries[0].pattern, -1);
    EXPECT_EQ(entries[0].base, -1);
    EXPECT_EQ(entries[0].token, s.entries().at(1).token_data);
    EXPECT_EQ(entries[1].base, 1);  // the second shares a long prefix with the first
    EXPECT_EQ(entries[1].delta, s.entries().at(2).delta_data);
    EXPECT_EQ(entries[2].chunk, 3u);
    EXPECT_NE(s.stats_summary().find("Per-Layer Breakdown:\n  L1: Dedup: "), std::string::npos);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(s.to_string().rfind("BrainStore(entries=3, ratio=", 0), 0u);
}

}  // namespace
}  // namespace pipeline::brain::v2::store
