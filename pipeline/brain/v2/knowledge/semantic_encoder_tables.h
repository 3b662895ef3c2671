#pragma once
// Literal vocabulary of the semantic encoder.

#include <array>
#include <string_view>

namespace pipeline::brain::v2::knowledge {

// Thai compound words kept whole at the start of a scan step (tried longest first).
extern const std::array<std::string_view, 77> THAI_COMPOUNDS;
// Thai and English stop words dropped from the tokens.
extern const std::array<std::string_view, 75> THAI_STOPWORDS;

}  // namespace pipeline::brain::v2::knowledge
