/*
 * Provides the set overlap, the percentage text and the mutex fallback as free functions without
 * shared state.
 */
#include "pipeline/brain/v2/reasoning/engine_measures.h"

#include <algorithm>
#include <set>
#include <utility>

#include "common/num.h"

namespace pipeline::brain::v2::reasoning {

double jaccard(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    const std::set<std::string> sa(a.begin(), a.end());
    const std::set<std::string> sb(b.begin(), b.end());
    std::size_t shared = 0;
    for (const auto& x : sa) shared += sb.count(x);
    // Shared names are counted once: {a, b, c} and {b, c, d} give 2 / (3 + 3 - 2) = 0.5.
    // Duplicates within a list vanish in the sets and carry no weight.
    const std::size_t all = sa.size() + sb.size() - shared;
    return all == 0 ? 0.0 : static_cast<double>(shared) / static_cast<double>(all);
}

std::string rate_text(std::size_t part, std::size_t total) {
    return common::fixed_text(
               static_cast<double>(part) * 100.0 / static_cast<double>(std::max<std::size_t>(total, 1)), 1) +
           "%";
}

std::shared_ptr<store::WriterFirstMutex> store_mutex_or_new(std::shared_ptr<store::WriterFirstMutex> given) {
    return given ? std::move(given) : std::make_shared<store::WriterFirstMutex>();
}

}  // namespace pipeline::brain::v2::reasoning
