#pragma once
// The math solver's vocabulary: patterns in the order the rules try them, and the answer formats
// (fmt-style "{}" fields, filled in the order the rule names them).

#include <array>
#include <string_view>

namespace pipeline::brain::v3::math_tables {

struct WordValue {
    std::string_view word;
    long value;
};

// Thousands separators, removed in two passes before any rule runs.
extern const std::string_view SEPARATOR;
// Texts that look like a number range rather than a subtraction.
extern const std::array<std::string_view, 4> RANGE_PATTERNS;
extern const std::array<std::string_view, 3> POWER_SUM_PATTERNS;
extern const std::array<std::string_view, 3> POWER_SUM_FORMATS;
extern const std::array<std::string_view, 21> SPECIAL_PATTERNS;
extern const std::array<std::string_view, 15> SPECIAL_FORMATS;
// What the primality answer says of its number: "is prime", "is not prime".
extern const std::array<std::string_view, 2> PRIME_VERDICTS;
extern const std::array<std::string_view, 2> SEQUENCE_PATTERNS;
// Words that ask for the sum of the terms, not the next one.
extern const std::string_view SEQUENCE_SUM_CUE;
extern const std::array<std::string_view, 9> SEQUENCE_FORMATS;
extern const std::array<std::string_view, 4> ALGEBRA_PATTERNS;
extern const std::array<std::string_view, 3> ALGEBRA_FORMATS;
extern const std::array<std::string_view, 8> EXTRACT_PATTERNS;
// Operator words of a spoken calculation, replaced in this order.
extern const std::array<std::array<std::string_view, 2>, 10> OPERATOR_WORDS;
extern const std::array<std::string_view, 2> EXTRACT_FORMATS;
// A question that asks for the change from a payment: the total alone is no answer to it.
extern const std::string_view ASKS_FOR_CHANGE;
// An expression that divides by zero somewhere: "{expression} ไม่นิยาม — หารด้วยศูนย์ไม่ได้ครับ".
extern const std::string_view DIVISION_BY_ZERO_FORMAT;
extern const std::array<std::string_view, 42> WORD_PATTERNS;
extern const std::array<std::string_view, 34> WORD_FORMATS;
// Plain words the templates look for in the text.
extern const std::array<std::string_view, 10> WORD_MARKERS;
// Polygon names read as side counts, and the spoken amounts of a payment.
extern const std::array<WordValue, 6> POLYGON_WORDS;
extern const std::array<WordValue, 3> PAYMENT_WORDS;

}  // namespace pipeline::brain::v3::math_tables
