#pragma once
// The recorder of the brain engine's chats: running totals that cost constant time to read, a bounded
// buffer of raw events, a bounded list of latency samples, per-intent and per-method counts and per-hour
// chat counts. Nothing is written to disk; a caller stores `snapshot()` through the time series.
//
// Threads: any thread may record or read. One lock guards every field and every operation holds it for
// its whole duration, so a snapshot is consistent. `get_collector` returns the process's one instance,
// created on first use and never destroyed.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "common/json.h"

namespace pipeline::brain::v2::metrics {

// One recorded chat.
struct MetricEvent {
    double timestamp = 0.0;           // seconds since the epoch
    std::string event_type = "chat";  // "chat", "error", "escalate", "learn" or "think"
    double latency_ms = 0.0;
    std::string intent_type;
    std::string method_used;  // empty when no reasoning method answered
    int64_t thinking_levels = 0;
    double confidence = 0.0;
    bool success = false;
    bool escalated = false;  // the teacher answered
    int64_t response_length = 0;
    std::string session_id;
    std::optional<std::string> error;
    std::string category;
    bool learned = false;

    // Exactly the fourteen fields, in order; an absent error is null.
    common::Json to_dict() const;
};

// The UTC hour of an epoch time written "YYYY-MM-DDTHH".
std::string utc_hour_key(double epoch_seconds);

class MetricCollector {
  public:
    static constexpr std::size_t _MAX_LATENCY_SAMPLES = 10000;
    static constexpr std::size_t _MAX_HOURLY_BUCKETS = 168;

    // `max_events` bounds the raw buffer; past it the oldest tenth is dropped at once.
    explicit MetricCollector(std::size_t max_events = 50000, common::Clock clock = common::system_clock());

    void record(const MetricEvent& event);
    // Builds the event stamped now; its type is "error" with an error text, else "escalate" when
    // escalated, else "learn" when learned, else "think" past one thinking level, else "chat".
    MetricEvent record_chat(double latency_ms, const std::string& intent_type, const std::string& method_used,
                            int64_t thinking_levels, double confidence, bool success, bool escalated,
                            int64_t response_length, const std::string& session_id,
                            std::optional<std::string> error = std::nullopt, const std::string& category = "",
                            bool learned = false);

    // Every recorded event counts as a chat, whatever its type. Each rate is 0.0 before the first chat.
    int64_t total_chats() const;
    double self_sufficient_rate() const;
    double escalation_rate() const;
    double error_rate() const;
    double avg_latency_ms() const;

    // The sample at index int(p x (n - 1)) of the sorted samples, clamped; 0.0 without samples.
    double latency_percentile(double p) const;
    // intent -> {count, success_count, success_rate, pct}, by descending count (ties: first seen first).
    common::Json intent_distribution() const;
    // method -> count, by descending count (ties: first seen first).
    common::Json method_distribution() const;
    // [{hour, chats}] for the last `hours` UTC hours, oldest first.
    common::Json hourly_trend(int hours = 24) const;
    // The last `count` events, oldest first.
    std::vector<MetricEvent> recent_events(std::size_t count = 100) const;
    // The newest events stamped after `timestamp`, oldest first; the walk back stops at the first older one.
    std::vector<MetricEvent> events_since(double timestamp) const;
    std::size_t events_count() const;

    // Back to the empty state; the uptime clock restarts.
    void reset();
    common::Json snapshot() const;

  private:
    struct IntentCount {
        int64_t count = 0;
        int64_t success_count = 0;
    };
    double rate_locked(int64_t part) const;
    double percentile_locked(const std::vector<double>& sorted, double p) const;
    std::vector<double> sorted_samples_locked() const;
    common::Json intents_locked() const;
    common::Json methods_locked() const;

    const std::size_t max_events_;
    const common::Clock clock_;

    mutable std::mutex mu_;  // guards everything below
    std::deque<MetricEvent> events_;
    double start_time_ = 0.0;
    int64_t total_chats_ = 0;
    int64_t total_escalations_ = 0;
    int64_t total_errors_ = 0;
    int64_t total_self_answers_ = 0;
    int64_t total_learned_ = 0;
    double latency_sum_ = 0.0;
    std::deque<double> latency_samples_;
    // Names in first-seen order, with their index for constant-time counting.
    std::vector<std::pair<std::string, IntentCount>> intents_;
    std::unordered_map<std::string, std::size_t> intent_index_;
    std::vector<std::pair<std::string, int64_t>> methods_;
    std::unordered_map<std::string, std::size_t> method_index_;
    // Keys sort as times, so the first key is the oldest hour.
    std::map<std::string, int64_t> hourly_;
};

// The process's one collector, created on first use with the default capacity.
MetricCollector& get_collector();

}  // namespace pipeline::brain::v2::metrics
