#pragma once
// Metrics kept across restarts in one SQLite file: collector snapshots, benchmark runs and one row per day.
// Every operation opens its own connection and closes it before returning, so several threads or processes
// may share the file. Database errors and rows whose JSON does not parse reach the caller.

#include <filesystem>
#include <optional>
#include <string>

#include "common/clock.h"
#include "common/json.h"

namespace pipeline::brain::v2::metrics {

class TimeSeriesStore {
public:
    // Without a path the file is ~/ai_brain/rerudi2_metrics.db. Creates the folders, the file (0600) and
    // the schema; a second store on the same file changes nothing.
    explicit TimeSeriesStore(std::optional<std::filesystem::path> db_path = std::nullopt,
                             common::Clock clock = common::system_clock());

    const std::filesystem::path& db_path() const { return path_; }

    void save_snapshot(const common::Json& data);
    void save_benchmark(double brain_score, const common::Json& categories, const common::Json& details);
    void save_daily_summary(const common::Json& summary);

    // The newest `limit` snapshots of the window, returned oldest first, each with `_stored_timestamp`.
    common::Json get_snapshots(double hours = 24, int limit = 288) const;
    common::Json get_benchmarks(double days = 30) const;
    common::Json get_daily_summaries(double days = 30) const;
    common::Json get_brain_score_trend(double days = 30) const;
    common::Json get_self_sufficiency_trend(double days = 30) const;

    // Deletes rows older than keep_days in one transaction; returns the number deleted.
    int cleanup(double keep_days = 90);
    common::Json stats() const;

private:
    std::filesystem::path path_;
    common::Clock clock_;
};

// UTC "YYYY-MM-DD" of an epoch time.
std::string utc_date(double epoch_seconds);

}  // namespace pipeline::brain::v2::metrics
