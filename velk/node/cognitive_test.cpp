/*
 * Scores nodes on randomly picked questions from a fixed set of vectors and compares the outputs
 * of several nodes with each other. A run computes each answer through the node, judges it against
 * the shard's reference or by its variance, then records the score in the history and on the node.
 * Cross-validation needs no reference: it works from pairwise cosine similarity and leaves history
 * and reputation alone. Callers must serialise access, because runs change both the tester and the
 * node.
 */
#include "velk/node/cognitive_test.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numeric>

#include "common/clock.h"
#include "common/mt19937.h"
#include "common/num.h"
#include "common/random.h"
#include "common/report_text.h"
#include "velk/config.h"

namespace velk::node {

bool gradient_check(const Vector& input, const Vector& output) {
    if (input.empty() || output.empty()) return false;
    const double n = static_cast<double>(output.size());
    const double mean = std::accumulate(output.begin(), output.end(), 0.0) / n;
    double var = 0.0;
    for (double v : output) var += (v - mean) * (v - mean);
    var /= n;
    // Both bounds are strict. A single value or a constant output has variance 0 and so passes;
    // {0.0, 0.5} has 0.0625 and passes too.
    return !(var > 0.07 && var < 0.09);
}

void CognitiveTest::generate_vectors() {
    vectors_.clear();
    // The constant seed makes every regeneration produce the same vectors, so scores from
    // different runs and testers rest on the same questions.
    common::MT19937 gen(1337);
    for (int i = 0; i < NUM_VECTORS; ++i) {
        Vector v(24);
        for (double& x : v) x = gen.random();
        vectors_.push_back(std::move(v));
    }
}

const std::vector<Vector>& CognitiveTest::test_vectors() {
    if (vectors_.empty()) generate_vectors();
    return vectors_;
}

void CognitiveTest::set_reference_matrix(int shard_id, Rows rows) {
    references_[shard_id] = std::move(rows);
    // The values come out the same as before, but the vector's elements are rebuilt, so references
    // to single test vectors must not be kept across this call.
    generate_vectors();
}

// Each question goes through node.compute(), so a node with a shard also gains one processed query
// per question. The verdict is written back to the node, but is_active is left for the caller to
// decide.
std::tuple<bool, double, common::Json> CognitiveTest::run_test(CognitiveNode& node, int num_questions) {
    auto start = std::chrono::steady_clock::now();
    total_tests_ += 1;
    const auto& vectors = test_vectors();
    std::vector<int> order(vectors.size());
    std::iota(order.begin(), order.end(), 0);
    common::MT19937 pick(common::random_u64());
    // Shuffles the indexes, so that the first `count` entries are distinct questions. The vectors
    // have just been generated if needed, so the size is 20 and subtracting 1 cannot wrap.
    for (std::size_t i = order.size() - 1; i > 0; --i) std::swap(order[i], order[pick.randbelow(i + 1)]);
    const int count = std::clamp(num_questions, 0, NUM_VECTORS);

    const Rows* reference = nullptr;
    // Stays null when the shard has no reference; the structure check then decides alone.
    if (auto it = references_.find(node.shard_id); it != references_.end()) reference = &it->second;

    int correct = 0;
    common::Json details = common::Json::array();
    for (int q = 0; q < count; ++q) {
        const Vector& input = vectors[static_cast<std::size_t>(order[static_cast<std::size_t>(q)])];
        Vector result = node.compute(input);
        bool structured = gradient_check(input, result);
        bool close = structured;
        if (reference) {
            Vector expected;
            for (const auto& row : *reference) {
                double sum = 0.0;
                // The same sum and clamp as in CognitiveNode::compute(), so a node holding exactly
                // the reference rows has a difference of 0.
                for (std::size_t j = 0; j < row.size() && j < input.size(); ++j) sum += row[j] * input[j];
                expected.push_back(std::clamp(sum, 0.0, 1.0));
            }
            close = false;
            // Extra values are not a closer answer: a result of another length is wrong.
            if (result.size() == expected.size() && !expected.empty()) {
                double diff = 0.0;
                for (std::size_t i = 0; i < expected.size(); ++i) diff += std::abs(result[i] - expected[i]);
                // Mean absolute error per value: eight results of 1.0 against eight expected 0.5
                // give 4.0 / 8 = 0.5, above the tolerance of 0.2.
                close = diff / static_cast<double>(expected.size()) <= TOLERANCE;
            }
        }
        // A constant or otherwise structured output must not pass when the right answer is known.
        bool passed = reference ? close : structured;
        if (passed) ++correct;
        char id[16];
        std::snprintf(id, sizeof id, "test_%03d", order[static_cast<std::size_t>(q)]);
        details.push_back({{"test_id", id}, {"passed", passed}, {"is_structured", structured}, {"is_close", close}});
    }
    // With no questions asked the score is 0 rather than a division by zero.
    const double score = count > 0 ? static_cast<double>(correct) / count : 0.0;
    const bool passed = score >= COGNITIVE_TEST_MIN_SCORE;
    const double elapsed =
        common::py_round(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count(), 2);
    if (!history_.count(node.node_id)) history_[node.node_id] = common::Json::array();
    history_[node.node_id].push_back({{"timestamp", common::now()},
                                      {"score", score},
                                      {"passed", passed},
                                      {"num_tests", count},
                                      {"correct", correct},
                                      {"elapsed_ms", elapsed}});
    node.cognitive_test_passed = passed;
    node.last_cognitive_test = common::now();
    // Moving average that gives the newest score a tenth of the weight: from 0.5, a full score
    // leads to 0.55 and a zero score to 0.45.
    node.reputation = 0.9 * node.reputation + 0.1 * score;
    common::Json report = {{"score", score},     {"passed", passed},       {"correct", correct},
                           {"total", count},     {"elapsed_ms", elapsed}, {"details", details}};
    return {passed, score, report};
}

namespace {
// Compares only the positions both vectors have. A vector of zeros there, or an empty one, yields
// 0, which counts as disagreement.
double cosine(const Vector& a, const Vector& b) {
    std::size_t n = std::min(a.size(), b.size());
    double dot = 0.0, na = 0.0, nb = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        dot += a[i] * b[i];
        na += a[i] * a[i];
        nb += b[i] * b[i];
    }
    if (na == 0.0 || nb == 0.0) return 0.0;
    return dot / (std::sqrt(na) * std::sqrt(nb));
}
}  // namespace

