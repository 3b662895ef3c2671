#pragma once
// Literal vocabulary of the ingest gate.

#include <array>
#include <string_view>

namespace pipeline::brain::v2::knowledge {

// Latin question terms: a letter and at least two more letters, digits or _ + # . characters.
extern const std::string_view INGEST_TERM_PATTERN;
extern const std::array<std::string_view, 52> INGEST_COMMON_WORDS;

}  // namespace pipeline::brain::v2::knowledge
