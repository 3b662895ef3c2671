#pragma once
// Vocabulary of the self-corrector, defined in self_corrector_tables.cpp. Word lists are matched as
// lower-case substrings.

#include <array>
#include <string_view>

namespace pipeline::brain::v2::reasoning::corrector_tables {

// Disclaimers in the order of CorrectionType: contradiction, hallucination, low_confidence, inconsistent,
// incomplete, inappropriate.
extern const std::array<std::string_view, 6> DISCLAIMERS;
extern const std::array<std::string_view, 15> NEGATIONS;
// "100%" stands twice, so it raises two issues.
extern const std::array<std::string_view, 21> OVERCONFIDENT;
extern const std::array<std::string_view, 17> SOURCE_CLAIMS;
extern const std::array<std::string_view, 12> ABSOLUTE_WORDS;
extern const std::array<std::string_view, 15> RELATIVE_WORDS;
extern const std::array<std::string_view, 13> QUESTION_MARKERS;

extern const std::string_view NUMBERS;
extern const std::string_view COUNT_CLAIM;  // matched case-insensitively
extern const std::string_view LIST_ITEM;    // matched per line
extern const std::string_view YEAR;
extern const std::string_view TITLED_NAME;
extern const std::string_view KEYWORD;
extern const std::string_view SENTENCE_SPLIT;

}  // namespace pipeline::brain::v2::reasoning::corrector_tables
