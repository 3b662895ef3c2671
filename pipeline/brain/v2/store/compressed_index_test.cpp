/*
 * Exercises the compressed index end to end in temporary directories: build, search, entry reads,
 * appending, merging of keywords, save and load, and reads from damaged files. Most tests build an
 * index from small JSON files, save it, then load the same directory through a second object, so
 * that what they check comes from disk and not from the first object's memory or cache. The order
 * matters: a build alone leaves no meta.pkl, so a load succeeds only after save. The damage tests
 * use the byte helpers to alter one file at a time.
 */
#include "pipeline/brain/v2/store/compressed_index.h"

#include <gtest/gtest.h>

#include <fstream>

#include "common/fs.h"
#include "common/test_support.h"
#include "pipeline/brain/v2/store/compressed_index_io.h"

namespace pipeline::brain::v2::store {
namespace {

namespace fs = std::filesystem;
using common::Json;

// GoogleTest makes a new fixture object for each test, so no test sees another's index. Within one
// test every index made on data() shares one directory, and a later build replaces what an earlier
// one left there.
class CompressedKeyIndexTest : public ::testing::Test {
protected:
    common::testing::TempRoot root_;
    fs::path data() const { return root_.path() / "data"; }
    // Sources go under "src", outside data(), so swapping in a new index directory cannot touch
    // them.
    fs::path write_json(const std::string& name, const Json& j) const {
        const fs::path p = root_.path() / "src" / name;
        common::write_atomic(p, j.dump());
        return p;
    }
    // Three list entries with tags (so the word cutter is not needed) and one map file.
    CompressedKeyIndex built() const {
        // Ids follow reading order: the list gives 0 to 2 with text ids km_0 to km_2, made from
        // the file's label and the position. In the map file the key itself is the text id, so
        // "km_1" repeats an earlier one and is skipped, and "p9" becomes 3.
        CompressedKeyIndex idx(data());
        const auto list = write_json("km.json", Json::parse(R"([
            {"title": "alpha beta", "tags": ["greek"], "subject": "letters", "answer": "a"},
            {"question": "beta gamma", "tags": ["greek"], "subject": "letters"},
            {"title": "delta x", "tags": ["math"], "answer": 3.5}])"));
        const auto map = write_json("more.json", Json::parse(R"({"km_1": {"title": "repeated id"},
            "p9": {"title": "epsilon", "tags": ["greek"], "subject": ""}})"));
        // The last path does not exist; the build must carry on without it and add nothing for it.
        idx.build_from_files({{"km", list}, {"more", map}, {"none", root_.path() / "missing.json"}});
        return idx;
    }
};

TEST_F(CompressedKeyIndexTest, BuildNumbersEntriesAndSkipsRepeatedIds) {
    CompressedKeyIndex idx = built();
    EXPECT_EQ(idx.total_entries(), 4u);
    EXPECT_TRUE(fs::exists(idx.index_dir() / "shard_00000.bin"));
    EXPECT_EQ(idx.get_entry_by_str_id("km_0")->at("title"), "alpha beta");
    EXPECT_EQ(idx.get_entry_by_str_id("km_2")->at("answer"), 3.5);
    EXPECT_EQ(idx.get_entry_by_str_id("km_1")->at("question"), "beta gamma");  // the first occurrence wins
    EXPECT_EQ(idx.get_entry(3)->at("title"), "epsilon");
    const auto hits = idx.search({"beta"});
    EXPECT_EQ(hits, (std::vector<std::pair<std::int64_t, std::string>>{{0, "km_0"}, {1, "km_1"}}));
    // "greek" is filed for entries 0, 1 and 3. The subject "letters" keeps 0 and 1, while a
    // subject the index does not know is ignored, so all three come back.
    EXPECT_EQ(idx.search({"greek"}, 60, 120, std::string("letters")).size(), 2u);
    EXPECT_EQ(idx.search({"greek"}, 60, 120, std::string("no such subject")).size(), 3u);
    EXPECT_EQ(idx.search({"greek"}, 1).size(), 1u);
    // The entry without a subject and the one with an empty subject both count under "unknown".
    EXPECT_EQ(idx.stats()["total_domains"], 2);  // letters and unknown
    // Valid ids run from 0 to 3, so these two probe just outside each end.
    EXPECT_FALSE(idx.get_entry(-1));
    EXPECT_FALSE(idx.get_entry(4));
    // The seven are alpha, beta, greek, gamma, delta, math and epsilon; the lone "x" in "delta x"
    // is too short to be filed.
    EXPECT_EQ(idx.to_string(), "CompressedKeyIndex(entries=4, keywords=7, domains=2, loaded=True)");
}

TEST_F(CompressedKeyIndexTest, KeywordsOfAnEntry) {
    // The title has no spaces, so it stays one word. The tag is lower-cased, and its presence
    // keeps the title from being cut further.
    EXPECT_EQ(CompressedKeyIndex::keywords_of(Json::parse(R"({"title": "ทำไมรุ้งกินน้ำ", "tags": ["Rainbow"]})")),
              (std::vector<std::string>{"ทำไมรุ้งกินน้ำ", "rainbow"}));
    const auto cut = CompressedKeyIndex::keywords_of(Json::parse(R"({"title": "ทำไมรุ้งกินน้ำ"})"));
    ASSERT_FALSE(cut.empty());
    EXPECT_EQ(cut[0], "ทำไมรุ้งกินน้ำ");
    EXPECT_NE(std::find(cut.begin(), cut.end(), "ทำไม"), cut.end());
    // One-character words and tags are dropped, the number among the tags is passed over, and "Cd"
    // and "cd" become one keyword.
    EXPECT_EQ(CompressedKeyIndex::keywords_of(Json::parse(R"({"title": "A b Cd", "question": "cd ef", "tags": ["x", 5]})")),
              (std::vector<std::string>{"cd", "ef"}));
}

TEST_F(CompressedKeyIndexTest, SaveLoadRoundTrip) {
    CompressedKeyIndex before(data());
    EXPECT_TRUE(before.search({"beta"}).empty());  // nothing loaded yet
    EXPECT_FALSE(before.load());                   // no meta.pkl
    CompressedKeyIndex idx = built();
    idx.save();
    CompressedKeyIndex back(data());
    ASSERT_TRUE(back.load());
    EXPECT_EQ(back.search({"beta", "math"}), idx.search({"beta", "math"}));
    EXPECT_EQ(back.get_entries({2, 0, 99}), idx.get_entries({2, 0, 99}));
    EXPECT_EQ(back.stats()["total_keywords"], idx.stats()["total_keywords"]);
    // The subject index is optional on load: without its file the index still opens, with no
    // subjects.
    fs::remove(data() / "compressed_index" / "domain_index.pkl");
    CompressedKeyIndex no_domains(data());
    ASSERT_TRUE(no_domains.load());
    EXPECT_EQ(no_domains.stats()["total_domains"], 0);

    // Only the magic is replaced and the rest stays valid, so the false result comes from that
    // field alone. Bytes that do not parse must throw instead.
    Json meta = parse_cbor(read_file_bytes(data() / "compressed_index" / "meta.pkl"), "meta");
    meta["magic"] = Json::binary(Bytes{'X', 'X', 'X', 'X'});
    write_bytes(data() / "compressed_index" / "meta.pkl", to_cbor(meta));
    CompressedKeyIndex wrong(data());
    EXPECT_FALSE(wrong.load());
    write_bytes(data() / "compressed_index" / "meta.pkl", Bytes{0xA1, 0x61});  // cut CBOR
    EXPECT_THROW(CompressedKeyIndex(data()).load(), std::runtime_error);
}

TEST_F(CompressedKeyIndexTest, AddEntryAppendsOnceAndPersists) {
    CompressedKeyIndex idx = built();
    const fs::path shard = idx.index_dir() / "shard_00000.bin";
    const auto size = fs::file_size(shard);
    // The record reaches the shard file at once, before any save; the save further down is what
    // lets a new object find it.
    const std::int64_t id = idx.add_entry("new", Json::parse(R"({"title": "zeta eta", "tags": ["greek"]})"));
    EXPECT_EQ(id, 4);
    const auto grown = fs::file_size(shard);
    EXPECT_GT(grown, size);
    // A known text id returns its existing number and the new content is discarded, so the file
    // must not grow.
    EXPECT_EQ(idx.add_entry("new", Json::parse(R"({"title": "other"})")), 4);
    EXPECT_EQ(fs::file_size(shard), grown);
    EXPECT_EQ(idx.search({"zeta"}).at(0).second, "new");
    idx.save();
    CompressedKeyIndex back(data());
    ASSERT_TRUE(back.load());
    EXPECT_EQ(back.get_entry(4)->at("title"), "zeta eta");
}

TEST_F(CompressedKeyIndexTest, ShardsAndCache) {
    Json many = Json::array();
    // With 10,000 records to a shard, ids 0 to 9999 fill the first and id 10000 stands alone in
    // the second. Its title is "w0" because 10000 % 50 is 0.
    for (int i = 0; i < 10001; ++i) many.push_back({{"title", "w" + std::to_string(i % 50)}, {"tags", {"t"}}});
    CompressedKeyIndex idx(data());
    idx.build_from_files({{"m", write_json("many.json", many)}});
    EXPECT_TRUE(fs::exists(idx.index_dir() / "shard_00001.bin"));
    EXPECT_FALSE(fs::exists(idx.index_dir() / "shard_00002.bin"));
    EXPECT_EQ(idx.get_entry(10000)->at("title"), "w0");
    // Together with id 10000 above, 2,002 different ids pass through a cache of 2,000, which
    // leaves 1 to 2000 held.
    for (std::int64_t i = 0; i < 2001; ++i) idx.get_entry(i);
    EXPECT_EQ(idx.stats()["cache"]["size"], 2000);
    idx.get_entry(2000);  // still cached
    // Taken just before the last read, so the difference of one belongs to id 0 alone.
    const auto misses = idx.stats()["cache"]["misses"].get<int>();
    idx.get_entry(0);  // evicted first
    EXPECT_EQ(idx.stats()["cache"]["misses"].get<int>(), misses + 1);
}

TEST_F(CompressedKeyIndexTest, RecompressMergesIdenticalKeywordsAndKeepsAliases) {
    auto build = [&](int keywords) {
        Json entries = Json::array();
        // For 100 this makes 98 entries, each with a title word and a tag of its own, hence 196
        // keywords; merging each pair leaves 98.
        for (int i = 0; i < keywords - 2; ++i) entries.push_back({{"title", "k" + std::to_string(i)}, {"tags", {"x" + std::to_string(i)}}});
        CompressedKeyIndex idx(data());
        idx.build_from_files({{"r", write_json("r.json", entries)}});
        return idx;
    };
    // Every entry carries two keywords with the same single id: half of them merge.
    CompressedKeyIndex small = build(100);
    EXPECT_EQ(small.keyword_count(), 196u);
    CompressedKeyIndex tiny(data());
    tiny.build_from_files({{"r", write_json("t.json", Json::parse(R"([{"title": "aa", "tags": ["bb"]}])"))}});
    EXPECT_EQ(tiny.recompress(), 0u);  // under 100 keywords
    EXPECT_EQ(small.recompress(), 98u);
    EXPECT_EQ(small.keyword_count(), 98u);
    EXPECT_EQ(small.search({"x7"}).at(0).second, "r_7");  // the removed keyword still finds its entry
    small.save();
    CompressedKeyIndex back(data());
    ASSERT_TRUE(back.load());
    EXPECT_EQ(back.search({"x7"}).at(0).second, "r_7");
}

TEST_F(CompressedKeyIndexTest, DamageLosesOnlyTheDamagedEntry) {
    CompressedKeyIndex idx = built();
    idx.save();
    const fs::path dir = idx.index_dir();
    // The intact bytes are kept to restore the shard between cases and to compare with at the end.
    const Bytes shard = read_file_bytes(dir / "shard_00000.bin");
    const auto offsets = decode_array<std::uint64_t>(read_file_bytes(dir / "offsets.npy"), 10, "o");

    // A flipped length field inside the shard: entry 1 is lost, the others read.
    Bytes flipped = shard;
    // The low byte of entry 1's length changes by 64. The other entries are found through their
    // own offsets, not by walking the records, so they still read.
    flipped[offsets[1]] ^= 0x40;
    write_bytes(dir / "shard_00000.bin", flipped);
    {
        // Each case loads a new object, because one that had already read an entry could answer
        // from its cache.
        CompressedKeyIndex d(data());
        ASSERT_TRUE(d.load());
        EXPECT_FALSE(d.get_entry(1));
        EXPECT_TRUE(d.get_entry(0));
        EXPECT_TRUE(d.get_entry(3));
        EXPECT_EQ(d.get_entries({0, 1, 2}).size(), 2u);
    }
    // A truncated shard: the entries past the cut are lost.
    write_bytes(dir / "shard_00000.bin", Bytes(shard.begin(), shard.begin() + static_cast<long>(offsets[2]) + 3));
    {
        CompressedKeyIndex d(data());
        ASSERT_TRUE(d.load());
        EXPECT_TRUE(d.get_entry(1));
        EXPECT_FALSE(d.get_entry(2));
        EXPECT_FALSE(d.get_entry(3));
    }
    // The offset cases need a whole shard, or a lost entry could be due to the earlier cut.
    write_bytes(dir / "shard_00000.bin", shard);
    // Offsets past the end and disagreeing counts.
    std::vector<std::uint64_t> bad = offsets;
    // Far beyond this small shard, so entry 2 must be refused while entry 3 keeps its own good
    // offset.
    bad[2] = 1u << 30;
    write_bytes(dir / "offsets.npy", encode_array(bad));
    {
        CompressedKeyIndex d(data());
        ASSERT_TRUE(d.load());
        EXPECT_FALSE(d.get_entry(2));
        EXPECT_TRUE(d.get_entry(3));
    }
    // Two offsets now stand against four lengths: the load succeeds, and entries without an offset
    // are simply absent.
    write_bytes(dir / "offsets.npy", encode_array(std::vector<std::uint64_t>(offsets.begin(), offsets.begin() + 2)));
    {
        CompressedKeyIndex d(data());
        ASSERT_TRUE(d.load());
        EXPECT_TRUE(d.get_entry(1));
        EXPECT_FALSE(d.get_entry(2));
    }
    Bytes lying = encode_array(offsets);
    // Byte 5 follows the four letters and the type byte, so it is the lowest byte of the count.
    // The file then claims 255 values but holds 4, and the whole load fails rather than one entry.
    lying[5] = 0xFF;  // claims 255+ values
    write_bytes(dir / "offsets.npy", lying);
    EXPECT_THROW(CompressedKeyIndex(data()).load(), std::runtime_error);
    // Loading never changed the files.
    EXPECT_EQ(read_file_bytes(dir / "shard_00000.bin"), shard);
}

TEST_F(CompressedKeyIndexTest, RebuildDropsTheOlderMeta) {
    CompressedKeyIndex idx = built();
    idx.save();
    CompressedKeyIndex again(data());
    again.build_from_files({{"x", write_json("x.json", Json::parse(R"([{"title": "only one", "tags": ["t"]}])"))}});
    EXPECT_FALSE(fs::exists(again.index_dir() / "meta.pkl"));  // never a meta over shards it does not describe
    again.save();
    CompressedKeyIndex back(data());
    ASSERT_TRUE(back.load());
    EXPECT_EQ(back.total_entries(), 1u);
    EXPECT_EQ(back.get_entry(0)->at("title"), "only one");
}

TEST_F(CompressedKeyIndexTest, BadInputsAndDeepEntries) {
    CompressedKeyIndex idx(data());
    EXPECT_THROW(idx.build_from_files({{"b", write_json("b.json", Json::parse(R"([1, 2])"))}}), std::invalid_argument);
    Bytes deep(100000, 0x81);  // arrays nested 100,000 deep
    // The innermost item completes the nesting, so the input is well formed and only the depth
    // limit of 256 can reject it.
    deep.push_back(0x00);
    EXPECT_THROW(parse_cbor(deep, "deep"), std::runtime_error);
    EXPECT_EQ(parse_cbor(to_cbor(Json::parse(R"({"a": [1, {"b": null}], "c": 2.5})")), "ok"),
              Json::parse(R"({"a": [1, {"b": null}], "c": 2.5})"));
}

}  // namespace
}  // namespace pipeline::brain::v2::store
