/*
 * Turns a message vector into probabilities over stored titles, then draws a routine verdict and a
 * short ranked list from them. Building keeps each title vector as a unit-length row, so scoring
 * is one matrix product giving cosines, followed by a softmax. The routine check and the ranking
 * read only the list handed to them, so just the scoring depends on an earlier build.
 */
#include "pipeline/brain/v2/cognitive/gate.h"

#include <Eigen/Core>
#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <unordered_map>

#include "common/log.h"

namespace pipeline::brain::v2::cognitive {

using common::Json;

namespace {

spdlog::logger& gate_log() { return common::logger("plovex.cognitive.gate"); }

using RowMatrix = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// A numeric string such as "0.01" counts as absent, the same as a missing key or a memory that is
// no object.
std::optional<double> number_at(const Json& m, const char* key) {
    if (!m.is_object()) return std::nullopt;
    const auto it = m.find(key);
    if (it == m.end() || !it->is_number() || it->is_boolean()) return std::nullopt;
    return it->get<double>();
}

}  // namespace

void Gate::build_concept_matrix(const std::vector<std::string>& titles, const std::vector<Vector>& vectors) {
    if (titles.size() != vectors.size())
        throw std::invalid_argument("one vector per concept title is needed");
    // No titles is not an error, and a matrix built earlier stays in place.
    if (titles.empty()) return;
    const std::size_t dim = vectors.front().size();
    if (dim == 0) throw std::invalid_argument("concept vectors are empty");
    std::vector<float> matrix;
    matrix.reserve(titles.size() * dim);
    for (const Vector& v : vectors) {
        if (v.size() != dim) throw std::invalid_argument("concept vectors differ in dimension");
        Eigen::Map<const Eigen::VectorXf> row(v.data(), static_cast<Eigen::Index>(dim));
        const float norm = row.norm();
        // A zero or non-finite vector becomes a row of zeros: its cosine is then 0 instead of a
        // NaN that would spread through the softmax to every title.
        for (std::size_t i = 0; i < dim; ++i)
            matrix.push_back(norm > 0 && std::isfinite(norm) ? v[i] / norm : 0.0f);
    }
    // Members change only after every row has passed its check, so rejected input leaves the
    // previous matrix usable.
    titles_ = titles;
    matrix_ = std::move(matrix);
    dim_ = dim;
    gate_log().info("Gate concept matrix built: {} concepts", titles_.size());
}

ConceptList Gate::compute_concepts(const Vector& message_vector) const {
    if (titles_.empty() || message_vector.size() != dim_) return {};
    const auto n = static_cast<Eigen::Index>(titles_.size());
    Eigen::Map<const RowMatrix> m(matrix_.data(), n, static_cast<Eigen::Index>(dim_));
    Eigen::VectorXf v =
        Eigen::Map<const Eigen::VectorXf>(message_vector.data(), static_cast<Eigen::Index>(dim_));
    const float norm = v.norm();
    if (norm > 0 && std::isfinite(norm)) v /= norm;
    const Eigen::VectorXd sims = (m * v).cast<double>();
    // Stable softmax: shift by the largest similarity before exponentiating.
    const Eigen::VectorXd e = (sims.array() - sims.maxCoeff()).exp();
    // Cosines 1 and 0 give e = 1 and 0.368, hence probabilities 0.731 and 0.269.
    const Eigen::VectorXd probs = e / e.sum();

    ConceptList out;
    out.reserve(titles_.size());
    std::unordered_map<std::string, std::size_t> at;
    for (Eigen::Index i = 0; i < n; ++i) {
        const std::string& title = titles_[static_cast<std::size_t>(i)];
        // Maps a title to its place in the result; since a repeat overwrites, the result can sum
        // to less than 1.
        const auto [it, fresh] = at.emplace(title, out.size());
        if (fresh)
            out.emplace_back(title, probs[i]);
        else
            out[it->second].second = probs[i];
    }
    return out;
}

bool Gate::is_routine(const ConceptList& concepts, const std::vector<Json>& memories,
                      double intent_confidence) const {
    if (concepts.empty()) return false;
    const bool exact = std::any_of(memories.begin(), memories.end(), [](const Json& m) {
        // A numeric distance settles the matter alone; the score is read only when there is none.
        if (const auto distance = number_at(m, "distance")) return *distance < 0.15;
        const auto score = number_at(m, "score");
        return score && *score > 0.85;
    });
    if (!exact) return false;
    double top = 0.0;
    for (const auto& [title, p] : concepts) top = std::max(top, p);
    return top > ROUTINE_THRESHOLD || intent_confidence > 0.85;
}

ConceptList Gate::select_for_board(const ConceptList& concepts, std::size_t top_k) {
    ConceptList sorted = concepts;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    if (sorted.size() > top_k) sorted.resize(top_k);
    return sorted;
}

}  // namespace pipeline::brain::v2::cognitive
