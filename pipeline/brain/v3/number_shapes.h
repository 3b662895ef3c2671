#pragma once
// Numbers that are written like numbers but are no operands: phone numbers, dates, ids, versions,
// percentages and numbers in scientific notation. The arithmetic of both brain engines asks these before
// it computes, so that "โทร 081-234-5678" or "16/12/2026" is never read as a sum; and it reads a sequence
// only from a run of numbers the message presents as one, never from numbers scattered through a sentence.
//
// Pure (patterns compile once, thread-safely); any thread.

#include <string>
#include <string_view>
#include <vector>

namespace pipeline::brain::v3 {

// True when `text` holds a number shape that is no operand (see above).
bool holds_non_operand_number(std::string_view text);

// True when nothing but blanks, "=", "?", ".", ":", brackets and the words of a bare sum ("เท่ากับเท่าไหร่", "what is",
// "calculate") is left of `text` once the characters [start, end) (bytes) are taken out: the expression
// is the message, not a part of a sentence about rooms or phone calls. Only the expression's paragraph
// counts: what follows a blank line is context, not the question.
bool bare_sum_around(std::string_view text, std::size_t start, std::size_t end);

// True when `text` as a whole holds nothing but numbers, signs (".,+-*/×÷^%()=?x"), blanks and the words of
// a bare sum ("7 หาร 0", "12 mod 5", "gcd of 12 and 18"), and no number that is no operand: the message is
// the sum, not a sentence about rooms or phone calls.
bool bare_arithmetic(std::string_view text);

// The text of the longest run of at least `min_count` numbers ("-?\d+(\.\d+)?") that stand side by side,
// parted only by blanks or commas ("2, 4, 8, 16" or "1 1 2 3 5"); the first such run on a tie. Empty when
// no run is that long.
std::string number_run(std::string_view text, std::size_t min_count = 3);

// Every number of `text` as it stands there ("1,250", "3.5", "๑๒"), in order: the operands a value computed
// for the message may have used.
std::vector<std::string> message_operands(std::string_view text);

}  // namespace pipeline::brain::v3
