#pragma once
// TitleMatcher: finds which of many titles occur in a text in one pass over the text (Aho-Corasick over
// bytes), so testing every title against every answer costs the answers' length, not titles x answers.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pipeline::brain::v2::compose {

class TitleMatcher {
  public:
    // Pattern k is patterns[k]; empty patterns never match.
    explicit TitleMatcher(const std::vector<std::string>& patterns);
    // The distinct pattern numbers occurring in `text`, ascending.
    std::vector<std::size_t> find_all(std::string_view text) const;

  private:
    int child(int state, unsigned char c) const;  // -1 when absent
    int step(int state, unsigned char c) const;

    struct State {
        std::vector<std::pair<unsigned char, int>> next;  // sparse: titles share few bytes per state
        int fail = 0;
        std::vector<std::size_t> out;  // patterns ending here, including through fail links
    };
    std::vector<State> states_;
    std::size_t pattern_count_;
};

}  // namespace pipeline::brain::v2::compose
