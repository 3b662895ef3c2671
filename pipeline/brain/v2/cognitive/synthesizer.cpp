/*
 * Blends the board's weighted vectors into one unit direction, scores it against the goal vectors,
 * mixes that score with the caller's thinking confidence and picks a decision. The order is fixed:
 * vectors of a stray size go first, then come the mean, the goal scores and the decision ladder.
 * The two early exits keep the result's defaults, WAIT at confidence 0, and set only the
 * reasoning.
 */
#include "pipeline/brain/v2/cognitive/synthesizer.h"

#include <Eigen/Core>
#include <cmath>

#include "common/log.h"
#include "pipeline/brain/v2/cognitive/cognitive_tables.h"

namespace pipeline::brain::v2::cognitive {

namespace {

spdlog::logger& synthesizer_log() { return common::logger("plovex.cognitive.synthesizer"); }

// A view, not a copy: valid only while `v` lives and keeps its size.
Eigen::Map<const Eigen::VectorXf> as_eigen(const Vector& v) {
    return Eigen::Map<const Eigen::VectorXf>(v.data(), static_cast<Eigen::Index>(v.size()));
}

}  // namespace

SynthesisResult Synthesizer::synthesize(const Board& board, double thinking_confidence,
                                        bool thinking_sufficient) const {
    SynthesisResult r;
    if (board.is_empty()) {
        r.reasoning = tables::REASON_EMPTY_BOARD;
        return r;
    }
    std::vector<Board::WeightedVector> vectors = board.get_all_vectors();
    // Every vector must share the input's dimension; a stray one would corrupt the mean.
    const std::size_t dim = vectors.empty() ? 0 : vectors.front().vector.size();
    // The first vector sets the size; if it is empty, dim is 0 and everything goes.
    std::erase_if(vectors,
                  [&](const Board::WeightedVector& w) { return w.vector.size() != dim || dim == 0; });
    if (vectors.empty()) {
        r.reasoning = tables::REASON_NO_VECTORS;
        return r;
    }

    double weight_sum = 0.0;
    for (const auto& w : vectors) weight_sum += w.weight;
    Eigen::VectorXd direction = Eigen::VectorXd::Zero(static_cast<Eigen::Index>(dim));
    // Weights 1 and 3 count as 0.25 and 0.75; without a positive total the direction stays zero.
    for (const auto& w : vectors)
        direction += as_eigen(w.vector).cast<double>() * (weight_sum > 0 ? w.weight / weight_sum : 0.0);
    const double norm = direction.norm();
    if (norm > 0 && std::isfinite(norm)) direction /= norm;
    r.direction_vector = Vector(direction.data(), direction.data() + direction.size());

    double goal_sum = 0.0;
    int goal_count = 0;
    for (const auto& w : vectors) {
        if (!w.name.starts_with("goal_")) continue;
        // The cosine only when the goal's own vector has length 1, since nothing here normalises
        // it.
        const double d = direction.dot(as_eigen(w.vector).cast<double>());
        r.goal_distances[w.name] = d;
        goal_sum += d;
        ++goal_count;
    }
    // Without goals a neutral 0.5 stands in: thinking at 0.6 then gives 0.2 + 0.36 = 0.56, enough
    // for DO.
    const double goal_confidence = goal_count > 0 ? goal_sum / goal_count : 0.5;
    r.confidence = 0.4 * goal_confidence + 0.6 * thinking_confidence;

    const double urgency = board.get_urgency();
    // The order decides: confidence 0.4 with urgency 0.9 acts with a caveat even when the thinking
    // was insufficient.
    if (r.confidence >= CONFIDENCE_THRESHOLD) {
        r.decision = DecisionType::DO;
        r.reasoning = fmt::format(fmt::runtime(tables::REASON_CONFIDENT), r.confidence);
    } else if (urgency >= URGENCY_OVERRIDE) {
        r.decision = DecisionType::DO_WITH_CAVEAT;
        r.reasoning = fmt::format(fmt::runtime(tables::REASON_URGENT), r.confidence, urgency);
    } else if (!thinking_sufficient) {
        r.decision = DecisionType::WAIT;
        r.reasoning = tables::REASON_INSUFFICIENT;
    } else {
        r.decision = DecisionType::ESCALATE;
        r.reasoning = fmt::format(fmt::runtime(tables::REASON_ESCALATE), r.confidence);
    }
    synthesizer_log().debug("Synthesis: {} ({})", decision_value(r.decision), r.reasoning);
    return r;
}

}  // namespace pipeline::brain::v2::cognitive
