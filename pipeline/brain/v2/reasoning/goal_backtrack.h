#pragma once
// Goal backtracking: works backwards from a goal over the procedure map. Procedures whose names share a word
// with the goal become sub-goals; each one's required procedures are followed depth first, every step the map
// can already do is marked available, and the plan's feasibility is the share of available steps.
//
// Threads: every method may be called from any thread; the list of plans sits behind `mu_`.

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "common/json.h"
#include "pipeline/brain/v2/reasoning/engine_ports.h"
#include "pipeline/brain/v2/reasoning/procedure_map.h"

namespace pipeline::brain::v2::reasoning {

struct GoalStep {
    std::string description;
    std::vector<std::string> requires_;
    std::string procedure_name;  // empty when no procedure does it
    double difficulty = 0.5;
    bool is_available = false;
};

struct GoalPlan {
    std::string goal;
    std::vector<GoalStep> steps;
    std::vector<std::string> missing_capabilities;
    double feasibility = 0.0;

    std::string summary() const;
};

class GoalBacktracker : public EnginePort {
  public:
    static constexpr std::size_t MAX_SUB_GOALS = 8;
    // Plans kept; the statistics' means run over every plan ever made.
    static constexpr std::size_t HISTORY_LIMIT = 1000;

    explicit GoalBacktracker(int max_depth = 5);

    // The graph is accepted for callers that have one and not read.
    GoalPlan plan(const std::string& goal, const ProcedureMap& procedures, const common::Json& graph = nullptr);
    // Up to `count` plans, the i-th over the map rotated left by i positions.
    std::vector<GoalPlan> find_alternative_paths(const std::string& goal, const ProcedureMap& procedures,
                                                 std::size_t count = 3);
    // {"total_plans", "avg_steps", "avg_feasibility"}
    common::Json stats() const override;

    int max_depth() const { return max_depth_; }

  private:
    const int max_depth_;
    mutable std::mutex mu_;
    std::deque<GoalPlan> plans_;
    std::size_t total_ = 0;
    std::size_t steps_total_ = 0;
    double feasibility_total_ = 0.0;
};

}  // namespace pipeline::brain::v2::reasoning
