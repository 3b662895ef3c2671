/*
 * Splits a matrix into row ranges that run over into the next shard, and merges per-row results
 * back by averaging. shard_matrix records in shard_map_ which original row stands at each position
 * of a shard; reassemble, the integrity check and the statistics all read that map, so they
 * describe the latest sharding only. A seed set by rotate takes effect at the next shard_matrix
 * call.
 */
#include "velk/matrix/sharding.h"

#include <algorithm>
#include <set>

#include "common/mt19937.h"
#include "common/random.h"

namespace velk::matrix {

// At least one shard is kept, because shard_matrix divides by this count.
MatrixSharder::MatrixSharder(int num_shards, double overlap) : num_shards_(std::max(1, num_shards)), overlap_(overlap) {}

std::map<int, Matrix> MatrixSharder::shard_matrix(const Matrix& matrix) {
    shard_map_.clear();
    std::map<int, Matrix> shards;
    const std::size_t rows = matrix.size();
    if (rows == 0) return shards;
    const std::size_t base = rows / static_cast<std::size_t>(num_shards_);
    // With 24 rows, 3 shards and overlap 0.1, base is 8 and 0.8 truncates to 0, so the minimum of
    // 1 applies and neighbours still share a row.
    const std::size_t overlap_rows = std::max<std::size_t>(1, static_cast<std::size_t>(static_cast<double>(base) * overlap_));
    for (int s = 0; s < num_shards_; ++s) {
        std::size_t start = static_cast<std::size_t>(s) * base;
        // The last shard takes the division remainder and has no neighbour to overlap: 24 rows
        // give 0-8, 8-16 and 16-23.
        std::size_t end = (s == num_shards_ - 1) ? rows : start + base + overlap_rows;
        // With fewer rows than shards base is 0, and a large overlap can run past the matrix; the
        // cut at rows keeps the indexes valid.
        end = std::min(end, rows);
        std::vector<std::size_t> indexes;
        for (std::size_t r = start; r < end; ++r) indexes.push_back(r);
        if (rotation_seed_ > 0 && indexes.size() > 1) {
            // Fisher-Yates from the back with a generator seeded per shard, so a rotation is repeatable.
            common::MT19937 gen(rotation_seed_ + static_cast<uint64_t>(s));
            for (std::size_t i = indexes.size() - 1; i > 0; --i) {
                std::size_t j = static_cast<std::size_t>(gen.randbelow(i + 1));
                std::swap(indexes[i], indexes[j]);
            }
        }
        Matrix shard;
        for (std::size_t r : indexes) shard.push_back(matrix[r]);
        // Moved only after the rows are copied, and in shuffled order, so position i of a partial
        // result maps to the right row.
        shard_map_[s] = std::move(indexes);
        shards[s] = std::move(shard);
    }
    return shards;
}

std::vector<double> MatrixSharder::reassemble(const std::map<int, std::vector<double>>& partial_results,
                                              std::size_t original_size) const {
    std::vector<double> sums(original_size, 0.0);
    std::vector<int> counts(original_size, 0);
    for (const auto& [shard_id, partial] : partial_results) {
        auto it = shard_map_.find(shard_id);
        if (it == shard_map_.end()) continue;
        const auto& indexes = it->second;
        // A partial result shorter than its shard contributes what it has; surplus values are
        // ignored.
        for (std::size_t i = 0; i < indexes.size() && i < partial.size(); ++i) {
            if (indexes[i] >= original_size) continue;
            sums[indexes[i]] += partial[i];
            counts[indexes[i]] += 1;
        }
    }
    for (std::size_t r = 0; r < original_size; ++r) {
        // Rows that no partial result covered stay 0.0, and the test avoids dividing by zero.
        if (counts[r] > 0) sums[r] /= counts[r];
    }
    return sums;
}

Matrix MatrixSharder::add_noise(const Matrix& shard, double noise_level) {
    common::MT19937 gen(common::random_u64());
    Matrix out = shard;
    for (auto& row : out) {
        for (double& v : row) v = std::clamp(v + gen.uniform(-noise_level, noise_level), 0.0, 1.0);
    }
    return out;
}

bool MatrixSharder::verify_shard_integrity(int shard_id, const Matrix& shard) const {
    auto it = shard_map_.find(shard_id);
    // Compares the row count with the latest shard map; an id absent from the map gives false.
    return it != shard_map_.end() && it->second.size() == shard.size();
}

common::Json MatrixSharder::get_shard_info() const {
    common::Json info = common::Json::object();
    for (const auto& [id, indexes] : shard_map_) {
        std::string range = "empty";
        if (!indexes.empty()) {
            // A rotation leaves the indexes unsorted, so the first and last entries would not give
            // the range.
            auto [lo, hi] = std::minmax_element(indexes.begin(), indexes.end());
            range = std::to_string(*lo) + "-" + std::to_string(*hi);
        }
        info[std::to_string(id)] = {{"shard_id", id}, {"num_rows", indexes.size()}, {"row_range", range}};
    }
    return info;
}

common::Json MatrixSharder::stats() const {
    std::size_t total = 0;
    std::set<std::size_t> unique;
    for (const auto& [id, indexes] : shard_map_) {
        total += indexes.size();
        unique.insert(indexes.begin(), indexes.end());
    }
    // overlap_rows counts the extra copies: shards of 9, 9 and 8 rows over 24 distinct rows give
    // 26 - 24 = 2.
    return {{"num_shards", num_shards_},
            {"overlap", overlap_},
            {"rotation_seed", rotation_seed_},
            {"total_shard_rows", total},
            {"unique_rows", unique.size()},
            {"overlap_rows", total - unique.size()},
            {"shard_info", get_shard_info()}};
}

Matrix MatrixSharder::create_test_matrix(std::size_t rows, std::size_t cols) {
    common::MT19937 gen(42);
    Matrix m(rows, Row(cols, 0.0));
    for (auto& row : m) {
        double sum = 0.0;
        for (double& v : row) {
            v = gen.random();
            sum += v;
        }
        // A row without columns, or one that drew only zeros, has no sum to divide by and is left
        // as it is.
        if (sum > 0.0) {
            for (double& v : row) v /= sum;
        }
    }
    return m;
}

}  // namespace velk::matrix
