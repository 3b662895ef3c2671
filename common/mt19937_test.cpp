/*
 * Pins the generator's exact output to literal values, with doubles compared for equality rather
 * than closeness. Within a test, successive draws from one generator share its stream, so adding,
 * removing or reordering a call shifts the expected values after it.
 */
#include "common/mt19937.h"

#include <gtest/gtest.h>

#include <limits>

namespace common {
namespace {

TEST(MT19937Test, FirstDrawsMatchTheReferenceForIntegerSeeds) {
    struct Case {
        uint64_t seed;
        double draws[3];
    };
    const Case cases[] = {
        {0, {0.8444218515250481, 0.7579544029403025, 0.420571580830845}},
        {42, {0.6394267984578837, 0.025010755222666936, 0.27502931836911926}},
    };
    for (const auto& c : cases) {
        MT19937 rng(c.seed);
        for (double want : c.draws) EXPECT_EQ(rng.random(), want) << "seed " << c.seed;
    }
}

TEST(MT19937Test, NegativeSeedsUseTheAbsoluteValue) {
    // random.seed(-42) draws what random.seed(42) draws: 0.6394267984578837 first.
    struct Case {
        int64_t negative;
        uint64_t magnitude;
    };
    // The minimum int64 has no positive counterpart in its own type, so its magnitude, 2^63, is
    // only expressible unsigned.
    const Case cases[] = {{-42, 42}, {-1, 1}, {std::numeric_limits<int64_t>::min(), uint64_t{1} << 63}};
    for (const auto& c : cases) {
        MT19937 a(c.negative), b(c.magnitude);
        for (int i = 0; i < 5; ++i) EXPECT_EQ(a.next_u32(), b.next_u32()) << c.negative;
        // Checks the signed seed() overload as well as the constructor, on generators that have
        // already advanced.
        a.seed(c.negative);
        b.seed(c.magnitude);
        EXPECT_EQ(a.random(), b.random()) << c.negative;
    }
    EXPECT_EQ(MT19937(-42).random(), 0.6394267984578837);
    int small = -7;
    EXPECT_EQ(MT19937(small).next_u32(), MT19937(7).next_u32());
}

TEST(MT19937Test, ArraySeedingReproducesTheReferenceOutput) {
    MT19937 rng;
    rng.seed_array({0x123, 0x234, 0x345, 0x456});
    for (uint32_t want : {1067595299u, 955945823u, 477289528u, 4107218783u, 4228976476u})
        EXPECT_EQ(rng.next_u32(), want);
}

TEST(MT19937Test, WideSeedsAndBitDrawsUseWordsLeastSignificantFirst) {
    // This seed needs two key words, 7 and then 256.
    MT19937 rng((uint64_t{1} << 40) + 7);
    EXPECT_EQ(rng.random(), 0.6137037779936511);
    EXPECT_EQ(rng.getrandbits(64), 17301799233109514933ull);
    // Takes two words, of which the second gives only its top 8 bits.
    EXPECT_EQ(rng.getrandbits(40), 704138462757ull);
    EXPECT_EQ(rng.getrandbits(5), 18u);

    MT19937 other(99);
    EXPECT_EQ(other.getrandbits(32), 1735072617u);
    EXPECT_EQ(other.getrandbits(1), 0u);
    EXPECT_EQ(other.randbelow(1000), 204u);
    EXPECT_THROW(other.getrandbits(65), std::invalid_argument);
    EXPECT_THROW(other.randbelow(0), std::invalid_argument);
}

TEST(MT19937Test, RandintMatchesTheReferenceIncludingTheFullRange) {
    MT19937 rng(12345);
    // A width of 6 draws 3 bits at a time and rejects 6 and 7, so these eight results may use more
    // than eight words.
    for (int64_t want : {4, 6, 1, 3, 3, 2, 3, 5}) EXPECT_EQ(rng.randint(1, 6), want);
    // The width, 2000000000001, needs 41 bits, so each attempt takes two words.
    EXPECT_EQ(rng.randint(-1000000000000, 1000000000000), -645939094960);
    // Here the width wraps to 0, which selects the separate three-word loop.
    EXPECT_EQ(rng.randint(std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()),
              -5777353454584339015);
    // Even a single-value range consumes words: it draws one bit until that bit is 0.
    EXPECT_EQ(rng.randint(5, 5), 5);
    EXPECT_THROW(rng.randint(2, 1), std::invalid_argument);
}

TEST(MT19937Test, GaussCachesItsSecondValueAndReseedingClearsIt) {
    MT19937 rng(7);
    EXPECT_EQ(rng.gauss(0, 1), -0.2558802884476004);
    // Uses the value cached by the call above, about 0.5114, scaled to 10 + 2 * 0.5114 without a
    // new draw.
    EXPECT_EQ(rng.gauss(10, 2), 11.022863025033027);
    EXPECT_EQ(rng.gauss(0, 1), -0.2260961647831047);
    EXPECT_EQ(rng.uniform(2, 5), 3.6076460129200676);

    MT19937 again(7);
    again.gauss(0, 1);  // leaves a cached value behind
    again.seed(7);
    EXPECT_EQ(again.gauss(0, 1), -0.2558802884476004);
}

}  // namespace
}  // namespace common
