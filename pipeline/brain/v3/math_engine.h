#pragma once
// The math solver: arithmetic, number facts, sequences, simple algebra and Thai word problems, answered by
// rule with the working shown ("12 + 8 × 3 = 36"), without any outside service. Rules live in
// math_engine_tables.cpp (patterns and answer formats, in the order they are tried).
//
// All functions are pure (patterns compile once, thread-safely) and may be called from any thread.

#include <optional>
#include <string>
#include <string_view>

#include "pipeline/brain/v3/exact_number.h"
#include "pipeline/brain/v3/stages.h"

namespace pipeline::brain::v3 {

// The answer text, or nothing when no rule applies. An expression that divides by zero anywhere, however
// deep in its brackets, is answered by saying so ("10 ÷ (5 - 5) ไม่นิยาม — หารด้วยศูนย์ไม่ได้ครับ"), never
// by the value of a part of it. A rule that would divide by zero where the question
// gives it nothing to divide by (lcm of 0 and 0, a multiple of 0, a ratio whose parts add to 0) throws
// std::domain_error; the adapter turns that into its failure record. Work past the solvers' bounds (see
// exact_number.h, ranges of at most MAX_RANGE_NUMBERS numbers, questions with a run of more than
// MAX_DIGIT_RUN digits) answers nothing.
std::optional<std::string> solve(const std::string& question);
// solve's answer vouched for by what the rule that answered read while it worked it out (every number
// reader notes its operand): a rule that read two numbers of four answers for two, and the gate sees the
// other two left out. Nothing when no rule applies.
StageReply sourced_solve(const std::string& question);

// Largest range a rule lists or scans number by number (evens, odds, primes).
inline constexpr long MAX_RANGE_NUMBERS = 10000;

// The safe arithmetic evaluator: numbers written with 0-9, + - * / // % **, unary signs and parentheses,
// exact integers until a true division. Nothing for malformed text, division by zero, overflow, a
// non-finite or non-real result, text over 200 characters, or an integer past the size bound.
std::optional<Num> safe_eval(std::string_view expression);
// The same, saying in `division_by_zero` (when given) whether the nothing came from a division by zero
// anywhere in the expression, which the solver says plainly.
std::optional<Num> safe_eval(std::string_view expression, bool* division_by_zero);

// The expression as the evaluator reads it, its numbers as operand slots numbered from `first_slot` in
// reading order ("7 * (2 + 1)" -> "#0 * ( #1 + #2 )"): the working a computation record carries. Empty
// for text the evaluator cannot read.
std::string expression_formula(std::string_view expression, std::size_t first_slot = 0);

// "**" -> "^", "*" -> "×", "/" -> "÷", runs of white space to one blank, ends trimmed.
std::string format_expr(std::string_view expression);

// The rule groups solve asks, in its order; each gives an answer or nothing. Exposed for tests.
std::optional<std::string> solve_power_sum(const std::string& text);
std::optional<std::string> solve_word_problem(const std::string& text);
std::optional<std::string> solve_special(const std::string& text);
std::optional<std::string> solve_sequence(const std::string& text);
std::optional<std::string> solve_algebra(const std::string& text);

}  // namespace pipeline::brain::v3
