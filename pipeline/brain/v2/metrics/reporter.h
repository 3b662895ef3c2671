#pragma once
// Texts for people and a map for API replies from a brain score, the collector's snapshot map, the
// aggregator's summary map and a benchmark report. Holds no state; every text is lines joined by "\n".

#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "pipeline/brain/v2/metrics/benchmark.h"

namespace pipeline::brain::v2::metrics {

class MetricReporter {
public:
    explicit MetricReporter(common::Clock clock = common::system_clock()) : clock_(std::move(clock)) {}

    // `aggregated` and `snapshot` may be null or empty; missing keys read as 0.
    std::string dashboard(double brain_score, const common::Json& aggregated, const common::Json& snapshot) const;
    std::string daily_report(double brain_score, const common::Json& aggregated) const;
    std::string daily_report(double brain_score, const common::Json& aggregated, const BenchmarkReport& report) const;
    std::string daily_report(double brain_score, const common::Json& aggregated, const common::Json& report_map) const;
    std::string comparison_report(const common::Json& current, const common::Json& previous) const;
    std::string benchmark_report(const BenchmarkReport& report) const;
    std::string benchmark_report(const common::Json& report_map) const;
    common::Json to_json(double brain_score, const common::Json& aggregated, const common::Json& snapshot) const;
    std::string to_markdown(double brain_score, const common::Json& aggregated, const common::Json& snapshot) const;

    // Progress bar of full and light blocks.
    static std::string bar(double value, double max = 100, int width = 20);
    // 65 -> "1m 5s", 3723 -> "1h 2m 3s", 86523 -> "1d 0h 2m".
    static std::string duration(double seconds);
    // Integers and whole floats with thousands commas, other floats with one decimal.
    static std::string number(const common::Json& value);

private:
    void daily_head(double brain_score, const common::Json& aggregated, std::vector<std::string>& lines) const;

    common::Clock clock_;
};

}  // namespace pipeline::brain::v2::metrics
