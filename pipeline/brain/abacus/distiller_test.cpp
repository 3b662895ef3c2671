/*
 * Exercises the distiller with a clock the tests move by hand and a data folder of their own. The
 * cases cover expiry, eviction from a full cache, the choice of a reasoning template, and what
 * survives a save and reload. Several write lines into distill.jsonl directly, because distill
 * itself would refuse such records and only load can meet them.
 */
#include "pipeline/brain/abacus/distiller.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "common/fs.h"
#include "pipeline/brain/abacus/test_support.h"
#include "pipeline/brain/v2/store/reply_marks.h"

namespace pipeline::brain::abacus {
namespace {

// A distilled answer with where it came from: the distiller keeps nothing else.
v2::store::ReplyProvenance distiller_test_source() { return v2::store::ReplyProvenance::knowledge("test", "the question"); }


using testing::AbacusSetup;

TEST(DistillerTest, AnExpiredRecordIsNotReturnedAndIsDeleted) {
    AbacusSetup setup;
    Distiller d(setup.config);
    d.distill("h", "คำตอบ", "knowledge_memory", "general", 0.8, distiller_test_source());
    ASSERT_TRUE(d.lookup("h"));
    EXPECT_EQ(d.lookup("h")->answer, "คำตอบ");
    // Moves the shared clock past the lifetime without waiting; the distiller reads the time
    // through the same config.
    setup.now += 31 * 86400.0;
    // stats only counts, so the expired record is still in the map until the lookup below removes
    // it.
    EXPECT_EQ(d.stats(), (common::Json{{"total_records", 1}, {"expired", 1}, {"active", 0}}));
    EXPECT_FALSE(d.lookup("h"));
    EXPECT_EQ(d.size(), 0u);
}

TEST(DistillerTest, AFullCacheDropsTheExpiredFirstThenTheLeastConfident) {
    AbacusSetup setup;
    Distiller d(setup.config);
    // The highest confidence of all goes to the record that will expire, which shows that age is
    // considered before confidence.
    d.distill("old", "a", "m", "general", 0.99, distiller_test_source());
    setup.now += 31 * 86400.0;
    // Adds 499 records to the one already there, with confidences rising from 0.5001 for h1 to
    // 0.5499 for h499.
    for (int i = 1; i < 500; ++i) d.distill("h" + std::to_string(i), "a", "m", "general", 0.5 + i * 0.0001, distiller_test_source());
    ASSERT_EQ(d.size(), 500u);
    d.distill("new1", "a", "m", "general", 0.9, distiller_test_source());  // the expired record makes room
    EXPECT_EQ(d.size(), 500u);
    EXPECT_FALSE(d.answer_of("old"));
    // Dropping the expired record was enough, so the least confident live one is untouched.
    EXPECT_TRUE(d.answer_of("h1"));
    // Nothing is expired this time, so h1 with 0.5001 has to go and h2 with 0.5002 stays.
    d.distill("new2", "a", "m", "general", 0.9, distiller_test_source());  // now the least confident goes
    EXPECT_EQ(d.size(), 500u);
    EXPECT_FALSE(d.answer_of("h1"));
    EXPECT_TRUE(d.answer_of("h2"));
    EXPECT_TRUE(d.answer_of("new2"));
}

TEST(DistillerTest, ReasoningTemplateIsTheMostConfidentOfTheDomain) {
    AbacusSetup setup;
    Distiller d(setup.config);
    EXPECT_FALSE(d.get_reasoning_template("legal"));
    d.distill("a", "x", "first", "legal", 0.8, distiller_test_source());
    d.distill("b", "x", "second", "legal", 0.9, distiller_test_source());
    // Equal to "second" in confidence: the earlier record must win the tie.
    d.distill("c", "x", "third", "legal", 0.9, distiller_test_source());
    // More confident than the others but in another domain, so it must not be chosen for "legal".
    d.distill("d", "x", "other", "science", 0.99, distiller_test_source());
    EXPECT_EQ(d.get_reasoning_template("legal"), "second");
    // The distiller holds the same config object, so the switch takes effect on an existing
    // instance. The records are still in memory but are no longer given out.
    setup.config->flags.self_distillation = false;
    EXPECT_FALSE(d.lookup("a"));
    EXPECT_FALSE(d.get_reasoning_template("legal"));
}

TEST(DistillerTest, SavedRecordsReloadUpToABadLineAndTheDamagedFileIsKeptAside) {
    AbacusSetup setup;
    {
        Distiller d(setup.config);
        d.distill("h1", "หนึ่ง", "m", "general", 0.8, distiller_test_source());
        d.distill("h2", "two", "m", "science", 0.9, distiller_test_source());
        d.save();
    }
    const auto text = *common::read_text(setup.file("distill.jsonl"));
    // Puts an object with missing fields between the two good lines. It is valid JSON, so the
    // failure comes from the strict field readers and not from the parser.
    const std::string damaged = text.substr(0, text.find('\n') + 1) + "{\"query_hash\": \"x\"}\n" +
                                text.substr(text.find('\n') + 1);
    common::write_atomic(setup.file("distill.jsonl"), damaged);
    Distiller again(setup.config);
    EXPECT_EQ(again.answer_of("h1"), "หนึ่ง");
    // The line of h2 is intact but stands after the bad one, where loading has already stopped.
    EXPECT_FALSE(again.answer_of("h2"));
    again.save();
    bool kept = false;
    // The copy set aside must hold the damaged bytes unchanged, including the h2 line that was not
    // loaded.
    for (const auto& e : std::filesystem::directory_iterator(setup.config->data_dir))
        kept = kept || (e.path().filename().string().starts_with("distill.jsonl.corrupt-") &&
                        *common::read_text(e.path()) == damaged);
    EXPECT_TRUE(kept);
}

}  // namespace
}  // namespace pipeline::brain::abacus

