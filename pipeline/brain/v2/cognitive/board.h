#pragma once
// Level 2 of the cognitive layer, the board: the state one decision is made over (the message vector,
// the active goals, the pressures, the memories and concepts found), with the previous states kept.
//
// Threads: not guarded. The engine keeps one board under its lock and hands each chat a board of its own.

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "pipeline/brain/v2/cognitive/types.h"

namespace pipeline::brain::v2::cognitive {

class Board {
  public:
    static constexpr std::size_t HISTORY = 10;

    struct WeightedVector {
        std::string name;  // "input", "context" or "goal_<name>"
        Vector vector;
        double weight = 0.0;
    };

    // Makes `state` the current one; the previous current state joins the history (10 kept).
    void update(BoardState state);
    // The input (1.0), the context (0.5) and every active goal with a vector (its synthesis weight).
    std::vector<WeightedVector> get_all_vectors() const;
    // The urgency pressure's intensity, 0.0 without one.
    double get_urgency() const;
    bool is_empty() const { return !current_.has_value(); }

    const std::optional<BoardState>& current() const { return current_; }
    const std::deque<BoardState>& history() const { return history_; }

  private:
    std::optional<BoardState> current_;
    std::deque<BoardState> history_;
};

}  // namespace pipeline::brain::v2::cognitive
