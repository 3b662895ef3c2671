#pragma once
// The records of the cognitive meta-layer: the four decisions, the goal levels, goals, pressures, the
// board's state, a synthesis and the layer's output for one chat.
//
// Plain values: copy them freely between threads.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"

namespace pipeline::brain::v2::cognitive {

// A sentence vector (length 1 when it comes from the encoder).
using Vector = std::vector<float>;
// Concept title -> probability, in the order the titles were given.
using ConceptList = std::vector<std::pair<std::string, double>>;

enum class DecisionType { DO, WAIT, DO_WITH_CAVEAT, ESCALATE };
// "do", "wait", "do_caveat", "escalate".
std::string_view decision_value(DecisionType d);

enum class GoalLevel : int {
    OWNER_COMMAND = 1,
    TOP_GOAL = 2,
    AVOID_DAMAGE = 3,
    TASK_GOAL = 4,
    LEARN_GOAL = 5
};

struct Goal {
    std::string name;
    GoalLevel level = GoalLevel::TASK_GOAL;
    std::string description;
    std::optional<Vector> vector;
    double weight = 1.0;
    bool active = true;

    // How strongly the goal pulls the synthesis: weight x (6 - level number).
    double synthesis_weight() const { return weight * (6 - static_cast<int>(level)); }
};

struct Pressure {
    std::string name;
    double intensity = 0.0;  // 0..1
    std::string source;
    std::string description;
};

struct BoardState {
    std::optional<Vector> input_vector;
    std::optional<Vector> context_vector;  // never set by the engine
    std::vector<Goal> active_goals;
    std::vector<Pressure> pressures;
    std::vector<common::Json> relevant_memories;
    ConceptList concepts;
    double timestamp = 0.0;
};

struct SynthesisResult {
    std::optional<Vector> direction_vector;
    double confidence = 0.0;
    std::map<std::string, double> goal_distances;  // "goal_<name>" -> similarity
    DecisionType decision = DecisionType::WAIT;
    std::string reasoning;
};

struct CognitiveOutput {
    DecisionType decision = DecisionType::WAIT;
    double confidence = 0.0;
    std::string response;
    std::string reasoning;
    double elapsed_ms = 0.0;
};

}  // namespace pipeline::brain::v2::cognitive
