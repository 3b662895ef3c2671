#pragma once
// Numbers as the math and logic solvers compute with them: an exact integer (GMP) until something forces
// a floating-point value, then a double, with the mixed-kind rules of a dynamic language (int op int stays
// exact except true division; int op float converts the int, correctly rounded). Integers are bounded in
// size so that a question cannot make the solver work for minutes: a result above MAX_INT_DIGITS decimal
// digits throws WorkBoundExceeded before it is computed.
//
// Every function here is pure and safe to call from any thread.

#include <gmpxx.h>

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace pipeline::brain::v3 {

// Largest exact integer a solver computes or prints, in decimal digits (170! has 307).
inline constexpr std::size_t MAX_INT_DIGITS = 4000;

// Longest run of digits a question may hold: patterns that split a number between "\d+" and "\d*"
// backtrack in cubic time on a long run, and no question needs a number this long.
inline constexpr std::size_t MAX_DIGIT_RUN = 200;

// Thrown when a question asks for more work than the solvers allow; rules answer nothing past it.
class WorkBoundExceeded : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Thrown by the divisions and the remainder when the divisor is zero, so that a caller can say so rather
// than answer nothing.
class DivisionByZero : public std::domain_error {
  public:
    using std::domain_error::domain_error;
};

class Num {
  public:
    Num() = default;
    static Num integer(mpz_class v);
    static Num integer(long v) { return integer(mpz_class(v)); }
    static Num real(double v);

    bool is_int() const { return is_int_; }
    const mpz_class& int_value() const { return i_; }  // meaningful when is_int()
    double real_value() const { return f_; }           // meaningful when !is_int()
    // The value as a double; an integer beyond the double range throws std::overflow_error.
    double to_double() const;
    // True for an integer, or a finite whole double.
    bool is_whole() const;

  private:
    bool is_int_ = true;
    mpz_class i_ = 0;
    double f_ = 0.0;
};

// Arithmetic with the mixed-kind rules above. Division or remainder by zero throws DivisionByZero,
// a float overflow in a power throws std::overflow_error, a negative base to a fractional power (no real
// result) throws std::domain_error, an integer past MAX_INT_DIGITS throws WorkBoundExceeded.
Num operator+(const Num& a, const Num& b);
Num operator-(const Num& a, const Num& b);
Num operator*(const Num& a, const Num& b);
Num operator-(const Num& a);
Num true_div(const Num& a, const Num& b);
Num floor_div(const Num& a, const Num& b);
Num modulo(const Num& a, const Num& b);  // the result takes the divisor's sign
Num power(const Num& base, const Num& exponent);
// Exact comparison across kinds (an integer equals a double only when they are the same number).
bool operator==(const Num& a, const Num& b);
int compare(const Num& a, const Num& b);

// a / b correctly rounded to the nearest double (ties to even), for integers of any size.
double int_ratio(const mpz_class& a, const mpz_class& b);
// The integer correctly rounded to a double; std::overflow_error beyond the double range.
double int_to_double(const mpz_class& v);
// Natural logarithm of a positive integer of any size.
double int_log(const mpz_class& v);
// Decimal digits of |v| (0 has one).
std::size_t decimal_digits(const mpz_class& v);
// Throws WorkBoundExceeded when v has more than MAX_INT_DIGITS digits.
void check_int_size(const mpz_class& v);
// b^e for e >= 0, refusing (WorkBoundExceeded) before computing a result past MAX_INT_DIGITS.
mpz_class int_power(const mpz_class& b, unsigned long e);
// n! for n <= limit (refused past it).
mpz_class factorial(unsigned long n);

// Length of the longest run of consecutive Unicode decimal digits, in code points.
std::size_t longest_digit_run(std::string_view s);
// Any Unicode decimal digit replaced by the ASCII digit of the same value (Thai "๑๒" -> "12").
std::string ascii_digits(std::string_view s);
// A captured "\d+" read as an integer by its digits' values.
mpz_class read_int(std::string_view digits);
// Same, as an unsigned long; throws WorkBoundExceeded when it does not fit.
unsigned long read_small(std::string_view digits);
// A captured "\d+\.?\d*" read as a decimal number (correctly rounded).
double read_decimal(std::string_view text);
// A captured "\d+\.?\d*" read as a number whose whole values are integers (exactly, by their digits).
Num read_number(std::string_view text);

// The working of a change of base of the number in slot `number_slot` ("#0"): the base the text before it
// writes ("ฐานสอง", "ฐาน 2") and the one the text after it writes ("ฐานสิบ", "ฐาน 16") are noted as the
// next operands and read from their slots; a base written in no number ("binary", "hex") is the constant
// given. "tobase(frombase(#0, #1), #2)".
std::string base_working(std::string_view before, std::string_view after, const std::string& number_slot,
                         int from, int to);

// The solvers' number formats.
// Math: an integer as its digits; a whole double below 1e15 as an integer; else 2 decimals from 100 up,
// 4 below, trailing zeros and point removed.
std::string fmt_num(const Num& n);
std::string fmt_num(double x);
std::string fmt_num(const mpz_class& v);
// Logic: an integer as its digits; a whole double as an integer; else 4 decimals, zeros and point removed.
std::string fmt_logic(const Num& n);
std::string fmt_logic(double x);

}  // namespace pipeline::brain::v3
