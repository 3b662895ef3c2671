#pragma once
// Level 1 of the cognitive layer, the gate: how close a message lies to each knowledge title (a softmax
// over cosine similarities), whether the query is routine, and which concepts go on the board.
//
// Threads: not guarded; the engine calls it under its own lock. The concept matrix is built once.

#include <cstddef>
#include <string>
#include <vector>

#include "common/json.h"
#include "pipeline/brain/v2/cognitive/types.h"

namespace pipeline::brain::v2::cognitive {

class Gate {
  public:
    static constexpr double ROUTINE_THRESHOLD = 0.9;

    // Keeps the titles and their vectors (one per title, all of one dimension; normalised here).
    void build_concept_matrix(const std::vector<std::string>& titles, const std::vector<Vector>& vectors);
    bool has_concept_matrix() const { return !titles_.empty(); }
    std::size_t concept_count() const { return titles_.size(); }

    // Title -> probability for the message vector; empty without a concept matrix or for a vector of
    // another dimension. A title given twice keeps its first place and its last probability.
    ConceptList compute_concepts(const Vector& message_vector) const;

    // A memory that matches exactly (numeric `distance` under 0.15, else numeric `score` over 0.85) and
    // either a top concept over the routine threshold or an intent confidence over 0.85.
    bool is_routine(const ConceptList& concepts, const std::vector<common::Json>& memories,
                    double intent_confidence) const;

    // The `top_k` most probable concepts, most probable first (ties keep their order).
    static ConceptList select_for_board(const ConceptList& concepts, std::size_t top_k = 10);

  private:
    std::vector<std::string> titles_;
    std::vector<float> matrix_;  // titles_.size() rows of dim_ floats, each of length 1 (or 0)
    std::size_t dim_ = 0;
};

}  // namespace pipeline::brain::v2::cognitive
