/*
 * Pins the configuration constants to exact values and checks that the data directory sits under a
 * temporary home root and exists once its path has been asked for.
 */
#include "velk/config.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "common/test_support.h"
#include "velk/version.h"

namespace velk {
namespace {

TEST(ConfigTest, SupplyAndSharesAddUp) {
    EXPECT_EQ(GENESIS_SUPPLY_UKERIT, 1'000'000'000'000'000);
    // The supply survives the trip through double unchanged because 10^15 is below 2^53 (about
    // 9.007 x 10^15).
    EXPECT_EQ(static_cast<int64_t>(static_cast<double>(GENESIS_SUPPLY_UKERIT)), GENESIS_SUPPLY_UKERIT);
    EXPECT_DOUBLE_EQ(DIST_COGNITIVE_NODE + DIST_KNOWLEDGE_NODE + DIST_TREASURY + DIST_ARCHITECT + DIST_HOLDERS, 1.0);
    EXPECT_EQ(BFT_THRESHOLD, 0.6666666666666666);
    EXPECT_EQ(VERSION, "1.5.7");
}

TEST(ConfigTest, DataDirFollowsTheHomeRootAndIsCreated) {
    common::testing::TempRoot root;
    EXPECT_EQ(VELK_HOME(), root.path() / "velk");
    const std::filesystem::path dir = DATA_DIR();
    EXPECT_EQ(dir, root.path() / "velk" / "data");
    EXPECT_TRUE(std::filesystem::is_directory(dir));
}

}  // namespace
}  // namespace velk
