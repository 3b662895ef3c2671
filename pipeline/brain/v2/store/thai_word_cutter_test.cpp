/*
 * Checks the cutter end to end: cutting, tagging, index terms, added words, each data file and use
 * from several threads, together with the writer-first lock on its own. Most tests build a cutter
 * over a temporary data folder, which without files leaves exactly the built-in dictionary, so
 * sizes are stated as 686 plus what the test adds. A dictionary or stop-word file must be written
 * before the cutter is built, because the constructor reads it; synonyms and entities are read
 * when their load method is called. The tests of the shared instance and of the shipped dictionary
 * use a cutter built without a folder argument.
 */
#include "pipeline/brain/v2/store/thai_word_cutter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/fs.h"
#include "common/json.h"
#include "common/test_support.h"
#include "common/text.h"

namespace pipeline::brain::v2::store {
namespace {

using Tokens = std::vector<std::string>;

// Repeats `s` n times. The callers pass a single Thai character, so n is also the length of the
// result in code points. Zero or a negative n gives an empty string.
std::string repeat(std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// A cutter over an empty data folder: the built-in dictionary alone.
class ThaiWordCutterTest : public ::testing::Test {
  protected:
    std::filesystem::path data() const { return root_.path() / "data"; }
    // Also serves after the data folder has been removed, as the test of damaged files does
    // between its cases.
    void write(std::string_view name, std::string_view text) { common::write_atomic(data() / name, text); }
    common::testing::TempRoot root_;
};

TEST_F(ThaiWordCutterTest, BuiltInDictionaryHasItsDocumentedSize) {
    ThaiWordCutter cutter(data());
    // This count pins the built-in tables. A word added to or removed from them changes it, and
    // with it the sums that start from 686 in the tests below.
    EXPECT_EQ(cutter.dict_size(), 686u);
    // The longest word is การเรียนรู้ของเครื่อง: 21 code points, vowel signs and tone marks
    // included, though 63 bytes.
    EXPECT_EQ(cutter.max_word_length(), 21u);
    for (const char* w : {"ปลา", "รัก", "ความ", "คืออะไร", "รุ้งกินน้ำ", "การเรียนรู้ของเครื่อง", "ทันที่"}) {
        EXPECT_TRUE(cutter.contains(w)) << w;
    }
    // The cutting tests rely on these absences: แมว and บาท must fall apart into characters, and
    // ความรัก must split into two words, each of which is in the dictionary.
    for (const char* w : {"แมว", "บาท", "ความรัก", "สวัสดีครับ", ""}) EXPECT_FALSE(cutter.contains(w)) << w;
    const common::Json s = cutter.stats();
    EXPECT_EQ(s["total_words"], 686);
    EXPECT_EQ(s["custom_words"], 0);
    EXPECT_EQ(s["stopwords"], 0);
    EXPECT_EQ(s["data_dir"], data().string());
}

TEST_F(ThaiWordCutterTest, CutsByLongestMatchForward) {
    struct Case {
        const char* text;
        Tokens want;
    };
    // Text no word matches comes out one character at a time, as แมว does. A point belongs to a
    // number when a digit follows it, so "3.50" is one token while "3." and "3.x" split at the
    // point. Letters and digits part without a blank ("AI123"), and é ends the run of ASCII
    // letters because it lies outside ASCII.
    const std::vector<Case> cases = {
        {"", {}},
        {"   \t ", {}},
        {"ทำไมรุ้งกินน้ำ", {"ทำไม", "รุ้งกินน้ำ"}},
        {"การเรียนรู้ของเครื่องคืออะไร", {"การเรียนรู้ของเครื่อง", "คืออะไร"}},
        {"ความรักคืออะไร", {"ความ", "รัก", "คืออะไร"}},
        {"ประเทศไทยมีกี่จังหวัด", {"ประเทศไทย", "มี", "กี่", "จังหวัด"}},
        {"แมวกินปลา", {"แ", "ม", "ว", "กิน", "ปลา"}},
        {"ราคา 3.50 บาท", {"ราคา", "3.50", "บ", "า", "ท"}},
        {"GPT-4 คืออะไร", {"GPT", "-", "4", "คืออะไร"}},
        {"AI123", {"AI", "123"}},
        {"3.", {"3", "."}},
        {"3.x", {"3", ".", "x"}},
        {"  Hello  world ", {"Hello", "world"}},
        {"café", {"caf", "é"}},
    };
    ThaiWordCutter cutter(data());
    for (const auto& c : cases) EXPECT_EQ(cutter.cut(c.text), c.want) << c.text;
}

TEST_F(ThaiWordCutterTest, AddedWordIsCutWhole) {
    ThaiWordCutter cutter(data());
    // The blanks around the word must be stripped; kept, they would make a different word that the
    // text below does not contain.
    cutter.add_word("  แมว ");
    EXPECT_EQ(cutter.cut("แมวกินปลา"), (Tokens{"แมว", "กิน", "ปลา"}));
    cutter.add_word("");
    // One more than the built-in 686: แมว counts and the empty word does not.
    EXPECT_EQ(cutter.dict_size(), 687u);
    EXPECT_EQ(cutter.stats()["custom_words"], 1);
    // A word longer than any before raises the longest length, so it can match at all.
    const std::string long_word = repeat("ก", 30);
    cutter.add_word(long_word, POS_NOUN);
    EXPECT_EQ(cutter.max_word_length(), 30u);
    EXPECT_EQ(cutter.cut(long_word + "กิน"), (Tokens{long_word, "กิน"}));
    EXPECT_EQ(cutter.pos_of(long_word), std::string(POS_NOUN));
    // Of the four, แมว is known from above and "" is ignored, which leaves สุนัข, stripped of its
    // blanks, and บาท.
    EXPECT_EQ(cutter.add_words({"แมว", " สุนัข ", "", "บาท"}), 2u);
}

TEST_F(ThaiWordCutterTest, TagsFollowTheClassOrder) {
    struct Case {
        const char* word;
        std::string_view tag;
    };
    // Not every row is tagged by a dictionary entry. "3.50", "AI" and "!" get their tags from the
    // kind of token they are, while สวัสดี and ราคา are dictionary words without a tag and come
    // out as UNK.
    const std::vector<Case> cases = {
        {"แล้ว", POS_ADV},  {"จะ", POS_ADV},       {"หลัง", POS_ADV},      {"ไป", POS_VERB},
        {"มา", POS_VERB},  {"ต่อ", POS_VERB},      {"ทำให้", POS_VERB},    {"รักษา", POS_VERB},
        {"ลบ", POS_VERB},  {"หรือ", POS_CONJ},     {"ที่", POS_PREP},       {"ด้วย", POS_PREP},
        {"เพื่อ", POS_PREP}, {"ครับ", POS_PARTICLE}, {"สวัสดี", POS_UNKNOWN}, {"ผม", POS_PRON},
        {"สาม", POS_NUM},  {"ฟิสิกส์", POS_NOUN},    {"ราคา", POS_UNKNOWN}, {"3.50", POS_NUM},
        {"AI", POS_NOUN},  {"การวิ่ง", POS_NOUN},   {"ความ", POS_NOUN},    {"!", POS_UNKNOWN},
    };
    ThaiWordCutter cutter(data());
    // These two calls make sure that each word is cut as one token. They pass no tag, so the NOUN
    // and ADV expected for them do not come from here.
    cutter.add_word("การวิ่ง");
    cutter.add_word("ค่อยๆ");
    for (const auto& c : cases) {
        const auto tagged = cutter.cut_with_pos(c.word);
        // Must be an ASSERT: the next line reads the first element, which an empty result would
        // not have. It also catches a word that was cut into pieces, whose first piece could carry
        // the expected tag by chance.
        ASSERT_EQ(tagged.size(), 1u) << c.word;
        EXPECT_EQ(tagged[0].second, c.tag) << c.word;
    }
    using Tagged = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(cutter.cut_with_pos("สวัสดีครับ"), (Tagged{{"สวัสดี", "UNK"}, {"ครับ", "PART"}}));
    EXPECT_EQ(cutter.cut_with_pos("ค่อยๆ")[0].second, "ADV");
}

TEST_F(ThaiWordCutterTest, IndexTermsDropMarksParticlesAndFoldCase) {
    ThaiWordCutter cutter(data());
    // With no stop-word file the built-in particles are skipped, so ครับ goes; the blank and the
    // exclamation mark go too, and AI is folded to lower case.
    EXPECT_EQ(cutter.tokenize_for_index("สวัสดีครับ AI!"), (Tokens{"สวัสดี", "ai"}));
    // A lone tone mark is dropped; a lone consonant, a lone vowel letter and a digit stay.
    EXPECT_EQ(cutter.tokenize_for_index("่ ก า 7 ?"), (Tokens{"ก", "า", "7"}));
    EXPECT_TRUE(cutter.is_stopword("ครับ"));
    EXPECT_FALSE(cutter.is_stopword("ปลา"));
}

TEST_F(ThaiWordCutterTest, NgramsAndKeyPhrases) {
    EXPECT_EQ(ThaiWordCutter::make_ngrams({"a", "b", "c"}, 2), (Tokens{"a b", "b c"}));
    EXPECT_EQ(ThaiWordCutter::make_ngrams({"a", "b", "c"}, 3), (Tokens{"a b c"}));
    // Three tokens hold no run of four, and a length of zero has no meaning as an n-gram; both
    // give an empty list and not an error.
    EXPECT_TRUE(ThaiWordCutter::make_ngrams({"a", "b", "c"}, 4).empty());
    EXPECT_TRUE(ThaiWordCutter::make_ngrams({"a"}, 0).empty());
    ThaiWordCutter cutter(data());
    // Nouns and unknown words run together; the verb and the particle close the runs.
    EXPECT_EQ(cutter.extract_key_phrases("ฟิสิกส์ควอนตัมคืออะไรครับ"), (Tokens{"ฟิสิกส์ควอนตัมคืออะไร"}));
    // The pronoun ผม and the verb กิน stay outside the phrase. The words after them are joined
    // without a blank, as Thai is written.
    EXPECT_EQ(cutter.extract_key_phrases("ผมกินข้าวผัดไทย"), (Tokens{"ข้าวผัดไทย"}));
    EXPECT_TRUE(cutter.extract_key_phrases("").empty());
}

TEST_F(ThaiWordCutterTest, DictionaryFileAddsWordsUpToFortyCharacters) {
    const std::string w40 = repeat("ข", 40);
    const std::string w41 = repeat("ค", 41);
    // The JSON library turns a braced list into an object when each item is a pair starting with a
    // string, and into an array otherwise. So the outer levels become maps and the word lists
    // become arrays, the one with a single word included.
    common::Json file = {{"categories",
                          {{"animals", {{"pos", "NOUN"}, {"words", {"แมว", "ปลา", w40, w41, "", 5}}}},
                           {"odd", {{"pos", "WHATEVER"}, {"words", {"บาท"}}}}}}};
    write(DICTIONARY_FILE, common::dumps(file, {.ensure_ascii = false}));
    ThaiWordCutter cutter(data());
    // Three of the seven listed items are taken: แมว, the word of 40 characters and บาท. ปลา is
    // built in, the word of 41 is too long, "" is empty and 5 is not a string.
    EXPECT_EQ(cutter.dict_size(), 686u + 3);
    EXPECT_TRUE(cutter.contains("แมว"));
    EXPECT_TRUE(cutter.contains(w40));
    EXPECT_FALSE(cutter.contains(w41));
    EXPECT_EQ(cutter.max_word_length(), 40u);
    EXPECT_EQ(cutter.pos_of("แมว"), "NOUN");
    EXPECT_EQ(cutter.pos_of("บาท"), std::nullopt);  // an unknown tag name means untagged
    EXPECT_EQ(cutter.pos_of("ปลา"), "NOUN");        // already present: keeps its built-in tag
    // The same sentence gives five tokens with the built-in dictionary, so this shows that words
    // from the file take part in cutting and are not merely stored.
    EXPECT_EQ(cutter.cut("แมวกินปลา"), (Tokens{"แมว", "กิน", "ปลา"}));
}

TEST_F(ThaiWordCutterTest, StopWordFileSetsStopWordsAndIndexSkips) {
    write(STOPWORDS_FILE, R"({"stopwords": ["ก", "นั่นแหละ", "ครับ"], "safe_stopwords": ["นั่นแหละ"]})");
    ThaiWordCutter cutter(data());
    EXPECT_TRUE(cutter.is_stopword("ก"));
    EXPECT_FALSE(cutter.contains("ก"));  // a one-character stop word is not a word
    EXPECT_TRUE(cutter.contains("นั่นแหละ"));
    // Three stop words add one dictionary word: ก is too short, ครับ is built in, and นั่นแหละ is
    // new.
    EXPECT_EQ(cutter.dict_size(), 687u);
    EXPECT_FALSE(cutter.is_stopword("นะ"));  // loaded stop words replace the built-in particles
    EXPECT_EQ(cutter.stats()["stopwords"], 3);
    // The safe stop words are the skip set now, so the particle stays an index term.
    EXPECT_EQ(cutter.tokenize_for_index("ปลานั่นแหละครับ"), (Tokens{"ปลา", "ครับ"}));
}

TEST_F(ThaiWordCutterTest, DamagedOrMisshapenFilesCountAsEmpty) {
    struct Case {
        std::string_view file;
        const char* text;
    };
    // The cases cover both kinds of damage: text that is not valid JSON, such as a file cut off in
    // the middle, and valid JSON of the wrong shape, at the top or further in.
    const std::vector<Case> cases = {
        {DICTIONARY_FILE, "{\"categories\": {\"a\": {\"words\": [\"แมว\""},
        {DICTIONARY_FILE, "[1, 2, 3]"},
        {DICTIONARY_FILE, R"({"categories": {"a": {"words": "แมว"}}})"},
        {STOPWORDS_FILE, "not json"},
        {STOPWORDS_FILE, R"({"stopwords": "แมว"})"},
        {SYNONYMS_FILE, "{\"synonym_groups\": [{\"words\": [\"ใหญ่\", \"โต"},
        {SYNONYMS_FILE, R"({"synonym_groups": {"words": []}})"},
        {ENTITIES_FILE, "\xff\xfe garbage"},
        {ENTITIES_FILE, R"({"provinces": "เชียงราย"})"},
    };
    for (const auto& c : cases) {
        // Clears the file of the case before, so that each cutter meets exactly one damaged file
        // and the other three are missing.
        std::filesystem::remove_all(data());
        write(c.file, c.text);
        ThaiWordCutter cutter(data());
        EXPECT_EQ(cutter.dict_size(), 686u) << c.file << ": " << c.text;
        EXPECT_FALSE(cutter.is_stopword("แมว"));
        // Both loads run for every case, so they meet a missing file as well as a damaged one, and
        // both must give an empty map.
        EXPECT_TRUE(cutter.load_synonyms().empty());
        EXPECT_TRUE(cutter.load_entities().empty());
        EXPECT_EQ(cutter.dict_size(), 686u);
        // Five tokens are แ, ม, ว, กิน and ปลา. Fewer would mean that แมว had slipped in from a
        // damaged file.
        EXPECT_EQ(cutter.cut("แมวกินปลา").size(), 5u);
        EXPECT_EQ(common::read_text(data() / c.file), std::string(c.text));  // read, never rewritten
    }
}

TEST_F(ThaiWordCutterTest, SynonymGroupsMapEachWordToTheOthers) {
    write(SYNONYMS_FILE, R"({"synonym_groups": [{"words": ["ใหญ่", "โต", "มหึมา"]}, {"words": ["โต", "เติบใหญ่"]},
                                                 {"words": ["เดี่ยว"]}]})");
    ThaiWordCutter cutter(data());
    const auto syn = cutter.load_synonyms();
    // The keys are ใหญ่, โต, มหึมา and เติบใหญ่. เดี่ยว stands alone in its group and so has no
    // synonym to map to.
    EXPECT_EQ(syn.size(), 4u);
    // โต is in both groups and collects the others of each, while มหึมา below does not reach
    // เติบใหญ่ through it.
    EXPECT_EQ(syn.at("โต"), (std::set<std::string>{"ใหญ่", "มหึมา", "เติบใหญ่"}));
    EXPECT_EQ(syn.at("มหึมา"), (std::set<std::string>{"ใหญ่", "โต"}));
    EXPECT_EQ(syn.count("เดี่ยว"), 0u);
}

TEST_F(ThaiWordCutterTest, EntitiesAreTypedAndJoinTheDictionaryAsNouns) {
    write(ENTITIES_FILE, R"({"provinces": ["เชียงราย", "น่าน"], "countries": {"asia": ["ลาว"], "bad": "x"},
                            "organizations": {"un": ["ยูเนสโก"]}, "historical_figures": {"kings": ["พ่อขุนรามคำแหง"]},
                            "landmarks": {"temples": ["วัดอรุณ", "น่าน"]}, "rivers": ["เจ้าพระยา"],
                            "mountains": ["ดอยอินทนนท์"], "universities": {"u": ["จุฬาลงกรณ์มหาวิทยาลัย"]}})");
    ThaiWordCutter cutter(data());
    const auto entities = cutter.load_entities();
    // Ten names are listed, but น่าน appears both as a province and as a landmark and counts once.
    // The entry "bad" is not a list and is skipped without failing the file.
    EXPECT_EQ(entities.size(), 9u);
    EXPECT_EQ(entities.at("เชียงราย"), "PLACE");
    EXPECT_EQ(entities.at("ยูเนสโก"), "ORG");
    EXPECT_EQ(entities.at("จุฬาลงกรณ์มหาวิทยาลัย"), "ORG");
    EXPECT_EQ(entities.at("พ่อขุนรามคำแหง"), "PERSON");
    // All nine names are new to the built-in dictionary and longer than one character, so the
    // dictionary grows by the full size of the map.
    EXPECT_EQ(cutter.dict_size(), 686u + 9);
    EXPECT_EQ(cutter.pos_of("ดอยอินทนนท์"), "NOUN");
    EXPECT_EQ(cutter.cut("ไปดอยอินทนนท์"), (Tokens{"ไป", "ดอยอินทนนท์"}));
}

