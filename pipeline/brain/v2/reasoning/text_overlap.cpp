#include "pipeline/brain/v2/reasoning/text_overlap.h"

#include <algorithm>

#include "common/text.h"

namespace pipeline::brain::v2::reasoning {

PairSet pair_set(std::string_view text) {
    const std::u32string cps = common::to_u32(text);
    PairSet out;
    if (cps.size() < 2) return out;
    out.reserve(cps.size() - 1);
    for (std::size_t i = 0; i + 1 < cps.size(); ++i)
        out.push_back((static_cast<uint64_t>(cps[i]) << 32) | static_cast<uint64_t>(cps[i + 1]));
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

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
    return static_cast<double>(shared_pairs(a, b)) / static_cast<double>(std::max(a.size(), b.size()));
}

double char_pair_overlap(std::string_view a, std::string_view b) { return pair_overlap(pair_set(a), pair_set(b)); }

double trimmed_pair_overlap(std::string_view a, std::string_view b) {
    return char_pair_overlap(common::strip(a), common::strip(b));
}

}  // namespace pipeline::brain::v2::reasoning
