#pragma once
// Time traveler: looks at a topic from the past (earlier attempts, methods marked wrong), the present (stored
// procedures that cover it or share their step structure) and the future (predictions from the first two),
// names a pattern across the three and recommends what to do, all as short Thai texts.
//
// Threads: every method may be called from any thread; the history sits behind `mu_`.

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "pipeline/brain/v2/reasoning/procedure_map.h"
#include "pipeline/brain/v2/store/contrast_memory.h"

namespace pipeline::brain::v2::reasoning {

struct TimeView {
    std::string era;  // "past", "present" or "future"
    std::string observation;
    std::string evidence;
    double relevance = 0.0;
    std::string procedure_ref;
};

struct TimeTravelResult {
    std::string topic;
    std::vector<TimeView> past_views;
    std::vector<TimeView> present_views;
    std::vector<TimeView> future_views;
    std::string pattern_across_time;
    std::string recommendation;
    double confidence = 0.0;

    std::string summary() const;
};

// One earlier attempt at a problem; an absent method reads as "unknown".
struct PastAttempt {
    std::string problem;
    bool success = false;
    std::optional<std::string> method;
    std::string procedure;
};

class TimeTravelerEngine {
  public:
    // Results kept for the statistics; the means run over every analysis ever made.
    static constexpr std::size_t HISTORY_LIMIT = 1000;
    static constexpr std::size_t MAX_VIEWS = 5;
    static constexpr std::size_t RECENT_RECORDS = 20;

    TimeTravelerEngine() = default;

    TimeTravelResult analyze(const std::string& topic, const ProcedureMap& procedures,
                             const std::vector<PastAttempt>& execution_history = {},
                             const std::vector<store::Contrast>& contrasts = {});
    // {"total_analyses", "avg_views_per_era": {"past", "present", "future"}}
    common::Json stats() const;

  private:
    mutable std::mutex mu_;
    std::deque<TimeTravelResult> history_;
    std::size_t total_ = 0;
    std::size_t past_total_ = 0;
    std::size_t present_total_ = 0;
    std::size_t future_total_ = 0;
};

}  // namespace pipeline::brain::v2::reasoning
