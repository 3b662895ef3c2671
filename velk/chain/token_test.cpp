/*
 * Drives the token book through a settable clock, so waits of days or years pass without sleeping.
 * Each test builds its own book and calls initialize() on it, then checks the returned messages
 * along with the balances and totals they should leave behind.
 */
#include "velk/chain/token.h"

#include <gtest/gtest.h>

namespace velk::chain {
namespace {

// The returned function holds a pointer to this object, so later changes to t are seen by the
// book, and the FakeClock must outlive it; each test therefore declares the clock first.
struct FakeClock {
    double t = 1'700'000'000.0;
    common::Clock fn() {
        return [this] { return t; };
    }
};

TEST(TokenManagerTest, InitialBookAndRepeatedInitialize) {
    FakeClock clock;
    TokenManager book(clock.fn());
    book.initialize();
    // The second call must change nothing; crediting twice would make the treasury 600,000,000.
    book.initialize();
    EXPECT_EQ(book.balance("treasury"), 300'000'000);
    EXPECT_EQ(book.balance("nobody"), 0);
    EXPECT_EQ(book.info()["holders"], 5);
    EXPECT_EQ(book.stats()["circulating"], TOTAL_TOKEN_SUPPLY);
    EXPECT_EQ(book.stats()["vesting_schedules"], 1);
}

TEST(TokenManagerTest, TransferAndStakeRefusals) {
    FakeClock clock;
    TokenManager book(clock.fn());
    book.initialize();
    struct Case {
        common::Outcome got;
        bool ok;
        const char* message;
    };
    // The calls run in order while the array is being filled, and later rows rely on earlier ones:
    // alice receives 1,000, so staking 1,001 is one too many and staking 400 leaves her 600.
    const Case cases[] = {
        {book.transfer("treasury", "alice", 0), false, "Amount must be positive"},
        {book.transfer("treasury", "alice", -5), false, "Amount must be positive"},
        {book.transfer("treasury", "alice", 301'000'000), false, "Insufficient token balance: 300000000 < 301000000"},
        {book.transfer("treasury", "alice", 1'000), true, "Transferred 1000 Plovex tokens"},
        {book.stake("alice", 1'001), false, "Insufficient balance to stake"},
        {book.stake("alice", 0), false, "Amount must be positive"},
        {book.stake("alice", 400), true, "Staked 400 Plovex tokens"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.got.ok, c.ok) << c.message;
        EXPECT_EQ(c.got.message, c.message);
    }
    EXPECT_EQ(book.balance("alice"), 600);
    EXPECT_EQ(book.staked_amount("alice"), 400);
    EXPECT_EQ(book.stats()["circulating"], TOTAL_TOKEN_SUPPLY - 400);
}

TEST(TokenManagerTest, UnstakeWaitsForTheCooldown) {
    FakeClock clock;
    TokenManager book(clock.fn());
    book.initialize();
    ASSERT_TRUE(book.stake("treasury", 1'000).ok);
    EXPECT_EQ(book.complete_unstake("treasury").message, "Cooldown not complete");
    EXPECT_EQ(book.request_unstake("treasury", 3).message, "No stake at that index");
    EXPECT_EQ(book.request_unstake("treasury").message, "Unstake requested. Available after 7 days.");
    EXPECT_EQ(book.request_unstake("treasury").message, "Unstake already requested");
    clock.t += 604'800;  // exactly the cooldown: not yet
    EXPECT_EQ(book.complete_unstake("treasury").message, "Cooldown not complete");
    clock.t += 1;
    EXPECT_EQ(book.complete_unstake("treasury").message, "Unstaked 1000 Plovex tokens");
    EXPECT_EQ(book.balance("treasury"), 300'000'000);
    EXPECT_EQ(book.info()["total_staked"], 0);
    EXPECT_EQ(book.complete_unstake("treasury").message, "No stake at that index");
}

TEST(TokenManagerTest, VestingScheduleAndClaimsNeverExceedSupply) {
    VestingSchedule v;
    v.total_amount = 250'000'000;
    v.start_time = 0.0;
    EXPECT_EQ(v.vested(200 * 86'400.0), 0);
    // 730 days is 63,072,000 of 126,144,000 seconds, so half is released.
    EXPECT_EQ(v.vested(730 * 86'400.0), 125'000'000);
    EXPECT_EQ(v.vested(365 * 86'400.0), 62'500'000);  // a quarter at the cliff
    EXPECT_EQ(v.vested(5 * 365 * 86'400.0), 250'000'000);

    FakeClock clock;
    TokenManager book(clock.fn());
    book.initialize();
    EXPECT_EQ(book.claim_vested("treasury").message, "No vesting schedule");
    EXPECT_EQ(book.claim_vested("architect").message, "Nothing to claim yet");
    clock.t += 730 * 86'400.0;
    EXPECT_EQ(book.claim_vested("architect").message, "Claimed 125000000 vested tokens");
    // The clock has not moved, so vested and claimed are both 125,000,000 and nothing is left.
    EXPECT_EQ(book.claim_vested("architect").message, "Nothing to claim yet");
    // A claim adds only to claimed, not to a balance, so the circulating total is unchanged.
    EXPECT_EQ(book.stats()["circulating"], TOTAL_TOKEN_SUPPLY);
}

}  // namespace
}  // namespace velk::chain
