#include "velk/api/rate_limiter.h"

#include <gtest/gtest.h>

namespace velk::api {
namespace {

struct FakeClock {
    double t = 1000.0;
    common::Clock clock() {
        return [this] { return t; };
    }
};

TEST(RateLimiterTest, ThirtyFirstRequestInWindowIsRefusedAndWindowSlides) {
    FakeClock fc;
    RateLimiter lim(30, 60.0, fc.clock());
    for (int i = 0; i < 30; ++i) EXPECT_TRUE(lim.check("a")) << i;
    EXPECT_EQ(lim.remaining("a"), 0);
    EXPECT_FALSE(lim.check("a"));
    EXPECT_TRUE(lim.check("b"));  // per client
    fc.t += 60.0;                 // now - t >= window drops the old times
    EXPECT_EQ(lim.remaining("a"), 30);
    EXPECT_TRUE(lim.check("a"));
    EXPECT_EQ(lim.remaining("a"), 29);
}

TEST(RateLimiterTest, FifthRefusalInAnyWindowsBansForAnHour) {
    FakeClock fc;
    RateLimiter lim(2, 60.0, fc.clock());
    for (int refusal = 1; refusal <= 5; ++refusal) {
        fc.t += 600.0;  // refusals far apart still add up: allowed requests never reset them
        ASSERT_TRUE(lim.check("c"));
        ASSERT_TRUE(lim.check("c"));
        EXPECT_FALSE(lim.check("c"));
        EXPECT_EQ(lim.is_banned("c"), refusal == 5) << refusal;
    }
    fc.t += 600.0;
    EXPECT_TRUE(lim.is_banned("c"));
    EXPECT_FALSE(lim.check("c"));
}

TEST(RateLimiterTest, BanLastsThreeThousandSixHundredSeconds) {
    FakeClock fc;
    RateLimiter lim(1, 60.0, fc.clock());
    ASSERT_TRUE(lim.check("d"));
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(lim.check("d"));
    EXPECT_TRUE(lim.is_banned("d"));
    fc.t += 3599.0;
    EXPECT_TRUE(lim.is_banned("d"));
    EXPECT_FALSE(lim.check("d"));  // refused while banned, not counted
    fc.t += 1.0;
    EXPECT_FALSE(lim.is_banned("d"));
    EXPECT_TRUE(lim.check("d"));
}

TEST(RateLimiterTest, RefusalAfterExpiredBanSeenByIsBannedDoesNotReBanAtOnce) {
    FakeClock fc;
    RateLimiter lim(1, 60.0, fc.clock());
    ASSERT_TRUE(lim.check("e"));
    for (int i = 0; i < 5; ++i) lim.check("e");
    ASSERT_TRUE(lim.is_banned("e"));
    fc.t += 3600.0;
    ASSERT_FALSE(lim.is_banned("e"));  // the security filter asks first
    ASSERT_TRUE(lim.check("e"));
    EXPECT_FALSE(lim.check("e"));  // one refusal: a 429, not a new ban
    EXPECT_FALSE(lim.is_banned("e"));
}

TEST(RateLimiterTest, QuietClientsArePrunedButRefusalsAndBansAreKept) {
    FakeClock fc;
    RateLimiter lim(1, 60.0, fc.clock());
    for (int i = 0; i < 1000; ++i)
        lim.check("10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256));
    lim.check("10.0.0.0");  // one refusal for this client
    EXPECT_EQ(lim.tracked_clients(), 1000u);
    EXPECT_FALSE(lim.is_banned("unknown-client"));
    fc.t += 61.0;
    EXPECT_EQ(lim.tracked_clients(), 1u);  // only the client with a refusal is remembered
    fc.t += RateLimiter::VIOLATION_MEMORY_SECONDS;
    EXPECT_EQ(lim.tracked_clients(), 0u);
}

// Rotating addresses: each one is a new client, and none may grow the table past its capacity.
TEST(RateLimiterTest, ThreeHundredThousandAddressesLeaveTheTableAtItsCapacity) {
    FakeClock fc;
    RateLimiter lim(30, 60.0, fc.clock(), 100000);
    for (uint32_t i = 0; i < 300000; ++i) {
        lim.check(std::to_string(i >> 16) + "." + std::to_string((i >> 8) & 255) + "." + std::to_string(i & 255));
    }
    EXPECT_EQ(lim.tracked_clients(), 100000u);
    fc.t += 61.0;  // the quiet ones are pruned and new clients get their own entries again
    EXPECT_EQ(lim.tracked_clients(), 0u);
    EXPECT_TRUE(lim.check("fresh"));
    EXPECT_EQ(lim.tracked_clients(), 1u);
}

TEST(RateLimiterTest, ClientsPastCapacityShareOneBucketWithTheSameLimitsAndBan) {
    FakeClock fc;
    RateLimiter lim(2, 60.0, fc.clock(), 2);
    ASSERT_TRUE(lim.check("held-1"));
    ASSERT_TRUE(lim.check("held-2"));
    // The table is full: two new clients draw on one bucket of two requests.
    EXPECT_TRUE(lim.check("new-1"));
    EXPECT_TRUE(lim.check("new-2"));
    EXPECT_EQ(lim.remaining("new-3"), 0);
    for (int i = 0; i < RateLimiter::VIOLATIONS_BEFORE_BAN; ++i) EXPECT_FALSE(lim.check("new-" + std::to_string(i)));
    EXPECT_TRUE(lim.is_banned("new-9"));
    // Clients the table holds keep their own counts and are not caught by the bucket's ban.
    EXPECT_FALSE(lim.is_banned("held-1"));
    EXPECT_TRUE(lim.check("held-1"));
    EXPECT_FALSE(lim.check("held-1"));
    EXPECT_EQ(lim.tracked_clients(), 2u);
}

}  // namespace
}  // namespace velk::api
