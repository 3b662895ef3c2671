/*
 * Pins the record and filter code to fixed expected values, so that a change in signing, hashing,
 * decay or the stored form shows up as a failure. Most cases start from sample_record(), which
 * yields a signed record, then alter fields and check what verify() or the retention functions
 * make of it. The clock is always passed in as a number, so no result depends on the time of the
 * run.
 */
#include "pipeline/brain/abacus/flash.h"

#include <gtest/gtest.h>

#include <cmath>

#include "common/hash.h"

namespace pipeline::brain::abacus {
namespace {

constexpr const char* GOLDEN_KEY = "alpha-bravo-charlie-delta-echo-foxtrot1";
constexpr const char* GOLDEN_HASH = "66be53b34d3cea49f9470973d58145ea175a9987f28fb77640e63ff2615f53ca";
constexpr double DAY = 86400.0;

// complete() copies created into last_reviewed and signs, so a test that changes the answer or
// confidence afterwards must call sign() before expecting verify() to pass. Use a nonzero created,
// because 0.0 counts as unset.
FlashRecord sample_record(double created) {
    FlashRecord r;
    r.provenance = v2::store::ReplyProvenance::knowledge("test", "the question");
    r.pattern_hash = GOLDEN_HASH;
    r.answer = "4";
    r.hits = 1;
    r.confidence = 0.9;
    r.sources = 3;
    r.created_at = created;
    r.complete(created, GOLDEN_KEY);
    return r;
}

TEST(FlashRecordTest, SignatureAndBloomPositionsMatchTheGoldenValues) {
    EXPECT_EQ(common::sha256_hex("2 + 2 เท่ากับเท่าไร"), GOLDEN_HASH);
    EXPECT_EQ(flash_signature(GOLDEN_KEY, GOLDEN_HASH, "4", 0.9), "7caa31c2b1aea2327db783fad39e3cf3");
    // The order matters too: element i comes from the digest of the key followed by ":" and the
    // digit i.
    EXPECT_EQ(BloomFilter::positions(GOLDEN_HASH),
              (std::array<uint32_t, 7>{6673, 3654, 2212, 4783, 7532, 7293, 5297}));
    BloomFilter bloom;
    EXPECT_FALSE(bloom.might_contain(GOLDEN_HASH));
    bloom.add(GOLDEN_HASH);
    EXPECT_TRUE(bloom.might_contain(GOLDEN_HASH));
    // Checks the bit layout as well: 6673 falls in byte 834 at bit 1, counted from the least
    // significant.
    EXPECT_EQ(bloom.bytes()[6673 / 8] & (1 << (6673 % 8)), 1 << (6673 % 8));
    EXPECT_EQ(BloomFilter::SIZE_BYTES, 1201u);
}

TEST(FlashRecordTest, ConfidenceIsSignedAsItsShortestText) {
    struct Case {
        double confidence;
        const char* text;
    };
    // The cases cover the spots where float formatting tends to differ: the switch to exponent
    // form between 0.0001 and 1e-05, and the ".0" kept on a whole number.
    for (const Case& c :
         {Case{0.0001, "0.0001"}, Case{1e-05, "1e-05"}, Case{1.0, "1.0"}, Case{0.123456789, "0.123456789"}}) {
        std::string message(GOLDEN_HASH);
        message.append(":4:").append(c.text);
        const std::string expected = common::hmac_sha256_hex(GOLDEN_KEY, message).substr(0, 32);
        EXPECT_EQ(flash_signature(GOLDEN_KEY, GOLDEN_HASH, "4", c.confidence), expected) << c.text;
    }
}

TEST(FlashRecordTest, VerifyFailsForAnEditedFieldOrAnotherKey) {
    FlashRecord r = sample_record(1000.0);
    EXPECT_EQ(r.hmac_sig, "7caa31c2b1aea2327db783fad39e3cf3");
    EXPECT_TRUE(r.verify(GOLDEN_KEY));
    EXPECT_FALSE(r.verify("another-key"));
    FlashRecord edited = r;
    edited.answer = "5";
    EXPECT_FALSE(edited.verify(GOLDEN_KEY));
    // Starting again from the intact record makes the confidence the only difference.
    edited = r;
    edited.confidence = 0.95;
    EXPECT_FALSE(edited.verify(GOLDEN_KEY));
    // Fields outside the signed text do not matter to it.
    edited = r;
    edited.hits = 99;
    edited.domain = "legal";
    EXPECT_TRUE(edited.verify(GOLDEN_KEY));
}

TEST(FlashRecordTest, RetentionFollowsTheForgettingCurve) {
    const double created = 1'700'000'000.0;
    FlashRecord r = sample_record(created);
    EXPECT_EQ(r.last_reviewed, created);
    struct Case {
        double days;
        double retention;
    };
    // With strength 1 and no reviews the scale is 30 days, so 31 days give exp(-31/30) = 0.3558.
    // The tolerance matches the four decimals of the table.
    for (const Case& c : {Case{0, 1.0}, Case{31, 0.3558}, Case{45, 0.2231}}) {
        EXPECT_NEAR(r.ebbinghaus_retention(created + c.days * DAY), c.retention, 5e-5) << c.days;
    }
    EXPECT_EQ(r.ebbinghaus_retention(created + 45 * DAY, false), 1.0);
    r.on_review(created + DAY);
    EXPECT_EQ(r.review_count, 1);
    EXPECT_EQ(r.last_reviewed, created + DAY);
    EXPECT_DOUBLE_EQ(r.retention_strength, 1.05);
    // stability 1.05 x 1.05 -> 33.075 days
    EXPECT_NEAR(r.ebbinghaus_retention(created + 11 * DAY), std::exp(-10.0 / 33.075), 1e-12);
    // A strength of zero takes the early return, so the result is exactly 0.0 and needs no
    // tolerance.
    r.retention_strength = 0.0;
    EXPECT_EQ(r.ebbinghaus_retention(created + DAY), 0.0);
    // The sample keeps the default lifetime of 90 days; the limit itself is still valid and one
    // second more is not.
    EXPECT_FALSE(sample_record(created).is_expired(created + 90 * DAY));
    EXPECT_TRUE(sample_record(created).is_expired(created + 90 * DAY + 1));
}

TEST(FlashRecordTest, BayesianUpdateRaisesConfidenceOnAHitAndSignsAgain) {
    FlashRecord r = sample_record(1000.0);
    r.confidence = 0.65;
    // Signs the hand-set confidence, so the record is consistent before the update.
    r.sign(GOLDEN_KEY);
    r.bayesian_update(true, GOLDEN_KEY);
    EXPECT_EQ(r.confidence, 0.9724409448818897);
    EXPECT_TRUE(r.verify(GOLDEN_KEY));
    // A miss weighs the prior by 0.1 against 0.9, which brings 0.972 down to about 0.797.
    r.bayesian_update(false, GOLDEN_KEY);
    EXPECT_NEAR(r.confidence,
                0.9724409448818897 * 0.1 / (0.9724409448818897 * 0.1 + (1 - 0.9724409448818897) * 0.9),
                1e-15);
    const double before = r.confidence;
    // With the last argument false the update returns at once and leaves the confidence alone.
    r.bayesian_update(true, GOLDEN_KEY, false);
    EXPECT_EQ(r.confidence, before);
}

TEST(FlashRecordTest, StoredFormRoundTripsAndBadValuesAreRefused) {
    FlashRecord r = sample_record(1000.0);
    r.answer = "สวัสดี";
    r.is_canary = true;
    r.sign(GOLDEN_KEY);
    const common::Json d = r.to_dict();
    ASSERT_EQ(d.size(), 16u);  // with where the answer came from
    EXPECT_EQ(d.begin().key(), "pattern_hash");
    // The stored creation time is 1000, so the 5.0 passed as now must not appear in the result.
    const FlashRecord back = FlashRecord::from_dict(d, 5.0);
    EXPECT_EQ(back.to_dict(), d);

    // Only the two required keys plus "tier", which is accepted although no field is filled from
    // it. Both times then fall back to now.
    const common::Json minimal = {{"pattern_hash", GOLDEN_HASH}, {"answer", "4"}, {"tier", "hot"}};
    const FlashRecord m = FlashRecord::from_dict(minimal, 5.0);
    EXPECT_EQ(m.created_at, 5.0);
    EXPECT_EQ(m.last_reviewed, 5.0);
    EXPECT_EQ(m.ttl_days, 90);
    // A stored record without a signature is not signed afresh: it stays unverifiable.
    EXPECT_FALSE(m.verify(GOLDEN_KEY));

    struct Bad {
        const char* what;
        common::Json patch;
    };
    const Bad bads[] = {
        {"unknown key", {{"extra", 1}}},
        {"hits as text", {{"hits", "3"}}},
        {"negative hits", {{"hits", -1}}},
        {"fractional sources", {{"sources", 1.5}}},
        {"confidence above 1", {{"confidence", 1.5}}},
        {"answer not text", {{"answer", 4}}},
        {"canary flag as number", {{"is_canary", 1}}},
    };
    // Each patch is laid over a valid record, so the patched value alone can cause the refusal.
    for (const auto& b : bads) {
        common::Json bad = d;
        bad.update(b.patch);
        EXPECT_THROW(FlashRecord::from_dict(bad, 5.0), std::invalid_argument) << b.what;
    }
    common::Json no_answer = d;
    no_answer.erase("answer");
    EXPECT_THROW(FlashRecord::from_dict(no_answer, 5.0), std::invalid_argument);
}

}  // namespace
}  // namespace pipeline::brain::abacus
