/*
 * Runs the engine through `process`, `maintain` and `status`, and checks whether a query came back
 * as a flash hit, a hint or the plain pipeline map. Cached answers are prepared by putting signed
 * records straight into `flash` and, for similar queries, adding the text to `lsh` under the same
 * hash. The promotion tests play the caller's part instead: after each query they report to the
 * accumulator and the distiller under the engine's lock, then call `maintain`. Time, the canary
 * draw, the flags and the data folder come from `AbacusSetup`, so results do not hang on the real
 * clock or on chance.
 */
#include "pipeline/brain/abacus/engine.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "common/fs.h"
#include "common/hash.h"
#include "pipeline/brain/abacus/test_support.h"

namespace pipeline::brain::abacus {
namespace {

// A distilled answer with where it came from: the distiller keeps nothing else.
v2::store::ReplyProvenance engine_test_source() { return v2::store::ReplyProvenance::knowledge("test", "the question"); }


using testing::AbacusSetup;

// A signed record off probation for the exact query text.
FlashRecord engine_record(const AbacusSetup& setup, const std::string& text, double confidence,
                          const std::string& answer = "cached answer") {
    // The pattern hash is the sha256 of the exact text, the same value `process` reports as
    // `query_hash`, so only that wording finds the record directly. `complete` comes last because
    // it takes the signing key; a test that changes a field afterwards has to sign again.
    FlashRecord r;
    r.provenance = v2::store::ReplyProvenance::knowledge("test", "the question");
    r.pattern_hash = common::sha256_hex(text);
    r.answer = answer;
    r.hits = 5;
    r.confidence = confidence;
    r.sources = 3;
    r.created_at = setup.now;
    r.complete(setup.now, setup.config->signing_key);
    return r;
}

// An exact hit and a fuzzy hit both have the type "flash_hit"; only the "lsh_hit" step in the
// context's history tells them apart.
bool engine_has_lsh_hit(const common::Json& result) {
    for (const auto& h : result["context"]["history"]) {
        if (h["action"] == "lsh_hit") return true;
    }
    return false;
}

TEST(AbacusEngineTest, EmptyStoresGiveThePlainPipelineMap) {
    AbacusSetup setup;
    AbacusEngine engine(setup.config);
    const auto r = engine.process("xyzzy plugh");
    EXPECT_EQ(r["type"], "pipeline");
    EXPECT_EQ(r["columns"], (common::Json{{"general", 128}}));
    EXPECT_EQ(r["active_count"], 1);
    EXPECT_EQ(r["predictions"], common::Json::array());
    EXPECT_EQ(r["context"]["query_hash"], common::sha256_hex("xyzzy plugh"));
    EXPECT_EQ(r["trace_id"], r["context"]["trace_id"]);
    EXPECT_FALSE(r.contains("flash_hint"));
    // The episode is recorded by the engine itself, even for a query the pipeline has to answer.
    EXPECT_EQ(engine.episodic.stats()["total_episodes"], 1);
    // A pipeline query is left to the caller's outcome report.
    EXPECT_EQ(engine.accumulator.total_queries(), 0);
    EXPECT_EQ(engine.status()["version"], "2.0.0");
}

TEST(AbacusEngineTest, ALowConfidenceRecordIsAHintFirstThenAHit) {
    AbacusSetup setup;
    AbacusEngine engine(setup.config);
    // The two records sit on either side of the serving limit: 0.65 gives only a hint on the first
    // ask, while 0.7 is served at once.
    engine.flash.put(FlashTier::HOT, engine_record(setup, "what is rust", 0.65));
    engine.flash.put(FlashTier::HOT, engine_record(setup, "explain docker", 0.7));

    const auto hint = engine.process("what is rust");
    EXPECT_EQ(hint["type"], "pipeline");
    EXPECT_EQ(hint["flash_hint"], "cached answer");
    EXPECT_EQ(hint["flash_confidence"], 0.65);
    EXPECT_FALSE(hint.contains("predictions"));

    // Nothing but the first call lies between the two asks, so that call alone turned the hint
    // into a hit at about 0.9724.
    const auto hit = engine.process("what is rust");
    EXPECT_EQ(hit["type"], "flash_hit");
    EXPECT_NEAR(hit["confidence"].get<double>(), 0.9724, 1e-4);
    EXPECT_EQ(hit["answer"], "cached answer");
    EXPECT_EQ(engine.accumulator.total_queries(), 1);  // only the hit was counted

    EXPECT_EQ(engine.process("explain docker")["type"], "flash_hit");
}

TEST(AbacusEngineTest, FuzzyMatchesReuseASimilarQuerysRecordButNeverItsOwnOrACalculation) {
    AbacusSetup setup;
    setup.config->flags.dual_process = false;
    AbacusEngine engine(setup.config);
    const std::string asked = "please explain how the garbage collector in java works today";
    // Differs in a stop word only, so every content word is the record's.
    const std::string similar = "please explain how a garbage collector in java works today";
    // Guards the setup: were the two texts less alike, the fuzzy path would have nothing to find
    // and the checks below would fail for the wrong reason.
    ASSERT_GE(SimHash::similarity(SimHash::compute(asked), SimHash::compute(similar)), 0.85);
    engine.flash.put(FlashTier::HOT, engine_record(setup, asked, 0.9, "GC answer"));
    // The index entry and the flash record share the hash of the asked text, which is how a match
    // in the index leads to the cached answer.
    engine.lsh.insert(common::sha256_hex(asked), asked);
    // A snapshot of the whole record, so a changed hit count or confidence would show up in the
    // comparison after the fuzzy hit.
    const auto before = engine.flash.find(common::sha256_hex(asked))->to_dict();

    const auto fuzzy = engine.process(similar);
    EXPECT_EQ(fuzzy["type"], "flash_hit");
    EXPECT_EQ(fuzzy["answer"], "GC answer");
    EXPECT_TRUE(engine_has_lsh_hit(fuzzy));
    EXPECT_EQ(engine.flash.find(common::sha256_hex(asked))->to_dict(), before);  // reused, not changed

    // Two prices that differ in one number look alike; neither may answer for the other.
    const std::string price10 = "ราคา 1000 บาท ลด 10% แล้วบวก VAT 7%";
    // With 10% off the price is 1000 x 0.9 x 1.07 = 963.00, with 20% off it is 1000 x 0.8 x 1.07 =
    // 856.00, so the stored answer would be wrong here.
    const std::string price20 = "ราคา 1000 บาท ลด 20% แล้วบวก VAT 7%";
    // Shows that the pair is alike enough to match, so a pipeline result comes from the digit rule
    // and not from a low similarity.
    ASSERT_GE(SimHash::similarity(SimHash::compute(price10), SimHash::compute(price20)), 0.85);
    engine.flash.put(FlashTier::HOT, engine_record(setup, price10, 0.95, "963.00"));
    engine.lsh.insert(common::sha256_hex(price10), price10);
    const auto calc = engine.process(price20);
    EXPECT_EQ(calc["type"], "pipeline");
    EXPECT_FALSE(engine_has_lsh_hit(calc));

    // A canary record skipped by the draw stays in the cache; the fuzzy path must not serve it for itself.
    AbacusSetup own_setup;
    own_setup.draw = 0.5;
    AbacusEngine own(own_setup.config);
    auto canary = engine_record(own_setup, asked, 0.9);
    canary.is_canary = true;
    // The canary flag was set after `complete` had signed the record. It is signed again so that a
    // failed signature check cannot be what sends the query to the pipeline.
    canary.sign(own_setup.config->signing_key);
    own.flash.put(FlashTier::HOT, canary);
    const auto self = own.process(asked);
    EXPECT_EQ(self["type"], "pipeline");
    EXPECT_FALSE(engine_has_lsh_hit(self));
}

TEST(AbacusEngineTest, RecordsSignedUnderAnotherKeyAreDropped) {
    AbacusSetup setup;
    {
        // The inner scope ends the first engine before the second one loads the saved flash file.
        AbacusEngine engine(setup.config);
        engine.flash.put(FlashTier::HOT, engine_record(setup, "what is rust", 0.9));
        engine.flash.save();
    }
    setup.config->signing_key = "golf-hotel-india-juliet-kilo-lima-mike1";
    AbacusEngine engine(setup.config);
    // Loading keeps the record although the key has changed. The signature is checked when
    // `process` looks the record up, and that lookup removes it.
    ASSERT_EQ(engine.flash.total(), 1u);
    EXPECT_EQ(engine.process("what is rust")["type"], "pipeline");
    EXPECT_EQ(engine.flash.total(), 0u);
}

TEST(AbacusEngineTest, MaintenancePromotesADistilledAnswerAndWritesEveryFile) {
    AbacusSetup setup;
    setup.config->flags.canary_deploy = false;
    AbacusEngine engine(setup.config);
    const std::string q = "explain the difference between a process and a thread";
    for (int i = 0; i < 30; ++i) {
        const auto r = engine.process(q);
        ASSERT_EQ(r["type"], "pipeline");
        // The lock is taken only after `process` has returned: `process` takes the same
        // non-recursive mutex, so holding it across the call would deadlock. It is released at the
        // end of each round.
        auto lock = engine.lock();
        auto ctx = AbacusContext::from_dict(r["context"]);
        engine.accumulator.record(ctx, true);
        engine.distiller.distill(ctx.query_hash, "A process owns memory; threads share it.", "brain", "general", 0.9,
                                     engine_test_source());
        setup.now += 1;
    }
    // The 30 queries so far are below the 100 that start a background run, so this call is the
    // only maintenance.
    const auto results = engine.maintain();
    EXPECT_EQ(results["promoted"].size(), 1u);
    EXPECT_TRUE(results.contains("causal_new_edges"));
    const auto hit = engine.process(q);
    EXPECT_EQ(hit["type"], "flash_hit");
    EXPECT_EQ(hit["answer"], "A process owns memory; threads share it.");
    for (const char* name : {"episodic.jsonl", "transitions.json", "distill.jsonl", "causal_graph.json",
                             "lsh_index.jsonl", "state.bin", "carry_graph.bin", "training.jsonl", "version.json"})
        EXPECT_TRUE(std::filesystem::exists(setup.file(name))) << name;
}

// A clock that moves on by 1 ms at every reading, as a real one does between the steps of a run.
void advancing_clock(AbacusSetup& setup) {
    // Captures the setup by reference, so the setup must outlive every use of the clock; the tests
    // declare it before the engine, which is then destroyed first.
    setup.config->clock = [&setup] { return setup.now += 0.001; };
}

TEST(AbacusEngineTest, APromotedAnswerIsServedAfterTheMaintenanceThatPromotedIt) {
    AbacusSetup setup;
    advancing_clock(setup);
    setup.draw = 0.0;  // the canary sample always serves
    AbacusEngine engine(setup.config);
    const std::string q = "explain the difference between a process and a thread";
    for (int i = 0; i < 30; ++i) {
        const auto r = engine.process(q);
        ASSERT_EQ(r["type"], "pipeline");
        auto lock = engine.lock();
        auto ctx = AbacusContext::from_dict(r["context"]);
        engine.accumulator.record(ctx, true);
        engine.distiller.distill(ctx.query_hash, "A process owns memory; threads share it.", "brain", "general", 0.95,
                                     engine_test_source());
    }
    const auto results = engine.maintain();
    EXPECT_EQ(results["promoted"].size(), 1u);
    // Clock readings within one run differ, so a record promoted in it may already have a small
    // age at a later step. It must not decay for that.
    EXPECT_EQ(results["decayed"], 0);
    EXPECT_EQ(engine.flash.total(), 1u);
    const auto hit = engine.process(q);
    EXPECT_EQ(hit["type"], "flash_hit");
    EXPECT_EQ(hit["answer"], "A process owns memory; threads share it.");
}

TEST(AbacusEngineTest, AFuzzyMatchNeedsEveryContentWordOfTheQuery) {
    AbacusSetup setup;
    advancing_clock(setup);
    setup.config->flags.dual_process = false;
    AbacusEngine engine(setup.config);
    const std::string asked = "how do i delete a file in linux";
    const std::string other = "how do i recover a file in linux";
    // The texts are alike enough and hold no digit, which leaves the differing word, "recover"
    // against "delete", as the reason to refuse.
    ASSERT_GE(SimHash::similarity(SimHash::compute(asked), SimHash::compute(other)), 0.85);
    engine.flash.put(FlashTier::HOT, engine_record(setup, asked, 0.95, "rm file"));
    engine.lsh.insert(common::sha256_hex(asked), asked);
    const auto r = engine.process(other);
    EXPECT_EQ(r["type"], "pipeline");
    EXPECT_FALSE(engine_has_lsh_hit(r));

    // Stop words and punctuation are no content; a missing name or number is.
    const struct {
        // The check runs one way only: "delete the file please" passes though it never mentions
        // linux, while "docker compose" fails because the stored question lacks "compose".
        const char* query;
        const char* question;
        bool covered;
    } cases[] = {
        {"How do I delete a file in Linux?", "how do i delete a file in linux", true},
        {"delete the file please", "how do i delete a file in linux", true},
        {"delete the file in windows", "how do i delete a file in linux", false},
        {"how do i recover a file in linux", "how do i delete a file in linux", false},
        {"what is docker", "explain docker", true},
        {"docker compose", "explain docker", false},
    };
    for (const auto& c : cases) EXPECT_EQ(content_words_covered(c.query, c.question), c.covered) << c.query;
}

TEST(AbacusEngineTest, WithoutASetKeyTheFolderKeepsItsOwnKey) {
    common::testing::TempRoot root;
    const auto dir = root.path() / "abacus";
    const std::string key = AbacusConfig::stored_signing_key(dir);
    EXPECT_EQ(key.size(), 64u);
    // The mask leaves only the read, write and execute bits, of which just the owner's read and
    // write may be set.
    EXPECT_EQ(std::filesystem::status(dir / "flash_hmac.key").permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(AbacusConfig::stored_signing_key(dir), key);  // the next start signs with the same key

    // A stored key that is too short must be replaced by a fresh one instead of being used for
    // signing.
    common::write_atomic(dir / "flash_hmac.key", "short\n");
    const std::string fresh = AbacusConfig::stored_signing_key(dir);
    EXPECT_EQ(fresh.size(), 64u);
    EXPECT_NE(fresh, key);
    int aside = 0;
    // Each comparison adds 0 or 1, so this counts every entry in the folder other than the key
    // file, including any leftover temporary file.
    for (const auto& e : std::filesystem::directory_iterator(dir)) aside += e.path().filename() != "flash_hmac.key";
    EXPECT_EQ(aside, 1);  // the damaged file is kept beside the new one
}

TEST(AbacusEngineTest, TheHundredthQueryStartsOneBackgroundRunFromTwoThreads) {
    AbacusSetup setup;
    AbacusEngine engine(setup.config);
    auto ask = [&engine](const std::string& who) {
        // Two threads with 50 queries each make exactly the 100 of `MAINTAIN_EVERY_N`, so
        // whichever thread comes last starts the run. The remainder gives seven different texts
        // per user.
        for (int i = 0; i < 50; ++i) engine.process(who + " asks about docker " + std::to_string(i % 7), who);
    };
    std::thread a(ask, "alice");
    std::thread b(ask, "bob");
    a.join();
    b.join();
    // Both threads are joined first, so the run has been started by now. Waiting for it lets the
    // lines below read the pieces without the lock and find the files written.
    engine.wait_for_maintenance();
    EXPECT_EQ(engine.maintenance_runs(), 1);
    EXPECT_EQ(engine.episodic.stats(), (common::Json{{"total_episodes", 100}, {"total_users", 2}}));
    EXPECT_TRUE(std::filesystem::exists(setup.file("episodic.jsonl")));
    EXPECT_TRUE(std::filesystem::exists(setup.file("state.bin")));
}

}  // namespace
}  // namespace pipeline::brain::abacus
