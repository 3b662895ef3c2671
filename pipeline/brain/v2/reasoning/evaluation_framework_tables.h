#pragma once
// Vocabulary of the evaluation framework, defined in evaluation_framework_tables.cpp.

#include <array>
#include <string_view>

namespace pipeline::brain::v2::reasoning::evaluation_tables {

// A statement holding any of these is negated; they are removed in this order before comparing.
extern const std::array<std::string_view, 4> NEGATION_WORDS;
struct AntonymPair {
    std::string_view first;
    std::string_view second;
};
extern const std::array<AntonymPair, 12> ANTONYMS;
// Words left out of the relevance measures.
extern const std::array<std::string_view, 28> STOP_WORDS;
struct ExpectedLength {
    std::string_view thai_cue;
    std::string_view english_cue;
    int length;
};
// Answer length a question asks for, the first matching cue wins (30 without a cue).
extern const std::array<ExpectedLength, 3> EXPECTED_LENGTHS;
extern const std::array<std::string_view, 8> CONNECTORS;
extern const std::array<std::string_view, 3> EXAMPLE_WORDS;
extern const std::array<std::string_view, 5> HEDGES;

extern const std::string_view NUMBER;
extern const std::string_view WORD;
extern const std::string_view POINT;
extern const std::string_view SENTENCE_SPLIT;
extern const std::string_view DIGIT;
extern const std::string_view CAPITALISED;

}  // namespace pipeline::brain::v2::reasoning::evaluation_tables