TEST_F(ThaiWordCutterTest, KnowledgeEntriesLendTheirThaiRuns) {
    ThaiWordCutter cutter(data());
    // Includes values that must add nothing: the Latin part of a title, the tags "x" and "ab", a
    // number among the tags, a title of one character, and an entry that is not a map. The tags
    // come once as a list and once as blank-separated text.
    const common::Json km = {
        {"e1", {{"title", "ปลาทูทอด (fried)"}, {"tags", {"ปลาทู", "x", 7, "อาหารไทย"}}}},
        {"e2", {{"title", "ก"}, {"tags", "ต้มข่าไก่ ab"}}},
        {"e3", "not an entry"},
    };
    // Title runs of 2+ characters and tag runs not yet known: ปลาทูทอด, ปลาทู, อาหารไทย, ต้มข่าไก่.
    EXPECT_EQ(cutter.add_from_km(km), 4u);
    EXPECT_TRUE(cutter.contains("ปลาทูทอด"));
    EXPECT_FALSE(cutter.contains("ก"));
    // The first call made every run a known word, so repeating it finds nothing to add.
    EXPECT_EQ(cutter.add_from_km(km), 0u);
    EXPECT_EQ(cutter.add_from_km(common::Json("x")), 0u);
}

TEST_F(ThaiWordCutterTest, AnyBytesAreCutWithoutFailing) {
    ThaiWordCutter cutter(data());
    // Mixes a Thai character cut off after two of its three bytes, a byte that cannot occur in
    // UTF-8, a zero byte and a valid four-byte character. The zero byte is appended as a
    // std::string because a C string would end at it.
    const std::string nasty =
        std::string("ปลา\xe0\xb8") + "\xff\x00ก" + std::string(1, '\0') + "\xf0\x9f\x98\x80";
    const Tokens tokens = cutter.cut(nasty);
    ASSERT_FALSE(tokens.empty());
    // Broken input bytes must not reach a token: they are replaced while decoding, so each token
    // is valid UTF-8 again.
    for (const auto& t : tokens) EXPECT_TRUE(common::is_valid_utf8(t));
    EXPECT_EQ(tokens.front(), "ปลา");
}

