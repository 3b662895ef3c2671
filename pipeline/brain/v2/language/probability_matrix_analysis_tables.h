#pragma once
// Vocabulary of the probability matrix's message analysis: stop words, known verbs of the frame parser and
// the word lists of the ordered question-type rules.

#include <array>
#include <string_view>

namespace pipeline::brain::v2::language::tables {

extern const std::array<std::string_view, 39> STOP_TH;
extern const std::array<std::string_view, 57> STOP_EN;
extern const std::array<std::string_view, 28> KNOWN_VERBS;

extern const std::array<std::string_view, 5> Q_GREETING;
extern const std::array<std::string_view, 6> Q_FAREWELL;
extern const std::array<std::string_view, 4> Q_THANKS;
extern const std::array<std::string_view, 12> Q_MATH_OPERATORS;
extern const std::array<std::string_view, 15> Q_MATH_WORDS;
extern const std::array<std::string_view, 4> Q_WHY_WORDS;
extern const std::array<std::string_view, 4> Q_LIST_WORDS;
extern const std::array<std::string_view, 3> Q_LIST_TEXTS;
extern const std::array<std::string_view, 2> Q_DEFINE_WORDS;
extern const std::array<std::string_view, 7> Q_DEFINE_TEXTS;
extern const std::array<std::string_view, 6> Q_HOW_WORDS;
extern const std::array<std::string_view, 5> Q_HOW_TEXTS;
extern const std::array<std::string_view, 5> Q_COMPARE_WORDS;
extern const std::array<std::string_view, 8> Q_COMPARE_TEXTS;
extern const std::array<std::string_view, 2> Q_EXPLAIN_TEXTS;
extern const std::array<std::string_view, 4> Q_LISTING_TEXTS;

}  // namespace pipeline::brain::v2::language::tables
