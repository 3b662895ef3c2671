/*
 * Keeps the current decision state with a bounded history, and derives from it the weighted
 * vectors and the urgency that a decision reads.
 */
#include "pipeline/brain/v2/cognitive/board.h"

namespace pipeline::brain::v2::cognitive {

void Board::update(BoardState state) {
    if (current_) {
        // The first update adds no history; the twelfth brings it to 11 entries and drops the
        // oldest.
        history_.push_back(std::move(*current_));
        while (history_.size() > HISTORY) history_.pop_front();
    }
    current_ = std::move(state);
}

std::vector<Board::WeightedVector> Board::get_all_vectors() const {
    std::vector<WeightedVector> out;
    if (!current_) return out;
    if (current_->input_vector) out.push_back({"input", *current_->input_vector, 1.0});
    if (current_->context_vector) out.push_back({"context", *current_->context_vector, 0.5});
    // Goals that are inactive or were never encoded contribute nothing.
    for (const Goal& g : current_->active_goals)
        if (g.active && g.vector) out.push_back({"goal_" + g.name, *g.vector, g.synthesis_weight()});
    return out;
}

double Board::get_urgency() const {
    if (!current_) return 0.0;
    for (const Pressure& p : current_->pressures)
        if (p.name == "urgency") return p.intensity;
    return 0.0;
}

}  // namespace pipeline::brain::v2::cognitive
