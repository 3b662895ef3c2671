/*
 * Checks the shard boundaries, reassembly, repeatable rotation and bounded noise of MatrixSharder.
 * Most cases use the default three shards over 24 rows, where the ranges are 0-8, 8-16 and 16-23,
 * so rows 8 and 16 are the shared ones.
 */
#include "velk/matrix/sharding.h"

#include <cmath>
#include <numeric>

#include <gtest/gtest.h>

namespace velk::matrix {
namespace {

// Each row holds its own index as its single value, so a row can still be recognised after cutting
// or shuffling.
Matrix numbered(std::size_t rows) {
    Matrix m;
    for (std::size_t r = 0; r < rows; ++r) m.push_back(Row{static_cast<double>(r)});
    return m;
}

TEST(MatrixSharderTest, TestMatrixCutsIntoThreeOverlappingShards) {
    MatrixSharder sharder;
    auto shards = sharder.shard_matrix(MatrixSharder::create_test_matrix());
    ASSERT_EQ(shards.size(), 3u);
    auto s = sharder.stats();
    // The shards hold 9 + 9 + 8 rows, two more than the matrix has.
    EXPECT_EQ(s["total_shard_rows"], 26);
    EXPECT_EQ(s["unique_rows"], 24);
    EXPECT_EQ(s["overlap_rows"], 2);
    EXPECT_EQ(s["shard_info"]["0"]["row_range"], "0-8");
    EXPECT_EQ(s["shard_info"]["1"]["row_range"], "8-16");
    EXPECT_EQ(s["shard_info"]["2"]["row_range"], "16-23");
    EXPECT_TRUE(sharder.verify_shard_integrity(1, shards[1]));
    EXPECT_FALSE(sharder.verify_shard_integrity(7, shards[1]));
    // Shard 2 has 8 rows while the map records 9 for shard 0, so the sizes disagree.
    EXPECT_FALSE(sharder.verify_shard_integrity(0, shards[2]));
}

TEST(MatrixSharderTest, TestMatrixRowsSumToOneAndRepeat) {
    auto a = MatrixSharder::create_test_matrix();
    auto b = MatrixSharder::create_test_matrix();
    EXPECT_EQ(a, b);
    ASSERT_EQ(a.size(), 24u);
    for (const auto& row : a) {
        ASSERT_EQ(row.size(), 24u);
        EXPECT_NEAR(std::accumulate(row.begin(), row.end(), 0.0), 1.0, 1e-12);
    }
}

TEST(MatrixSharderTest, FewerRowsThanShards) {
    MatrixSharder sharder;
    auto shards = sharder.shard_matrix(numbered(2));
    // Two rows over three shards make base 0: the first two shards start at row 0 and hold just
    // the one overlap row, and the last takes everything.
    EXPECT_EQ(shards[0], Matrix({{0.0}}));
    EXPECT_EQ(shards[1], Matrix({{0.0}}));
    EXPECT_EQ(shards[2], Matrix({{0.0}, {1.0}}));
    EXPECT_TRUE(sharder.shard_matrix({}).empty());
}

TEST(MatrixSharderTest, ReassemblyAveragesOverlapsAndIgnoresUnknownShards) {
    MatrixSharder sharder;
    sharder.shard_matrix(numbered(24));
    std::vector<double> ones(9, 1.0), threes(9, 3.0);
    // Id 9 was never produced by the sharding, so its threes must leave no trace in the result.
    auto only1 = sharder.reassemble({{1, ones}, {9, threes}}, 24);
    for (std::size_t r = 0; r < 24; ++r) EXPECT_EQ(only1[r], (r >= 8 && r <= 16) ? 1.0 : 0.0) << r;
    auto both = sharder.reassemble({{0, threes}, {1, ones}}, 24);
    // Row 8 ends shard 0 and begins shard 1, so it becomes (3 + 1) / 2 = 2; rows 7 and 9 have one
    // source each.
    EXPECT_EQ(both[8], 2.0);
    EXPECT_EQ(both[7], 3.0);
    EXPECT_EQ(both[9], 1.0);
}

TEST(MatrixSharderTest, RotationShufflesRepeatably) {
    MatrixSharder a, b;
    a.rotate(7);
    b.rotate(7);
    auto sa = a.shard_matrix(numbered(24));
    auto sb = b.shard_matrix(numbered(24));
    EXPECT_EQ(sa, sb);
    auto idx = a.shard_map().at(0);
    // The order must differ from the sorted one, while sorting below shows that no row was lost or
    // repeated.
    EXPECT_NE(idx, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
    std::sort(idx.begin(), idx.end());
    EXPECT_EQ(idx, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
    // Reassembly still puts each value back on its own row.
    std::map<int, std::vector<double>> partial;
    for (const auto& [id, shard] : sa) {
        // The row's own index serves as its partial result. Shared rows average two equal values,
        // so each position must return exactly its row number.
        for (const auto& row : shard) partial[id].push_back(row[0]);
    }
    auto back = a.reassemble(partial, 24);
    for (std::size_t r = 0; r < 24; ++r) EXPECT_EQ(back[r], static_cast<double>(r));
}

TEST(MatrixSharderTest, NoiseStaysWithinLevelAndBounds) {
    Matrix m = {{0.0, 0.5, 1.0}};
    auto noisy = MatrixSharder::add_noise(m, 0.02);
    for (std::size_t i = 0; i < 3; ++i) {
        // The inputs already lie in [0, 1], so clamping can only pull a value back towards its
        // start and never widens the change.
        EXPECT_LE(std::abs(noisy[0][i] - m[0][i]), 0.02);
        EXPECT_GE(noisy[0][i], 0.0);
        EXPECT_LE(noisy[0][i], 1.0);
    }
}

}  // namespace
}  // namespace velk::matrix
