#pragma once
// SourceReliability: a track record per knowledge source (an entry id, a teacher, a web site) turned into
// a weight from 0.1 to 1.0 from accuracy, recency of use and rarity of conflicts. Unknown sources weigh 0.7.
// No lock: each tracker has one owner.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/json.h"

namespace pipeline::brain::v2::knowledge {

// The tracker's file in the brain data folder.
inline constexpr const char* SOURCE_RELIABILITY_FILE = "rerudi2_source_reliability.json";

struct SourceStats {
    std::string source_id;
    std::int64_t total_uses = 0;  // uses and judged outcomes
    std::int64_t correct_uses = 0;
    std::int64_t conflict_count = 0;
    double last_used = 0.0;  // epoch seconds, 0 for never
    double reliability = 0.7;

    // correct_uses / total_uses, or 0.7 before any use.
    double accuracy() const;
    common::Json to_dict() const;
    // Exactly the six keys with their types; anything else throws std::invalid_argument.
    static SourceStats from_dict(const common::Json& d);
};

class SourceReliability {
  public:
    static constexpr double ALPHA = 0.5;
    static constexpr double BETA = 0.2;
    static constexpr double GAMMA = 0.3;
    static constexpr double RECENCY_HALFLIFE = 86400.0;
    static constexpr double DEFAULT_WEIGHT = 0.7;

    explicit SourceReliability(common::Clock clock = common::system_clock()) : clock_(std::move(clock)) {}

    // The reliability computed now; 0.7 for an unknown source, which is not added.
    double get_weight(const std::string& source_id) const;
    void record_use(const std::string& source_id);
    void record_outcome(const std::string& source_id, bool was_correct);
    void record_conflict(const std::string& source_a, const std::string& source_b);

    // By stored reliability, highest (lowest) first; equal values keep id order.
    std::vector<SourceStats> most_reliable(std::size_t top_n = 10) const;
    std::vector<SourceStats> least_reliable(std::size_t top_n = 10) const;
    common::Json stats_summary() const;

    // Writes every record (2-space indent, UTF-8 unescaped) atomically. A file that the last load found
    // damaged is first moved aside, so its contents are never lost. Write errors throw.
    void save(const std::filesystem::path& path);
    // The number of sources held afterwards; 0 when the file is missing or damaged (records read before
    // the damaged one stay).
    std::size_t load(const std::filesystem::path& path);
    std::size_t source_count() const { return sources_.size(); }
    const SourceStats* find(const std::string& source_id) const;

    // The reliability of a record at time `now`.
    static double compute(const SourceStats& s, double now);

  private:
    SourceStats& touch(const std::string& source_id);

    common::Clock clock_;
    std::map<std::string, SourceStats> sources_;
    std::optional<std::filesystem::path> damaged_;  // a file the last load refused, not yet moved aside
};

}  // namespace pipeline::brain::v2::knowledge
