#pragma once
// The logic solver: sums over ranges, two-variable equations, continuations, orderings, weekdays,
// odd-one-out, small puzzles, sequences, combinatorics, classic puzzles and riddles, answered by rule in
// Thai. Patterns, formats, day maps, category words and riddles live in logic_engine_tables*.cpp.
//
// All functions are pure (patterns compile once, thread-safely) and may be called from any thread.

#include <optional>
#include <string>

#include "pipeline/brain/v3/stages.h"

namespace pipeline::brain::v3 {

// The answer text, or nothing when no rule applies. A question that makes a rule divide by zero, take
// the factorial of a negative number or weigh 0 coins throws std::domain_error (the adapter answers
// with its failure record). Work past the solvers' bounds (results of more than MAX_INT_DIGITS digits,
// loops of more than MAX_LOGIC_STEPS steps, questions with a run of more than MAX_DIGIT_RUN digits)
// answers nothing.
std::optional<std::string> reason(const std::string& question);
// reason's answer vouched for by what the rule that answered read (as sourced_solve); its value is often a
// word (a weekday, the winner of a comparison, a name). Nothing when no rule applies.
StageReply sourced_reason(const std::string& question);

inline constexpr long MAX_LOGIC_STEPS = 1000000;

// The rule groups reason asks, exposed for tests.
std::optional<std::string> reason_sequence(const std::string& text);
std::optional<std::string> reason_pattern(const std::string& text);
std::optional<std::string> advanced_logic(const std::string& text);
std::optional<std::string> riddle(const std::string& text);

}  // namespace pipeline::brain::v3
