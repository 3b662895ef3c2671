#pragma once
// Vocabulary of the answer gate: what asks for the clock, what asks about now, and the words that say
// nothing of a question's subject.

#include <array>
#include <string_view>

namespace pipeline::brain::v2::reasoning::answer_gate_tables {

// Phrases (lower case) of a question that asks for the time or the date.
extern const std::array<std::string_view, 25> CLOCK_PHRASES;
// Words (whole words, lower case) of a question whose answer changes with time.
extern const std::array<std::string_view, 16> NOW_WORDS;
// Question words, stop words and fillers that are no subject.
extern const std::array<std::string_view, 129> NON_SUBJECT_WORDS;
// Words a math reply holds instead of digits when the value cannot be had ("division by zero").
extern const std::array<std::string_view, 6> VALUELESS_MATH_WORDS;

}  // namespace pipeline::brain::v2::reasoning::answer_gate_tables
