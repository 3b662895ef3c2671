#pragma once
// Character-pair overlap, the text measure the inference engine and the evaluator share: the sets of
// adjacent code-point pairs of two texts, the size of their intersection over the size of the larger set,
// 0.0 when either text has fewer than two code points. Texts are compared as given (no case folding);
// callers lower-case or trim first where they need to. Pure functions, safe from any thread.

#include <cstdint>
#include <string_view>
#include <vector>

namespace pipeline::brain::v2::reasoning {

// The distinct adjacent code-point pairs of a text, each packed into 64 bits, sorted ascending.
using PairSet = std::vector<uint64_t>;
PairSet pair_set(std::string_view text);

// Overlap over precomputed sets (empty sets give 0.0).
double pair_overlap(const PairSet& a, const PairSet& b);
// Number of pairs the two sets share.
std::size_t shared_pairs(const PairSet& a, const PairSet& b);

double char_pair_overlap(std::string_view a, std::string_view b);
// The same after trimming white space from both ends of each text.
double trimmed_pair_overlap(std::string_view a, std::string_view b);

}  // namespace pipeline::brain::v2::reasoning
