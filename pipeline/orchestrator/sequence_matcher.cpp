/*
 * Scores how alike two texts are by adding up the lengths of matching blocks. The second text is
 * indexed first, by set_seq2, and can then serve many first texts; ratio calls matched, which cuts
 * both texts around each block that longest finds. The run-length rows and row counter are shared
 * by these calls, so even taking a ratio changes the matcher.
 */
#include "pipeline/orchestrator/sequence_matcher.h"

#include <utility>

#include "common/text.h"

namespace pipeline::orchestrator {

void SequenceMatcher::set_seq2(std::u32string b) {
    b_ = std::move(b);
    b2j_.clear();
    // Positions go in ascending, which lets the scan in longest stop at the first one past its
    // range.
    for (std::size_t j = 0; j < b_.size(); ++j) b2j_[b_[j]].push_back(static_cast<uint32_t>(j));
    const std::size_t n = b_.size();
    if (n >= 200) {
        // For 250 characters the limit is 3, so a character found four times loses its index
        // entry.
        const std::size_t ntest = n / 100 + 1;
        for (auto it = b2j_.begin(); it != b2j_.end();) {
            if (it->second.size() > ntest)
                it = b2j_.erase(it);
            else
                ++it;
        }
    }
    // Tag 0 means unwritten: the counter is raised before use and never reset, so no row is
    // numbered 0.
    for (int r = 0; r < 2; ++r) {
        len_[r].assign(n + 1, 0);
        row_[r].assign(n + 1, 0);
    }
}

SequenceMatcher::Match SequenceMatcher::longest(std::u32string_view a, std::size_t alo, std::size_t ahi,
                                                std::size_t blo, std::size_t bhi) {
    std::size_t besti = alo, bestj = blo, bestsize = 0;
    // Slot j + 1 holds the run ending at b[j]; slot 0 stands for "before b[0]" and is never written.
    int prev = 0;
    uint64_t prev_row = ++row_counter_;  // no slot carries this row yet: the row before the first is empty
    for (std::size_t i = alo; i < ahi; ++i) {
        const int cur = 1 - prev;
        const uint64_t cur_row = ++row_counter_;
        auto found = b2j_.find(a[i]);
        if (found != b2j_.end()) {
            for (uint32_t j : found->second) {
                if (j < blo) continue;
                if (j >= bhi) break;
                // Slot j belongs to b[j-1], so with "ab" in both texts 'a' stores 1 and 'b' reads
                // it to store 2. A stale tag counts as 0, which saves clearing the rows.
                const std::size_t k = (row_[prev][j] == prev_row ? len_[prev][j] : 0) + 1;
                len_[cur][j + 1] = static_cast<uint32_t>(k);
                row_[cur][j + 1] = cur_row;
                if (k > bestsize) {
                    besti = i + 1 - k;
                    bestj = j + 1 - k;
                    bestsize = k;
                }
            }
        }
        prev = cur;
        prev_row = cur_row;
    }
    // Popular characters start no block but may extend one.
    while (besti > alo && bestj > blo && a[besti - 1] == b_[bestj - 1]) {
        --besti;
        --bestj;
        ++bestsize;
    }
    // With no block found this starts at alo and blo with size 0, so equal popular characters
    // there still count.
    while (besti + bestsize < ahi && bestj + bestsize < bhi && a[besti + bestsize] == b_[bestj + bestsize])
        ++bestsize;
    return {besti, bestj, bestsize};
}

std::size_t SequenceMatcher::matched(std::u32string_view a) {
    struct Range {
        std::size_t alo, ahi, blo, bhi;
    };
    // The order of the pieces does not affect the sum. For "abxcd" against "abcd", "ab" gives 2,
    // then "xcd" against "cd" gives 2 more.
    std::vector<Range> queue{{0, a.size(), 0, b_.size()}};
    std::size_t total = 0;
    while (!queue.empty()) {
        const Range r = queue.back();
        queue.pop_back();
        const Match m = longest(a, r.alo, r.ahi, r.blo, r.bhi);
        if (m.size == 0) continue;
        total += m.size;
        if (r.alo < m.i && r.blo < m.j) queue.push_back({r.alo, m.i, r.blo, m.j});
        if (m.i + m.size < r.ahi && m.j + m.size < r.bhi) queue.push_back({m.i + m.size, r.ahi, m.j + m.size, r.bhi});
    }
    return total;
}

double SequenceMatcher::ratio(std::u32string_view a) {
    const std::size_t length = a.size() + b_.size();
    // Without this, two empty texts would divide 0 by 0.
    if (length == 0) return 1.0;
    return 2.0 * static_cast<double>(matched(a)) / static_cast<double>(length);
}

double sequence_ratio(std::u32string_view a, std::u32string_view b) {
    SequenceMatcher m;
    m.set_seq2(std::u32string(b));
    return m.ratio(a);
}

// The stored text is the indexed side, so swapping the arguments can change the score.
double text_similarity(std::string_view query, std::string_view stored) {
    SequenceMatcher m;
    m.set_seq2(common::to_u32(common::lower(stored)));
    return m.ratio(common::to_u32(common::lower(query)));
}

}  // namespace pipeline::orchestrator
