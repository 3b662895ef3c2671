/*
 * Checks the field arithmetic against known values, then splits and rebuilds secrets, and compares
 * refusals by their exact message. Altered copies of valid shares are used to reach one check at a
 * time in reconstruct_secret. The last tests cover the byte and JSON forms, the limit of the
 * length field and the default threshold.
 */
#include "velk/crypto/shamir.h"

#include <algorithm>
#include <functional>
#include <stdexcept>

#include <gtest/gtest.h>

#include "common/random.h"

namespace velk::crypto {
namespace {

// Runs the callable and returns the message of what it throws, or an empty string when it returns
// normally, so one comparison covers both that it failed and why.
template <typename F>
std::string error_of(F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

TEST(ShamirFieldTest, TablesAndProductsMatchTheField) {
    const auto& e = gf256::exp_table();
    EXPECT_EQ(e[0], 1);
    EXPECT_EQ(e[1], 3);
    EXPECT_EQ(e[2], 5);
    // The powers of 3 repeat after 255 steps, so entry 255 is 1 again and entry 300 equals entry
    // 45.
    EXPECT_EQ(e[255], 1);
    EXPECT_EQ(e[300], e[45]);
    // 0x53 and 0xCA are a known inverse pair in this field, so a wrong reduction polynomial would
    // show here.
    EXPECT_EQ(gf256::mul(0x53, 0xCA), 1);
    EXPECT_EQ(gf256::inv(0x53), 0xCA);
    EXPECT_EQ(gf256::mul(0, 7), 0);
    EXPECT_EQ(gf256::div(0, 7), 0);
    // Covers all 255 nonzero values: the inverse must multiply back to 1, and division must undo
    // multiplication.
    for (int a = 1; a < 256; ++a) {
        ASSERT_EQ(gf256::mul(static_cast<uint8_t>(a), gf256::inv(static_cast<uint8_t>(a))), 1) << a;
        ASSERT_EQ(gf256::div(gf256::mul(static_cast<uint8_t>(a), 0x1D), 0x1D), a);
    }
    EXPECT_EQ(error_of([] { gf256::div(4, 0); }), "Division by zero in GF(256)");
    EXPECT_EQ(error_of([] { gf256::inv(0); }), "Zero has no inverse in GF(256)");
}

TEST(ShamirTest, AnyThreeOfFiveRebuildAKeyInAnyOrder) {
    const std::string key = common::random_bytes(32);
    const auto shares = split_aes_key(key, 5, 3);
    ASSERT_EQ(shares.size(), 5u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(shares[i].share_index, i + 1);
    for (int a = 0; a < 5; ++a)
        for (int b = 0; b < 5; ++b)
            for (int c = 0; c < 5; ++c) {
                // Skips repeated shares, which leaves 5 * 4 * 3 = 60 ordered triples.
                if (a == b || b == c || a == c) continue;
                EXPECT_EQ(reconstruct_aes_key({shares[a], shares[b], shares[c]}), key);
            }
    // Extra shares beyond the threshold are ignored, even a damaged one.
    auto damaged = shares[4];
    damaged.data[0] ^= 1;
    // The damaged share comes fourth with threshold 3. Placed among the first three, it would
    // change the result and fail the checksum.
    EXPECT_EQ(reconstruct_secret({shares[0], shares[1], shares[2], damaged}), key);
}

TEST(ShamirTest, RefusalsCarryTheirMessages) {
    const auto shares = split_secret("secret", 3, 5);
    auto altered = shares[1];
    // One flipped bit leaves the length, threshold and checksum field intact, so just the
    // comparison after rebuilding can notice it.
    altered.data[2] ^= 0x40;
    auto other_threshold = shares[2];
    other_threshold.threshold = 4;
    auto shorter = shares[2];
    shorter.data.pop_back();
    struct Case {
        std::function<void()> call;
        std::string message;
    };
    const std::vector<Case> cases = {
        {[&] { reconstruct_secret({shares[0], shares[1]}); }, "Need at least 3 shares, got 2"},
        {[&] { reconstruct_secret({}); }, "No shares provided"},
        {[&] { reconstruct_secret({shares[0], altered, shares[2]}); },
         "Checksum mismatch — reconstruction failed or shares corrupted"},
        {[&] { reconstruct_secret({shares[0], shares[0], shares[2]}); }, "Division by zero in GF(256)"},
        {[&] { reconstruct_secret({shares[0], shares[1], other_threshold}); },
         "Inconsistent threshold across shares"},
        {[&] { reconstruct_secret({shares[0], shares[1], shorter}); }, "Inconsistent data length across shares"},
        {[] { split_secret("x", 2, 256); }, "Maximum 255 shares (GF(256) constraint)"},
        {[] { split_secret("x", 1, 3); }, "Threshold must be >= 2"},
        {[] { split_secret("x", 4, 3); }, "num_shares (3) must be >= threshold (4)"},
        {[] { split_secret("", 2, 3); }, "Secret must not be empty"},
        {[] { reconstruct_aes_key(split_secret("short", 2, 2)); }, "Reconstructed key is 5 bytes, expected 32"},
    };
    // The order of checks matters for these texts: a list that is too short is reported before any
    // mismatch between shares.
    for (const auto& c : cases) EXPECT_EQ(error_of(c.call), c.message);
}

TEST(ShamirTest, ByteAndMapFormsRoundTrip) {
    const auto shares = split_secret("a secret of some length", 2, 3);
    for (const auto& s : shares) {
        // Equality includes share_id, which the byte form does not carry, so this also shows that
        // the id is computed again to the same value.
        EXPECT_EQ(ShamirShare::from_bytes(s.to_bytes()), s);
        EXPECT_EQ(ShamirShare::from_dict(s.to_dict()), s);
    }
    // The explicit length sets the data to exactly three bytes, and leaving out the checksum
    // exercises the zero-filled field.
    const ShamirShare bare(7, std::string("\x01\x02\x03", 3), 2, 9);
    const std::string raw = bare.to_bytes();
    ASSERT_EQ(raw.size(), 5u + 3 + 32);
    // Index 7, threshold 2, total 9 and length 3 as two bytes, high byte first. The length
    // argument is needed because the text contains a zero byte.
    EXPECT_EQ(raw.substr(0, 5), std::string("\x07\x02\x09\x00\x03", 5));
    const auto back = ShamirShare::from_bytes(raw);
    EXPECT_EQ(back.checksum, "");
    EXPECT_EQ(back, bare);
    EXPECT_EQ(bare.share_id.size(), 12u);

    auto d = bare.to_dict();
    d.erase("share_id");
    d.erase("checksum");
    // With both optional fields gone, the id must come out the same from the index and data alone.
    EXPECT_EQ(ShamirShare::from_dict(d).share_id, bare.share_id);
}

TEST(ShamirTest, ByteFormRefusesDataItsLengthFieldCannotHold) {
    // 32767 is 0x7FFF, the largest length that leaves the sign bit of the 16-bit field clear.
    ShamirShare fits(1, std::string(32767, 'a'), 2, 2);
    EXPECT_EQ(ShamirShare::from_bytes(fits.to_bytes()).data.size(), 32767u);
    ShamirShare big(1, std::string(32768, 'a'), 2, 2);
    EXPECT_NE(error_of([&] { big.to_bytes(); }).find("too long"), std::string::npos);
    std::string raw = fits.to_bytes();
    // One missing byte breaks the exact size rule, while the two-byte input below does not even
    // fill the five-byte header.
    raw.pop_back();
    EXPECT_THROW(ShamirShare::from_bytes(raw), std::invalid_argument);
    EXPECT_THROW(ShamirShare::from_bytes("\x01\x02"), std::invalid_argument);
}

TEST(ShamirTest, DefaultKeyThresholds) {
    // Entry n - 2 belongs to n nodes; for 7 nodes, (14 + 2) / 3 gives 5.
    const int expected[] = {2, 2, 3, 4, 4, 5};
    for (int n = 2; n <= 7; ++n) {
        EXPECT_EQ(default_key_threshold(n), expected[n - 2]) << n;
        // Leaving out the threshold passes 0, which must select the same default and record it in
        // the share.
        EXPECT_EQ(split_aes_key(std::string(32, 'k'), n).front().threshold, expected[n - 2]);
    }
}

}  // namespace
}  // namespace velk::crypto
