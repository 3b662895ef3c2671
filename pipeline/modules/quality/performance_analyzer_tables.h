#pragma once
// The performance analyzer's tables: its three checks with their limits, the queries it times when a
// database is configured, and the source patterns that hint at slow queries when none is.

#include <array>
#include <string_view>

namespace pipeline::modules::quality::tables {

struct PerfCheck {
    std::string_view check;
    std::string_view limit_name;  // "max_ms" or "max_kb"
    double limit;
    std::string_view unit;
    std::string_view description;
};

struct SlowQueryIndicator {
    std::string_view indicator;  // searched without regard to case
    std::string_view description;
};

extern const std::array<PerfCheck, 3> PERF_THRESHOLDS;
extern const std::array<std::string_view, 3> DEFAULT_QUERIES;
extern const std::array<SlowQueryIndicator, 5> SLOW_QUERY_INDICATORS;
extern const std::array<std::string_view, 5> BUNDLE_DIRS;
extern const std::array<std::string_view, 3> BUNDLE_EXTENSIONS;
extern const std::array<std::string_view, 5> ROUTE_SKIP_DIRS;
extern const std::array<std::string_view, 2> QUERY_SCAN_SKIP_DIRS;

}  // namespace pipeline::modules::quality::tables
