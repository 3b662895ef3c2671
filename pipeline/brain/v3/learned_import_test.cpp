/*
 * Runs the learned-file import against real JSON files in a temporary folder. A typical test
 * writes a file, stamps its modification time, imports, and checks the returned counts, what
 * reached the targets and the recorded state. The fixture's import object lives for one test, so
 * imports within a test share recorded times: a rewritten file needs a later time to be read
 * again, unless its last reading failed. The composer is a recorder and the mesh does nothing,
 * while the knowledge store is the real one. The last test goes through the engine's import slot
 * and process-wide state, which outlives it.
 */
#include "pipeline/brain/v3/learned_import.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/fs.h"
#include "common/hash.h"
#include "common/json.h"
#include "common/log.h"
#include "common/test_support.h"
#include "pipeline/brain/v3/kb_store.h"
#include "pipeline/brain/v3/stages.h"

namespace pipeline::brain::v3 {
namespace {

namespace fs = std::filesystem;
using common::Json;
using Strings = std::vector<std::string>;

// Keeps the texts given to learn_from_reading in order of arrival, so a test can check both what
// the import chose and in which sequence. The other overrides only satisfy the interface.
class RecordingComposer : public ComposerSlot {
  public:
    std::string compose(const std::string&, const std::string&, const std::string&,
                        const std::vector<Signal>&, const std::string&) override {
        return "";
    }
    std::string generate_answer(const std::string&, const std::string&, const std::string&,
                                const std::vector<KnowledgeResult>&, const std::string&) override {
        return "";
    }
    void learn_from_feedback(const std::string&, const std::string&, const std::string&) override {}
    void learn_from_reading(const std::string& text) override { read.push_back(text); }
    Strings read;
};

// The garbage file is counted only when a mesh is passed, so these tests need a non-null target
// but no behaviour from it.
class IdleMesh : public LearningSlot {
  public:
    std::string detect_feedback(const std::string&, const std::string&, const std::string&,
                                const std::string&, const std::string&) override {
        return "neutral";
    }
    Json stats() override { return Json::object(); }
};

// Captures the import's log lines for one test.
class LogCapture {
  public:
    // Hooks a buffer of 256 messages onto the logger the import writes to. Lines logged before
    // construction are not seen, so a test creates the capture before the import it wants to
    // observe.
    LogCapture() : logger_(common::logger("pipeline.brain.v3.learned_import")) {
        sink_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(256);
        logger_.sinks().push_back(sink_);
    }
    // Removes the last sink, which is this object's own only while captures end in reverse order
    // of creation and nobody else has added a sink since. Block scopes in the tests keep that
    // order.
    ~LogCapture() { logger_.sinks().pop_back(); }
    // Counts messages of exactly this level that contain the text anywhere. The payload is a view
    // without a terminating zero, hence the copy by pointer and size.
    int count(spdlog::level::level_enum level, const std::string& text) const {
        int n = 0;
        for (const auto& msg : sink_->last_raw()) {
            if (msg.level == level &&
                std::string(msg.payload.data(), msg.payload.size()).find(text) != std::string::npos)
                ++n;
        }
        return n;
    }

  private:
    spdlog::logger& logger_;
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

// These files lie in the source tree. Tests copy them into their own folder before setting times,
// so the originals stay unchanged.
fs::path fixture_dir() { return fs::path(VELK_TEST_SOURCE_DIR) / "tests" / "fixtures" / "learned_files"; }

// Files in a fresh data folder with modification times set by the test, so "changed" never depends on
// how fast the machine writes.
class LearnedImportTest : public ::testing::Test {
  protected:
    // The same path is given to import_ and kb_ below, and all three must agree or the import
    // would look in another folder.
    fs::path dir() const { return root_.path() / "data"; }