TEST_F(ThaiWordCutterTest, ShippedDictionaryLoadsWhole) {
    const char* source = VELK_TEST_SOURCE_DIR;  // the build defines it for every test program
    const auto shipped = std::filesystem::path(source) / "data" / DICTIONARY_FILE;
    const auto text = common::read_text(shipped);
    ASSERT_TRUE(text.has_value()) << shipped;
    const common::Json file = common::parse_json(*text);
    std::size_t listed = 0;
    for (const auto& [name, cat] : file["categories"].items()) listed += cat["words"].size();
    // The file is copied into the test's own folder, because a cutter given a folder does not fall
    // back to the shipped dictionary.
    write(DICTIONARY_FILE, *text);
    ThaiWordCutter cutter(data());
    // Every listed word is new to the built-in dictionary and short enough to be taken.
    EXPECT_EQ(cutter.dict_size(), 686u + listed);
    EXPECT_LE(cutter.max_word_length(), MAX_FILE_WORD_LENGTH);
    EXPECT_EQ(cutter.cut("แมวกินปลา"), (Tokens{"แมว", "กิน", "ปลา"}));
    EXPECT_EQ(cutter.cut("ราคา 3.50 บาท"), (Tokens{"ราคา", "3.50", "บาท"}));
}

TEST_F(ThaiWordCutterTest, CuttingWhileWordsAreAddedIsSafe) {
    ThaiWordCutter cutter(data());
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                const Tokens tokens = cutter.cut("แมวกินปลาที่ตลาดนัดริมแม่น้ำ");
                // The checks must hold at whatever moment the cut runs: the sentence gives fewer
                // tokens once แมว has been added, but the last word stays the same. A failed
                // ASSERT here leaves this thread's lambda and not the test.
                ASSERT_GE(tokens.size(), 3u);
                ASSERT_EQ(tokens.back(), "แม่น้ำ");
            }
        });
    }
    // Each addition takes the exclusive lock once, so the writer has to get in 2000 times between
    // readers that cut without pause.
    for (int i = 0; i < 2000; ++i) cutter.add_word("ตลาด" + std::to_string(i));
    cutter.add_word("แมว");
    // Must come before the joins, since the readers loop until they see it.
    stop = true;
    for (auto& r : readers) r.join();
    EXPECT_EQ(cutter.cut("แมวกินปลา"), (Tokens{"แมว", "กิน", "ปลา"}));
}

