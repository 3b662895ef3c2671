#pragma once
// Ratcliff–Obershelp similarity of two texts over Unicode code points: the longest matching block is taken
// (the earliest in the first text, then in the second, among equals), extended over equal neighbours, and
// the search recurses on both sides; the ratio is 2 × matched ÷ total length. Characters that fill more
// than 1 % of a second text of 200 or more characters (the "popular" ones) never start a block. These are
// exactly the choices of Python's difflib.SequenceMatcher without a junk function, so ratios agree with it
// to the last bit. Pure functions and a matcher object that one thread owns at a time.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace pipeline::orchestrator {

class SequenceMatcher {
  public:
    // Prepares the second text (the one the popular-character rule looks at).
    void set_seq2(std::u32string b);
    // Matched characters and ratio of `a` against the prepared second text.
    std::size_t matched(std::u32string_view a);
    double ratio(std::u32string_view a);

  private:
    struct Match {
        std::size_t i, j, size;
    };
    Match longest(std::u32string_view a, std::size_t alo, std::size_t ahi, std::size_t blo, std::size_t bhi);

    std::u32string b_;
    std::unordered_map<char32_t, std::vector<uint32_t>> b2j_;  // positions in b_, ascending
    // Two rows of run lengths ending at each position of b_, told apart by the row that wrote them.
    std::vector<uint32_t> len_[2];
    std::vector<uint64_t> row_[2];
    uint64_t row_counter_ = 0;
};

// The ratio of `a` against `b` (the popular-character rule applies to `b`).
double sequence_ratio(std::u32string_view a, std::u32string_view b);

// Both texts in lower case, then their ratio: the similarity of a query to a stored text.
double text_similarity(std::string_view query, std::string_view stored);

}  // namespace pipeline::orchestrator
