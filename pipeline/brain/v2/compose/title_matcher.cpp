/*
 * Builds a trie of the patterns' bytes and runs a text through it in a single pass. The
 * constructor first adds the patterns, then sets the fail links; searches change nothing after
 * that. Working on bytes lets UTF-8 text such as Thai pass through without decoding.
 */
#include "pipeline/brain/v2/compose/title_matcher.h"

#include <algorithm>
#include <deque>

namespace pipeline::brain::v2::compose {

int TitleMatcher::child(int state, unsigned char c) const {
    for (const auto& [b, t] : states_[state].next)
        if (b == c) return t;
    return -1;
}

// Follows fail links to ever shorter suffixes until one can be extended by c. The root takes any
// byte it has no child for, so the loop ends.
int TitleMatcher::step(int state, unsigned char c) const {
    while (true) {
        const int t = child(state, c);
        if (t >= 0) return t;
        if (state == 0) return 0;
        state = states_[state].fail;
    }
}

TitleMatcher::TitleMatcher(const std::vector<std::string>& patterns) : pattern_count_(patterns.size()) {
    states_.emplace_back();
    for (std::size_t k = 0; k < patterns.size(); ++k) {
        if (patterns[k].empty()) continue;
        int s = 0;
        for (const unsigned char c : patterns[k]) {
            int t = child(s, c);
            if (t < 0) {
                t = static_cast<int>(states_.size());
                states_[s].next.emplace_back(c, t);
                states_.emplace_back();
            }
            s = t;
        }
        states_[s].out.push_back(k);
    }
    // Breadth-first, so every fail target is complete before the states that point at it.
    std::deque<int> queue;
    for (const auto& [c, t] : states_[0].next) queue.push_back(t);
    while (!queue.empty()) {
        const int s = queue.front();
        queue.pop_front();
        for (const auto& [c, t] : states_[s].next) {
            states_[t].fail = s == 0 ? 0 : step(states_[s].fail, c);
            // The fail state's patterns end here too: the state for "she" fails to "he" and so
            // reports both.
            const auto& fail_out = states_[states_[t].fail].out;
            states_[t].out.insert(states_[t].out.end(), fail_out.begin(), fail_out.end());
            queue.push_back(t);
        }
    }
}

std::vector<std::size_t> TitleMatcher::find_all(std::string_view text) const {
    // One flag per pattern keeps a title that occurs several times from being listed twice.
    std::vector<char> hit(pattern_count_, 0);
    std::vector<std::size_t> found;
    int s = 0;
    for (const unsigned char c : text) {
        s = step(s, c);
        for (const std::size_t k : states_[s].out)
            if (!hit[k]) {
                hit[k] = 1;
                found.push_back(k);
            }
    }
    std::sort(found.begin(), found.end());
    return found;
}

}  // namespace pipeline::brain::v2::compose
