/*
 * Runs the knowledge memory against JSON files in a temporary data folder and checks both what it
 * holds in its maps and what it leaves on disk. Most tests follow one path: write the store files,
 * build a memory through the fixture, load or save, then look at the maps under a read guard and
 * read the files back. The fixture supplies the resident memory size and the clock, so load limits
 * and time-based ids come out the same on each run. A read guard holds a lock, so tests that go on
 * to save or reload close it in an inner block first.
 */
#include "pipeline/brain/v2/hub/knowledge_memory.h"

#include <gtest/gtest.h>

#include <cmath>

#include "common/fs.h"
#include "common/settings.h"
#include "common/test_support.h"
#include "pipeline/brain/v2/store/compressed_index.h"
#include "pipeline/brain/v2/store/reply_marks.h"

namespace pipeline::brain::v2::hub {
namespace {

namespace fs = std::filesystem;
using common::Json;

class FixedResources : public ResourceReader {
  public:
    // The resident size is what the cap test varies; the available size stays at 8 GB whatever is
    // passed here.
    explicit FixedResources(double rss) : rss_(rss) {}
    double resident_gb() const override { return rss_; }
    double available_gb() const override { return 8.0; }

  private:
    double rss_;
};

// A data folder under a temporary root, and a memory over it with a fixed resident size.
struct KmFixture {
    // Must stay declared before dir: members are initialised in declaration order, and the
    // temporary root has to be in place when brain_data_dir() is asked for the folder.
    common::testing::TempRoot root;
    fs::path dir = common::brain_data_dir();
    // Read by the memory through a lambda at each call, so a test moves time for an existing
    // memory by changing this field.
    double clock_now = 1700000000.0;

