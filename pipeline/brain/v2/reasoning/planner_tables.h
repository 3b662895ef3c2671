#pragma once
// The planner's strategy priority table, connectors, complexity keywords and action texts.

#include <array>
#include <string_view>

namespace pipeline::brain::v2::reasoning {

struct StrategyPriorityRow {
    bool has_procedure;
    bool has_similar;
    bool has_contrasts;
    std::string_view complexity;                 // "low", "medium" or "high"
    std::array<std::string_view, 5> strategies;  // in order; unused places are empty
};

extern const std::array<StrategyPriorityRow, 16> STRATEGY_PRIORITY;
// Used for every key the table does not list.
extern const std::array<std::string_view, 6> DEFAULT_STRATEGIES;
extern const std::array<std::string_view, 6> THAI_CONNECTORS;
extern const std::array<std::string_view, 4> ENGLISH_CONNECTORS;
extern const std::array<std::string_view, 13> COMPLEXITY_KEYWORDS;

struct StrategyAction {
    std::string_view strategy;
    std::string_view text;
};
extern const std::array<StrategyAction, 15> STRATEGY_ACTIONS;

}  // namespace pipeline::brain::v2::reasoning
