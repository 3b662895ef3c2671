/*
 * Checks the number texts of replies: the F and plain forms side by side on the same doubles,
 * exact integers beside floats, and comma grouping.
 */
#include "pipeline/brain/v2/hub/number_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace pipeline::brain::v2::hub {
namespace {

TEST(NumberFormatTest, FloatsPrintAsIntegersWhenWholeElseShortest) {
    struct Case {
        double x;
        const char* f;
        const char* plain;
    };
    // Negative zero loses its sign in F because it passes through an integer, which has none. 1e20
    // is whole, so F writes out its digits while plain keeps the exponent.
    const Case cases[] = {
        {12.0, "12", "12.0"},
        {-3.0, "-3", "-3.0"},
        {-0.0, "0", "-0.0"},
        {0.1 + 0.2, "0.30000000000000004", "0.30000000000000004"},
        {2.5, "2.5", "2.5"},
        {1e20, "100000000000000000000", "1e+20"},
        {1.5e-05, "1.5e-05", "1.5e-05"},
        {std::numeric_limits<double>::infinity(), "inf", "inf"},
        {std::nan(""), "nan", "nan"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_f(c.x), c.f) << c.f;
        EXPECT_EQ(format_plain(c.x), c.plain) << c.plain;
    }
}

TEST(NumberFormatTest, ExactNumbersKeepTheirKind) {
    // Thirty digits fit neither int64 nor a double's precision, so this holds only if the integer
    // never passes through floating point.
    EXPECT_EQ(format_f(v3::Num::integer(mpz_class("123456789012345678901234567890"))),
              "123456789012345678901234567890");
    EXPECT_EQ(format_f(v3::Num::real(7.0)), "7");
    EXPECT_EQ(format_f(v3::Num::real(7.25)), "7.25");
    EXPECT_EQ(format_f(int64_t{-42}), "-42");
}

TEST(NumberFormatTest, ThousandsAreGroupedByThree) {
    struct Case {
        const char* v;
        const char* text;
    };
    // Six digits leave no remainder and take a full leading group of three; four digits lead with
    // one.
    const Case cases[] = {{"0", "0"},           {"999", "999"},         {"1000", "1,000"},
                          {"5050", "5,050"},    {"-1234567", "-1,234,567"},
                          {"100000", "100,000"}};
    for (const auto& c : cases) EXPECT_EQ(thousands_text(mpz_class(c.v)), c.text);
}

}  // namespace
}  // namespace pipeline::brain::v2::hub
