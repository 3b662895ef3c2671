/*
 * Multiplies an input vector with a node's shard rows and reports the node's state as JSON or
 * text. Each noisy computation runs the plain one first, so both advance the same query and time
 * counters. The two JSON reports derive their averages from those counters at the moment of the
 * call.
 */
#include "velk/node/cognitive_node.h"

#include <algorithm>
#include <chrono>

#include "common/clock.h"
#include "common/mt19937.h"
#include "common/num.h"

namespace velk::node {

CognitiveNode::CognitiveNode(std::string id, int shard)
    : node_id(std::move(id)), shard_id(shard), registered_at(common::now()) {}

Vector CognitiveNode::compute(const Vector& input) {
    if (matrix_shard.empty()) return input;
    auto start = std::chrono::steady_clock::now();
    Vector out;
    out.reserve(matrix_shard.size());
    for (const auto& row : matrix_shard) {
        double sum = 0.0;
        for (std::size_t j = 0; j < row.size() && j < input.size(); ++j) sum += row[j] * input[j];
        out.push_back(std::clamp(sum, 0.0, 1.0));
    }
    queries_processed += 1;
    // Grows together with queries_processed, so their quotient is the mean time of the counted
    // calls.
    total_compute_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return out;
}

Vector CognitiveNode::compute_with_noise(const Vector& input, uint64_t noise_seed) {
    Vector out = compute(input);
    common::MT19937 gen(noise_seed);
    // The second clamp is needed because noise can leave the range again: 0.98 plus 0.04 would be
    // 1.02 and becomes 1.0. Without a shard the noise lands on the input itself.
    for (double& v : out) v = std::clamp(v + gen.uniform(-0.05, 0.05), 0.0, 1.0);
    return out;
}

common::Json CognitiveNode::heartbeat() const {
    return {{"node_id", node_id},
            {"shard_id", shard_id},
            {"is_active", is_active},
            {"reputation", common::py_round(reputation, 4)},
            {"queries_processed", queries_processed},
            {"avg_compute_ms",
             common::py_round(total_compute_ms / static_cast<double>(std::max<int64_t>(1, queries_processed)), 2)},
            {"cognitive_test_passed", cognitive_test_passed}};
}

common::Json CognitiveNode::to_dict() const {
    // At least 1, so a node that has counted no query does not cause a division by zero.
    const double q = static_cast<double>(std::max<int64_t>(1, queries_processed));
    return {{"node_id", node_id},
            {"shard_id", shard_id},
            {"is_active", is_active},
            {"reputation", common::py_round(reputation, 4)},
            {"queries_processed", queries_processed},
            {"correct_rate", common::py_round(static_cast<double>(correct_count) / q, 4)},
            {"avg_compute_ms", common::py_round(total_compute_ms / q, 2)},
            {"cognitive_test_passed", cognitive_test_passed}};
}

std::string CognitiveNode::str() const {
    return "CognitiveNode(" + node_id + " shard=" + std::to_string(shard_id) +
           " rep=" + common::fixed_text(reputation, 2) + ")";
}

}  // namespace velk::node
