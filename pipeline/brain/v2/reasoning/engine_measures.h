#pragma once
// Small measures the procedural engines (relaxation, blending, simulation, curiosity, novelty, what-if)
// share: set overlap of name lists, the rate texts of their statistics, and the store mutex they fall back
// to when none is shared with them. Pure functions; any thread.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "pipeline/brain/v2/store/writer_first_mutex.h"

namespace pipeline::brain::v2::reasoning {

// Jaccard index of the two lists read as sets; 0.0 when both are empty.
double jaccard(const std::vector<std::string>& a, const std::vector<std::string>& b);
// part × 100 / max(total, 1) with one decimal and "%" ("33.3%").
std::string rate_text(std::size_t part, std::size_t total);
// `given`, or a new mutex of the engine's own when none is given.
std::shared_ptr<store::WriterFirstMutex> store_mutex_or_new(std::shared_ptr<store::WriterFirstMutex> given);

}  // namespace pipeline::brain::v2::reasoning
