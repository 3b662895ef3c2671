/*
 * Checks the reward split with amounts worked out by hand, then the transfer step. The calculation
 * tests feed participants and scoring maps to calculate_rewards and compare exact integers, so a
 * changed share, factor or rounding rule shows up. The last test sends rewards once into a real
 * ledger and once into a sink that refuses one of them.
 */
#include "velk/brain/reward.h"

#include <gtest/gtest.h>

#include "common/test_support.h"
#include "velk/chain/ledger.h"
#include "velk/chain/transaction.h"

namespace velk::brain {
namespace {

// Returns -1 for a missing address, which cannot be mistaken for a reward because entries are
// positive.
int64_t of(const RewardMap& m, const std::string& a) {
    for (const auto& [k, v] : m) {
        if (k == a) return v;
    }
    return -1;
}

TEST(BrainRewardTest, DocumentedSplitOverThinkingAndMemoryNodes) {
    BrainRewardEngine engine;
    const Participants p = {{"t1", NodeRole::THINKING}, {"m1", NodeRole::MEMORY}, {"m2", NodeRole::MEMORY}};
    const std::map<std::string, bool> verified = {{"t1", true}, {"m1", true}, {"m2", true}};
    const std::map<std::string, double> times = {{"t1", 50}, {"m1", 50}, {"m2", 50}};
    const std::map<std::string, int64_t> trust = {{"t1", 500}, {"m1", 500}, {"m2", 500}};
    // t1 is alone in its role and gets the full 250,000 whatever its score. m1 and m2 score 1.2 *
    // 1.1 * 1.0 = 1.32 each and halve theirs. The sense and cortex pools have no participants, so
    // only 800,000 is handed out.
    const auto r = engine.calculate_rewards(1000000, p, verified, times, trust);
    EXPECT_EQ(r, (RewardMap{{"treasury", 150000},
                            {"architect", 100000},
                            {"holders_pool", 50000},
                            {"t1", 250000},
                            {"m1", 125000},
                            {"m2", 125000}}));
}

TEST(BrainRewardTest, FailedNodeAmongVerifiedAndSpineAndZeroCost) {
    BrainRewardEngine engine;
    const Participants p = {{"a", NodeRole::THINKING}, {"b", NodeRole::THINKING}, {"c", NodeRole::THINKING},
                            {"bad", NodeRole::THINKING}, {"s", NodeRole::SPINE}};
    // The scores add up to 3 * 1.2 + 0.3 = 3.9, so "bad" gets 250,000 * 0.3 / 3.9 = 19,230. SPINE
    // has no pool, so "s" has no entry.
    const auto r = engine.calculate_rewards(1000000, p, {{"a", true}, {"b", true}, {"c", true}, {"bad", false}});
    EXPECT_EQ(of(r, "bad"), 19230);
    EXPECT_EQ(of(r, "a"), 76923);
    EXPECT_EQ(of(r, "s"), -1);
    EXPECT_TRUE(engine.calculate_rewards(0, p).empty());
    EXPECT_TRUE(engine.calculate_rewards(-5, p).empty());
}

TEST(BrainRewardTest, ResponseTimeAndTrustBoundaries) {
    struct Case {
        double ms;
        int64_t trust;
        double factor;
    };
    // Each row moves one input off neutral: trust 500 and a time of 1000 ms both count as 1.0. The
    // values sit on either side of each threshold.
    const std::vector<Case> cases = {
        {99, 500, 1.1},   {100, 500, 1.05}, {499, 500, 1.05}, {500, 500, 1.0},  {5000, 500, 1.0},
        {5001, 500, 0.95}, {1000, 199, 0.8}, {1000, 200, 0.9}, {1000, 499, 0.9}, {1000, 800, 1.1},
        {1000, 799, 1.0},
    };
    BrainRewardEngine engine;
    for (const auto& c : cases) {
        // Against a reference node of score 1.0 the pool of 250,000 splits by factor / (factor + 1).
        const Participants p = {{"x", NodeRole::THINKING}, {"ref", NodeRole::THINKING}};
        const auto r = engine.calculate_rewards(1000000, p, {}, {{"x", c.ms}}, {{"x", c.trust}});
        // For 99 ms this is 250,000 * 1.1 / 2.1 = 130,952 after truncation.
        EXPECT_EQ(of(r, "x"), static_cast<int64_t>(250000 * c.factor / (c.factor + 1.0))) << c.ms << " " << c.trust;
    }
}

TEST(BrainRewardTest, EstimatesByRole) {
    BrainRewardEngine engine;
    // A quarter of the cost over three nodes, rounded down; the next line shows that zero nodes
    // count as one.
    EXPECT_EQ(engine.estimate_reward(NodeRole::MEMORY, 1000000, 3), 83333);
    EXPECT_EQ(engine.estimate_reward(NodeRole::CORTEX, 1000000, 0), 100000);
    EXPECT_EQ(engine.estimate_reward(NodeRole::SPINE, 1000000), 0);
}

TEST(BrainRewardTest, TransfersWaitInThePendingPoolAndRefusalsAreReported) {
    common::testing::TempRoot root;
    chain::Ledger ledger(root.path() / "chain");
    const int64_t before = ledger.get_balance("node_rewards");
    BrainRewardEngine engine;
    RewardMap accepted;
    // Bob's zero amount is skipped, which is neither a transfer nor a failure.
    EXPECT_TRUE(engine.distribute_rewards({{"alice", 1000}, {"bob", 0}, {"carol", 500}}, ledger, "q1", &accepted));
    EXPECT_EQ(accepted, (RewardMap{{"alice", 1000}, {"carol", 500}}));
    EXPECT_EQ(ledger.pending_count(), 2u);
    // Queued transfers move no balance while they are pending.
    EXPECT_EQ(ledger.get_balance("node_rewards"), before);
    EXPECT_EQ(ledger.get_balance("alice"), 0);
    const auto tx = ledger.pending_transactions().front();
    EXPECT_EQ(tx.sender, "node_rewards");
    EXPECT_EQ(tx.data, (common::Json{{"type", "brain_reward"}, {"query_id", "q1"}}));

    RewardMap some;
    int calls = 0;
    // Refuses the second call only, so c's acceptance shows that the loop goes on after a refusal.
    const TxSink refuse_second = [&](const chain::Transaction&) {
        return ++calls == 2 ? common::Outcome::failure("Insufficient balance") : common::Outcome::success("ok");
    };
    EXPECT_FALSE(engine.distribute_rewards({{"a", 1}, {"b", 2}, {"c", 3}}, refuse_second, "q2", &some));
    EXPECT_EQ(some, (RewardMap{{"a", 1}, {"c", 3}}));
    const auto s = engine.stats();
    // 1000 + 500 from the first call and 1 + 3 from the second; the refused 2 is left out. The
    // partly refused call still counts as a distribution.
    EXPECT_EQ(s["total_distributed_ukerit"], 1504);
    EXPECT_EQ(s["distribution_count"], 2);
    EXPECT_EQ(s["distribution_ratios"]["holders"], 0.05);
}

}  // namespace
}  // namespace velk::brain
