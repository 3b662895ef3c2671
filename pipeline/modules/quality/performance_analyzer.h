#pragma once
// Performance analyzer: checks a project against three limits: the response time of its HTTP GET endpoints
// (timed with curl; discovered from the route declarations when none are given), the size of its built
// bundles, and the time of database queries (psql with EXPLAIN ANALYZE in a rolled-back transaction, or a
// Supabase project's REST address), or, without a database, slow-query patterns in its sources. Secrets reach
// psql and curl only through the environment or standard input. It only reads the project. Any thread.
//
// Settings: DATABASE_URL, SUPABASE_URL with SUPABASE_SERVICE_KEY; VELK_QUALITY_PROBE_TIMEOUT_S bounds each
// endpoint probe (default 30 s); a query is given 30 s.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"

namespace pipeline::modules::quality {

struct PerfIssue {
    std::string category;  // api_response, bundle_size, db_query
    std::string metric;    // the URL, file or query measured
    double value = 0.0;
    double threshold = 0.0;
    std::string unit;  // ms or KB
    bool passed = false;
    std::string detail;

    common::Json to_dict() const;
};

struct PerfReport {
    std::vector<PerfIssue> issues;
    std::vector<std::string> checks_run;
    // The checks that found nothing to measure, each with why ("bundle_size: no build output found ...");
    // they are not in `checks_run` and give no pass.
    std::vector<std::string> not_measured;
    bool passed = true;
    double duration_ms = 0.0;

    std::vector<PerfIssue> failed_checks() const;
    std::string summary() const;
    common::Json to_dict() const;
};

struct PerfThreshold {
    std::string limit_name;  // "max_ms" or "max_kb"
    double limit = 0.0;
    std::string unit;
    std::string description;
};

// The default limits by check name.
std::map<std::string, PerfThreshold> default_thresholds();

class PerformanceAnalyzer {
  public:
    // `thresholds` replaces the default entries of the same check names for this analyzer only.
    explicit PerformanceAnalyzer(std::filesystem::path project_path,
                                 const std::map<std::string, PerfThreshold>& thresholds = {});

    // Runs the named checks (default all three, in table order).
    PerfReport analyze(const std::optional<std::vector<std::string>>& checks = std::nullopt,
                       const std::optional<std::vector<std::string>>& api_endpoints = std::nullopt,
                       const std::optional<std::vector<std::string>>& db_queries = std::nullopt) const;

    // GET routes of the project's sources on the local address, "/health" first, at most 20.
    std::vector<std::string> discover_endpoints() const;

  private:
    void check_api(PerfReport& report, const std::optional<std::vector<std::string>>& endpoints) const;
    void check_bundles(PerfReport& report) const;
    void check_queries(PerfReport& report, const std::optional<std::vector<std::string>>& queries) const;

    std::filesystem::path project_path_;
    std::map<std::string, PerfThreshold> thresholds_;
};

}  // namespace pipeline::modules::quality
