#pragma once
// The arithmetic evaluator of the fast paths: numbers (digits with an optional decimal part), + - * /,
// power written "**", unary plus and minus, and parentheses, with the usual precedence (power binds
// tightest and groups right to left, then the unary signs, then * and /, then + and -). Integers stay exact
// under +, - and * and under a power with a non-negative integer exponent; / always gives a float. Nothing
// else is accepted: user text never reaches a general expression evaluator. Pure; any thread.

#include <optional>
#include <string_view>

#include "pipeline/brain/v3/exact_number.h"

namespace pipeline::brain::v2::hub {

// The value, or nothing for anything outside the grammar, a division by zero, a float that overflows or is
// not finite, a number longer than v3::MAX_DIGIT_RUN digits, or an integer past v3::MAX_INT_DIGITS digits.
// When `division_by_zero` is given it says whether the nothing came from a division by zero, which the
// paths say plainly instead of passing the message on.
std::optional<v3::Num> evaluate_arithmetic(std::string_view expression, bool* division_by_zero = nullptr);

}  // namespace pipeline::brain::v2::hub
