/*
 * Checks the exact-number functions by value and by exception: the two output formats, integer
 * ratios rounded to a double, digit reading, mixed integer and float arithmetic, and the size
 * limits. The cases share no state, so they can run in any order. Most expected values sit on a
 * boundary, such as a rounding tie, the last allowed digit count or the first refused one, where a
 * small change in the code shows up.
 */
#include "pipeline/brain/v3/exact_number.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/num.h"

namespace pipeline::brain::v3 {
namespace {

TEST(ExactNumberTest, MathFormatFollowsItsFourRules) {
    struct Case {
        Num n;
        std::string want;
    };
    // Rows on either side of 100 pin the change of precision: 123.456 keeps two decimals, while
    // 100/3 keeps four and gives 33.3333.
    const std::vector<Case> cases = {
        {Num::real(12.0), "12"},
        {Num::real(1.0 / 3), "0.3333"},
        {Num::real(123.456), "123.46"},
        {Num::real(123.5), "123.5"},
        {Num::real(100.0 / 3), "33.3333"},
        {Num::real(-0.5), "-0.5"},
        {Num::real(0.00001), "0"},
        {Num::real(1e15), "1000000000000000"},  // whole but not below 10^15: two decimals, stripped
        {Num::real(999999999999999.0), "999999999999999"},
        {Num::real(common::py_round(2.675, 2)), "2.67"},  // half-even on the binary value
        {Num::integer(mpz_class("515377520732011331036461129765621272702107522001")),
         "515377520732011331036461129765621272702107522001"},
        {Num::integer(-7), "-7"},
    };
    for (const auto& c : cases) EXPECT_EQ(fmt_num(c.n), c.want);
}

TEST(ExactNumberTest, LogicFormatKeepsEveryWholeValue) {
    // Unlike the math format, there is no upper limit on printing a whole double as an integer,
    // and 123.456 keeps its third decimal although it is above 100.
    EXPECT_EQ(fmt_logic(1e20), "100000000000000000000");
    EXPECT_EQ(fmt_logic(123.456), "123.456");
    EXPECT_EQ(fmt_logic(0.3333333), "0.3333");
    EXPECT_EQ(fmt_logic(7.5), "7.5");
}

TEST(ExactNumberTest, IntegerRatiosAreCorrectlyRounded) {
    // Large operands go through the exact quotient, not through two rounded doubles.
    const mpz_class big("99999999999999999999");
    EXPECT_EQ(common::float_text(int_ratio(big, 3)), "3.333333333333333e+19");
    const mpz_class two53p1 = (mpz_class(1) << 53) + 1;
    // 2^53 + 1 lies halfway between the doubles 2^53 and 2^53 + 2.
    EXPECT_EQ(int_ratio(two53p1, 1), 9007199254740992.0);  // the tie goes to even
    const mpz_class two53p3 = (mpz_class(1) << 53) + 3;
    // 2^53 + 3 is another tie, this time between 2^53 + 2 and 2^53 + 4, and the even choice is the
    // upper one. Together the two ties rule out plain truncation and always rounding up.
    EXPECT_EQ(int_ratio(two53p3, 1), 9007199254740996.0);
    EXPECT_EQ(int_ratio(-1, 3), -1.0 / 3);
    // DivisionByZero derives from std::domain_error, so naming the base class here accepts it.
    EXPECT_THROW(int_ratio(1, 0), std::domain_error);
    mpz_class huge;
    mpz_ui_pow_ui(huge.get_mpz_t(), 10, 400);
    EXPECT_THROW(int_ratio(huge, 3), std::overflow_error);
    EXPECT_THROW(int_to_double(huge), std::overflow_error);
}

TEST(ExactNumberTest, DigitsOfAnyScriptAreReadByValue) {
    EXPECT_EQ(ascii_digits("๑๒๓ บาท"), "123 บาท");
    EXPECT_EQ(read_int("๔๒"), 42);
    EXPECT_EQ(read_decimal("๓.๕"), 3.5);
    EXPECT_TRUE(read_number("12.0").is_int());
    // 10^16 + 1 is odd and above 2^53, so no double can hold it; reading it through a double would
    // lose the final 1.
    EXPECT_EQ(read_number("10000000000000001").int_value(), mpz_class("10000000000000001"));
    EXPECT_FALSE(read_number("2.5").is_int());
}

TEST(ExactNumberTest, MixedKindsFollowTheIntegerFloatRules) {
    EXPECT_TRUE((Num::integer(2) + Num::integer(3)).is_int());
    EXPECT_FALSE((Num::integer(2) + Num::real(3.0)).is_int());
    EXPECT_FALSE(true_div(Num::integer(6), Num::integer(3)).is_int());
    // The quotient is floored to -3, so the remainder is -7 + 9 = 2, where C++'s own % would give
    // -1.
    EXPECT_EQ(modulo(Num::integer(-7), Num::integer(3)).int_value(), 2);
    // 7 / -2 is -3.5, and the floor goes down to -4 rather than towards zero.
    EXPECT_EQ(floor_div(Num::integer(7), Num::integer(-2)).int_value(), -4);
    EXPECT_TRUE(Num::integer(3) == Num::real(3.0));
    // The integer is 2^53 + 1. Converting it to a double before comparing would round it to 2^53
    // and make the two look equal.
    EXPECT_FALSE(Num::integer(mpz_class("9007199254740993")) == Num::real(9007199254740992.0));
    EXPECT_THROW(modulo(Num::integer(1), Num::integer(0)), std::domain_error);
    EXPECT_THROW(power(Num::real(-8), Num::real(1.0 / 3)), std::domain_error);
}

TEST(ExactNumberTest, WorkBoundsRefuseBeforeComputing) {
    // 10^3999 has exactly 4000 digits, the largest size allowed; the next power has 4001 and is
    // refused.
    EXPECT_EQ(decimal_digits(int_power(10, MAX_INT_DIGITS - 1)), MAX_INT_DIGITS);
    EXPECT_THROW(int_power(10, MAX_INT_DIGITS), WorkBoundExceeded);
    EXPECT_THROW(int_power(2, 99999999), WorkBoundExceeded);
    EXPECT_EQ(factorial(170).get_str().size(), 307u);
    EXPECT_THROW(factorial(100000000), WorkBoundExceeded);
    EXPECT_THROW(read_small("99999999999999999999999"), WorkBoundExceeded);
}

}  // namespace
}  // namespace pipeline::brain::v3
