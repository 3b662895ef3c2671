#include "pipeline/modules/quality/performance_analyzer_tables.h"

namespace pipeline::modules::quality::tables {

constexpr std::array<PerfCheck, 3> PERF_THRESHOLDS = {{
    {"api_response", "max_ms", 500, "ms", "Maximum API response time"},
    {"bundle_size", "max_kb", 500, "KB", "Maximum frontend bundle size"},
    {"db_query", "max_ms", 100, "ms", "Maximum database query time"},
}};

constexpr std::array<std::string_view, 3> DEFAULT_QUERIES = {
    "SELECT 1",
    "SELECT count(*) FROM projects",
    "SELECT * FROM users LIMIT 10",
};

constexpr std::array<SlowQueryIndicator, 5> SLOW_QUERY_INDICATORS = {{
    {"SELECT *", "Using SELECT * instead of specific columns"},
    {"WITHOUT INDEX", "Missing index hint"},
    {"LIKE '%", "Leading wildcard in LIKE clause (prevents index usage)"},
    {"ORDER BY RAND()", "Using ORDER BY RAND() which is very slow"},
    {"N+1", "Potential N+1 query pattern"},
}};

constexpr std::array<std::string_view, 5> BUNDLE_DIRS = {"dist", "build", "public/build", ".next", "out"};
constexpr std::array<std::string_view, 3> BUNDLE_EXTENSIONS = {".mjs", ".js", ".css"};
constexpr std::array<std::string_view, 5> ROUTE_SKIP_DIRS = {".venv", "node_modules", "__pycache__", ".git", "venv"};
constexpr std::array<std::string_view, 2> QUERY_SCAN_SKIP_DIRS = {"__pycache__", ".venv"};

}  // namespace pipeline::modules::quality::tables