    // The time is set after the text because writing stamps the file with the present. A second
    // write in one test must pass a larger number than the default 100 to count as a change.
    void write(std::string_view name, const std::string& text, int mtime_s = 100) {
        common::write_atomic(dir() / name, text);
        set_mtime(name, mtime_s);
    }
    // With ensure_ascii off, Thai text goes into the file as UTF-8 rather than as escapes.
    void write(std::string_view name, const Json& doc, int mtime_s = 100) {
        write(name, common::dumps(doc, {.ensure_ascii = false}), mtime_s);
    }
    // Seconds after a fixed base an hour in the past, plus a few nanoseconds so the full resolution counts.
    void set_mtime(std::string_view name, int s, int ns = 0) {
        fs::last_write_time(dir() / name, base_ + std::chrono::seconds(s) + std::chrono::nanoseconds(ns));
    }
    // Passes all three targets. Tests of missing targets call import_.sync directly.
    Json sync(std::size_t n = DEFAULT_SYNC_ITEMS) { return import_.sync(&composer_, &kb_, &mesh_, n); }
    int64_t core_facts() const { return kb_.stats()["core_facts"].get<int64_t>(); }
    // Rebuilds the id of a core fact: "cf_" and the first 12 hex digits of the MD5 of question and
    // answer joined without a separator. One changed character in either gives another id, so this
    // checks the exact text.
    bool has_fact(const std::string& q, const std::string& a) const {
        return kb_.get("cf_" + common::md5_hex(q + a).substr(0, 12)).has_value();
    }

