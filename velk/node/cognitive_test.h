#pragma once
// Proof-of-cognition test: checks that a node really computes with its shard, against fixed test vectors
// and, where known, the reference rows of the node's shard. Not thread-safe: owned by the NodeManager.

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "common/json.h"
#include "velk/node/cognitive_node.h"

namespace common {
class ObjectText;
}

namespace velk::node {

// The structure check of an output: false for an empty input or output; otherwise true unless the
// population variance of the output lies strictly between 0.07 and 0.09 (uniform noise has 1/12).
bool gradient_check(const Vector& input, const Vector& output);

class CognitiveTest {
public:
    static constexpr int NUM_VECTORS = 20;
    static constexpr double TOLERANCE = 0.2;

    void set_reference_matrix(int shard_id, Rows rows);
    // (passed, score, details). With a reference for the node's shard a question passes only when the
    // result is close to the reference product; without one, when the output is structured.
    std::tuple<bool, double, common::Json> run_test(CognitiveNode& node, int num_questions = 5);
    common::Json cross_validate(std::vector<CognitiveNode*>& nodes, const Vector& input) const;
    common::Json get_node_history(const std::string& node_id) const;
    common::Json stats() const;
    // stats() written as text into an object the caller opened, from the same figures (no tree built).
    void write_stats(common::ObjectText& o) const;
    const std::vector<Vector>& test_vectors();

private:
    void generate_vectors();
    std::vector<Vector> vectors_;
    std::map<int, Rows> references_;
    std::map<std::string, common::Json> history_;
    int total_tests_ = 0;
};

}  // namespace velk::node
