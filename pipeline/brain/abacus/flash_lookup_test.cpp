/*
 * Drives the flash cache through promotion, lookup, decay, probation and reload, with a clock and
 * a random draw the tests set by hand. Records arrive in three ways: through promote with all its
 * checks, through put, which skips them, or straight into a tier map, which skips the Bloom filter
 * too. Outcomes are read from the returned answer, the last history entry, the tiers and the lines
 * of flash.jsonl. Tests of persistence build a second cache on the same config, which loads what
 * the first one saved.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "common/fs.h"
#include "common/hash.h"
#include "pipeline/brain/abacus/flash.h"
#include "pipeline/brain/abacus/test_support.h"
#include "pipeline/brain/v2/store/reply_marks.h"

namespace pipeline::brain::abacus {
namespace {

using testing::AbacusSetup;
constexpr double ONE_DAY = 86400.0;

std::string qhash(const std::string& text) { return common::sha256_hex(text); }

// The query hash is all that lookup reads from a context; the history starts empty.
AbacusContext ctx_for(const std::string& text) {
    AbacusContext ctx;
    ctx.query_hash = qhash(text);
    return ctx;
}

// A signed record off probation, made `age_days` before the setup's clock.
FlashRecord aged_record(const AbacusSetup& setup, const std::string& text, double age_days,
                        const std::string& domain = "general", int64_t hits = 1) {
    FlashRecord r;
    // Without a known provenance the record would be dropped when a saved file is loaded.
    r.provenance = v2::store::ReplyProvenance::knowledge("test", "the question");
    r.pattern_hash = qhash(text);
    r.answer = "answer to " + text;
    r.hits = hits;
    r.confidence = 0.9;
    r.sources = 3;
    r.domain = domain;
    r.ttl_days = flash_ttl_days(domain);
    // Set before complete, which would otherwise take the present time. The last review then
    // defaults to this moment as well, so the age counts for both the lifetime and the retention.
    r.created_at = setup.now - age_days * ONE_DAY;
    r.complete(setup.now, setup.config->signing_key);
    return r;
}

// Joins action and reason, as in "miss:bloom_negative", so one comparison checks both.
std::string last_reason(const AbacusContext& ctx) {
    return ctx.history.empty()
               ? ""
               : ctx.history.back().action + ":" + common::json_text(ctx.history.back().data, "reason");
}

// A missing file gives the same empty list as an empty one.
std::vector<std::string> file_lines(const std::filesystem::path& path) {
    const auto text = common::read_text(path);
    std::vector<std::string> out;
    if (!text) return out;
    for (auto line : jsonl_lines(*text)) out.emplace_back(line);
    return out;
}

TEST(FlashLookupTest, PromotedRecordIsServedFromTheHotTier) {
    AbacusSetup setup;
    // Off probation, so the lookup below does not depend on the random draw.
    setup.config->flags.canary_deploy = false;
    FlashLookup flash(setup.config);
    AbacusContext promoting = ctx_for("what is rust");
    ASSERT_TRUE(flash.promote(qhash("what is rust"), "A systems language.", 0.92, 3, "frontend", &promoting, v2::store::ReplyProvenance::knowledge("test", "the question")));
    EXPECT_EQ(promoting.history.back().data,
              (common::Json{{"pattern_hash", qhash("what is rust").substr(0, 16)}, {"domain", "frontend"}}));
    EXPECT_EQ(file_lines(setup.file("flash.jsonl")).size(), 1u);

    AbacusContext ctx = ctx_for("what is rust");
    const auto got = flash.lookup(ctx);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->answer, "A systems language.");
    EXPECT_EQ(got->confidence, 0.92);  // as it was before the lookup's update
    // One hit from the promotion and one from this lookup.
    EXPECT_EQ(got->hits, 2);
    EXPECT_EQ(ctx.history.back().action, "hit");
    EXPECT_EQ(ctx.history.back().data["tier"], "hot");
    EXPECT_GT(ctx.history.back().data["confidence"].get<double>(), 0.92);
    // The lookup raised the confidence, which is part of the signed text; this holds only because
    // the record was signed again.
    EXPECT_TRUE(flash.tier(FlashTier::HOT).at(qhash("what is rust")).verify(setup.config->signing_key));

    AbacusContext other = ctx_for("something never cached");
    EXPECT_FALSE(flash.lookup(other));
    EXPECT_EQ(last_reason(other), "miss:bloom_negative");
    // Empties the tiers but leaves the key's bits in the filter, which is how the next lookup gets
    // past the filter and then misses.
    flash.remove(qhash("what is rust"));
    AbacusContext gone = ctx_for("what is rust");
    EXPECT_FALSE(flash.lookup(gone));
    EXPECT_EQ(last_reason(gone), "miss:bloom_false_positive");  // the filter never forgets a key
}

TEST(FlashLookupTest, EditedAnswerInTheFileIsRejectedAndRemoved) {
    AbacusSetup setup;
    setup.config->flags.canary_deploy = false;
    {
        FlashLookup flash(setup.config);
        ASSERT_TRUE(flash.promote(qhash("2 + 2"), "4 is the answer", 0.95, 3, "general", nullptr, v2::store::ReplyProvenance::knowledge("test", "the question")));
    }
    auto lines = file_lines(setup.file("flash.jsonl"));
    ASSERT_EQ(lines.size(), 1u);
    auto record = common::parse_json(lines[0]);
    // The old signature stays in the line, so it no longer matches the answer.
    record["answer"] = "5 is the answer";
    common::write_atomic(setup.file("flash.jsonl"), common::dumps(record) + "\n");

    // The edited record loads without complaint; the lookup is what verifies it and removes it.
    FlashLookup flash(setup.config);
    AbacusContext ctx = ctx_for("2 + 2");
    EXPECT_FALSE(flash.lookup(ctx));
    EXPECT_EQ(last_reason(ctx), "rejected:hmac_failed");
    EXPECT_EQ(flash.total(), 0u);
}

TEST(FlashLookupTest, AgeAndForgettingDecideWhatIsStillServed) {
    struct Case {
        const char* domain;
        double age_days;
        const char* outcome;  // "" when served
    };
    // The first two rows share an age and thus a retention of 0.3558; only the shorter lifetime of
    // the legal domain separates them. The third is within its lifetime and fails on retention
    // alone.
    const Case cases[] = {
        {"general", 31, ""},                       // retention e^(-31/30) = 0.3558
        {"legal", 31, "expired:ttl_expired"},      // 30-day lifetime
        {"general", 45, "expired:low_retention"},  // retention 0.2231
    };
    for (const auto& c : cases) {
        AbacusSetup setup;
        FlashLookup flash(setup.config);
        // The domain also sets the record's lifetime, through aged_record.
        flash.put(FlashTier::WARM, aged_record(setup, "q", c.age_days, c.domain));
        AbacusContext ctx = ctx_for("q");
        const auto got = flash.lookup(ctx);
        EXPECT_EQ(got.has_value(), std::string(c.outcome).empty()) << c.domain << " " << c.age_days;
        if (!got) {
            EXPECT_EQ(last_reason(ctx), c.outcome);
            EXPECT_EQ(flash.total(), 0u);
        }
        if (std::string(c.outcome) == "expired:low_retention") {
            // The history holds the retention rounded to three places, 0.2231 as 0.223.
            EXPECT_EQ(ctx.history.back().data["retention"], 0.223);
        }
    }
}

TEST(FlashLookupTest, BackPressureRaisesThePromotionBarNearCapacity) {
    struct Case {
        std::size_t held;
        bool promoted;
    };
    // 7,999 of 10,000 is just under the 0.8 where the bar starts to rise, so 0.9 is enough. At
    // 9,000 the bar is 0.9 + (0.9 - 0.8) / 0.2 x 0.09 = 0.945, and 0.9 is refused.
    for (const Case& c : {Case{7999, true}, Case{9000, false}}) {
        AbacusSetup setup;
        FlashLookup flash(setup.config);
        for (std::size_t i = 0; i < c.held; ++i) {
            FlashRecord r;
            r.provenance = v2::store::ReplyProvenance::knowledge("test", "the question");
            r.pattern_hash = "h" + std::to_string(i);
            r.answer = "a";
            r.hits = 5;
            r.created_at = setup.now;
            // Goes around put, with no signature and no filter entry; that is enough here because
            // promote only counts the records held.
            flash.tier(FlashTier::COLD).emplace(r.pattern_hash, r);
        }
        EXPECT_EQ(flash.promote(qhash("new"), "fresh answer", 0.9, 3, "general", nullptr, v2::store::ReplyProvenance::knowledge("test", "the question")), c.promoted) << c.held;
        EXPECT_EQ(flash.promote(qhash("sure"), "fresh answer", 0.95, 3, "general", nullptr, v2::store::ReplyProvenance::knowledge("test", "the question")), true) << c.held;  // above 0.945
    }
}

TEST(FlashLookupTest, PromotionRefusals) {
    AbacusSetup setup;
    FlashLookup flash(setup.config);
    // The first call is just under the confidence of 0.9, the second has one source too few; each
    // would pass on its other value.
    EXPECT_FALSE(flash.promote(qhash("a"), "x", 0.89, 3, "general", nullptr, v2::store::ReplyProvenance::knowledge("test", "the question")));
    EXPECT_FALSE(flash.promote(qhash("a"), "x", 0.95, 2, "general", nullptr, v2::store::ReplyProvenance::knowledge("test", "the question")));
    flash.disable_domain("trading");
    EXPECT_TRUE(flash.is_domain_disabled("trading"));
    EXPECT_FALSE(flash.promote(qhash("a"), "x", 0.95, 3, "trading", nullptr, v2::store::ReplyProvenance::knowledge("test", "the question")));
    // Exactly one day later the domain is open again, as the cooldown test asks for an age
    // strictly below the limit.
    setup.now += 86400;
    EXPECT_FALSE(flash.is_domain_disabled("trading"));
    EXPECT_TRUE(flash.promote(qhash("a"), "x", 0.95, 3, "trading", nullptr, v2::store::ReplyProvenance::knowledge("test", "the question")));
    const auto& r = flash.tier(FlashTier::HOT).at(qhash("a"));
    EXPECT_EQ(r.hits, 1);
    // The setup leaves the canary flag on, so new records start on probation.
    EXPECT_TRUE(r.is_canary);
    EXPECT_EQ(r.ttl_days, 90);
    // The lifetime follows the domain: 30 days here against 90 for trading.
    EXPECT_TRUE(flash.promote(qhash("m"), "x", 0.95, 3, "medical", nullptr, v2::store::ReplyProvenance::knowledge("test", "the question")));
    EXPECT_EQ(flash.tier(FlashTier::HOT).at(qhash("m")).ttl_days, 30);
}

TEST(FlashLookupTest, HotTierOverflowMovesTheFewestHitRecordToWarm) {
    AbacusSetup setup;
    FlashLookup flash(setup.config);
    // Fills the hot tier to its limit of 100, so the promotion below makes it overflow by one.
    for (int i = 0; i < 100; ++i) {
        flash.put(FlashTier::HOT, aged_record(setup, "q" + std::to_string(i), 0, "general", i == 41 ? 2 : 5));
    }
    flash.tier(FlashTier::HOT).at(qhash("q7")).hits = 2;  // ties with q41: the earlier one moves
    ASSERT_TRUE(flash.promote(qhash("newcomer"), "x", 0.95, 3, "general", nullptr, v2::store::ReplyProvenance::knowledge("test", "the question")));
    EXPECT_EQ(flash.tier(FlashTier::HOT).size(), 100u);
    ASSERT_EQ(flash.tier(FlashTier::WARM).size(), 1u);
    // The promoted record starts with one hit, fewer than the two of q7 and q41, so it is the one
    // that moves down.
    EXPECT_EQ(flash.tier(FlashTier::WARM).begin()->first, qhash("newcomer"));
}

TEST(FlashLookupTest, FullCacheEvictsTheFewestHitColdOrWarmRecord) {
    AbacusSetup setup;
    FlashLookup flash(setup.config);
    for (int i = 0; i < 10000; ++i) {
        FlashRecord r;
        r.provenance = v2::store::ReplyProvenance::knowledge("test", "the question");
        r.pattern_hash = "h" + std::to_string(i);
        // The 100 hot records have the fewest hits of all, yet none may be evicted, because only
        // cold and warm are searched.
        r.hits = i < 100 ? 1 : 9;
        flash.tier(i < 100 ? FlashTier::HOT : (i < 200 ? FlashTier::WARM : FlashTier::COLD))
            .emplace(r.pattern_hash, r);
    }
    // Makes the lowest count in warm equal to the lowest in cold, so the order of the search
    // decides.
    flash.tier(FlashTier::WARM).at("h150").hits = 2;
    flash.tier(FlashTier::COLD).at("h300").hits = 2;
    // A full cache has the highest bar, 0.99, and this confidence just meets it.
    ASSERT_TRUE(flash.promote(qhash("newcomer"), "x", 0.99, 3, "general", nullptr, v2::store::ReplyProvenance::knowledge("test", "the question")));
    EXPECT_EQ(flash.tier(FlashTier::COLD).count("h300"), 0u);  // cold first on a tie
    EXPECT_EQ(flash.tier(FlashTier::WARM).count("h150"), 1u);
    // One eviction makes room for one newcomer; the hot tier's overflow only changes tier and
    // leaves the total alone.
    EXPECT_EQ(flash.total(), 10000u);
}

TEST(FlashLookupTest, ThreeDecaysLockAPattern) {
    AbacusSetup setup;
    FlashLookup flash(setup.config);
    const std::string h = qhash("flaky");
    for (int round = 1; round <= 3; ++round) {
        ASSERT_TRUE(flash.promote(h, "x", 0.95, 3, "general", nullptr, v2::store::ReplyProvenance::knowledge("test", "the question"))) << round;
        setup.now += 3600;  // an hour later one hit has faded below one
        EXPECT_EQ(flash.decay(), 0);  // promoted since the last decay: left alone this once
        // The exemption ended with the pass before. An hour gives a retention of e^(-(1/24)/30) =
        // 0.9986, and one hit times that rounds down to 0.
        EXPECT_EQ(flash.decay(), 1);
        EXPECT_EQ(flash.oscillations(h), round);
    }
    // Three removals have been counted, so even a confidence of 0.99 is refused.
    EXPECT_FALSE(flash.promote(h, "x", 0.99, 3, "general", nullptr, v2::store::ReplyProvenance::knowledge("test", "the question")));
    setup.now += 49 * 3600;
    EXPECT_FALSE(flash.promote(h, "x", 0.99, 3, "general", nullptr, v2::store::ReplyProvenance::knowledge("test", "the question")));  // the count stays at three
}

TEST(FlashLookupTest, DecayKeepsWellHitRecordsWithFewerHits) {
    AbacusSetup setup;
    // Selects the fixed decay rate. With the curve on, a record of age 0 would have a retention of
    // 1 and keep all 40 hits.
    setup.config->flags.spaced_repetition = false;
    FlashLookup flash(setup.config);
    // Records added by put are not exempt from the next decay as promoted ones are, so a single
    // pass already takes 40 to 38.
    flash.put(FlashTier::HOT, aged_record(setup, "popular", 0, "general", 40));
    EXPECT_EQ(flash.decay(), 0);
    EXPECT_EQ(flash.tier(FlashTier::HOT).at(qhash("popular")).hits, 38);
}

TEST(FlashLookupTest, CanaryRecordsAreSampledAndGraduateOnGoodAnswers) {
    AbacusSetup setup;
    FlashLookup flash(setup.config);
    ASSERT_TRUE(flash.promote(qhash("long"), "a long enough answer", 0.95, 3, "general", nullptr, v2::store::ReplyProvenance::knowledge("test", "the question")));
    // Two characters are too few for a success, so this record will collect hits without any.
    ASSERT_TRUE(flash.promote(qhash("short"), "ok", 0.95, 3, "general", nullptr, v2::store::ReplyProvenance::knowledge("test", "the question")));

    setup.draw = 0.5;
    AbacusContext skipped = ctx_for("long");
    EXPECT_FALSE(flash.lookup(skipped));
    EXPECT_EQ(last_reason(skipped), "miss:canary_skipped");

    // Below the sample rate, so every lookup in the loop is served.
    setup.draw = 0.05;
    for (int i = 0; i < 50; ++i) {
        AbacusContext a = ctx_for("long");
        ASSERT_TRUE(flash.lookup(a));
        AbacusContext b = ctx_for("short");
        ASSERT_TRUE(flash.lookup(b));
    }
    // Read before verify_canaries runs: erasing the short record there can move others in the
    // tier's storage, so the tier is asked afresh afterwards.
    const auto& good = flash.tier(FlashTier::HOT).at(qhash("long"));
    EXPECT_EQ(good.canary_hits, 50);
    EXPECT_EQ(good.canary_success, 50);
    EXPECT_EQ(flash.tier(FlashTier::HOT).at(qhash("short")).canary_success, 0);

    // The long answer has 50 successes in 50 hits and graduates; the short one has 0 in 50 and is
    // removed, which is not counted in the result.
    EXPECT_EQ(flash.verify_canaries(), 1);
    EXPECT_FALSE(flash.tier(FlashTier::HOT).at(qhash("long")).is_canary);
    EXPECT_EQ(flash.tier(FlashTier::HOT).count(qhash("short")), 0u);
}

TEST(FlashLookupTest, IntegrityScanDropsRecordsSignedUnderAnotherKey) {
    AbacusSetup setup;
    {
        FlashLookup flash(setup.config);
        ASSERT_TRUE(flash.promote(qhash("a"), "x", 0.95, 3, "general", nullptr, v2::store::ReplyProvenance::knowledge("test", "the question")));
        ASSERT_TRUE(flash.promote(qhash("b"), "y", 0.95, 3, "general", nullptr, v2::store::ReplyProvenance::knowledge("test", "the question")));
    }
    // Changed between the two caches, so the second holds records signed under the first key.
    // Loading accepts them, hence the total of 2.
    setup.config->signing_key = "another-installation-key";
    FlashLookup flash(setup.config);
    EXPECT_EQ(flash.total(), 2u);
    const auto failed = flash.integrity_scan();
    EXPECT_EQ(failed, (std::vector<std::string>{qhash("a"), qhash("b")}));
    EXPECT_EQ(flash.total(), 0u);
    // The scan saved after removing the records, so the file was rewritten with no lines.
    EXPECT_TRUE(file_lines(setup.file("flash.jsonl")).empty());
}

TEST(FlashLookupTest, WithoutASigningKeyTheCacheIsOffAndLeavesItsFileAlone) {
    AbacusSetup keyed;
    {
        FlashLookup flash(keyed.config);
        // Takes effect although the cache exists already, because flags are read from the shared
        // config on each call.
        keyed.config->flags.canary_deploy = false;
        ASSERT_TRUE(flash.promote(qhash("a"), "x", 0.95, 3, "general", nullptr, v2::store::ReplyProvenance::knowledge("test", "the question")));
    }
    const auto before = common::read_text(keyed.file("flash.jsonl"));
    keyed.config->signing_key.clear();
    // Built after the key was cleared; the constructor still loads the file but has no key to
    // serve it with.
    FlashLookup flash(keyed.config);
    EXPECT_FALSE(flash.enabled());
    AbacusContext ctx = ctx_for("a");
    EXPECT_FALSE(flash.lookup(ctx));
    EXPECT_FALSE(flash.promote(qhash("b"), "y", 0.99, 5, "general", nullptr, v2::store::ReplyProvenance::knowledge("test", "the question")));
    EXPECT_EQ(flash.decay(), 0);
    EXPECT_TRUE(flash.integrity_scan().empty());
    EXPECT_EQ(flash.verify_canaries(), 0);
    // Each call above returns before it reaches save, so the text is unchanged to the last byte.
    EXPECT_EQ(common::read_text(keyed.file("flash.jsonl")), before);
}

TEST(FlashLookupTest, FileKeepsTiersAndOrderAcrossASaveAndLoad) {
    AbacusSetup setup;
    {
        FlashLookup flash(setup.config);
        // Added out of tier order on purpose: the file must list hot, warm, cold, with h1 before
        // h2 as they were put.
        flash.put(FlashTier::COLD, aged_record(setup, "c1", 1));
        flash.put(FlashTier::HOT, aged_record(setup, "h1", 1));
        flash.put(FlashTier::WARM, aged_record(setup, "w1", 1));
        flash.put(FlashTier::HOT, aged_record(setup, "h2", 1));
        flash.save();
    }
    const auto lines = file_lines(setup.file("flash.jsonl"));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(common::parse_json(lines[0])["pattern_hash"], qhash("h1"));
    EXPECT_EQ(common::parse_json(lines[1])["pattern_hash"], qhash("h2"));
    EXPECT_EQ(common::parse_json(lines[3])["tier"], "cold");
    EXPECT_NE(lines[0].find("\"answer\": \"answer to h1\""), std::string::npos);

    FlashLookup flash(setup.config);
    EXPECT_EQ(flash.stats(),
              (common::Json{{"hot", 2}, {"warm", 1}, {"cold", 1}, {"total", 4}, {"bloom_size_bytes", 1201}}));
    // The filter is not stored in the file; loading fills it again through put.
    EXPECT_TRUE(flash.bloom().might_contain(qhash("w1")));
}

TEST(FlashLookupTest, BadLineEndsReadingAndTheDamagedFileIsKeptAside) {
    // One kind of damage each: broken JSON, an unknown key, a wrong type, a value out of range, a
    // missing hash and an unknown tier. The last also lacks a provenance, but the tier is checked
    // first, so it counts as damage and not as a quiet drop.
    const std::vector<std::string> bad_lines = {
        "{not json",
        R"({"pattern_hash": "x", "answer": "y", "surprise": 1})",
        R"({"pattern_hash": "x", "answer": "y", "hits": "many"})",
        R"({"pattern_hash": "x", "answer": "y", "confidence": 7})",
        R"({"answer": "y"})",
        R"({"pattern_hash": "x", "answer": "y", "tier": "lukewarm"})",
    };
    for (const auto& bad : bad_lines) {
        AbacusSetup setup;
        FlashRecord first = aged_record(setup, "first", 0);
        FlashRecord after = aged_record(setup, "after", 0);
        common::Json a = first.to_dict();
        // Names the tier the record must come back to; a line without one would load as cold.
        a["tier"] = "warm";
        const std::string text =
            common::dumps(a) + "\n\n" + bad + "\n" + common::dumps(after.to_dict()) + "\n";
        common::write_atomic(setup.file("flash.jsonl"), text);

        FlashLookup flash(setup.config);
        // The record after the bad line is valid but must not be read, so only the first is held.
        EXPECT_EQ(flash.total(), 1u) << bad;
        EXPECT_EQ(flash.tier(FlashTier::WARM).count(qhash("first")), 1u) << bad;
        // The damaged file is set aside by this write, not by the load.
        flash.save();
        std::size_t aside = 0;
        for (const auto& e : std::filesystem::directory_iterator(setup.config->data_dir)) {
            if (e.path().filename().string().rfind("flash.jsonl.corrupt-", 0) == 0) {
                ++aside;
                // The copy must hold the original text in full, including the valid line that was
                // never loaded.
                EXPECT_EQ(common::read_text(e.path()), text);
            }
        }
        EXPECT_EQ(aside, 1u) << bad;
        EXPECT_EQ(file_lines(setup.file("flash.jsonl")).size(), 1u);
    }
}

}  // namespace
}  // namespace pipeline::brain::abacus

namespace pipeline::brain::abacus {
namespace {

TEST(FlashLookupTest, AnAnswerOfNoUseIsNeverPromotedAndAnOldOneIsDroppedOnLoad) {
    AbacusSetup setup;
    setup.config->flags.canary_deploy = false;
    {
        FlashLookup flash(setup.config);
        // An apology for having no information. Its confidence and sources would pass, so only the
        // check on the answer itself can refuse it.
        EXPECT_FALSE(flash.promote(qhash("water"), "ขออภัยครับ ผมยังไม่มีข้อมูลเกี่ยวกับ น้ำ", 0.95, 3, "general", nullptr, v2::store::ReplyProvenance::knowledge("test", "the question")));
        // An answer that gives the current time and is marked as such; it would be wrong when
        // served later.
        EXPECT_FALSE(flash.promote(qhash("tz"), v2::store::mark_about_now("ตอนนี้เวลา 18:13 น. ครับ"), 0.95, 3, "general", nullptr, v2::store::ReplyProvenance::knowledge("test", "the question")));
        EXPECT_TRUE(flash.promote(qhash("2 + 2"), "4 is the answer", 0.95, 3, "general", nullptr, v2::store::ReplyProvenance::knowledge("test", "the question")));
        // An apology an older build promoted.
        FlashRecord old = aged_record(setup, "old", 1);
        old.answer = "ยังไม่มีข้อมูลเรื่องนี้ครับ";
        old.complete(setup.now, setup.config->signing_key);
        // put does not judge answers, so the apology reaches the file as a stored record.
        flash.put(FlashTier::HOT, std::move(old));
        flash.save();
    }
    FlashLookup flash(setup.config);
    // Only the sum is left. The apology has a provenance, so it was the check on the answer that
    // dropped it at load.
    EXPECT_EQ(flash.total(), 1u);
    AbacusContext ctx = ctx_for("old");
    EXPECT_FALSE(flash.lookup(ctx));
}

}  // namespace
}  // namespace pipeline::brain::abacus
