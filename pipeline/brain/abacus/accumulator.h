#pragma once
// The training accumulator: per domain column, saturating 16-bit counters of queries, successes and column
// values, a moving average of success, a calibration table and a short accuracy history; per query
// pattern (query hash), hits and distinct askings. Saved to training.jsonl (one indented document).
// Not thread-safe: the engine calls the accumulator under its own lock.

#include <tsl/ordered_map.h>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "pipeline/brain/abacus/buffer.h"
#include "pipeline/brain/abacus/config.h"
#include "pipeline/brain/abacus/data_file.h"

namespace pipeline::brain::abacus {

inline constexpr int64_t COUNTER_MAX = 65535;
inline constexpr int64_t CONFIDENCE_SUM_MAX = 65535 * 255;

struct DomainStats {
    std::string domain;
    int64_t total_queries = 0;
    int64_t success_count = 0;
    int64_t total_confidence = 0;
    double last_updated = 0.0;
    double ema_accuracy = 0.0;
    std::array<int64_t, CALIBRATION_BUCKETS> calibration_predicted{};
    std::array<int64_t, CALIBRATION_BUCKETS> calibration_actual{};

    // Counts one query that activated the column with `value` (0..255).
    void record(int value, bool success, double now, const FeatureFlags& flags);
    double accuracy() const;
    int avg_confidence() const;
    double effective_accuracy(const FeatureFlags& flags) const;
    std::string phase(const FeatureFlags& flags) const;
    double entropy(const FeatureFlags& flags) const;
    // The bucket's observed success rate once it has enough recordings, else `raw`.
    double get_calibrated_confidence(double raw, const FeatureFlags& flags) const;
    common::Json to_dict(const FeatureFlags& flags) const;
    // Counters, EMA and calibration of a stored entry (derived keys ignored, missing keys default).
    // Throws std::invalid_argument on a wrong kind or a value out of range.
    static DomainStats from_dict(const common::Json& data, std::string_view domain);
};

struct PatternEntry {
    int64_t hits = 0;
    int64_t sources = 0;
    std::vector<std::string> trace_ids;  // the first 100 met; memory only
    int64_t distinct_traces = 0;         // distinct ids in `trace_ids`, kept so a record needs no set
    std::vector<std::string> domains;
    double first_seen = 0.0;
};

struct PromotablePattern {
    std::string query_hash;
    int64_t hits;
    int64_t sources;
    std::vector<std::string> domains;
};

struct UncertainQuery {
    std::string query_hash;
    std::vector<std::string> domains;
    double confidence;
    double timestamp;
};

class TrainingAccumulator {
  public:
    // Loads training.jsonl from the config's folder (defaults when missing or damaged).
    explicit TrainingAccumulator(ConfigPtr config);

    // Counts one query with its active columns; saves every 100 queries.
    void record(AbacusContext& context, bool success = true);
    const DomainStats* get_stats(std::string_view name) const;
    DomainStats* get_stats(std::string_view name);
    // name -> to_dict for the columns with queries, in column order.
    common::Json get_all_stats() const;
    std::string get_phase(std::string_view name) const;
    std::vector<std::string> get_weak_domains() const;
    std::vector<std::string> get_curriculum_priority() const;
    void capture_uncertain(const AbacusContext& context, double confidence);
    std::vector<UncertainQuery> get_uncertain_queries() const { return uncertain_; }
    double get_learning_velocity(std::string_view name) const;
    std::map<std::string, int> get_meta_thresholds() const;
    // Per column with queries: max(3, floor(30 x its queries / the mean of those columns' queries)).
    std::map<std::string, int64_t> compute_adaptive_thresholds() const;
    std::vector<PromotablePattern> get_promotable_patterns(
        const std::optional<std::map<std::string, int64_t>>& thresholds = std::nullopt) const;
    // Writes training.jsonl (atomically). Throws std::runtime_error when it cannot be written.
    void save();

    int64_t total_queries() const { return total_queries_; }
    const tsl::ordered_map<std::string, PatternEntry>& patterns() const { return patterns_; }
    const ConfigPtr& config() const { return config_; }
    // The accuracy history of a column (memory only).
    const std::vector<double>& accuracy_history(std::string_view name) const;

  private:
    void load();
    void trim_patterns();

    ConfigPtr config_;
    DataFile file_;
    std::array<DomainStats, NUM_COLUMNS> stats_;
    tsl::ordered_map<std::string, PatternEntry> patterns_;
    int64_t total_queries_ = 0;
    std::vector<UncertainQuery> uncertain_;
    std::array<std::vector<double>, NUM_COLUMNS> history_;
};

}  // namespace pipeline::brain::abacus