// Readers that always overlap (one is inside whenever another leaves) must not keep a writer out, and a
// writer must be alone while it holds the lock. A lock that lets new readers pass a waiting writer never
// finishes this test.
TEST(WriterFirstMutexTest, WriterGetsInPastOverlappingReadersAndIsAlone) {
    WriterFirstMutex mu;
    std::atomic<int> inside{0};
    std::atomic<bool> stop{false};
    std::atomic<int> overlaps{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                std::shared_lock lock(mu);
                // fetch_add returns the count before the addition, so a value above zero means
                // that another reader was inside at that moment. The sleep below keeps readers in
                // long enough to overlap.
                if (inside.fetch_add(1) > 0) overlaps.fetch_add(1);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                // Runs before `lock` is released at the end of the scope. That order lets the
                // writer expect exactly zero: a reader counted as inside still holds the shared
                // lock.
                inside.fetch_sub(1);
            }
        });
    }
    while (overlaps.load() < 10) std::this_thread::yield();
    // Starts after at least ten overlaps were seen, so the writer competes with readers that
    // really do run together.
    for (int i = 0; i < 20; ++i) {
        std::unique_lock lock(mu);
        EXPECT_EQ(inside.load(), 0);
    }
    stop = true;
    for (auto& r : readers) r.join();
    // With all threads joined the lock is free, so the outcomes are certain: held exclusively it
    // refuses a reader, and held shared it refuses a writer. Each successful try needs its
    // matching unlock before the next pair.
    EXPECT_TRUE(mu.try_lock());
    EXPECT_FALSE(mu.try_lock_shared());
    mu.unlock();
    EXPECT_TRUE(mu.try_lock_shared());
    EXPECT_FALSE(mu.try_lock());
    mu.unlock_shared();
}

