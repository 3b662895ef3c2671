#pragma once
// The patterns and words of number_shapes, one entry per line.

#include <array>
#include <string_view>

namespace pipeline::brain::v3::number_shapes_tables {

// Searched in the text as written; any match is a number that is no operand.
extern const std::array<std::string_view, 8> NON_OPERAND_PATTERNS;
// The words a bare sum holds beside its numbers and signs: the asking words ("เท่ากับเท่าไหร่", "what is")
// and the operator words ("หาร", "divided by", "gcd"). Removed longest first, so a word that holds another is
// removed whole; compared with the lower-cased text. The one list both brain engines read.
extern const std::array<std::string_view, 69> BARE_SUM_WORDS;

}  // namespace pipeline::brain::v3::number_shapes_tables