common::Json CognitiveTest::cross_validate(std::vector<CognitiveNode*>& nodes, const Vector& input) const {
    std::vector<std::pair<std::string, Vector>> results;
    for (CognitiveNode* n : nodes) {
        // Skips null and inactive entries. The nodes are changed even though this method is const:
        // compute() advances the counters of those with a shard.
        if (n && n->is_active) results.emplace_back(n->node_id, n->compute(input));
    }
    if (results.size() < 2) return {{"valid", true}, {"reason", "Not enough nodes for cross-validation"}};
    const std::size_t k = results.size();
    std::vector<std::vector<double>> sim(k, std::vector<double>(k, 1.0));
    int pairs = 0, agree = 0;
    for (std::size_t i = 0; i < k; ++i) {
        for (std::size_t j = i + 1; j < k; ++j) {
            double s = cosine(results[i].second, results[j].second);
            sim[i][j] = sim[j][i] = s;
            ++pairs;
            // Three nodes make three pairs; if only one pair exceeds 0.8 the rate is 0.3333 and
            // the result is invalid.
            if (s > 0.8) ++agree;
        }
    }
    double rate = static_cast<double>(agree) / std::max(1, pairs);
    common::Json outliers = common::Json::array();
    if (rate < 0.5) {
        for (std::size_t i = 0; i < k; ++i) {
            std::size_t low = 0;
            for (std::size_t j = 0; j < k; ++j) {
                if (i != j && sim[i][j] < 0.5) ++low;
            }
            // An outlier must be dissimilar to more than k / 2 nodes, rounded down. With k = 3
            // that means both others; with k = 2 it would need two, so a disagreeing pair names no
            // outlier.
            if (low > k / 2) outliers.push_back(results[i].first);
        }
    }
    return {{"valid", rate >= 0.5},
            {"agreement_rate", common::py_round(rate, 4)},
            {"outliers", outliers},
            {"node_count", k}};
}

common::Json CognitiveTest::get_node_history(const std::string& node_id) const {
    auto it = history_.find(node_id);
    return it == history_.end() ? common::Json::array() : it->second;
}

common::Json CognitiveTest::stats() const {
    // nodes_tested counts distinct node ids, while total_tests counts runs.
    return {{"total_tests", total_tests_},
            {"nodes_tested", history_.size()},
            {"test_vectors", NUM_VECTORS},
            {"min_score", COGNITIVE_TEST_MIN_SCORE}};
}

void CognitiveTest::write_stats(common::ObjectText& o) const {
    // Keep the keys and their order in step with stats().
    o.field("total_tests", total_tests_)
        .field("nodes_tested", history_.size())
        .field("test_vectors", NUM_VECTORS)
        .field("min_score", COGNITIVE_TEST_MIN_SCORE);
}

}  // namespace velk::node
