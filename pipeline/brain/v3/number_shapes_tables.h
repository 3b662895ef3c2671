#pragma once
// The patterns and words of number_shapes, one entry per line.

#include <array>
#include <string_view>

namespace pipeline::brain::v3::number_shapes_tables {

// Searched in the text as written; any match is a number that is no operand.
extern const std::array<std::string_view, 8> NON_OPERAND_PATTERNS;
// Longest first, so a word that holds another is removed whole; compared with the lower-cased text.
extern const std::array<std::string_view, 39> BARE_SUM_WORDS;

}  // namespace pipeline::brain::v3::number_shapes_tables
