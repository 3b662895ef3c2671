#pragma once
// The number formats of the hub's replies. F prints a whole floating-point value as an integer ("12.0" as
// 12) and any other value in its shortest round-trip form; integers print as their digits. Plain prints a
// float as the float it is (12.0 stays "12.0"). Pure functions; any thread.

#include <gmpxx.h>

#include <cstdint>
#include <string>

#include "pipeline/brain/v3/exact_number.h"

namespace pipeline::brain::v2::hub {

// F of a float: a finite whole value as its exact integer digits (1e20 -> "100000000000000000000",
// -0.0 -> "0"); any other value as its shortest round-trip text ("0.1", "inf", "nan").
std::string format_f(double x);
// F of an integer: its digits.
std::string format_f(const mpz_class& v);
std::string format_f(int64_t v);
// F of an exact-or-float number: the integer's digits, or F of the float.
std::string format_f(const v3::Num& n);

// Plain: a float as the float it is, always with a fraction or exponent ("12.0", "0.1", "1e+16").
std::string format_plain(double x);

// An integer with its thousands separated by commas ("1,234,567", "-1,000").
std::string thousands_text(const mpz_class& v);

}  // namespace pipeline::brain::v2::hub
