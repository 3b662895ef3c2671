#pragma once
// The shape judgments of secret_scan: how the text is cut into runs, and what makes a run a number, an
// address, a word of code or an opaque value. Internal to secret_scan; pure, any thread.

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/brain/v2/store/secret_scan.h"

namespace pipeline::brain::v2::store::secret_scan_detail {

inline constexpr std::string_view MASK = "***";

template <std::size_t N>
inline bool secret_scan_in(const std::array<std::string_view, N>& table, std::string_view word) {
    return std::find(table.begin(), table.end(), word) != table.end();
}

// A run of the text between white space: printable ASCII, or anything else (Thai text, other scripts).
struct Seg {
    std::size_t b = 0, e = 0;
    bool ascii = false;
    bool line_start = false;  // the first run after a line break
};

// The run without the quotes and sentence marks around it; `assigns` when it ended in ":" or "=".
struct Core {
    std::size_t b = 0, e = 0;
    bool assigns = false;
    bool clause_end = false;  // it ended in a sentence mark (",", ".", "?", ";")
};

struct Counts {
    int upper = 0, lower = 0, digit = 0, special = 0, other = 0;
    int letters() const { return upper + lower; }
};

// ASCII classes; "special" marks make a run look chosen, "_", "-", "." and "/" join words.
bool is_upper(char c);
bool is_lower(char c);
bool is_letter(char c);
bool is_digit(char c);
bool is_hex(char c);
bool is_ascii_space(unsigned char c);
bool is_printable(unsigned char c);
bool is_special(char c);
std::string ascii_lower(std::string_view s);
// The runs of a text, and a run without its quotes and sentence marks.
std::vector<Seg> segments_of(std::string_view t);
Core core_of(std::string_view t, const Seg& s);
Counts counts_of(std::string_view w);
// Sums, dates and amounts; mail addresses; URLs; "AbCd" inside a run.
bool number_like(std::string_view w);
bool is_email(std::string_view w);
bool is_url(std::string_view w);
bool inner_mixed_case(std::string_view w);
bool plain(std::string_view w);  // none of the three above
// Opaque enough to be the value beside a word that surely (strong) or only sometimes (weak) names a secret.
bool opaque_near_strong(std::string_view w);
bool opaque_near_weak(std::string_view w);
// The words code joins into one run, and whether a run is made of them; the Shannon entropy per character.
std::vector<std::string_view> word_pieces(std::string_view w);
bool has_vowel(std::string_view piece);
bool word_like(std::string_view w);
double entropy_bits(std::string_view w);

}  // namespace pipeline::brain::v2::store::secret_scan_detail