TEST(ThaiWordCutterInstanceTest, ProcessWideInstanceIsShared) {
    EXPECT_EQ(&ThaiWordCutter::get_instance(), &ThaiWordCutter::get_instance());
    // A lower bound and not an exact size, because the files of the installation's data folder may
    // add words to the built-in set.
    EXPECT_GE(ThaiWordCutter::get_instance().dict_size(), 686u);
}

}  // namespace
}  // namespace pipeline::brain::v2::store

namespace pipeline::brain::v2::store {
namespace {

TEST(ThaiWordCutterShipped, AFreshRootCutsWithTheShippedDictionary) {
    common::testing::TempRoot root;  // its data folder holds no dictionary
    ThaiWordCutter installation;
    // More words than the built-in set shows that a further source was read, although the folder
    // has no dictionary of its own.
    EXPECT_GT(installation.dict_size(), 686u);
    // A folder named by its caller keeps to its own files.
    std::filesystem::create_directories(root.path() / "own");
    // The folder exists but is empty, and the size is exactly the built-in one: the shipped
    // dictionary stands in for the installation's folder, not for one passed to the constructor.
    EXPECT_EQ(ThaiWordCutter(root.path() / "own").dict_size(), 686u);
}

}  // namespace
}  // namespace pipeline::brain::v2::store
