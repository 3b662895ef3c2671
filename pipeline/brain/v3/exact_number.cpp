/*
 * Does the arithmetic, reading and printing of numbers that are either exact GMP integers or
 * doubles. Two integers stay exact through every operator except true division and negative
 * powers, while an operation with a double on either side is done in doubles. Integer results are
 * held to MAX_INT_DIGITS, and powers, factorials and products are estimated first so that an
 * enormous one is refused before it is computed. The readers turn digits of other scripts into
 * ASCII and note their operand on the open computation record, so the order in which they are
 * called decides the operand numbering.
 */
#include "pipeline/brain/v3/exact_number.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "common/num.h"
#include "common/text.h"
#include "pipeline/brain/v2/store/computation_record.h"

namespace pipeline::brain::v3 {

namespace {

// 2^53: integers up to this size convert to double exactly.
const mpz_class& exact_double_limit() {
    // Allocated once and never freed, so it stays valid even for code that runs while other
    // statics are being destroyed.
    static const mpz_class* lim = new mpz_class(mpz_class(1) << 53);
    return *lim;
}

bool fits_double_exactly(const mpz_class& v) { return abs(v) <= exact_double_limit(); }

// Reads a decimal text with strtod, which rounds correctly; a value past the double range throws as
// converting an over-large integer does.
double parse_double(const std::string& text) {
    // strtod sets errno only on trouble and never clears it, so an old value would be mistaken for
    // an overflow. ERANGE also reports underflow, which is why the result must be infinite as well
    // before this throws.
    errno = 0;
    char* end = nullptr;
    const double d = std::strtod(text.c_str(), &end);
    if (errno == ERANGE && std::isinf(d)) throw std::overflow_error("int too large to convert to float");
    return d;
}

// Drops trailing zeros after a decimal point, and the point itself when nothing follows it:
// "2.5000" becomes "2.5" and "3.0000" becomes "3". Text without a point is returned untouched, or
// "100" would shrink to "1".
std::string strip_fraction(std::string s) {
    const auto dot = s.find('.');
    if (dot == std::string::npos) return s;
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s;
}

// The exact integer of a finite whole double.
mpz_class whole_double(double x) {
    mpz_class v;
    // GMP cannot convert an infinity or NaN, so callers test for a finite value first.
    mpz_set_d(v.get_mpz_t(), x);
    return v;
}

// Raises domain and overflow errors where std::pow would quietly return an infinity or NaN. The
// two early returns come first, so anything to the power 0 and 1 to any power give 1, even when
// the other operand is NaN.
double float_pow(double x, double y) {
    if (y == 0.0) return 1.0;
    if (x == 1.0) return 1.0;
    if (x == 0.0 && y < 0.0) throw std::domain_error("0.0 cannot be raised to a negative power");
    if (std::isfinite(x) && x < 0.0 && std::isfinite(y) && y != std::floor(y))
        throw std::domain_error("negative number cannot be raised to a fractional power");
    const double r = std::pow(x, y);
    // An infinite result counts as overflow only when both operands were finite; an infinity that
    // was passed in may come out again.
    if (std::isinf(r) && std::isfinite(x) && std::isfinite(y))
        throw std::overflow_error("numerical result out of range");
    return r;
}

}  // namespace

Num Num::integer(mpz_class v) {
    // Integer results of the operators pass through here, so this one check keeps an over-long
    // value from entering further arithmetic.
    check_int_size(v);
    Num n;
    n.is_int_ = true;
    n.i_ = std::move(v);
    return n;
}

Num Num::real(double v) {
    Num n;
    n.is_int_ = false;
    n.f_ = v;
    return n;
}

double Num::to_double() const { return is_int_ ? int_to_double(i_) : f_; }

bool Num::is_whole() const { return is_int_ || (std::isfinite(f_) && f_ == std::floor(f_)); }

// Splits v into a mantissa from 0.5 up to 1 and a power of two, so the logarithm works for
// integers far beyond the double range. For 8 the parts are 0.5 and 4, giving log(0.5) + 4 log(2)
// = 3 log(2). v must be positive.
double int_log(const mpz_class& v) {
    long exp2 = 0;
    const double mant = mpz_get_d_2exp(&exp2, v.get_mpz_t());
    return std::log(mant) + static_cast<double>(exp2) * std::log(2.0);
}

std::size_t decimal_digits(const mpz_class& v) {
    if (v == 0) return 1;
    // sizeinbase may overstate by one; settle it exactly only near the bound, where it matters.
    const std::size_t est = mpz_sizeinbase(v.get_mpz_t(), 10);
    if (est < MAX_INT_DIGITS) return est;
    const std::string s = mpz_class(abs(v)).get_str();
    return s.size();
}

void check_int_size(const mpz_class& v) {
    // The quick estimate clears almost every value; the digits are counted only when it exceeds
    // the limit, so a number of exactly MAX_INT_DIGITS digits whose estimate is one high still
    // passes.
    if (mpz_sizeinbase(v.get_mpz_t(), 10) > MAX_INT_DIGITS && decimal_digits(v) > MAX_INT_DIGITS)
        throw WorkBoundExceeded("integer result too large");
}

double int_to_double(const mpz_class& v) {
    if (fits_double_exactly(v)) return v.get_d();
    // Above 2^53 get_d would cut off the extra bits rather than round, so the value goes through
    // its decimal text, which strtod rounds to nearest.
    return parse_double(v.get_str());
}

double int_ratio(const mpz_class& a, const mpz_class& b) {
    if (b == 0) throw DivisionByZero("division by zero");
    // Both operands are exact as doubles here, so the single division is already correctly
    // rounded.
    if (fits_double_exactly(a) && fits_double_exactly(b)) return a.get_d() / b.get_d();
    // 800 significant digits hold every midpoint between two doubles exactly, so truncating there and
    // marking a non-zero remainder with one more digit lets strtod round the true quotient correctly.
    const bool negative = (a < 0) != (b < 0);
    const mpz_class na = abs(a), nb = abs(b);
    // Scales the dividend so the quotient has at least 800 digits. With digit counts of 20 and 18
    // the shift is 800 + 18 - 20 + 1 = 799; the added 1 makes up for a count of the dividend that
    // is one too high.
    long shift = 800 + static_cast<long>(decimal_digits(nb)) - static_cast<long>(decimal_digits(na)) + 1;
    // A dividend longer than the divisor by more than 801 digits already gives a long enough
    // quotient without scaling.
    if (shift < 0) shift = 0;
    mpz_class scale;
    mpz_ui_pow_ui(scale.get_mpz_t(), 10, static_cast<unsigned long>(shift));
    mpz_class q, r;
    mpz_tdiv_qr(q.get_mpz_t(), r.get_mpz_t(), mpz_class(na * scale).get_mpz_t(), nb.get_mpz_t());
    std::string text = negative ? "-" : "";
    text += q.get_str();
    long exponent = -shift;
    // The extra digit moves the quotient one decimal place to the left, so the exponent drops by
    // one to keep the value: 333 with exponent -3 becomes 3331 with exponent -4.
    if (r != 0) {
        text += '1';
        exponent -= 1;
    }
    text += "e" + std::to_string(exponent);
    errno = 0;
    const double d = std::strtod(text.c_str(), nullptr);
    // A quotient too small for a double also sets ERANGE, but its tiny or zero result is accepted.
    if (errno == ERANGE && std::isinf(d))
        throw std::overflow_error("integer division result too large for a float");
    return d;
}

mpz_class int_power(const mpz_class& b, unsigned long e) {
    const mpz_class mag = abs(b);
    // Tested before the zero base, so 0 to the power 0 gives 1.
    if (e == 0) return 1;
    if (mag == 0) return 0;
    if (mag == 1) return (b < 0 && e % 2 == 1) ? mpz_class(-1) : mpz_class(1);
    long exp2 = 0;
    const double mant = mpz_get_d_2exp(&exp2, mag.get_mpz_t());
    const double log10b = std::log10(mant) + static_cast<double>(exp2) * std::log10(2.0);
    // The result has about e times log10(b) digits: for 2 to the 10th that is 3.01, and 1024 has
    // four. The slack of one digit leaves borderline powers to the exact check after the
    // computation.
    if (static_cast<double>(e) * log10b > static_cast<double>(MAX_INT_DIGITS) + 1.0)
        throw WorkBoundExceeded("power too large");
    mpz_class r;
    mpz_pow_ui(r.get_mpz_t(), b.get_mpz_t(), e);
    check_int_size(r);
    return r;
}

mpz_class factorial(unsigned long n) {
    // lgamma(n + 1) is the natural logarithm of n!, and dividing by log(10) turns it into a digit
    // estimate: n = 10 gives about 6.56, and 3628800 has seven digits.
    if (std::lgamma(static_cast<double>(n) + 1.0) / std::log(10.0) >
        static_cast<double>(MAX_INT_DIGITS) + 1.0)
        throw WorkBoundExceeded("factorial too large");
    mpz_class r;
    mpz_fac_ui(r.get_mpz_t(), n);
    check_int_size(r);
    return r;
}

Num operator+(const Num& a, const Num& b) {
    if (a.is_int() && b.is_int()) return Num::integer(a.int_value() + b.int_value());
    return Num::real(a.to_double() + b.to_double());
}

Num operator-(const Num& a, const Num& b) {
    if (a.is_int() && b.is_int()) return Num::integer(a.int_value() - b.int_value());
    return Num::real(a.to_double() - b.to_double());
}

Num operator*(const Num& a, const Num& b) {
    if (a.is_int() && b.is_int()) {
        // A product has as many digits as its factors together, or one fewer. The allowance of 2
        // covers estimates that are each one too high, and nearer cases are multiplied and then
        // checked by Num::integer.
        if (a.int_value() != 0 && b.int_value() != 0 &&
            mpz_sizeinbase(a.int_value().get_mpz_t(), 10) + mpz_sizeinbase(b.int_value().get_mpz_t(), 10) >
                MAX_INT_DIGITS + 2)
            throw WorkBoundExceeded("product too large");
        return Num::integer(a.int_value() * b.int_value());
    }
    return Num::real(a.to_double() * b.to_double());
}

Num operator-(const Num& a) { return a.is_int() ? Num::integer(-a.int_value()) : Num::real(-a.real_value()); }

Num true_div(const Num& a, const Num& b) {
    // Dividing two integers gives a real even when it comes out even: 6 / 3 is the double 2.0,
    // which still counts as whole and prints as "2".
    if (a.is_int() && b.is_int()) return Num::real(int_ratio(a.int_value(), b.int_value()));
    const double x = a.to_double(), y = b.to_double();
    if (y == 0.0) throw DivisionByZero("float division by zero");
    return Num::real(x / y);
}

Num floor_div(const Num& a, const Num& b) {
    if (a.is_int() && b.is_int()) {
        if (b.int_value() == 0) throw DivisionByZero("integer division or modulo by zero");
        mpz_class q;
        // Rounds towards minus infinity, not towards zero: -7 by 2 gives -4. It has to match
        // modulo, so that quotient times divisor plus remainder gives back the dividend.
        mpz_fdiv_q(q.get_mpz_t(), a.int_value().get_mpz_t(), b.int_value().get_mpz_t());
        return Num::integer(q);
    }
    if (b.to_double() == 0.0) throw DivisionByZero("float floor division by zero");
    return Num::real(common::floor_div(a.to_double(), b.to_double()));
}

Num modulo(const Num& a, const Num& b) {
    if (a.is_int() && b.is_int()) {
        if (b.int_value() == 0) throw DivisionByZero("integer division or modulo by zero");
        mpz_class r;
        // The remainder takes the sign of the divisor: -7 modulo 2 is 1, and 7 modulo -2 is -1.
        mpz_fdiv_r(r.get_mpz_t(), a.int_value().get_mpz_t(), b.int_value().get_mpz_t());
        return Num::integer(r);
    }
    if (b.to_double() == 0.0) throw DivisionByZero("float modulo");
    return Num::real(common::floor_mod(a.to_double(), b.to_double()));
}

Num power(const Num& base, const Num& exponent) {
    if (base.is_int() && exponent.is_int() && exponent.int_value() >= 0) {
        const mpz_class& e = exponent.int_value();
        const mpz_class mag = abs(base.int_value());
        // Bases 0, 1 and -1 are settled before the exponent has to fit an unsigned long, so -1 to
        // a huge power still has an answer, found from whether the exponent is odd.
        if (mag <= 1) {
            if (base.int_value() == 0) return Num::integer(e == 0 ? 1 : 0);
            if (base.int_value() == 1) return Num::integer(1);
            return Num::integer(mpz_odd_p(e.get_mpz_t()) ? -1 : 1);
        }
        if (!e.fits_ulong_p()) throw WorkBoundExceeded("power too large");
        return Num::integer(int_power(base.int_value(), e.get_ui()));
    }
    // An integer base with a negative exponent also lands here: 2 to the -1 gives 0.5, and 0 to
    // the -1 throws a domain error.
    return Num::real(float_pow(base.to_double(), exponent.to_double()));
}

// Returns -1, 0 or 1, or 2 when a NaN makes the two unordered, so callers must not read every
// positive result as greater. An integer is compared with a double without being rounded first:
// 2^53 + 1 against the double 2^53 gives 1, where converting it would give a tie.
int compare(const Num& a, const Num& b) {
    if (a.is_int() && b.is_int()) {
        const int c = cmp(a.int_value(), b.int_value());
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    if (a.is_int() != b.is_int()) {
        const Num& i = a.is_int() ? a : b;
        const double f = a.is_int() ? b.real_value() : a.real_value();
        int c;
        if (std::isnan(f)) return 2;  // unordered
        if (std::isinf(f))
            c = f > 0 ? -1 : 1;
        else
            c = mpz_cmp_d(i.int_value().get_mpz_t(), f);
        c = c < 0 ? -1 : (c > 0 ? 1 : 0);
        // c compares the integer with the double, so its sign is turned when the double was the
        // left operand.
        return a.is_int() ? c : -c;
    }
    const double x = a.real_value(), y = b.real_value();
    if (x < y) return -1;
    if (x > y) return 1;
    return x == y ? 0 : 2;
}

// The unordered result 2 is not 0, so a NaN equals nothing, itself included.
bool operator==(const Num& a, const Num& b) { return compare(a, b) == 0; }

std::size_t longest_digit_run(std::string_view s) {
    std::size_t longest = 0, run = 0;
    for (char32_t c : common::to_u32(s)) {
        run = common::is_digit(c) ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

// Rewrites decimal digits of any script as ASCII and keeps every other character: "๑๒.๕" becomes
// "12.5". The number parsers below understand ASCII digits only.
std::string ascii_digits(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char32_t c : common::to_u32(s)) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (u_isdigit(static_cast<UChar32>(c))) {
            out += static_cast<char>('0' + u_charDigitValue(static_cast<UChar32>(c)));
        } else {
            out += common::from_cp(c);
        }
    }
    return out;
}

namespace {

mpz_class read_int_digits(std::string_view digits) {
    const std::string a = ascii_digits(digits);
    if (a.size() > MAX_INT_DIGITS) throw WorkBoundExceeded("number too long");
    // The explicit base matters: left to detect it, GMP would read a leading zero as octal and
    // turn "010" into 8.
    return mpz_class(a, 10);
}

}  // namespace

// Every reader notes what it read on the open computation record: what a solver read is what its value
// was worked out from.
mpz_class read_int(std::string_view digits) {
    v2::store::note_operand(digits);
    return read_int_digits(digits);
}

unsigned long read_small(std::string_view digits) {
    // Noted before the value is parsed, so a number that is then refused as too large is on the
    // record too.
    v2::store::note_operand(digits);
    const mpz_class v = read_int_digits(digits);
    if (!v.fits_ulong_p()) throw WorkBoundExceeded("number too large");
    return v.get_ui();
}

double read_decimal(std::string_view text) {
    v2::store::note_operand(text);
    const std::string a = ascii_digits(text);
    return std::strtod(a.c_str(), nullptr);  // a too-long number reads as inf, as float() does
}

// Builds the formula text of a base conversion, taking each base from the message when exactly one
// number is written in its text and from the given default otherwise. If one operand is noted
// already, number_slot is "#0", only the source base is written and the target is 10, the result
// is "tobase(frombase(#0, #1), 10)".
std::string base_working(std::string_view before, std::string_view after, const std::string& number_slot,
                         int from, int to) {
    const auto base = [](std::string_view text, int fallback) {
        const std::vector<v2::store::MessageNumber> written = v2::store::message_number_places(text);
        if (written.size() != 1) return std::to_string(fallback);
        // The count is taken before the base is noted, so it is the zero-based position the base
        // is about to get.
        const std::string slot = "#" + std::to_string(v2::store::noted_operand_count());
        v2::store::note_operand(written.front().text);
        return slot;
    };
    // Resolved in separate statements because each lookup may add an operand: the source base must
    // take its slot before the target base.
    const std::string from_slot = base(before, from);
    const std::string to_slot = base(after, to);
    return "tobase(frombase(" + number_slot + ", " + from_slot + "), " + to_slot + ")";
}

Num read_number(std::string_view text) {
    v2::store::note_operand(text);
    const std::string a = ascii_digits(text);
    const auto dot = a.find('.');
    const std::string whole = a.substr(0, dot);
    const bool fraction_zero =
        dot == std::string::npos || a.find_first_not_of('0', dot + 1) == std::string::npos;
    // A fraction of zeros still makes an exact integer, so "12.00" reads as 12 while "12.5"
    // becomes a real. The digits are read without read_int, which would note the same operand a
    // second time.
    if (fraction_zero) return Num::integer(read_int_digits(whole));
    return Num::real(std::strtod(a.c_str(), nullptr));
}

std::string fmt_num(const mpz_class& v) { return v.get_str(); }

// Whole values below 1e15 print without a fraction. Others get two decimals from 100 upwards and
// four below, with trailing zeros dropped: 123.456 prints as "123.46" and 2.5 as "2.5".
std::string fmt_num(double x) {
    if (std::isfinite(x) && x == std::floor(x) && std::fabs(x) < 1e15) return whole_double(x).get_str();
    if (!std::isfinite(x)) return common::fixed_text(x, 2);
    return strip_fraction(common::fixed_text(x, std::fabs(x) >= 100 ? 2 : 4));
}

std::string fmt_num(const Num& n) { return n.is_int() ? n.int_value().get_str() : fmt_num(n.real_value()); }

// Unlike fmt_num, this prints a whole value of any size as an integer and keeps up to four
// decimals at every size, so 123.456 stays "123.456".
std::string fmt_logic(double x) {
    if (std::isfinite(x) && x == std::floor(x)) return whole_double(x).get_str();
    if (!std::isfinite(x)) return common::fixed_text(x, 4);
    return strip_fraction(common::fixed_text(x, 4));
}

std::string fmt_logic(const Num& n) {
    return n.is_int() ? n.int_value().get_str() : fmt_logic(n.real_value());
}

}  // namespace pipeline::brain::v3
