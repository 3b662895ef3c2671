#pragma once
// Planner: breaks a goal written in Thai or English into sub-goals, ranks strategies for each from a fixed
// priority table, tries them one after another, backtracks on failure and records every attempt in a Plan.
// It works only on the procedural memory (procedures, graph, contrasts, compression) and calls no other
// engine.
//
// Threads: every method may be called from any thread. Decomposition and ranking hold the store mutex
// shared; each strategy run holds it exclusively (strategies execute procedures, and the executor runs one
// execution at a time). The counters are guarded by `mu_`.

#include <array>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "pipeline/brain/v2/reasoning/engine_ports.h"
#include "pipeline/brain/v2/store/writer_first_mutex.h"

namespace pipeline::brain::v2::store {
class ProcedureStore;
class ConnectionGraph;
class ContrastMemory;
class CompressionEngine;
}  // namespace pipeline::brain::v2::store

namespace pipeline::brain::v2::reasoning {

// The strategies by name, from the easiest to the hardest.
struct StrategyType {
    static constexpr std::string_view DIRECT = "direct";
    static constexpr std::string_view ANALOGY = "analogy";
    static constexpr std::string_view COMPOSE = "compose";
    static constexpr std::string_view ANALYZE = "analyze";
    static constexpr std::string_view SIMULATE = "simulate";
    static constexpr std::string_view ABSTRACT = "abstract";
    static constexpr std::string_view CURIOSITY = "curiosity";
    static constexpr std::string_view METAPHOR = "metaphor";
    static constexpr std::string_view CONSTRAINT = "constraint";
    static constexpr std::string_view BLEND = "blend";
    static constexpr std::string_view WHATIF = "whatif";
    static constexpr std::string_view GOAL_BT = "goal_backtrack";
    static constexpr std::string_view DEBATE = "debate";
    static constexpr std::string_view BEGINNER = "beginner";
    static constexpr std::string_view TEACHER = "teacher";
    static constexpr std::array<std::string_view, 15> ALL = {
        DIRECT,     ANALOGY, COMPOSE, ANALYZE, SIMULATE, ABSTRACT, CURIOSITY, METAPHOR,
        CONSTRAINT, BLEND,   WHATIF,  GOAL_BT, DEBATE,   BEGINNER, TEACHER};
};

struct SubGoal {
    int goal_id = 0;
    std::string description;
    std::optional<int> parent_id;
    std::string status = "pending";  // "in_progress", "solved", "failed", or "skipped" once split
    std::vector<std::string> strategies_tried;
    std::string current_strategy;  // empty: none
    common::Json result;
    double confidence = 0.0;
    int depth = 0;

    common::Json to_dict() const;
};

struct PlanStep {
    int step_num = 0;
    SubGoal subgoal;  // as it stood when the step was taken
    std::string strategy;
    std::string action;
    std::string expected_result;
    std::optional<std::string> actual_result;
    bool success = false;
    double time_ms = 0.0;

    common::Json to_dict() const;
};

struct Plan {
    std::string goal;
    std::vector<SubGoal> subgoals;
    std::vector<PlanStep> steps;
    std::string status = "planning";
    std::size_t total_strategies_tried = 0;
    std::size_t successful_strategies = 0;
    std::size_t failed_strategies = 0;
    std::size_t backtrack_count = 0;
    double elapsed_ms = 0.0;

    double success_rate() const;
    common::Json to_dict() const;
};

// What one strategy run gave.
struct StrategyOutcome {
    bool success = false;
    common::Json result;
    double confidence = 0.0;
};

class Planner : public EnginePort {
  public:
    // Missing stores are replaced by empty ones of the planner's own, a missing mutex likewise.
    Planner(std::shared_ptr<store::ProcedureStore> procedures = nullptr,
            std::shared_ptr<store::ConnectionGraph> graph = nullptr,
            std::shared_ptr<store::ContrastMemory> contrasts = nullptr,
            std::shared_ptr<store::CompressionEngine> compression = nullptr,
            std::shared_ptr<store::WriterFirstMutex> store_mutex = nullptr);

    // `context` may hold "inputs" (a map) handed to every procedure a strategy runs.
    Plan plan_and_execute(const std::string& goal, const common::Json& context = common::Json::object(),
                          int max_depth = 3, int max_strategies = 10);
    // Sub-goals of a text; ids continue from the planner's counter.
    std::vector<SubGoal> decompose(const std::string& goal, int depth = 0, int max_depth = 3,
                                   std::optional<int> parent_id = std::nullopt);
    // Up to three strategy names for a goal, never teacher; nothing is run.
    std::vector<std::string> suggest_approach(const std::string& goal) const;
    // {"solved_count", "failed_count", "results", "gaps"} of a list of sub-goals.
    static common::Json combine_results(const std::vector<SubGoal>& subgoals);
    // The ordered strategies for a sub-goal, without those it already tried.
    std::vector<std::string> rank_strategies(const SubGoal& sg) const;
    // Runs one strategy on a sub-goal; never throws.
    StrategyOutcome run_strategy(const std::string& strategy, const SubGoal& sg, const common::Json& inputs);
    // {"plans_executed", "plans_succeeded", "success_rate", "total_strategies_tried",
    // "avg_strategies_per_plan",
    //  "total_backtracks", "backtrack_rate"}.
    common::Json stats() const override;

    // The counters the state saver writes.
    std::size_t plans_executed() const;
    std::size_t plans_succeeded() const;
    std::size_t total_backtracks() const;

  private:
    struct Words;
    std::vector<SubGoal> decompose_locked(const std::string& goal, int depth, int max_depth,
                                          std::optional<int> parent_id, int& next_id) const;
    bool matches_procedure(const std::string& lowered) const;
    std::vector<std::string> rank_locked(const SubGoal& sg) const;
    StrategyOutcome run_locked(const std::string& strategy, const SubGoal& sg, const common::Json& inputs);
    // Tells whether there is more to try; appends split pieces to the plan.
    bool backtrack(Plan& plan, std::size_t index, int max_depth, int& next_id);

    std::shared_ptr<store::ProcedureStore> procedures_;
    std::shared_ptr<store::ConnectionGraph> graph_;
    std::shared_ptr<store::ContrastMemory> contrasts_;
    std::shared_ptr<store::CompressionEngine> compression_;
    std::shared_ptr<store::WriterFirstMutex> store_mu_;

    mutable std::mutex mu_;  // guards the counters
    int next_id_ = 1;
    std::size_t plans_executed_ = 0;
    std::size_t plans_succeeded_ = 0;
    std::size_t total_strategies_ = 0;
    std::size_t total_backtracks_ = 0;
};

}  // namespace pipeline::brain::v2::reasoning