    // Must stay the first member: the initialisers of import_ and kb_ use its path, and members
    // are destroyed in reverse order, so the folder outlives both.
    common::testing::TempRoot root_;
    // Taken once per test, so the same offset gives the same time to the nanosecond, which the
    // unchanged-file checks depend on.
    fs::file_time_type base_ = fs::file_time_type::clock::now() - std::chrono::hours(1);
    LearnedImport import_{root_.path() / "data"};
    RecordingComposer composer_;
    KBStore kb_{root_.path() / "data", false};
    IdleMesh mesh_;
};

// Comparing the whole object also catches an unexpected count for a file the test did not write.
Json counts(int p, int f, int t, int g) {
    return {{"patterns", p}, {"flows", f}, {"thinking", t}, {"garbage", g}};
}

TEST_F(LearnedImportTest, TheBrainEnginesPatternAndFlowFilesFeedTheComposer) {
    fs::create_directories(dir());
    for (auto name : {LEARNED_PATTERNS_FILE, LEARNED_FLOWS_FILE}) {
        fs::copy_file(fixture_dir() / name, dir() / name);
        set_mtime(name, 5);
    }
    LogCapture logs;
    EXPECT_EQ(sync(), counts(3, 2, 0, 0));
    // Templates in file order; flows strongest first, only counts above 10.
    EXPECT_EQ(composer_.read, (Strings{"{S} คือ {V} {O} {C} {R}", "{S} {V} จึง {O} {C}", "จึง {S} {V}",
                                       "example มักนำไปสู่ general", "definition มักนำไปสู่ cause"}));
    EXPECT_EQ(logs.count(spdlog::level::info, "V2→V3 Bridge: synced 3 patterns"), 1);
    EXPECT_EQ(logs.count(spdlog::level::info, "V2→V3 Bridge: synced 2 flows"), 1);
    const SyncState st = import_.state();
    EXPECT_EQ(st.patterns_synced, 3);
    EXPECT_EQ(st.flows_synced, 2);
    EXPECT_GT(st.last_patterns_mtime_ns, 0);
    EXPECT_EQ(st.last_thinking_mtime_ns, 0);  // no file, nothing recorded
}

// The recorded time acts as a high-water mark that a file must exceed. Here 7 s is imported, 7 s
// again and 6 s are passed over, and 7 s plus 1 ns is read.
TEST_F(LearnedImportTest, AnUnchangedFileIsNotReadAgainAndAChangeAtFullResolutionIs) {
    write(LEARNED_PATTERNS_FILE, Json{{"definition", {{{"template", "{S} คือ {V} ของ {O}"}}}}}, 7);
    EXPECT_EQ(sync()["patterns"], 1);
    // Damage written under the same time is never seen: the file is not opened again.
    write(LEARNED_PATTERNS_FILE, std::string("{broken"), 7);
    LogCapture logs;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(sync(), counts(0, 0, 0, 0));
    // Reading the broken text would have logged a "skipped" warning, so zero warnings prove that
    // the file was left alone; a count of 0 by itself would not.
    EXPECT_EQ(logs.count(spdlog::level::warn, "skipped"), 0);
    // An older time is no change either; one nanosecond later is.
    set_mtime(LEARNED_PATTERNS_FILE, 6);
    EXPECT_EQ(sync()["patterns"], 0);
    EXPECT_EQ(logs.count(spdlog::level::warn, "skipped"), 0);
    write(LEARNED_PATTERNS_FILE, Json{{"definition", {{{"template", "{S} หมายถึง {V} ของ {O}"}}}}}, 7);
    // The write above stamped 7 s, which is already recorded. This second stamp alone makes the
    // file new.
    set_mtime(LEARNED_PATTERNS_FILE, 7, 1);
    EXPECT_EQ(sync()["patterns"], 1);
    EXPECT_EQ(composer_.read.back(), "{S} หมายถึง {V} ของ {O}");
    EXPECT_EQ(import_.state().patterns_synced, 2);
}

// Two of the seven entries pass. 11 does and 10 does not, so the bound is exclusive; 10.5 passes,
// so fractions are not cut off. Two arrows, no arrow, the text "99" and the boolean are each
// ignored without spoiling the rest of the file.
TEST_F(LearnedImportTest, FlowsNeedOneArrowAndANumberAboveTen) {
    write(LEARNED_FLOWS_FILE, Json{{"transitions",
                                    {{"definition→elaboration", 11},
                                     {"cause→summary", 10},
                                     {"a→b→c", 50},
                                     {"noarrow", 40},
                                     {"text→count", "99"},
                                     {"flag→count", true},
                                     {"example→general", 10.5}}},
                                   {"total", 3}});
    EXPECT_EQ(sync()["flows"], 2);
    EXPECT_EQ(composer_.read, (Strings{"definition มักนำไปสู่ elaboration", "example มักนำไปสู่ general"}));
}

TEST_F(LearnedImportTest, OnlyTheStrongestNFlowsAreLookedAtAndAFileWithoutTransitionsCountsNothing) {
    write(LEARNED_FLOWS_FILE, Json{{"transitions", {{"a→b", 11}, {"c→d", 30}, {"e→f", 20}}}});
    // The counts rank as 30, 20, 11. With N = 2 the flow of 11 is left out although it is above
    // 10, and the others arrive by strength, not in file order.
    EXPECT_EQ(sync(2)["flows"], 2);
    EXPECT_EQ(composer_.read, (Strings{"c มักนำไปสู่ d", "e มักนำไปสู่ f"}));

    // A file without the transitions key is valid but empty and gets its time recorded, unlike one
    // whose transitions value has the wrong type, which is retried.
    write(LEARNED_FLOWS_FILE, Json{{"total", 0}}, 200);
    EXPECT_EQ(sync()["flows"], 0);
    EXPECT_GT(import_.state().last_flows_mtime_ns, 0);  // read and recorded: no retry
}

TEST_F(LearnedImportTest, TemplatesLongerThanTenCharactersUpToNInAll) {
    // Length is counted in characters: the first template has 10 but takes 16 bytes in UTF-8, so a
    // byte count would let it through. A value that is not a list is ignored without stopping the
    // types after it.
    Json doc = Json::object();
    doc["definition"] = {{{"template", "{S} คือ{V}"}},            // 10 characters: skipped
                         {{"template", "{S} คือ {V}"}},           // 11
                         {{"freq", 3}},                          // no template
                         {{"template", "{S} หมายถึง {V} {O}"}}};  // beyond N items of the type
    doc["general"] = "not a list";
    doc["cause"] = {{{"template", "{S} เพราะ {V} {O}"}}, {{"template", "{S} จึง {V} {O}"}}};
    doc["example"] = {{{"template", "{S} เช่น {V} {O}"}}};  // N reached before this type
    write(LEARNED_PATTERNS_FILE, doc);
    // N = 3 limits twice. Of "definition" the first three items are looked at, and the skipped
    // ones use up places, giving one template; "cause" adds two, which makes the total of 3 and
    // ends the import before "example".
    EXPECT_EQ(sync(3)["patterns"], 3);
    EXPECT_EQ(composer_.read, (Strings{"{S} คือ {V}", "{S} เพราะ {V} {O}", "{S} จึง {V} {O}"}));
}

TEST_F(LearnedImportTest, ResearchedPairsBecomeCoreFactsInEveryForm) {
    const std::string a20 = "คำตอบยาวยี่สิบตัวอัก";  // exactly 20 characters
    const std::string a21 = a20 + "ษ";
    write(SELF_THINKING_FILE,
          Json::array({{{"question", "ยี่สิบ"}, {"answer", a20}},
                       {{"question", "ยี่สิบเอ็ด"}, {"answer", a21}},
                       {{"question", ""}, {"answer", a21}},
                       {{"q", "แบบสั้น"}, {"a", a21}},
                       {{"question", "ยี่สิบเอ็ด"}, {"answer", a21}}}));  // known: still counted
    // The first entry fails on answer length and the third on its empty question, which leaves
    // three counted. The last repeats the second and so has the same id, hence two facts.
    EXPECT_EQ(sync()["thinking"], 3);
    EXPECT_EQ(core_facts(), 2);
    EXPECT_TRUE(has_fact("ยี่สิบเอ็ด", a21));
    EXPECT_TRUE(has_fact("แบบสั้น", a21));
    EXPECT_FALSE(has_fact("ยี่สิบ", a20));
    EXPECT_EQ(kb_.get("cf_" + common::md5_hex("แบบสั้น" + a21).substr(0, 12))->domain, SELF_THINKING_SOURCE);

    // The pairs may also sit under an "entries" key. The later time of 200 s is needed for the
    // file to be read again.
    write(SELF_THINKING_FILE, Json{{"entries", {{{"question", "ห่อไว้"}, {"answer", a21}}}}}, 200);
    EXPECT_EQ(sync()["thinking"], 1);
    EXPECT_TRUE(has_fact("ห่อไว้", a21));
}

TEST_F(LearnedImportTest, AGrowingPairsFileGivesItsNewestNInFileOrder) {
    Json pairs = Json::array();
    for (int i = 0; i < 300; ++i) {
        pairs.push_back({{"question", "คำถามที่ " + std::to_string(i)},
                         {"answer", "คำตอบที่ยาวพอสำหรับการนำเข้า " + std::to_string(i)}});
    }
    write(SELF_THINKING_FILE, pairs);
    // The limit is taken from the end of the list: of indices 0 to 299 the last 200 are 100 to
    // 299, so 99 is the newest one left out.
    EXPECT_EQ(sync(200)["thinking"], 200);
    EXPECT_FALSE(has_fact("คำถามที่ 99", "คำตอบที่ยาวพอสำหรับการนำเข้า 99"));
    EXPECT_TRUE(has_fact("คำถามที่ 100", "คำตอบที่ยาวพอสำหรับการนำเข้า 100"));
    EXPECT_TRUE(has_fact("คำถามที่ 299", "คำตอบที่ยาวพอสำหรับการนำเข้า 299"));
    // Pairs appended later arrive at the next import.
    pairs.push_back({{"question", "คำถามใหม่"}, {"answer", "คำตอบใหม่ที่ยาวพอสำหรับการนำเข้า"}});
    write(SELF_THINKING_FILE, pairs, 200);
    // The list now holds 301 pairs and the newest 100 are indices 201 to 300. 99 of them are
    // already known, so the count is 100 while the store grows by one, from 200 to 201.
    EXPECT_EQ(sync(100)["thinking"], 100);
    EXPECT_TRUE(has_fact("คำถามใหม่", "คำตอบใหม่ที่ยาวพอสำหรับการนำเข้า"));
    EXPECT_EQ(core_facts(), 201);
}

TEST_F(LearnedImportTest, GarbagePatternsAreCountedInEachFormAndOnlyWithAMesh) {
    write(GARBAGE_PATTERNS_FILE, Json::array({{{"pattern", "ขอโทษครับ ไม่ทราบ"}, {"source", "output_gate"}},
                                              "ตอบไม่ได้เลย",
                                              "สั้นๆ",  // 5 characters: not counted
                                              {{"query", "no pattern"}},
                                              42}));
    // Without a mesh the file's time stays 0, so the next import, which has one, still reads the
    // same unchanged file.
    EXPECT_EQ(import_.sync(&composer_, &kb_, nullptr), counts(0, 0, 0, 0));
    EXPECT_EQ(import_.state().last_garbage_mtime_ns, 0);  // skipped, not read
    // The object with a pattern and the bare string count. The five-character text, the object
    // without a pattern and the number do not.
    EXPECT_EQ(sync()["garbage"], 2);
    write(GARBAGE_PATTERNS_FILE, Json{{"patterns", Json::array({"ไม่มีข้อมูลครับ", "รูปแบบขยะ"})}}, 200);
    // The wrapped list holds two usable patterns but N is 1, so the running total goes from 2 to
    // 3.
    EXPECT_EQ(sync(1)["garbage"], 1);
    EXPECT_EQ(import_.state().garbage_synced, 3);
}

TEST_F(LearnedImportTest, MissingTargetsSkipTheirFiles) {
    write(LEARNED_PATTERNS_FILE, Json{{"definition", {{{"template", "{S} คือ {V} ของ {O}"}}}}});
    write(SELF_THINKING_FILE, Json::array({{{"question", "คำถาม"}, {"answer", "คำตอบที่ยาวกว่ายี่สิบตัวอักษร"}}}));
    EXPECT_EQ(import_.sync(nullptr, nullptr, nullptr), counts(0, 0, 0, 0));
    EXPECT_EQ(import_.state().last_patterns_mtime_ns, 0);
    // The files were not touched in between. They are imported now because an import without
    // targets records no time.
    EXPECT_EQ(import_.sync(&composer_, &kb_, nullptr), counts(1, 0, 1, 0));
}

// One learned file with a broken and a good content. The misshapen text is valid JSON of the wrong
// structure, the repaired text yields exactly one item, label is the name used in the log, and key
// selects the file's count in the result.
struct FileCase {
    std::string_view file;
    std::string_view label;
    std::string misshapen;
    std::string repaired;
    const char* key;
};

// A new learned file needs a row here to get the damage and size tests. The repaired texts must
// clear the import's own limits, such as a flow count above 10 or an answer longer than 20
// characters.
const FileCase kFiles[] = {
    {LEARNED_PATTERNS_FILE, "learned_patterns", "[]",
     R"({"definition": [{"template": "{S} คือ {V} ของ {O}"}]})", "patterns"},
    {LEARNED_FLOWS_FILE, "learned_flows", R"({"transitions": [1, 2]})", R"({"transitions": {"a→b": 12}})",
     "flows"},
    {SELF_THINKING_FILE, "self_thinking", R"({"pairs": []})",
     R"([{"question": "คำถาม", "answer": "คำตอบที่ยาวกว่ายี่สิบตัวอักษร"}])", "thinking"},
    {GARBAGE_PATTERNS_FILE, "garbage_patterns", R"({"pattern": "x"})", R"(["รูปแบบที่ถูกปฏิเสธ"])", "garbage"},
};

TEST_F(LearnedImportTest, ADamagedOrMisshapenFileIsTriedAgainUntilItIsRepaired) {
    for (const auto& c : kFiles) {
        SCOPED_TRACE(std::string(c.file));
        // The first text fails to parse and the second parses with the wrong shape. Both must
        // leave the file's time unrecorded.
        for (const std::string& bad : {std::string("[{\"template\": "), c.misshapen}) {
            write(c.file, bad, 10);
            LogCapture logs;
            EXPECT_EQ(sync()[c.key], 0);
            EXPECT_EQ(sync()[c.key], 0);  // unchanged, yet read again
            // One warning for each of the two imports. Files from earlier rows are still in the
            // folder, but repaired and recorded, so they add none.
            EXPECT_EQ(logs.count(spdlog::level::warn, "skipped"), 2);
        }
        write(c.file, c.repaired, 10);  // the same time: a damaged file's time was never recorded
        EXPECT_EQ(sync()[c.key], 1);
        // The successful import has recorded the time, so the same file now gives nothing.
        EXPECT_EQ(sync()[c.key], 0);
    }
}

TEST_F(LearnedImportTest, AFileOverFiftyMegabytesWarnsAtEveryImportUntilItShrinks) {
    for (const auto& c : kFiles) {
        SCOPED_TRACE(std::string(c.file));
        write(c.file, c.repaired, 10);
        // 60 × 1024 × 1024 is 62,914,560 bytes, above the limit of 52,428,800. Resizing may alter
        // the modification time, so it is set again afterwards.
        fs::resize_file(dir() / c.file, 60u * 1024 * 1024);  // sparse: no 60 MB written
        set_mtime(c.file, 10);
        LogCapture logs;
        for (int i = 0; i < 3; ++i) EXPECT_EQ(sync()[c.key], 0);
        EXPECT_EQ(logs.count(spdlog::level::warn,
                             "V2→V3 Bridge: " + std::string(c.label) + " file too large, skipping"),
                  3);
        // Back to normal size under the same 10 s: it is read, which shows that being too large
        // did not record the time.
        write(c.file, c.repaired, 10);
        EXPECT_EQ(sync()[c.key], 1);
    }
    // Exactly at the limit is still read (and here found damaged, so it warns differently).
    write(GARBAGE_PATTERNS_FILE, std::string("[\"x\""), 300);
    // The size check refuses only what is above the limit. The zero bytes added by resizing make
    // the text invalid JSON, so the count stays 0 for another reason than size.
    fs::resize_file(dir() / GARBAGE_PATTERNS_FILE, MAX_LEARNED_FILE_BYTES);
    set_mtime(GARBAGE_PATTERNS_FILE, 300);
    LogCapture logs;
    EXPECT_EQ(sync()["garbage"], 0);
    EXPECT_EQ(logs.count(spdlog::level::warn, "too large"), 0);
}

// The engine's slot goes through the process's import state and store.
TEST(LearnedImportSlotTest, TheEngineSlotImportsIntoTheProcessStore) {
    common::testing::TempRoot root;
    const fs::path data = root.path() / "data";
    fs::create_directories(data);
    for (auto name : {LEARNED_PATTERNS_FILE, LEARNED_FLOWS_FILE})
        fs::copy_file(fixture_dir() / name, data / name);
    common::write_atomic(data / SELF_THINKING_FILE,
                         R"([{"question": "แมวกินอะไร", "answer": "แมวกินปลาและอาหารเม็ดสำหรับแมว"}])");
    // The process's state outlives this test when it repeats in one process: ahead of any time it recorded.
    const auto ahead = fs::file_time_type::clock::now() + std::chrono::minutes(10);
    for (auto name : {LEARNED_PATTERNS_FILE, LEARNED_FLOWS_FILE, SELF_THINKING_FILE})
        fs::last_write_time(data / name, ahead);
    // The import fetches the process-wide store itself. The fact counted through this pointer
    // below shows that both are the same store.
    const auto store = get_kb_store(true);
    EngineStages stages;
    auto composer = std::make_shared<RecordingComposer>();
    stages.composer = composer;
    stages.learning = std::make_shared<IdleMesh>();
    install_learned_import(stages);
    ASSERT_TRUE(stages.import_learned);
    // No garbage file is written, hence the last 0. The three templates and two flows are the five
    // texts the composer holds.
    EXPECT_EQ(stages.import_learned(200), counts(3, 2, 1, 0));
    EXPECT_EQ(composer->read.size(), 5u);
    EXPECT_EQ(store->stats()["core_facts"], 1);
    const Json st = get_sync_stats();
    // Totals run on for the life of the process, so a repeated run finds 3, 6, 9 and so on. Only
    // divisibility, and a lower bound for the pairs, hold on each run.
    EXPECT_EQ(st["patterns_synced"].get<int64_t>() % 3, 0);
    EXPECT_GE(st["thinking_synced"], 1);
    EXPECT_GT(st["last_flows_mtime"].get<double>(), 1e9);  // epoch seconds
    EXPECT_EQ(stages.import_learned(100), counts(0, 0, 0, 0));
}

}  // namespace
}  // namespace pipeline::brain::v3
