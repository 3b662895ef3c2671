/*
 * Pins the number helpers to the results Python gives, since a single differing character or bit
 * would change a text or hash built from them. Each test walks a table of inputs and expected
 * results, then checks on its own what a table row cannot express: the sign of a zero, nan, or an
 * exception. The tests share no state, so they can run in any order, and a failed EXPECT lets the
 * remaining rows run.
 */
#include "common/num.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace common {
namespace {

// Comparing text rather than doubles lets the table tell -0.0 from 0.0 and check nan, which equals
// nothing. The rows crowd around the two layout switches: 0.0001 is still fixed while 1e-05 takes
// an exponent, and 9999999999999998.0, the last double below 1e16, is still fixed while 1e16 is
// not.
TEST(NumTest, FloatTextEqualsPythonRepr) {
    struct Case {
        double x;
        const char* want;
    };
    const Case cases[] = {
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {1.0, "1.0"},
        {-2.5, "-2.5"},
        {1e15, "1000000000000000.0"},
        {9999999999999998.0, "9999999999999998.0"},
        {1e16, "1e+16"},
        {1.5e16, "1.5e+16"},
        {0.0001, "0.0001"},
        {0.00015, "0.00015"},
        {1e-05, "1e-05"},
        {1.5e-05, "1.5e-05"},
        // The doubles on either side of the fixed layout's lower edge, and integral values near its top.
        {0x1.a36e2eb1c432cp-14, "9.999999999999999e-05"},
        {0x1.a36e2eb1c432ep-14, "0.00010000000000000002"},
        {-0x1.a36e2eb1c432ep-14, "-0.00010000000000000002"},
        {9007199254740994.0, "9007199254740994.0"},
        {-9999999999999998.0, "-9999999999999998.0"},
        {123.0, "123.0"},
        {1797361384.1514337, "1797361384.1514337"},
        {123456789.12345679, "123456789.12345679"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1700000000.5, "1700000000.5"},
        {5e-324, "5e-324"},
        {1.7976931348623157e+308, "1.7976931348623157e+308"},
        {1e100, "1e+100"},
        {-1.25e-100, "-1.25e-100"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {std::nan(""), "nan"},
    };
    for (const auto& c : cases) EXPECT_EQ(float_text(c.x), c.want) << c.want;
}

// Shortest text must still identify exactly one double, so the comparison is exact and has no
// tolerance. strtod follows the C locale's decimal point, so this relies on a locale that uses a
// dot.
TEST(NumTest, FloatTextReadsBack) {
    for (double x : {0.1, 2.0 / 3.0, 1e-7, 123.456, 4.35, 1e22, 2.2250738585072014e-308}) {
        EXPECT_EQ(std::strtod(float_text(x).c_str(), nullptr), x) << float_text(x);
    }
}

// Python's repr of doubles drawn across the exponent range (subnormal, both layout switches, epoch times).
TEST(NumTest, FloatTextMatchesReprAcrossTheExponentRange) {
    struct Case {
        // Raw bits fix the exact double without relying on how a decimal literal is parsed. The
        // top bit is the sign: 0x8000000000004d86 is the negative of the first row.
        uint64_t bits;
        const char* repr;
    };
    const Case cases[] = {
        {0x0000000000004d86ull, "9.805e-320"},
        {0x167241c83393a029ull, "1.4907038950941165e-200"},
        {0x39e317de9bf03999ull, "7.530955490568925e-30"},
        {0x3ed675a00947227bull, "5.354755689919982e-06"},
        {0x3f18d6e81610d24dull, "9.475509206497666e-05"},
        {0x3f3e8d04c751117bull, "0.00046616903938836274"},
        {0x3f82fdd21550afdcull, "0.0092731869463804"},
        {0x3fcf224272f25120ull, "0.24323301899551897"},
        {0x4023e7f2738c117aull, "9.95302163204973"},
        {0x404795863a0c019eull, "47.16815877519842"},
        {0x41102a0687ce7ce3ull, "264833.6326236261"},
        {0x41eea888945138c5ull, "4114891938.53818"},
        {0x4302fa468076bdb8ull, "667716286338999.0"},
        {0x4312958f27a086f0ull, "1307747914621372.0"},
        {0x4363ea76b0f8df98ull, "4.484656042914528e+16"},
        {0x43786c5e47eadd0bull, "1.0999282608569157e+17"},
        {0x4847ddff5b60449bull, "1.6243159430550775e+40"},
        {0x7e4e412155d04db1ull, "2.5326457793766038e+300"},
        {0x41d8877840a48c9eull, "1646125314.5710826"},
        {0x41d8a8d6883a6bbeull, "1654872608.912826"},
        {0x41da293089bea752ull, "1755628070.9789624"},
        {0x8000000000004d86ull, "-9.805e-320"},
        {0x967241c83393a029ull, "-1.4907038950941165e-200"},
        {0xb9e317de9bf03999ull, "-7.530955490568925e-30"},
        {0xbed675a00947227bull, "-5.354755689919982e-06"},
    };
    for (const auto& c : cases) {
        double x = 0;
        std::memcpy(&x, &c.bits, sizeof x);
        EXPECT_EQ(float_text(x), c.repr);
        // Exactly the smallest size the header allows. The returned view may point into this
        // buffer, so it is compared before the buffer goes out of scope.
        char buf[FLOAT_TEXT_MAX];
        EXPECT_EQ(float_text_into(buf, x), c.repr);
    }
}

TEST(NumTest, PyRoundTiesToEvenOnTheBinaryValue) {
    struct Case {
        double x;
        // Negative counts round to the left of the point: with -2, 1250 lies midway between 1200
        // and 1300 and goes to 1200 because 12 is even, while 1350 goes to 1400. -1251 is past the
        // midpoint, so it becomes -1300.
        int nd;
        double want;
    };
    const Case cases[] = {
        {2.675, 2, 2.67},  // 2.675 is really 2.67499999...
        {0.125, 2, 0.12},  // exact tie: even
        {0.375, 2, 0.38},        {0.5, 0, 0.0},        {1.5, 0, 2.0},           {2.5, 0, 2.0},
        {-2.5, 0, -2.0},         {1.2345, 3, 1.234},  // binary value just below the tie
        {1234.5678, -2, 1200.0}, {1250.0, -2, 1200.0}, {1350.0, -2, 1400.0},    {-1251.0, -2, -1300.0},
        {50.0, -2, 0.0},         {999.0, -3, 1000.0},  {123.456, 400, 123.456},
    };
    for (const auto& c : cases) EXPECT_EQ(py_round(c.x, c.nd), c.want) << c.x << " " << c.nd;
    // EXPECT_EQ treats -0.0 and 0.0 as equal, so the kept sign needs its own check.
    EXPECT_TRUE(std::signbit(py_round(-0.4, 0)));
    EXPECT_TRUE(std::isnan(py_round(std::nan(""), 2)));
    // To the nearest multiple of 1e308 this would be 2e308, more than a double can hold, so it
    // throws rather than returning infinity.
    EXPECT_THROW(py_round(1.7976931348623157e308, -308), std::overflow_error);
}

TEST(NumTest, PyRoundIntAndTruncation) {
    struct Case {
        double x;
        int64_t rounded, truncated;
    };
    const Case cases[] = {
        {0.5, 0, 0},    {1.5, 2, 1},
        {2.5, 2, 2},    {-0.5, 0, 0},
        {-1.5, -2, -1}, {2.4999999999999996, 2, 2},
        {-7.9, -8, -7}, {1e15 + 0.5, 1000000000000000, 1000000000000000},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(py_round_int(c.x), c.rounded) << c.x;
        EXPECT_EQ(trunc_int(c.x), c.truncated) << c.x;
    }
    // The int64 range is lopsided in doubles: -2^63 is exact and valid, while 2^63, the first
    // value refused below, is one more than the largest int64.
    EXPECT_EQ(trunc_int(-9223372036854775808.0), std::numeric_limits<int64_t>::min());
    for (double bad : {std::nan(""), 9223372036854775808.0, std::numeric_limits<double>::infinity()}) {
        EXPECT_THROW(trunc_int(bad), std::overflow_error);
        EXPECT_THROW(py_round_int(bad), std::overflow_error);
    }
}

TEST(NumTest, FixedTextIsCorrectlyRounded) {
    struct Case {
        double x;
        int decimals;
        const char* want;
    };
    const Case cases[] = {
        {2.675, 2, "2.67"},
        {0.125, 2, "0.12"},
        {1.0, 0, "1"},
        {2.5, 0, "2"},
        {-0.001, 2, "-0.00"},
        {1e20, 1, "100000000000000000000.0"},
        {0.1, 20, "0.10000000000000000555"},
        {-std::nan(""), 2, "nan"},
        {-std::numeric_limits<double>::infinity(), 3, "-inf"},
    };
    for (const auto& c : cases) EXPECT_EQ(fixed_text(c.x, c.decimals), c.want) << c.want;
    // 301 integer digits, the point and 2 decimals make 304 characters, so the result cannot be
    // assumed to fit a small buffer.
    EXPECT_EQ(fixed_text(1e300, 2).size(), 304u);
    EXPECT_THROW(fixed_text(1.0, -1), std::invalid_argument);
}

TEST(NumTest, FloorDivisionAndModuloTakeTheDivisorsSign) {
    struct Case {
        // Each row satisfies a = q * b + r. For -7 and 2 that is -4 * 2 + 1, where C++ division
        // would give -3 and remainder -1.
        int64_t a, b, q, r;
    };
    const Case cases[] = {
        {-7, 2, -4, 1},
        {7, -2, -4, -1},
        {7, 2, 3, 1},
        {-7, -2, 3, -1},
        {6, -3, -2, 0},
        {0, 5, 0, 0},
        {std::numeric_limits<int64_t>::min(), 1, std::numeric_limits<int64_t>::min(), 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(floor_div(c.a, c.b), c.q) << c.a << " // " << c.b;
        EXPECT_EQ(floor_mod(c.a, c.b), c.r) << c.a << " % " << c.b;
    }
    // The remainder is 0, yet the built-in % is undefined here because the quotient 2^63 does not
    // fit; floor_div has to report that same quotient as an overflow.
    EXPECT_EQ(floor_mod(std::numeric_limits<int64_t>::min(), int64_t{-1}), 0);
    EXPECT_THROW(floor_div(std::numeric_limits<int64_t>::min(), int64_t{-1}), std::overflow_error);
    // The int64_t braces pick the integer overload; plain 1 and 0 would be ambiguous between it
    // and the double one.
    EXPECT_THROW(floor_div(int64_t{1}, int64_t{0}), std::domain_error);
    EXPECT_THROW(floor_mod(int64_t{1}, int64_t{0}), std::domain_error);

    struct FCase {
        double a, b, q, r;
    };
    // In the last row the double 0.1 is slightly more than a tenth, so it fits into 1.0 only 9
    // times, although 1.0 / 0.1 itself rounds to 10.
    const FCase fcases[] = {
        {-7.0, 2.0, -4.0, 1.0},
        {7.0, -2.0, -4.0, -1.0},
        {7.5, 2.0, 3.0, 1.5},
        {-0.5, 1.0, -1.0, 0.5},
        {1.0, 0.1, 9.0, 0.09999999999999995},
    };
    for (const auto& c : fcases) {
        EXPECT_EQ(floor_div(c.a, c.b), c.q) << c.a << " // " << c.b;
        EXPECT_EQ(floor_mod(c.a, c.b), c.r) << c.a << " % " << c.b;
    }
    EXPECT_TRUE(std::signbit(floor_mod(4.0, -2.0)));  // zero takes the divisor's sign
    EXPECT_TRUE(std::signbit(floor_div(-0.0, 3.0)));
    // Floating-point division by zero throws as well, instead of giving the infinity or nan of
    // plain C++ arithmetic.
    EXPECT_THROW(floor_div(1.0, 0.0), std::domain_error);
    EXPECT_THROW(floor_mod(1.0, 0.0), std::domain_error);
}

}  // namespace
}  // namespace common
