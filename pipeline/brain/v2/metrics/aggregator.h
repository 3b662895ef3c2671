#pragma once
// Turns a list of events into a statistical summary of one period (volume, latency percentiles with
// interpolation, self-sufficiency, quality, learning, errors, distributions) and compares two periods.
// The aggregator reads its own event record; `from_collector` builds those from the collector's events.
//
// Threads: the aggregator holds only its clock; one caller at a time per instance.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "common/json.h"

namespace pipeline::brain::v2::metrics {

struct MetricEvent;  // the collector's record

namespace aggregator {

// One event as the aggregator reads it.
struct MetricEvent {
    double timestamp = 0.0;
    std::string event_type = "chat";
    std::string intent;
    std::string method;
    std::string category;
    double latency_ms = 0.0;
    bool self_sufficient = true;
    bool escalated = false;
    int64_t thinking_levels = 1;
    double confidence = 0.0;
    std::optional<bool> actual_correct;
    int64_t response_length = 0;
    bool learned_item = false;
    std::optional<std::string> error;
};

// A collector event as an aggregator event: every collector type but "error" is a chat (the collector
// counts each of them as one); self-sufficient = successful and not escalated.
MetricEvent from_collector(const metrics::MetricEvent& event);
std::vector<MetricEvent> from_collector(const std::vector<metrics::MetricEvent>& events);

}  // namespace aggregator

// Summary of one period; every number defaults to 0. Distributions map lower-cased names to counts in
// first-seen order.
struct AggregatedMetrics {
    std::string period;
    double start_time = 0.0;
    double end_time = 0.0;
    int64_t total_chats = 0;
    double chats_per_minute = 0.0;
    double latency_avg_ms = 0.0;
    double latency_p50_ms = 0.0;
    double latency_p95_ms = 0.0;
    double latency_p99_ms = 0.0;
    double latency_min_ms = 0.0;
    double latency_max_ms = 0.0;
    double self_sufficient_rate = 0.0;
    double escalation_rate = 0.0;
    double first_try_success_rate = 0.0;
    double avg_thinking_depth = 0.0;
    double confidence_accuracy = 0.0;  // mean |confidence - actual|; lower is better
    double intent_accuracy = 0.0;
    double fallback_rate = 0.0;
    double avg_response_length = 0.0;
    int64_t items_learned = 0;
    double learn_rate_per_hour = 0.0;
    double error_rate = 0.0;
    int64_t error_count = 0;
    common::Json intent_distribution = common::Json::object();
    common::Json method_distribution = common::Json::object();
    common::Json category_distribution = common::Json::object();
};

// The period labels and their lengths in seconds. A label is only carried into the summary: the caller
// chooses which events make up the period.
inline constexpr std::array<std::pair<std::string_view, double>, 6> PERIODS = {{
    {"1min", 60},
    {"5min", 300},
    {"1hour", 3600},
    {"1day", 86400},
    {"7day", 604800},
    {"30day", 2592000},
}};
// The length of a known label; nothing for another text.
std::optional<double> period_seconds(std::string_view label);

class MetricAggregator {
  public:
    explicit MetricAggregator(common::Clock clock = common::system_clock()) : clock_(std::move(clock)) {}

    AggregatedMetrics aggregate(const std::vector<aggregator::MetricEvent>& events,
                                const std::string& period = "1hour") const;
    // metric -> {current, previous, change, change_pct, trend} for the twenty compared metrics; the trend
    // is "improving", "declining" or "stable".
    static common::Json compare(const AggregatedMetrics& current, const AggregatedMetrics& previous);
    // The nested map: period, times, then the volume, performance, intelligence, quality, learning,
    // errors and distributions sections, rounded.
    static common::Json to_dict(const AggregatedMetrics& metrics);

  private:
    common::Clock clock_;
};

}  // namespace pipeline::brain::v2::metrics
