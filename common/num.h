#pragma once
// Number helpers with the exact meanings that verification strings and hashes depend on.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace common {

// Python round(x, n): rounds the exact binary value, ties to even (2.675 -> 2.67, 2.5 -> 2.0).
double py_round(double x, int ndigits = 0);
// Python round(x) with no digits: nearest integer, ties to even.
int64_t py_round_int(double x);
// Python repr(float): shortest text that reads back, always with a fraction or exponent
// (0.0, 1700000000.5, 1e+16, 1.5e-05, -0.0, inf, nan).
std::string float_text(double x);
// The same text written into `buf` (at least FLOAT_TEXT_MAX bytes), without allocating; the result views
// `buf` (or a constant text).
inline constexpr std::size_t FLOAT_TEXT_MAX = 32;
std::string_view float_text_into(char* buf, double x);
// Python f"{x:.{n}f}" (correctly rounded from the binary value).
std::string fixed_text(double x, int decimals);
// Python int(x): truncation towards zero. Throws std::overflow_error outside the int64 range or for nan.
int64_t trunc_int(double x);
// Python // and % on integers and floats: the result of % takes the divisor's sign.
int64_t floor_div(int64_t a, int64_t b);
int64_t floor_mod(int64_t a, int64_t b);
double floor_div(double a, double b);
double floor_mod(double a, double b);

}  // namespace common
