#pragma once
// Vocabulary of the arithmetic and word-problem fast paths: their regular expressions (one per name below,
// in the order the paths try them), the word lists that switch paths on or off, the unit table, the
// odd-one-out categories and the reply formats ("{}" marks where a value goes, in order).

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

namespace pipeline::brain::v2::hub::fast_path_tables {

enum Pat : std::size_t {
    FRACTIONS,
    PLAIN_TOKENS,
    PLAIN_RUN,
    PLAIN_PAIRS,
    NUMBER,
    THAI_OPERATOR,
    GCD,
    LCM,
    AVERAGE,
    AVERAGE_AFTER,
    CIRCLE_THAI,
    SORTING,
    UNITS,
    UNITS_SHORT,
    UNITS_SHORT_LOOSE,
    REMAINS,
    REMAINS_LOSS,
    LOGIC_COMPARE,
    LOGIC_ODD_WORD,
    LOGIC_ODD_LIST,
    LOGIC_LINE,
    LOGIC_DAY,
    LOGIC_BOX,
    COMBINATIONS,
    FUNCTION_VALUE,
    FRACTION_OF,
    MONEY_SPENT,
    THREE_TERMS,
    QUANTITY_DISCOUNT,
    PRICE_DISCOUNT,
    PRICE_VAT,
    SPEED,
    DISTANCE,
    PROFIT,
    CIRCLE,
    HYPOTENUSE,
    HYPOTENUSE_TRIANGLE,
    LARGEST_MULTIPLE,
    WORKING_DAYS,
    WORKING_DAYS_LOOSE,
    CYLINDER,
    COMPOUND_INTEREST,
    SIMPLE_INTEREST,
    YEARS,
    INTERIOR_ANGLES,
    SUM_SERIES,
    EVENS,
    ODDS,
    PRIMES,
    TWO_OPERANDS,
    FACTORIAL,
    SUM_WIDE,
    ABSOLUTE,
    RECTANGLE,
    SQUARE,
    CUBE,
    DISCOUNT,
    DISCOUNT_VAT,
    DISCOUNT_REVERSED,
    SPEED_LOOSE,
    DISTANCE_LOOSE,
    BINARY,
    BINARY_CONVERT,
    HEX,
    HEX_CONVERT,
    CHOOSE_WORDS,
    LINEAR,
    DICE,
    WORKING_HOURS_LOOSE,
    WORD_CHANGE,
    WORD_CHANGE_BANKNOTE,
    WORD_TOTAL,
    SIMPLE_ALGEBRA,
    PERCENT_OF,
    TRIANGLE_BASE_HEIGHT,
    TRIANGLE_NUMBERS,
    PERCENT_OF_WORDS,
    SEQUENCE_ASK,
    SIGNED_NUMBER,
    EQUATION_SUM,
    EQUATION_DIFFERENCE,
    HANDSHAKES,
    PERMUTATIONS,
    FAMILY_CHAIN,
    NEXT_FACTORIAL,
    SUM_WORDS,
    PAT_COUNT
};
extern const std::array<std::string_view, PAT_COUNT> PATTERNS;

using Words = std::span<const std::string_view>;

extern const std::array<std::string_view, 5> THAI_OPERATOR_WORDS;   // keep the plain-expression path off
extern const std::array<std::string_view, 55> WORD_PROBLEM_WORDS;   // keep the plain-expression path off
extern const std::array<std::string_view, 12> CHAIN_STOP_WORDS;     // keep the Thai operator chain off

struct UnitRow {
    std::string_view from;
    std::string_view to;
    double factor;  // 0: degrees Celsius to Fahrenheit
    std::string_view unit;
};
extern const std::array<UnitRow, 12> UNITS_TABLE;

struct Category {
    std::string_view key;
    std::string_view name;  // as a reply says it
    Words words;
};
extern const std::array<Category, 5> ODD_ONE_OUT;

extern const std::array<std::string_view, 7> WEEK_DAYS;

struct PolygonName {
    std::string_view name;
    int sides;
};
extern const std::array<PolygonName, 6> POLYGONS;

struct Banknote {
    std::string_view word;
    double value;
};
extern const std::array<Banknote, 5> BANKNOTES;

struct Kinship {
    std::string_view first;
    std::string_view second;
    std::string_view relation;
};
extern const std::array<Kinship, 4> GRANDPARENTS;

// Reply formats.
namespace reply {
extern const std::string_view FRACTIONS, EXPRESSION, GCD, LCM, AVERAGE, CIRCLE_DIAMETER, CIRCLE_CIRCUMFERENCE,
    CIRCLE_AREA_THAI, UNITS, REMAINS, LOGIC_ODD, LOGIC_ODD_KINDS, LOGIC_LINE, LOGIC_DAY, LOGIC_BOX,
    COMBINATIONS, FUNCTION_VALUE, FRACTION_OF, MONEY_SPENT, QUANTITY_DISCOUNT, PRICE_DISCOUNT_VAT,
    PRICE_DISCOUNT, SPEED, DISTANCE, PROFIT, CIRCLE_CIRCUMFERENCE_GENERAL, CIRCLE_AREA, HYPOTENUSE,
    LARGEST_MULTIPLE, WORKING_DAYS, CYLINDER, COMPOUND_INTEREST, SIMPLE_INTEREST, INTERIOR_ANGLES, SUM_SERIES,
    EVENS, ODDS, PRIMES, TWO_OPERANDS, FACTORIAL, ABSOLUTE, RECTANGLE_PERIMETER, RECTANGLE_AREA,
    SQUARE_PERIMETER, SQUARE_AREA, SQUARE_BOTH, CUBE_VOLUME, CUBE_SURFACE, CUBE_VOLUME_SHORT, DISCOUNT_VAT,
    BINARY, HEX, LINEAR, DICE, SEQ_ARITHMETIC, SEQ_GEOMETRIC, SEQ_SQUARES, SEQ_CUBES, SEQ_FACTORIAL,
    SEQ_FIBONACCI, SEQ_DIFFERENCES, SEQ_RULE, SEQ_PRIMES, SEQ_TRIANGULAR, SEQ_PLAIN, EQUATIONS, HANDSHAKES,
    PERMUTATIONS, FAMILY, NEXT_FACTORIAL, SUM_WORDS, DIVISION_BY_ZERO, EXPRESSION_DIVISION_BY_ZERO;
}  // namespace reply

}  // namespace pipeline::brain::v2::hub::fast_path_tables
