#pragma once
// Character-pair overlap, the text measure the inference engine and the evaluator share: the sets of
// adjacent code-point pairs of two texts, the size of their intersection over the size of the larger set,
// 0.0 when either text has fewer than two code points. Texts are compared as given (no case folding);
// callers lower-case or trim first where they need to. Pure functions, safe from any thread.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace pipeline::brain::v2::reasoning {

// The distinct adjacent code-point pairs of a text, each packed into 64 bits, sorted ascending.
using PairSet = std::vector<uint64_t>;
PairSet pair_set(std::string_view text);

// Overlap over precomputed sets (empty sets give 0.0).
double pair_overlap(const PairSet& a, const PairSet& b);
// pair_overlap(a, b) > threshold, skipping the intersection when the set sizes alone rule it out.
bool pair_overlap_above(const PairSet& a, const PairSet& b, double threshold);
// Number of pairs the two sets share.
std::size_t shared_pairs(const PairSet& a, const PairSet& b);

double char_pair_overlap(std::string_view a, std::string_view b);
// The same after trimming white space from both ends of each text.
double trimmed_pair_overlap(std::string_view a, std::string_view b);

// An inverted index from pairs to the sets that hold them, so that the sets overlapping a query are found
// without comparing it with every set. Built once, then read-only (safe to share between threads).
class PairIndex {
public:
    // Adds a set; its id is the number of sets added before it.
    void add(const PairSet& set);
    std::size_t size() const { return sizes_.size(); }
    std::size_t set_size(std::size_t id) const { return sizes_[id]; }
    // (id, number of shared pairs) of every set sharing at least one pair with `query`, by id ascending.
    std::vector<std::pair<uint32_t, uint32_t>> shared_with(const PairSet& query) const;
    // The overlap of set `id` with a query of `query_size` pairs that shares `shared` of them.
    double overlap(std::size_t id, std::size_t shared, std::size_t query_size) const;

private:
    std::unordered_map<uint64_t, std::vector<uint32_t>> postings_;
    std::vector<uint32_t> sizes_;
};

}  // namespace pipeline::brain::v2::reasoning
