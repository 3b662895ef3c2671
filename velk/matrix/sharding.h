#pragma once
// MatrixSharder cuts a probability matrix into overlapping row shards, so that no cognitive node holds the
// whole matrix, remembers which rows each shard holds and puts partial results back together by averaging.
// Not thread-safe: one owner (the query-flow orchestrator) calls it.

#include <cstdint>
#include <map>
#include <vector>

#include "common/json.h"

namespace velk::matrix {

using Row = std::vector<double>;
using Matrix = std::vector<Row>;

class MatrixSharder {
public:
    explicit MatrixSharder(int num_shards = 3, double overlap = 0.1);

    // Shard id -> the matrix rows of that shard, in shard order. Replaces the shard map.
    std::map<int, Matrix> shard_matrix(const Matrix& matrix);
    // Averages the partial results of every known shard back into `original_size` values.
    std::vector<double> reassemble(const std::map<int, std::vector<double>>& partial_results,
                                   std::size_t original_size) const;
    // Seed for shuffling each shard's rows at the next sharding (0 = no shuffling).
    void rotate(uint64_t seed) { rotation_seed_ = seed; }
    // A copy with each value moved by a uniform draw from [-level, level], clamped to [0, 1]; not reproducible.
    static Matrix add_noise(const Matrix& shard, double noise_level = 0.02);
    bool verify_shard_integrity(int shard_id, const Matrix& shard) const;
    common::Json get_shard_info() const;
    common::Json stats() const;
    const std::map<int, std::vector<std::size_t>>& shard_map() const { return shard_map_; }

    // A rows x cols matrix of fixed pseudo-random values (the same on every run), each row summing to 1.
    static Matrix create_test_matrix(std::size_t rows = 24, std::size_t cols = 24);

private:
    int num_shards_;
    double overlap_;
    uint64_t rotation_seed_ = 0;
    std::map<int, std::vector<std::size_t>> shard_map_;
};

}  // namespace velk::matrix