    KmFixture() { fs::create_directories(dir); }
    void write(const std::string& name, const Json& j) { common::write_json_atomic(dir / name, j, 1); }
    void write_text(const std::string& name, const std::string& text) { common::write_atomic(dir / name, text); }
    // Builds a memory without loading anything, for tests that call one loader or saver on its
    // own.
    std::unique_ptr<KnowledgeMemory> memory(double rss = 0.5) {
        KnowledgeMemoryOptions o;
        o.resources = std::make_shared<FixedResources>(rss);
        // Captures the fixture by pointer, so the fixture must outlive the memory. Tests declare
        // the fixture first, which makes the memory go away before it.
        o.clock = [this] { return clock_now; };
        return std::make_unique<KnowledgeMemory>(std::move(o));
    }
    std::unique_ptr<KnowledgeMemory> loaded(double rss = 0.5) {
        auto km = memory(rss);
        km->_load_knowledge_memory();
        return km;
    }
    // A file that can't be read comes back as a default Json, so a test that needs to know the
    // file is there checks its type as well as its size.
    Json read(const std::string& name) { return common::read_json_or(dir / name, Json()); }
};

// Builds one entry whose provenance names the same question as the entry itself. The optional pair
// adds a single text field, such as problem_id or title, to steer which key a list entry gets.
Json qa(const std::string& q, const std::string& a, const std::string& extra_key = "", const std::string& v = "") {
    // Kept with where it came from: an entry about its own question (learned stores drop entries without one).
    Json e = {{"question", q}, {"answer", a}, {"provenance", store::ReplyProvenance::knowledge("kb", q).to_dict()}};
    if (!extra_key.empty()) e[extra_key] = v;
    return e;
}

// The six expected ids are k1, k2, entry_0, entry_1, p1 and T. The running number starts again in
// the second list file, so its first element is entry_0 too and replaces the one from the first
// file.
TEST(KnowledgeMemoryLoad, CoreFactsWinAndListsAreKeyedByRunningNumber) {
    KmFixture f;
    f.write("core_facts.json", {{"k1", qa("q", "core answer")}});
    f.write("rerudi2_knowledge_memory.json", {{"k1", qa("q", "memory answer")}, {"k2", qa("q2", "other")}});
    // Lists: problem_id, else title, else the running number of elements taken from that file.
    f.write("gutenberg_knowledge_for_rerudi2.json",
            Json::array({qa("a", "first"), 7, qa("b", "second"), qa("c", "pid", "problem_id", "p1")}));
    f.write("gutenberg_qa_for_rerudi2.json", Json::array({qa("z", "replaces first"), qa("t", "titled", "title", "T")}));
    // Valid JSON of the wrong shape and text that does not parse both add nothing, and neither
    // stops the other files from loading.
    f.write("thai_compound_for_rerudi2.json", Json("a text is not a map"));
    f.write_text("unified_compound_for_rerudi2.json", "{not json");
    auto km = f.loaded();
    auto r = km->read();
    EXPECT_EQ(r.maps.find("k1")->at("answer"), "core answer");
    // find() gives a null pointer for an unknown id, so this has to stop the test before the next
    // line dereferences it.
    ASSERT_NE(r.maps.find("entry_0"), nullptr);
    EXPECT_EQ(r.maps.find("entry_0")->at("answer"), "replaces first");
    EXPECT_EQ(r.maps.find("entry_1")->at("answer"), "second");  // the number 7 was skipped, not counted
    EXPECT_EQ(r.maps.find("p1")->at("answer"), "pid");
    EXPECT_EQ(r.maps.find("T")->at("answer"), "titled");
    EXPECT_EQ(r.maps.find("entry_2"), nullptr);
    EXPECT_EQ(r.maps.size(), 6u);
}

// For a shared id the mega file beats the verified part, which beats the plain file. Name order
// alone would not give this, since ext_ab_verified_part1 sorts before ext_mega_part1.
TEST(KnowledgeMemoryLoad, ExtFilesOrderSkipsAndCap) {
    KmFixture f;
    f.write("ext_mega_part1.json", {{"k", qa("q", "mega")}});
    f.write("ext_ab_verified_part1.json", {{"k", qa("q", "verified")}, {"m", qa("q", "verified")}});
    f.write("ext_zz.json", {{"k", qa("q", "plain")}, {"m", qa("q", "plain")}});
    // Each of these files gets an id of its own, so loading even one of them would raise the final
    // count above 2. Note that ext_ab_verified.json is skipped while its _part1 file is read.
    for (const char* skipped : {"ext_ab_stage.json", "ext_ab_rejected.json", "ext_ab_verified.json"})
        f.write(skipped, {{std::string("s_") + skipped, qa("q", "skipped")}});
    auto km = f.loaded();
    auto r = km->read();
    EXPECT_EQ(r.maps.find("k")->at("answer"), "mega");
    EXPECT_EQ(r.maps.find("m")->at("answer"), "verified");
    EXPECT_EQ(r.maps.size(), 2u);
}

TEST(KnowledgeMemoryLoad, ExtFileCrossingTheCapGivesItsFirstEntriesOnly) {
    KmFixture f;
    // A resident size of 2.5 GB leaves a budget of 0.5 GB: the cap is its floor, 100000 entries.
    Json big = Json::array();
    // Writes ids b0 to b100002, three more than the cap. The load keeps b0 to b99999, and the file
    // after it gives nothing because no room is left.
    for (int i = 0; i < 100003; ++i) big.push_back(Json{{"problem_id", "b" + std::to_string(i)}});
    f.write("ext_a.json", big);
    f.write("ext_b.json", {{"later", qa("q", "never read")}});
    auto km = f.loaded(2.5);
    auto r = km->read();
    EXPECT_EQ(r.maps.size(), 100000u);
    EXPECT_NE(r.maps.find("b99999"), nullptr);
    EXPECT_EQ(r.maps.find("b100000"), nullptr);
    EXPECT_EQ(r.maps.find("later"), nullptr);
}

// Ten entries carry the tag "shared", ids id0 to id9, and only id5 is a core fact. It moves to the
// front of the keyword list while id0 follows as the first of the ordinary ones.
TEST(KnowledgeMemoryLoad, IndexWeightsAndPriorityOrder) {
    KmFixture f;
    Json m = Json::object();
    for (int i = 0; i < 1000; ++i) {
        Json e = {{"question", "q" + std::to_string(i)}, {"answer", "a"}, {"tags", Json::array({"t" + std::to_string(i)})}};
        if (i < 10) e["tags"].push_back("shared");
        if (i == 5) e["entry_type"] = "core_fact";
        m["id" + std::to_string(i)] = e;
    }
    // An analogy bridge is stored like other entries but its words stay out of the keyword index,
    // so the map has 1001 entries while "bridgeword" has no list.
    m["bridge"] = {{"question", "bridgeword"}, {"entry_type", "analogy_bridge"}};
    f.write("rerudi2_knowledge_memory.json", m);
    auto km = f.loaded();
    auto r = km->read();
    ASSERT_EQ(r.maps.size(), 1001u);
    const auto& list = r.maps.keyword_index.at("shared");
    ASSERT_EQ(list.size(), 10u);
    // The index lists hold slot numbers, and ids and entries are parallel arrays addressed by the
    // same slot.
    EXPECT_EQ(r.maps.ids[list.front()], "id5");  // priority entries stand first
    EXPECT_EQ(r.maps.ids[list[1]], "id0");
    EXPECT_EQ(r.maps.keyword_index.count("bridgeword"), 0u);
    // N counts every entry, the unindexed bridge too.
    EXPECT_DOUBLE_EQ(r.maps.weight("shared"), std::log(1001.0 / 10.0) + 1.0);
}

// The weight is ln(N / list length) + 1, here ln(1000 / 10) + 1 = 4.60517 + 1. A word without a
// list weighs 1.0.
TEST(KnowledgeMemoryLoad, IdfOfAThousandEntriesAndAListOfTen) {
    KmFixture f;
    Json m = Json::object();
    for (int i = 0; i < 1000; ++i)
        m["id" + std::to_string(i)] = {{"question", "x"}, {"tags", i < 10 ? Json::array({"ten"}) : Json::array()}};
    f.write("rerudi2_knowledge_memory.json", m);
    auto km = f.loaded();
    EXPECT_DOUBLE_EQ(km->read().maps.weight("ten"), 5.605170185988092);
    EXPECT_DOUBLE_EQ(km->read().maps.weight("unknown"), 1.0);
}

TEST(KnowledgeMemoryLoad, CompressedModeLeavesTheEntryMapEmpty) {
    KmFixture f;
    f.write("rerudi2_knowledge_memory.json", {{"k", qa("แมว", "สัตว์เลี้ยง")}});
    {
        store::CompressedKeyIndex index(f.dir);
        index.build_from_files({{"memory", f.dir / "rerudi2_knowledge_memory.json"}});
        index.save();
    }
    // Set before loading, because the load decides whether the entry map or the compressed index
    // is filled. A non-null index is also what sends a search down its compressed path.
    f.root.set("BRAIN_COMPRESSED_INDEX", "TRUE");
    auto km = f.loaded();
    auto r = km->read();
    EXPECT_EQ(r.maps.size(), 0u);
    ASSERT_NE(r.maps.compressed, nullptr);
    EXPECT_EQ(r.maps.compressed->total_entries(), 1u);
}

// A list entry is keyed by its id, else its title. The third element has neither and the fourth is
// no object, so two of four remain.
TEST(KnowledgeMemoryLoad, CodeMemoryListAndObject) {
    KmFixture f;
    f.write("rerudi2_code_memory.json",
            Json::array({{{"id", "c1"}, {"code", "x"}}, {{"title", "t2"}, {"answer", "y"}}, {{"code", "dropped"}}, 3}));
    auto km = f.memory();
    km->_load_code_memory();
    {
        auto r = km->read();
        ASSERT_EQ(r.maps.code_memory.size(), 2u);
        EXPECT_EQ(r.maps.code_memory[1].first, "t2");
    }
    f.write("rerudi2_code_memory.json", {{"o1", {{"code", "z"}}}});
    // The reload replaces the code memory rather than adding to it: the two old entries go and
    // only o1 is left.
    km->reload_knowledge_memory();
    EXPECT_EQ(km->read().maps.code_memory.size(), 1u);
}

// In the file the second answer takes the place of the first, as both have the same question. In
// memory each save adds an entry under its own id, so the map holds two.
TEST(KnowledgeMemorySavers, TeacherQuestionSavedTwiceKeepsOneFileEntryAndTwoIds) {
    KmFixture f;
    auto km = f.loaded();
    km->_save_teacher_answer("แมวกินอะไร", "แมวกินปลาและอาหารแมว", "answer", store::ReplyProvenance::knowledge("teacher", "แมวกินอะไร"));
    // Ids begin with the clock's whole seconds, so five seconds later the second save is stamped
    // with a different time.
    f.clock_now += 5;
    km->_save_teacher_answer("แมวกินอะไร", "แมวกินปลาทูเป็นหลัก", "principle", store::ReplyProvenance::knowledge("teacher", "แมวกินอะไร"));
    const Json file = f.read("rerudi2_teacher_memory.json");
    ASSERT_TRUE(file.is_object());
    EXPECT_EQ(file.size(), 1u);
    auto r = km->read();
    EXPECT_EQ(r.maps.size(), 2u);
    const Json& second = r.maps.entries[1];
    EXPECT_EQ(second["entry_type"], "principle");
    EXPECT_EQ(second["tags"].back(), "principle");
    EXPECT_EQ(second["source"], "gpt4o_teacher");
    // Searching backwards from position 0 can only match at the start, which makes this a prefix
    // test; the rest of the id is left open.
    EXPECT_EQ(r.maps.ids[0].rfind("teacher_1700000000_", 0), 0u);
    EXPECT_EQ(r.maps.keyword_index.at("แมวกินอะไร").size(), 2u);
}

// Follows one apology through three stages: skipped on load, still in the file after a refused
// save, and gone once an accepted save rewrites the file.
TEST(KnowledgeMemorySavers, NoDataRepliesAreNeitherLoadedNorSavedAndTheNextSaveDropsThem) {
    KmFixture f;
    const std::string apology = "ขออภัยครับ ผมยังไม่มีข้อมูลเกี่ยวกับ \"ดาวอังคาร\" ครับ";
    f.write("rerudi2_teacher_memory.json",
            Json{{"teacher_1_1", qa("ดาวอังคารอยู่ไกลแค่ไหน", apology)},
                 {"teacher_1_2", qa("แมวกินอะไร", "แมวกินปลาและอาหารแมว")}});
    auto km = f.loaded();
    {
        auto r = km->read();
        ASSERT_EQ(r.maps.size(), 1u);
        EXPECT_EQ(r.maps.ids[0], "teacher_1_2");
    }
    // The leading spaces show that the reply is recognised as having no data even when it does not
    // start at the first character.
    km->_save_teacher_answer("ดาวพุธร้อนไหม", Json("  ยังไม่พบข้อมูลเรื่องนี้ครับ"), "answer", store::ReplyProvenance::knowledge("teacher", "ดาวพุธร้อนไหม"));
    EXPECT_EQ(km->read().maps.size(), 1u);
    EXPECT_EQ(f.read("rerudi2_teacher_memory.json").size(), 2u);  // refused, and nothing rewritten yet
    km->_save_teacher_answer("หมากินอะไร", Json("หมากินข้าวและเนื้อ"), "answer", store::ReplyProvenance::knowledge("teacher", "หมากินอะไร"));
    const Json file = f.read("rerudi2_teacher_memory.json");
    // The count is 2 as before, but now it is teacher_1_2 plus the new entry, so only the check on
    // the id below proves that the apology went.
    EXPECT_EQ(file.size(), 2u);
    EXPECT_FALSE(file.contains("teacher_1_1"));
    EXPECT_EQ(km->read().maps.size(), 2u);
}

// Of the three stored entries only the one on what cats eat holds at a later time. The clock
// reading and the latest news are skipped on load.
TEST(KnowledgeMemorySavers, AnswersAboutNowAreNeitherLoadedNorSaved) {
    KmFixture f;
    f.write("rerudi2_teacher_memory.json",
            Json{{"teacher_1_1", qa("ตอนนี้กี่โมง", "ตอนนี้เวลา 17:29 น. ครับ")},
                 {"teacher_1_2", qa("what is the latest news", "Markets rose on Monday morning")},
                 {"teacher_1_4", qa("แมวกินอะไร", "แมวกินปลาและอาหารแมว")}});
    auto km = f.loaded();
    {
        auto r = km->read();
        ASSERT_EQ(r.maps.size(), 1u);
        EXPECT_EQ(r.maps.ids[0], "teacher_1_4");
    }
    // Here the question is not about the present; the reply is, and it carries the about-now mark.
    // The next call is the reverse, an unmarked reply to a question about today's news, and the
    // third reply carries the generic mark. All three are refused, so the map stays at one entry.
    km->_save_teacher_answer("I feel so sad and lonely today",
                             Json(store::mark_about_now("วันนี้วันพุธที่ 16 ธันวาคม พ.ศ. 2569 ครับ")), "answer", store::ReplyProvenance::knowledge("teacher", "I feel so sad and lonely today"));
    km->_save_teacher_answer("ข่าวล่าสุดวันนี้", Json("ข่าวล่าสุดวันนี้คือฝนตกหนักทั่วกรุงเทพ"), "answer", store::ReplyProvenance::knowledge("teacher", "ข่าวล่าสุดวันนี้"));
    km->_save_teacher_answer("explain recursion", Json(store::mark_generic("Supported: pro wins 3/3 rounds")), "answer", store::ReplyProvenance::knowledge("teacher", "explain recursion"));
    EXPECT_EQ(km->read().maps.size(), 1u);
    km->_save_teacher_answer("หมากินอะไร", Json("หมากินข้าวและเนื้อ"), "answer", store::ReplyProvenance::knowledge("teacher", "หมากินอะไร"));
    const Json file = f.read("rerudi2_teacher_memory.json");
    EXPECT_EQ(file.size(), 2u);  // the refused entries of the old file went with this save
    EXPECT_TRUE(file.contains("teacher_1_4"));
}

// Both files are cut off in the middle of their JSON. Afterwards each has a copy with ".corrupt-"
// in its name and a fresh file holding just the one new entry.
TEST(KnowledgeMemorySavers, DamagedFilesAreKeptAsideNotLost) {
    KmFixture f;
    f.write_text("rerudi2_teacher_memory.json", "{\"precious\": [1, 2");
    f.write_text("distilled_knowledge.json", "[{\"question\": \"lost?\"");
    auto km = f.loaded();
    km->_save_teacher_answer("question one", "answer one", "answer", store::ReplyProvenance::knowledge("teacher", "question one"));
    km->_capture_experience("อธิบายการสังเคราะห์แสง", "พืชใช้แสงแดดสร้างอาหารจากน้ำและคาร์บอนไดออกไซด์", 0.8, "general",
                            store::ReplyProvenance::knowledge("kb", "อธิบายการสังเคราะห์แสง"));
    std::vector<std::string> aside;
    for (const auto& item : fs::directory_iterator(f.dir))
        if (item.path().filename().string().find(".corrupt-") != std::string::npos)
            aside.push_back(common::read_text(item.path()).value_or(""));
    ASSERT_EQ(aside.size(), 2u);
    // Directory order is unspecified, so the teacher file's text may be in either element.
    EXPECT_TRUE(aside[0].find("precious") != std::string::npos || aside[1].find("precious") != std::string::npos);
    EXPECT_EQ(f.read("rerudi2_teacher_memory.json").size(), 1u);
    EXPECT_EQ(f.read("distilled_knowledge.json").size(), 1u);
}

// With 10000 stored entries the study saver appends one and drops the oldest, so "old 1" comes
// first and the size stays 10000. Capturing an experience then appends without trimming and gives
// 10001.
TEST(KnowledgeMemorySavers, StudySaverTrimsToTenThousandAndCaptureDoesNot) {
    KmFixture f;
    Json list = Json::array();
    for (int i = 0; i < 10000; ++i) list.push_back(Json{{"question", "old " + std::to_string(i)}});
    f.write("distilled_knowledge.json", list);
    auto km = f.memory();
    km->_save_study_knowledge({qa("แมวคืออะไร", "แมวเป็นสัตว์เลี้ยงลูกด้วยนมที่คนนิยมเลี้ยง")});
    Json after = f.read("distilled_knowledge.json");
    ASSERT_EQ(after.size(), 10000u);
    EXPECT_EQ(after[0]["question"], "old 1");
    // qa() sets neither an entry type nor a confidence, so both of these values were filled in by
    // the saver.
    EXPECT_EQ(after.back()["entry_type"], "brain_learned");
    EXPECT_DOUBLE_EQ(after.back()["confidence"].get<double>(), 0.7);
    // The literal id makes this fail if the way ids are made changes, and ids are how a repeated
    // entry is recognised.
    EXPECT_NE(km->read().maps.find("sg_690f4eec77bd"), nullptr);

    km->_capture_experience("หมาคืออะไรในทางชีววิทยา", "หมาเป็นสัตว์เลี้ยงลูกด้วยนมที่อยู่กับมนุษย์มานาน", 0.8, "general",
                            store::ReplyProvenance::knowledge("kb", "หมาคืออะไรในทางชีววิทยา"));
    EXPECT_EQ(f.read("distilled_knowledge.json").size(), 10001u);
    // The same query again is already known and not captured twice.
    km->_capture_experience("หมาคืออะไรในทางชีววิทยา", "หมาเป็นสัตว์เลี้ยงลูกด้วยนมที่อยู่กับมนุษย์มานาน", 0.8, "general",
                            store::ReplyProvenance::knowledge("kb", "หมาคืออะไรในทางชีววิทยา"));
    EXPECT_EQ(f.read("distilled_knowledge.json").size(), 10001u);
}

// Three new entries sharing one tag are handed on together and lead to a single self rule that
// names the tag and the count 3.
TEST(KnowledgeMemorySavers, StudySaverHandsOnNewEntriesAndSkipsKnownIds) {
    KmFixture f;
    std::vector<std::string> rules;
    std::size_t handed = 0;
    KnowledgeMemoryOptions o;
    o.resources = std::make_shared<FixedResources>(0.5);
    // The hooks write to locals by reference, so those are declared before the memory and outlive
    // it.
    o.hooks.study_handover = [&](const std::vector<Json>& e) { handed = e.size(); };
    o.hooks.add_self_rule = [&](const std::string& r) { rules.push_back(r); };
    KnowledgeMemory km(std::move(o));
    std::vector<Json> batch;
    // The three entries share answer and tag and differ only in their question, yet each gets its
    // own id; otherwise the counts of 3 below would not hold.
    for (const char* q : {"ดาวอังคารมีดวงจันทร์กี่ดวง", "ดาวพฤหัสมีดวงจันทร์กี่ดวง", "ดาวเสาร์มีวงแหวนทำไม"}) {
        Json e = qa(q, "คำตอบยาวพอสำหรับผ่านการตรวจคุณภาพของประตูรับความรู้");
        e["tags"] = Json::array({"ดาราศาสตร์"});
        batch.push_back(e);
    }
    km._save_study_knowledge_brain(batch);
    EXPECT_EQ(handed, 3u);
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(rules[0], "[study_group] พบ pattern 'ดาราศาสตร์' ซ้ำ 3 ครั้ง → domain ที่ต้องเรียนเพิ่ม");
    EXPECT_EQ(km.read().maps.keyword_index.at("ดาราศาสตร์").size(), 3u);
    km._save_study_knowledge_brain(batch);  // known ids: nothing new
    EXPECT_EQ(km.read().maps.size(), 3u);
}

// The first load takes p1 and, by running number, entry_1. The third element has no provenance and
// the fourth is no object, so both are left out.
TEST(KnowledgeMemorySavers, DistilledReloadAddsOnlyNewIds) {
    KmFixture f;
    const Json kb = store::ReplyProvenance::knowledge("kb", "").to_dict();
    f.write("distilled_knowledge.json",
            Json::array({{{"problem_id", "p1"}, {"question", "a"}, {"tags", Json::array({"Tag"})}, {"provenance", kb}},
                         {{"question", "b"}, {"provenance", kb}},
                         {{"question", "kept without a provenance"}},
                         "not an entry"}));
    auto km = f.loaded();
    EXPECT_EQ(km->read().maps.size(), 2u);  // p1 and entry_1
    km->_reload_distilled_knowledge();
    auto r = km->read();
    EXPECT_EQ(r.maps.size(), 3u);  // p1 again is known; "b" joins under a syn_ id
    // New entries are appended, so the one that joined in the reload is the last id.
    EXPECT_EQ(r.maps.ids.back().rfind("syn_", 0), 0u);
}

}  // namespace
}  // namespace pipeline::brain::v2::hub
