#include "common/num.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace common {

namespace {

constexpr double TWO_63 = 9223372036854775808.0;

// printf into a string of any length (glibc prints the exact binary value, correctly rounded).
std::string format_fixed(double x, int decimals) {
    char small[64];
    const int n = std::snprintf(small, sizeof small, "%.*f", decimals, x);
    if (n < 0) throw std::runtime_error("number formatting failed");
    if (static_cast<std::size_t>(n) < sizeof small) return std::string(small, static_cast<std::size_t>(n));
    std::vector<char> buf(static_cast<std::size_t>(n) + 1);
    std::snprintf(buf.data(), buf.size(), "%.*f", decimals, x);
    return std::string(buf.data(), static_cast<std::size_t>(n));
}

double read_double(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

// Rounds |x| to a multiple of 10^k (k >= 1), ties to even, from its exact decimal expansion.
double round_to_tens(double x, int k) {
    const std::string exact = format_fixed(std::fabs(x), 1100);
    const std::size_t dot = exact.find('.');
    std::string int_part = exact.substr(0, dot);
    const std::string frac = exact.substr(dot + 1);
    if (int_part.size() < static_cast<std::size_t>(k) + 1)
        int_part.insert(0, static_cast<std::size_t>(k) + 1 - int_part.size(), '0');
    std::string kept = int_part.substr(0, int_part.size() - static_cast<std::size_t>(k));
    const std::string dropped = int_part.substr(kept.size()) + frac;
    bool up = false;
    if (dropped[0] > '5') {
        up = true;
    } else if (dropped[0] == '5') {
        const bool rest_zero = dropped.find_first_not_of('0', 1) == std::string::npos;
        up = !rest_zero || ((kept.back() - '0') % 2 == 1);
    }
    if (up) {
        std::size_t i = kept.size();
        while (i > 0 && kept[i - 1] == '9') kept[--i] = '0';
        if (i == 0)
            kept.insert(0, 1, '1');
        else
            ++kept[i - 1];
    }
    const double r = read_double(kept + "e" + std::to_string(k));
    return std::signbit(x) ? -r : r;
}

}  // namespace

double py_round(double x, int ndigits) {
    if (!std::isfinite(x) || x == 0.0) return x;
    // Beyond these, every double is already a multiple of 10^-ndigits, or rounds to zero.
    if (ndigits > 323) return x;
    if (ndigits < -308) return 0.0 * x;
    const double r = ndigits >= 0 ? read_double(format_fixed(x, ndigits)) : round_to_tens(x, -ndigits);
    if (std::isinf(r)) throw std::overflow_error("rounded value too large to represent");
    return r;
}

int64_t py_round_int(double x) {
    if (std::isnan(x)) throw std::overflow_error("cannot convert float NaN to integer");
    double f = std::floor(x);
    const double diff = x - f;  // exact: x and floor(x) share their binary exponent
    if (diff > 0.5 || (diff == 0.5 && std::fmod(f, 2.0) != 0.0)) f += 1.0;
    if (!(f >= -TWO_63 && f < TWO_63)) throw std::overflow_error("rounded value out of integer range");
    return static_cast<int64_t>(f);
}

std::string_view float_text_into(char* buf, double x) {
    if (std::isnan(x)) return "nan";
    if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
    if (x == 0.0) return std::signbit(x) ? "-0.0" : "0.0";
    // Where the text has no exponent (every clock reading), the fixed form of the shortest digits is the
    // text itself, but for the ".0" of an integral value; no reshaping of the scientific form.
    if (const double a = std::fabs(x); a >= 1e-4 && a < 1e16) {
        char* end = std::to_chars(buf, buf + FLOAT_TEXT_MAX, x, std::chars_format::fixed).ptr;
        if (std::memchr(buf, '.', static_cast<std::size_t>(end - buf)) == nullptr) {
            end[0] = '.';
            end[1] = '0';
            end += 2;
        }
        return std::string_view(buf, static_cast<std::size_t>(end - buf));
    }
    // Hashed texts write many numbers: the text is laid out in the caller's buffer, nothing is allocated.
    char sci[40];
    const auto res = std::to_chars(sci, sci + sizeof sci, x, std::chars_format::scientific);  // "-d.ddde+XX"
    const char* p = sci;
    char* o = buf;
    if (*p == '-') {
        *o++ = '-';
        ++p;
    }
    char digits[24];
    int nd = 0;
    for (; *p != 'e'; ++p)
        if (*p != '.') digits[nd++] = *p;
    ++p;
    const bool exp_negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    int exp = 0;
    for (; p < res.ptr; ++p) exp = exp * 10 + (*p - '0');
    if (exp_negative) exp = -exp;

    auto put = [&o](const char* from, int count) {
        std::memcpy(o, from, static_cast<std::size_t>(count));
        o += count;
    };
    if (exp < -4 || exp >= 16) {
        *o++ = digits[0];
        if (nd > 1) {
            *o++ = '.';
            put(digits + 1, nd - 1);
        }
        *o++ = 'e';
        *o++ = exp < 0 ? '-' : '+';
        const int a = std::abs(exp);
        if (a < 10) *o++ = '0';
        o = std::to_chars(o, buf + FLOAT_TEXT_MAX, a).ptr;
    } else {
        const int decpt = exp + 1;  // digits before the decimal point
        if (decpt <= 0) {
            *o++ = '0';
            *o++ = '.';
            for (int k = 0; k < -decpt; ++k) *o++ = '0';
            put(digits, nd);
        } else if (decpt >= nd) {
            put(digits, nd);
            for (int k = 0; k < decpt - nd; ++k) *o++ = '0';
            *o++ = '.';
            *o++ = '0';
        } else {
            put(digits, decpt);
            *o++ = '.';
            put(digits + decpt, nd - decpt);
        }
    }
    return std::string_view(buf, static_cast<std::size_t>(o - buf));
}

std::string float_text(double x) {
    char buf[FLOAT_TEXT_MAX];
    return std::string(float_text_into(buf, x));
}

std::string fixed_text(double x, int decimals) {
    if (decimals < 0) throw std::invalid_argument("negative precision");
    if (std::isnan(x)) return "nan";  // glibc would write "-nan" for a negative NaN
    if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
    return format_fixed(x, decimals);
}

int64_t trunc_int(double x) {
    if (std::isnan(x)) throw std::overflow_error("cannot convert float NaN to integer");
    const double t = std::trunc(x);
    if (!(t >= -TWO_63 && t < TWO_63)) throw std::overflow_error("float out of integer range");
    return static_cast<int64_t>(t);
}

int64_t floor_div(int64_t a, int64_t b) {
    if (b == 0) throw std::domain_error("integer division or modulo by zero");
    if (a == std::numeric_limits<int64_t>::min() && b == -1)
        throw std::overflow_error("integer division overflow");
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

int64_t floor_mod(int64_t a, int64_t b) {
    if (b == 0) throw std::domain_error("integer division or modulo by zero");
    if (b == -1) return 0;  // also avoids the INT64_MIN % -1 trap
    int64_t r = a % b;
    if (r != 0 && ((r < 0) != (b < 0))) r += b;
    return r;
}

double floor_div(double a, double b) {
    if (b == 0.0) throw std::domain_error("float floor division by zero");
    // The same steps as Python's float divmod, so edge cases (signed zeros, near-integers) agree.
    double mod = std::fmod(a, b);
    double div = (a - mod) / b;
    if (mod != 0.0) {
        if ((b < 0) != (mod < 0)) div -= 1.0;
    }
    if (div != 0.0) {
        double fl = std::floor(div);
        if (div - fl > 0.5) fl += 1.0;
        return fl;
    }
    return std::copysign(0.0, a / b);
}

double floor_mod(double a, double b) {
    if (b == 0.0) throw std::domain_error("float modulo");
    double mod = std::fmod(a, b);
    if (mod != 0.0) {
        if ((b < 0) != (mod < 0)) mod += b;
    } else {
        mod = std::copysign(0.0, b);
    }
    return mod;
}

}  // namespace common
