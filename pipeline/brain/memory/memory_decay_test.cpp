/*
 * Drives the manager with a hand-moved clock, so hours or days of decay are checked exactly and
 * without waiting. The fixture owns both the time and the manager, and each test gets a fresh
 * pair. The tests follow items through fading, use, promotion and pruning, with values placed on
 * and just beside the limits.
 */
#include "pipeline/brain/memory/memory_decay.h"

#include <gtest/gtest.h>

namespace pipeline::brain::memory {
namespace {

class MemoryDecayTest : public ::testing::Test {
  protected:
    double now_ = 1'700'000'000.0;
    // The lambda reads now_ at each call, so moving the time through hours() takes effect in the
    // manager at once.
    MemoryDecayManager mgr_{[this] { return now_; }};
    void hours(double h) { now_ += h * 3600.0; }
};

TEST_F(MemoryDecayTest, ShortTermStrengthHalvesDailyAndIsPruned) {
    const auto item = mgr_.add("note", 0.4);
    EXPECT_DOUBLE_EQ(mgr_.get_strength(item), 0.4);
    hours(24);
    EXPECT_NEAR(mgr_.get_strength(item), 0.2, 1e-12);
    // The strength is 0.2 here, above the default threshold of 0.1, so nothing goes.
    EXPECT_EQ(mgr_.prune(), 0);
    hours(24);
    EXPECT_NEAR(mgr_.get_strength(item), 0.1, 1e-12);  // exactly at the threshold at 48 h
    // At 48 hours rounding could put the strength on either side of 0.1; the extra 36 seconds take
    // it clearly below before pruning is checked.
    hours(0.01);
    EXPECT_LT(mgr_.get_strength(item), 0.1);
    EXPECT_EQ(mgr_.prune(), 1);
    EXPECT_EQ(mgr_.stats()["pruned_count"], 1);
    EXPECT_EQ(mgr_.stats()["total"], 0);
}

TEST_F(MemoryDecayTest, AccessRefreshesAndCapsImportance) {
    const auto item = mgr_.add("x", 0.95);
    hours(10);
    const auto used = mgr_.access(item.id);
    ASSERT_TRUE(used);
    EXPECT_DOUBLE_EQ(used->importance, 1.0);
    EXPECT_EQ(used->access_count, 1);
    EXPECT_DOUBLE_EQ(mgr_.get_strength(*used), 1.0);  // age counts from the last use
    EXPECT_FALSE(mgr_.access("missing"));
    EXPECT_DOUBLE_EQ(mgr_.add("clamped", 3.0).importance, 1.0);
}

TEST_F(MemoryDecayTest, ConsolidationNeedsBothLimitsStrictlyPassed) {
    struct Case {
        double importance;
        int64_t uses;
        std::string layer;
        bool moved;
    } cases[] = {
        {0.6, 10, "stm", false}, {0.61, 3, "stm", false}, {0.61, 4, "stm", true}, {0.9, 9, "ltm", false}};
    for (const auto& c : cases) {
        MemoryDecayManager::MemoryItem item;
        item.importance = c.importance;
        item.access_count = c.uses;
        item.layer = c.layer;
        EXPECT_EQ(MemoryDecayManager::should_consolidate(item), c.moved) << c.importance << " " << c.uses;
    }
    // The first item ends with four uses and passes both limits. The second has the higher
    // importance but no uses, so it must stay behind.
    const auto used = mgr_.add("used", 0.5);
    const auto idle = mgr_.add("idle", 0.9);
    for (int i = 0; i < 4; ++i) mgr_.access(used.id);  // 0.5 x 1.1^4 = 0.73
    const auto moved = mgr_.consolidate();
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(moved[0].id, used.id);
    EXPECT_EQ(moved[0].layer, "ltm");
    EXPECT_DOUBLE_EQ(moved[0].decay_rate, MemoryDecayManager::LTM_DECAY_RATE);
    // The moved item is no longer in "stm", so a second pass finds nothing to do.
    EXPECT_TRUE(mgr_.consolidate().empty());
    EXPECT_EQ(mgr_.stats()["ltm_count"], 1);
    (void)idle;
}

TEST_F(MemoryDecayTest, OtherLayersDecayAtTheLongTermRate) {
    const auto item = mgr_.add("x", 0.8, "ltm");
    mgr_.add("y", 0.8, "archive");
    mgr_.add("z", 0.8);
    EXPECT_DOUBLE_EQ(item.decay_rate, MemoryDecayManager::LTM_DECAY_RATE);
    // This is one long-term half-life, 0.8 to 0.4, but thirty short-term ones, which leave "z"
    // near zero. It is still counted in the statistics, since only pruning removes items, yet it
    // falls out of the active list.
    hours(720);
    EXPECT_NEAR(mgr_.get_strength(item), 0.4, 1e-12);
    const auto s = mgr_.stats();
    EXPECT_EQ(s["stm_count"], 1);
    EXPECT_EQ(s["ltm_count"], 2);
    const auto active = mgr_.get_active(0.3);
    ASSERT_EQ(active.size(), 2u);
    // "x" and "y" are equally strong, so their order here rests on the stable sort.
    EXPECT_EQ(active[0].content, "x");
    EXPECT_EQ(active[1].content, "y");
}

TEST_F(MemoryDecayTest, FreshManagerReportsZeros) {
    EXPECT_EQ(mgr_.prune(), 0);
    EXPECT_EQ(
        mgr_.stats(),
        (common::Json{
            {"stm_count", 0}, {"ltm_count", 0}, {"total", 0}, {"total_strength", 0.0}, {"pruned_count", 0}}));
}

}  // namespace
}  // namespace pipeline::brain::memory
