/*
 * Turns texts into sorted sets of packed code-point pairs and measures how much two sets share.
 * Two sets are compared by a linear merge; many sets are searched through an index from pair to
 * set ids, whose shared counts are then turned into the same ratio. Both ways rely on sets being
 * sorted and free of duplicates, as pair_set leaves them.
 */
#include "pipeline/brain/v2/reasoning/text_overlap.h"

#include <algorithm>

#include "common/text.h"

namespace pipeline::brain::v2::reasoning {

PairSet pair_set(std::string_view text) {
    const std::u32string cps = common::to_u32(text);
    PairSet out;
    // Returning here also keeps size() - 1 from wrapping around on an empty text.
    if (cps.size() < 2) return out;
    out.reserve(cps.size() - 1);
    // The first code point fills the high half, so "ab" and "ba" differ. "aaa" yields the same
    // pair twice and ends up with one entry.
    for (std::size_t i = 0; i + 1 < cps.size(); ++i)
        out.push_back((static_cast<uint64_t>(cps[i]) << 32) | static_cast<uint64_t>(cps[i + 1]));
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// Advancing the side with the smaller pair finds every match in one pass; unsorted input would
// miss some.
std::size_t shared_pairs(const PairSet& a, const PairSet& b) {
    std::size_t n = 0;
    auto i = a.begin();
    auto j = b.begin();
    while (i != a.end() && j != b.end()) {
        if (*i < *j) {
            ++i;
        } else if (*j < *i) {
            ++j;
        } else {
            ++n;
            ++i;
            ++j;
        }
    }
    return n;
}

double pair_overlap(const PairSet& a, const PairSet& b) {
    if (a.empty() || b.empty()) return 0.0;
    // "abcd" has 3 pairs and "bcd" has 2, both shared, which gives 2/3.
    return static_cast<double>(shared_pairs(a, b)) / static_cast<double>(std::max(a.size(), b.size()));
}

void PairIndex::add(const PairSet& set) {
    const auto id = static_cast<uint32_t>(sizes_.size());
    sizes_.push_back(static_cast<uint32_t>(set.size()));
    for (uint64_t pair : set) postings_[pair].push_back(id);
}

std::vector<std::pair<uint32_t, uint32_t>> PairIndex::shared_with(const PairSet& query) const {
    // Counts live in a per-thread scratch array that is reset after each use, so a lookup costs the
    // postings it touches, not the size of the index.
    thread_local std::vector<uint32_t> counts;
    thread_local std::vector<uint32_t> touched;
    // The array serves every index used on this thread and only grows, so each lookup must leave
    // it all zero.
    if (counts.size() < sizes_.size()) counts.resize(sizes_.size(), 0);
    touched.clear();
    for (uint64_t pair : query) {
        const auto it = postings_.find(pair);
        if (it == postings_.end()) continue;
        for (uint32_t id : it->second)
            if (counts[id]++ == 0) touched.push_back(id);
    }
    std::sort(touched.begin(), touched.end());
    std::vector<std::pair<uint32_t, uint32_t>> out;
    out.reserve(touched.size());
    for (uint32_t id : touched) {
        out.emplace_back(id, counts[id]);
        // Clearing just the touched ids restores the zeros that the next lookup counts from.
        counts[id] = 0;
    }
    return out;
}

double PairIndex::overlap(std::size_t id, std::size_t shared, std::size_t query_size) const {
    const std::size_t larger = std::max<std::size_t>(sizes_[id], query_size);
    return larger == 0 ? 0.0 : static_cast<double>(shared) / static_cast<double>(larger);
}

// With 2 and 10 pairs the overlap is at most 0.2, so a threshold of 0.5 is rejected without a
// merge.
bool pair_overlap_above(const PairSet& a, const PairSet& b, double threshold) {
    if (a.empty() || b.empty()) return false;
    const double larger = static_cast<double>(std::max(a.size(), b.size()));
    // At most the smaller set is shared.
    if (static_cast<double>(std::min(a.size(), b.size())) / larger <= threshold) return false;
    return pair_overlap(a, b) > threshold;
}

double char_pair_overlap(std::string_view a, std::string_view b) { return pair_overlap(pair_set(a), pair_set(b)); }

double trimmed_pair_overlap(std::string_view a, std::string_view b) {
    return char_pair_overlap(common::strip(a), common::strip(b));
}

}  // namespace pipeline::brain::v2::reasoning
