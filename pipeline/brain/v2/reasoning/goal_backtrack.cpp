/*
 * Turns a goal into an ordered list of steps by matching its words against procedure names and
 * then walking the requirements of each match. One walk serves all sub-goals, so a procedure
 * reached twice appears once. Steps without a procedure become the missing capabilities, and the
 * rest decide feasibility. Planning works on local data; the lock is taken only to record the
 * finished plan and its totals.
 */
#include "pipeline/brain/v2/reasoning/goal_backtrack.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <unordered_set>

#include "common/log.h"
#include "common/text.h"

namespace pipeline::brain::v2::reasoning {
namespace {

spdlog::logger& backtrack_log() {
    static spdlog::logger& l = common::logger("cognara.v2.goal_backtrack");
    return l;
}

double difficulty_of(const store::Procedure& p) {
    if (p.steps.size() <= 2) return 0.2;
    if (p.steps.size() <= 5) return 0.5;
    return 0.8;
}

// Holds a reference to the map, so it must not outlive the plan call that creates it.
struct Backtrack {
    const ProcedureMap& procedures;
    int max_depth;
    std::unordered_set<std::string> visited;
    std::vector<GoalStep> steps;

    void run(const std::string& name, int depth) {
        // Depth is tested before the name is marked as visited, so a name cut off by depth can
        // still be expanded when reached later by a shorter path. The visited set is also what
        // ends cycles.
        if (depth >= max_depth || !visited.insert(name).second) return;
        const store::Procedure* p = procedures.find(name);
        if (!p) {
            steps.push_back({"ต้องการ: " + name, {}, "", 0.8, false});
            return;
        }
        // The step is added before its requirements, so a plan reads from the goal down to what it
        // needs.
        steps.push_back({"ทำ " + name, p->requires_, p->name, difficulty_of(*p), true});
        for (const auto& req : p->requires_) run(req, depth + 1);
    }
};

}  // namespace

std::string GoalPlan::summary() const {
    std::size_t available = static_cast<std::size_t>(
        std::count_if(steps.begin(), steps.end(), [](const GoalStep& s) { return s.is_available; }));
    return "เป้าหมาย: " + goal + " | ขั้นตอน: " + std::to_string(steps.size()) + " | มีแล้ว: " +
           std::to_string(available) + "/" + std::to_string(steps.size()) + " | ขาด: " +
           std::to_string(missing_capabilities.size()) + " | เป็นไปได้: " +
           std::to_string(static_cast<long>(std::lround(feasibility * 100.0))) + "%";
}

GoalBacktracker::GoalBacktracker(int max_depth) : max_depth_(max_depth) {}

GoalPlan GoalBacktracker::plan(const std::string& goal, const ProcedureMap& procedures, const common::Json&) {
    std::set<std::string> goal_words;
    for (auto& w : common::split(common::lower(goal))) goal_words.insert(std::move(w));
    std::vector<std::string> sub_goals;
    for (const auto& p : procedures.records()) {
        if (sub_goals.size() >= MAX_SUB_GOALS) break;
        // Underscores become spaces so that "sort_list" matches a goal containing "sort" or "list"
        // as a whole word. The break keeps a procedure from being added once per shared word.
        for (const auto& w : common::split(common::replace_all(common::lower(p.name), "_", " "))) {
            if (goal_words.count(w)) {
                sub_goals.push_back(p.name);
                break;
            }
        }
    }
    // The goal is then looked up as a procedure name itself; if no such procedure exists, it
    // becomes the single missing step.
    if (sub_goals.empty()) sub_goals.push_back(goal);

    Backtrack walk{procedures, max_depth_, {}, {}};
    for (const auto& sg : sub_goals) walk.run(sg, 0);

    GoalPlan result;
    result.goal = goal;
    result.steps = std::move(walk.steps);
    std::size_t available = 0;
    for (auto& s : result.steps) {
        // A step naming a procedure the map does not hold cannot be done either.
        if (s.is_available && !s.procedure_name.empty() && !procedures.find(s.procedure_name)) s.is_available = false;
        if (s.is_available)
            ++available;
        else
            result.missing_capabilities.push_back(s.description);
    }
    // With a depth limit of 0 or less there are no steps, and the check avoids dividing by zero.
    result.feasibility =
        result.steps.empty() ? 0.0 : static_cast<double>(available) / static_cast<double>(result.steps.size());
    backtrack_log().debug("{}", result.summary());

    std::lock_guard lock(mu_);
    ++total_;
    steps_total_ += result.steps.size();
    feasibility_total_ += result.feasibility;
    plans_.push_back(result);
    if (plans_.size() > HISTORY_LIMIT) plans_.pop_front();
    return result;
}

std::vector<GoalPlan> GoalBacktracker::find_alternative_paths(const std::string& goal, const ProcedureMap& procedures,
                                                              std::size_t count) {
    std::vector<GoalPlan> plans;
    const auto& records = procedures.records();
    for (std::size_t i = 0; i < count; ++i) {
        std::vector<store::Procedure> rotated;
        rotated.reserve(records.size());
        // Rotation changes which matches come first and, beyond eight matches, which are used at
        // all. The modulo is never reached for an empty map, and a count above the map's size
        // repeats earlier rotations. Each plan also enters the statistics.
        for (std::size_t j = 0; j < records.size(); ++j) rotated.push_back(records[(i + j) % records.size()]);
        plans.push_back(plan(goal, ProcedureMap(std::move(rotated))));
    }
    return plans;
}

common::Json GoalBacktracker::stats() const {
    std::lock_guard lock(mu_);
    double n = static_cast<double>(total_);
    return {{"total_plans", total_},
            {"avg_steps", total_ ? static_cast<double>(steps_total_) / n : 0.0},
            {"avg_feasibility", total_ ? feasibility_total_ / n : 0.0}};
}

}  // namespace pipeline::brain::v2::reasoning
