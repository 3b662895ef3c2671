#pragma once
// One composite 0-100 score with a letter grade, built from six weighted categories of step-table
// sub-scores. Inputs: the aggregator's summary map (its nested `to_dict` form; flat keys are read too),
// the hub's `stats()` map, an optional benchmark map carrying `overall_score`, and the period's API cost.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "pipeline/brain/v2/metrics/aggregator.h"

namespace pipeline::brain::v2::metrics {

struct CategoryScore {
    std::string name;
    double score = 0.0;
    double weight = 0.0;
    common::Json details = common::Json::object();
    std::string grade = "F";

    common::Json to_dict() const;
};

struct BrainScoreResult {
    double composite = 0.0;
    std::string grade = "F";
    // In the order performance, intelligence, knowledge, quality, learning, cost.
    std::vector<std::pair<std::string, CategoryScore>> categories;
    double timestamp = 0.0;
    double comparison_vs_claude = 0.0;

    const CategoryScore* category(const std::string& name) const;
    common::Json to_dict() const;
};

// Category weights; they sum to 1.0.
extern const std::pair<const char*, double> WEIGHTS[6];

// First match of: 95 "A+", 90 "A", 85 "B+", 80 "B", 75 "C+", 70 "C", 60 "D", else "F".
std::string grade_for(double score);

class BrainScoreCalculator {
public:
    explicit BrainScoreCalculator(common::Clock clock = common::system_clock()) : clock_(std::move(clock)) {}

    // The result is also kept in the calculator's history, which is never trimmed.
    BrainScoreResult calculate(const common::Json& aggregated, const common::Json& brain_stats,
                               const std::optional<common::Json>& benchmark_results = std::nullopt,
                               double api_cost_today = 0.0);
    // The same from the aggregator's summary itself, read unrounded (its map form rounds, which can move a
    // value across a step threshold).
    BrainScoreResult calculate(const AggregatedMetrics& aggregated, const common::Json& brain_stats,
                               const std::optional<common::Json>& benchmark_results = std::nullopt,
                               double api_cost_today = 0.0);
    common::Json trend(double days = 7) const;
    static std::string summary_text(const BrainScoreResult& result);

    const std::vector<BrainScoreResult>& history() const { return history_; }

private:
    common::Clock clock_;
    std::vector<BrainScoreResult> history_;
};

}  // namespace pipeline::brain::v2::metrics
