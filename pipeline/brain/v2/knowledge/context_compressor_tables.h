#pragma once
// Literal vocabulary of the context compressor.

#include <array>
#include <string_view>

namespace pipeline::brain::v2::knowledge {

extern const std::array<std::string_view, 21> CTX_THAI_FILLERS;
extern const std::array<std::string_view, 14> CTX_ENGLISH_FILLERS;
extern const std::array<std::string_view, 11> CTX_THAI_GREETINGS;
extern const std::array<std::string_view, 13> CTX_ENGLISH_GREETINGS;
extern const std::array<std::string_view, 10> CTX_THAI_DECISION_WORDS;
extern const std::array<std::string_view, 10> CTX_ENGLISH_DECISION_WORDS;
extern const std::array<std::string_view, 8> CTX_THAI_FACT_WORDS;
extern const std::array<std::string_view, 9> CTX_ENGLISH_FACT_WORDS;
extern const std::array<std::string_view, 12> CTX_THAI_ACTION_WORDS;
extern const std::array<std::string_view, 10> CTX_ENGLISH_ACTION_WORDS;
extern const std::array<std::string_view, 12> CTX_SPECIALISED_WORDS;
extern const std::array<std::string_view, 9> CTX_THAI_PREDICATES;
extern const std::array<std::string_view, 10> CTX_ENGLISH_PREDICATES;  // each with its spaces

// Something code-like: a path after "/" or "\", a back-quoted span, a web address, or a run of three or
// more capitals and underscores.
extern const std::string_view CTX_CODE_PATTERN;

}  // namespace pipeline::brain::v2::knowledge
