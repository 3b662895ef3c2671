#pragma once
// Self-analyzer: a log of attempts to solve problems (problem, method, procedure, success or error). Failures
// are sorted into error types as they arrive; an analysis names the recurring failure patterns with a Thai
// root cause and prevention rule, extracts rules and principles, writes insights and feeds the findings back
// into the contrast memory (as mistakes) and the compression engine (as examples).
//
// Threads: every method may be called from any thread. The log, the patterns and the counters are guarded
// by `mu_`; the stores are touched only by `analyze`, under the store mutex held exclusively, and never while
// `mu_` is held. The log keeps the newest MAX_RECORDS records; the counts in `stats()` are running totals.

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "pipeline/brain/v2/reasoning/engine_ports.h"
#include "pipeline/brain/v2/store/writer_first_mutex.h"

namespace pipeline::brain::v2::store {
class ContrastMemory;
class CompressionEngine;
}  // namespace pipeline::brain::v2::store

namespace pipeline::brain::v2::reasoning {

// A failure type becomes a pattern worth reporting from this many occurrences on.
inline constexpr std::size_t MIN_PATTERN_OCCURRENCES = 2;
// Records, rules and each pattern's method and problem lists keep their newest this many entries.
inline constexpr std::size_t MAX_ANALYZER_ENTRIES = 1000;

struct ExecutionRecord {
    std::string problem;
    std::string method;
    std::string procedure;
    common::Json inputs = common::Json::object();
    common::Json output;
    common::Json expected;
    bool success = true;
    std::string error;
    double elapsed_ms = 0.0;
    double timestamp = 0.0;

    // {"problem", "method", "procedure", "success", "error"}
    common::Json to_dict() const;
};

struct FailurePattern {
    std::string pattern_name;  // "failure_<error type>"
    std::string error_type;
    std::size_t occurrences = 0;
    std::vector<std::string> methods_affected;   // distinct, first seen first
    std::vector<std::string> problems_affected;  // distinct first 50 characters of the problems
    std::string root_cause;
    std::string prevention_rule;

    // {"pattern", "error_type", "occurrences", "root_cause", "prevention_rule"}
    common::Json to_dict() const;
};

struct AnalysisResult {
    std::size_t total_records = 0;
    std::size_t success_count = 0;
    std::size_t failure_count = 0;
    std::vector<FailurePattern> patterns_found;
    std::vector<std::string> rules_extracted;
    std::vector<std::string> principles_extracted;
    std::vector<std::string> insights;

    // {"total", "success", "failure", "success_rate" ("66.7%"), "patterns", "rules", "principles",
    // "insights"}
    common::Json to_dict() const;
};

// The error type of an error text: the first row of the error table whose words occur in it, lower-cased.
std::string classify_error(const std::string& error);

class SelfAnalyzer : public AnalyzerPort {
  public:
    // Empty stores of its own stand in for missing ones, with a mutex of its own when none is given.
    SelfAnalyzer(std::shared_ptr<store::ContrastMemory> contrasts = nullptr,
                 std::shared_ptr<store::CompressionEngine> compression = nullptr,
                 std::shared_ptr<store::WriterFirstMutex> store_mutex = nullptr,
                 common::Clock clock = common::system_clock());

    // Appends the record; a failure with an error text is also categorised.
    void record(ExecutionRecord rec);
    // Both stamped with the clock's time.
    void record_success(const std::string& problem, const std::string& method, const std::string& procedure,
                        const common::Json& inputs, const common::Json& output, double elapsed_ms);
    void record_failure(const std::string& problem, const std::string& method, const std::string& procedure,
                        const common::Json& inputs, const std::string& error, const common::Json& expected);
    // The port's forms: no elapsed time, no expected value.
    void record_success(const std::string& problem, const std::string& method, const std::string& procedure,
                        const common::Json& inputs, const common::Json& output) override;
    void record_failure(const std::string& problem, const std::string& method, const std::string& procedure,
                        const common::Json& inputs, const std::string& error) override;

    // Counts one analysis and learns its findings into the stores. Never throws for an empty log.
    AnalysisResult analyze();
    // Method -> {"success", "failure", "reliability" ("67%"), "avg_time_ms"} over the kept records of exactly
    // this problem; empty when there are none.
    common::Json compare_methods(const std::string& problem) const;
    // {"total_records", "success_records", "failure_records", "failure_patterns", "significant_patterns",
    //  "rules_extracted", "total_analyses"}
    common::Json stats() const override;

    // The kept records, oldest first (for the state saver).
    std::vector<ExecutionRecord> records() const;
    // Appends saved records as they are: counted, but not categorised into patterns.
    void restore_records(std::vector<ExecutionRecord> saved);

  private:
    void append_locked(ExecutionRecord rec, bool categorise);
    void categorise_locked(const ExecutionRecord& rec);
    void feed_back(const std::vector<FailurePattern>& patterns, const std::vector<std::string>& rules);

    std::shared_ptr<store::ContrastMemory> contrasts_;
    std::shared_ptr<store::CompressionEngine> compression_;
    std::shared_ptr<store::WriterFirstMutex> store_mutex_;
    common::Clock clock_;

    mutable std::mutex mu_;  // guards everything below
    std::deque<ExecutionRecord> records_;
    std::vector<FailurePattern> patterns_;  // by error type, in the order the types first appeared
    std::deque<std::string> rules_;         // every rule ever extracted, repeats included (newest kept)
    std::size_t total_records_ = 0;
    std::size_t success_records_ = 0;
    std::size_t rules_extracted_ = 0;
    std::size_t total_analyses_ = 0;
};

}  // namespace pipeline::brain::v2::reasoning
