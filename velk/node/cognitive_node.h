#pragma once
// A simulated cognitive node: holds one shard of the probability matrix and multiplies it with an input
// vector. Not thread-safe on its own: the NodeManager that owns it serialises access.

#include <cstdint>
#include <string>
#include <vector>

#include "common/json.h"

namespace velk::node {

using Vector = std::vector<double>;
using Rows = std::vector<std::vector<double>>;

struct CognitiveNode {
    std::string node_id;
    int shard_id = 0;
    bool is_active = true;
    Rows matrix_shard;  // empty until loaded
    double reputation = 0.5;
    int64_t queries_processed = 0;
    int64_t correct_count = 0;
    double total_compute_ms = 0.0;
    double last_cognitive_test = 0.0;
    bool cognitive_test_passed = false;
    double registered_at = 0.0;

    CognitiveNode(std::string id = {}, int shard = 0);

    void load_shard(Rows rows) { matrix_shard = std::move(rows); }
    // Without a shard the input comes back unchanged and nothing is counted; otherwise each shard row's dot
    // product with the input (over the positions both have), clamped to [0, 1]; one query is counted.
    Vector compute(const Vector& input);
    // compute(), then a uniform draw from [-0.05, 0.05] added to each value in order from a generator seeded
    // with `noise_seed` (same seed, same noise), clamped to [0, 1].
    Vector compute_with_noise(const Vector& input, uint64_t noise_seed = 0);

    common::Json heartbeat() const;
    common::Json to_dict() const;
    std::string str() const;
};

}  // namespace velk::node