namespace pipeline::brain::abacus {
namespace {

TEST(DistillerTest, AnAnswerOfNoUseIsNeverKeptAndAnOldOneIsDroppedOnLoad) {
    AbacusSetup setup;
    {
        Distiller d(setup.config);
        // Three answers are refused for different reasons: a reply that says there is no data, a
        // text marked generic, and a text marked as true only now.
        d.distill("apology", "ขออภัยครับ ผมยังไม่มีข้อมูลเกี่ยวกับเรื่องนี้", "m", "general", 0.9, distiller_test_source());
        d.distill("verdict", v2::store::mark_generic("Supported: pro wins 3/3 rounds"), "m", "general", 0.9, distiller_test_source());
        d.distill("clock", v2::store::mark_about_now("ตอนนี้เวลา 17:29 น. ครับ"), "m", "general", 0.9, distiller_test_source());
        d.distill("good", "น้ำคือสารประกอบของไฮโดรเจนและออกซิเจน", "m", "general", 0.9, distiller_test_source());
        EXPECT_EQ(d.size(), 1u);
        d.save();
    }
    // An apology an older build left in the file.
    CoTRecord old{"old", "ยังไม่มีข้อมูลเรื่องนี้ครับ", "m", "general", 0.9, setup.now, distiller_test_source()};
    const auto text = common::read_text(setup.file("distill.jsonl"));
    ASSERT_TRUE(text);
    // The added record is complete, fresh and has a provenance, so the content of its answer is
    // the only ground left for dropping it.
    common::write_atomic(setup.file("distill.jsonl"), *text + common::dumps(old.to_dict()) + "\n");
    Distiller reloaded(setup.config);
    EXPECT_EQ(reloaded.size(), 1u);
    EXPECT_TRUE(reloaded.answer_of("good"));
    EXPECT_FALSE(reloaded.answer_of("old"));
}

// Written by one process, read by the next: where each answer came from travels with it, a record that
// says nothing of it is kept by neither, and the file is the owner's alone.
TEST(DistillerTest, ARecordWithoutAProvenanceIsNeverKeptNorServedInTheNextProcess) {
    AbacusSetup setup;
    const auto about = v2::store::ReplyProvenance::knowledge("kb:7", "น้ำคืออะไร");
    {
        Distiller d(setup.config);
        // The provenance argument is left out, so its default applies, which does not count as
        // known.
        d.distill("unsourced", "A stock sentence nobody described.", "m", "general", 0.9);
        d.distill("good", "น้ำคือสารประกอบของไฮโดรเจนและออกซิเจน", "m", "general", 0.9, about);
        EXPECT_EQ(d.size(), 1u);
        d.save();
    }
    struct stat st {};
    ASSERT_EQ(::stat(setup.file("distill.jsonl").c_str(), &st), 0);
    // The mask keeps the permission bits only, since st_mode also holds the file type.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A record an older build kept, with no provenance.
    const common::Json old = {{"query_hash", "old"}, {"answer", "Supported: pro wins 3/3 rounds"}, {"reasoning", "m"},
                              {"domain", "general"},  {"confidence", 0.9},   {"created_at", setup.now}};
    const auto text = common::read_text(setup.file("distill.jsonl"));
    ASSERT_TRUE(text);
    // A line without a provenance is dropped without counting as damage, so lines after it would
    // still load.
    common::write_atomic(setup.file("distill.jsonl"), *text + common::dumps(old) + "\n");
    Distiller reloaded(setup.config);
    EXPECT_EQ(reloaded.size(), 1u);
    EXPECT_FALSE(reloaded.lookup("old"));
    ASSERT_TRUE(reloaded.lookup("good"));
    // Compares the whole provenance in its stored form, so a field lost on the way to disk and
    // back would show.
    EXPECT_EQ(reloaded.lookup("good")->provenance.to_dict(), about.to_dict());
}

}  // namespace
}  // namespace pipeline::brain::abacus
