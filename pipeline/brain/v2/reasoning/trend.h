#pragma once
// Trend projection: per topic, a series of success (1.0) and failure (0.0) points. An analysis fits a
// least-squares slope over the points in time order and calls the topic rising, falling, cyclic or stable
// with a Thai projection; a change of direction between the earlier and the later half is a shift.
//
// Threads: every method may be called from any thread; the series, the results and the counters are
// guarded by `mu_`. Each topic keeps its newest MAX_TREND_POINTS points; at most MAX_TREND_TOPICS topics are
// kept, the least recently updated dropped first; the newest MAX_TREND_RESULTS results are kept.

#include <cstddef>
#include <deque>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/clock.h"
#include "common/json.h"

namespace pipeline::brain::v2::reasoning {

inline constexpr std::size_t MAX_TREND_POINTS = 1000;
inline constexpr std::size_t MAX_TREND_TOPICS = 10000;
inline constexpr std::size_t MAX_TREND_RESULTS = 1000;

struct TrendPoint {
    double timestamp = 0.0;
    double value = 0.0;  // 1.0 success, 0.0 failure
    std::string label;   // "success" or "failure"
};

struct Trend {
    std::string name;
    std::string direction;  // "rising", "falling", "cyclic", "stable" or "changing"
    double strength = 0.0;  // 0..1
    std::vector<double> data_points;
    std::string projection;

    common::Json to_dict() const;
};

struct TrendResult {
    std::string topic;
    std::vector<Trend> trends;
    std::string dominant_trend;
    double confidence = 0.0;

    // "Trend: <topic> | <n> trends | dominant: <dominant trend>"
    std::string summary() const;
    // {"topic", "trends", "dominant_trend", "confidence"}
    common::Json to_dict() const;
};

// The trend of values in time order (at least one).
Trend trend_of(const std::string& name, const std::vector<double>& values);

class TrendProjectionEngine {
  public:
    explicit TrendProjectionEngine(common::Clock clock = common::system_clock());

    // A missing, zero or non-finite timestamp is now.
    void add_data_point(const std::string& topic, bool success,
                        std::optional<double> timestamp = std::nullopt);
    // Each record (a map) gives topic "problem", else "topic", else "unknown"; success "success" (false when
    // missing); time "timestamp" (now when missing). A field of the wrong type counts as missing. Returns the
    // number of points added.
    std::size_t add_from_history(const common::Json& records);
    TrendResult analyze(const std::string& topic);
    // Every topic -> its dominant trend, each analysed anew.
    common::Json get_all_trends();
    // {"topics_tracked", "total_data_points", "total_analyses"}
    common::Json stats() const;

  private:
    struct Series {
        std::deque<TrendPoint> points;  // in time order
        std::list<std::string>::iterator recency;
    };
    void add_locked(const std::string& topic, TrendPoint point);
    TrendResult analyze_locked(const std::string& topic);

    common::Clock clock_;
    mutable std::mutex mu_;  // guards everything below
    std::unordered_map<std::string, Series> series_;
    std::list<std::string> order_;    // topics in order of first appearance (listing order)
    std::list<std::string> recency_;  // topics, least recently updated first
    std::unordered_map<std::string, std::list<std::string>::iterator> order_pos_;
    std::deque<TrendResult> results_;
    std::size_t held_points_ = 0;
    std::size_t total_analyses_ = 0;
};

}  // namespace pipeline::brain::v2::reasoning
