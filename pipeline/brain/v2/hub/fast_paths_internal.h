#pragma once
// Shared pieces of the fast paths' source files: the three texts, the compiled patterns, number reading
// and formatting, and the steps of each file.

#include <gmpxx.h>

#include <fmt/format.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/regex.h"
#include "pipeline/brain/v2/hub/fast_paths_tables.h"
#include "pipeline/brain/v2/hub/number_format.h"

namespace pipeline::brain::v2::hub::fast_path_detail {

using fast_path_tables::Pat;
using Reply = std::optional<std::string>;

// R as typed, L lower-cased, N = L without the commas between two digits.
struct Texts {
    std::string R, L, N;
};

const common::Regex& pattern(Pat p);
inline std::optional<common::Match> search(Pat p, std::string_view s) { return pattern(p).search(s); }

bool has(std::string_view s, std::string_view word);
bool has_any(std::string_view s, fast_path_tables::Words words);

// A captured number ("-?\d+(\.\d+)?", Unicode digits allowed) as a float, and a captured "\d+" exactly.
double flt(const std::string& s);
mpz_class whole(const std::string& s);
// The number groups of a text, as floats.
std::vector<double> numbers_in(std::string_view s, Pat p = fast_path_tables::NUMBER);

inline std::string F(double x) { return format_f(x); }
inline std::string F(const mpz_class& v) { return format_f(v); }
inline std::string F(const v3::Num& v) { return format_f(v); }
inline std::string Plain(double x) { return format_plain(x); }
// Rounded to `n` decimals the way the answers are rounded elsewhere (ties to even on the binary value).
double round_to(double x, int n);

template <class... A>
std::string say(std::string_view format, A&&... args) {
    return fmt::format(fmt::runtime(format), std::forward<A>(args)...);
}

// A float result that overflowed or is not a number answers nothing.
bool finite(double x);
// n choose k, and n! / (n - k)!, refused past the exact-integer bound.
mpz_class choose(const mpz_class& n, const mpz_class& k);
std::optional<mpz_class> permutations(const mpz_class& n, const mpz_class& k);

// Steps 1 to 17 (fast_paths.cpp, 9 and 10 in fast_paths_units.cpp, 12 in fast_paths_logic.cpp), 18 to 51 (fast_paths_word.cpp), 53 to 59
// (fast_paths_sequence.cpp).
Reply fractions(const Texts& t);
Reply plain_expression(const Texts& t);
Reply thai_operator_chain(const Texts& t);
Reply gcd_path(const Texts& t);
Reply lcm_path(const Texts& t);
Reply average(const Texts& t);
Reply circle_thai(const Texts& t);
Reply sorting(const Texts& t);
Reply units(const Texts& t);
Reply units_short(const Texts& t);
Reply what_remains(const Texts& t);
Reply logic(const Texts& t);
Reply combinations(const Texts& t);
Reply function_value(const Texts& t);
Reply fraction_of(const Texts& t);
Reply money_spent(const Texts& t);
Reply three_terms(const Texts& t);

Reply quantity_discount(const Texts& t);
Reply price_discount(const Texts& t);
Reply speed(const Texts& t);
Reply distance(const Texts& t);
Reply profit(const Texts& t);
Reply circle(const Texts& t);
Reply hypotenuse(const Texts& t);
Reply largest_multiple(const Texts& t);
Reply working_days(const Texts& t);
Reply cylinder(const Texts& t);
Reply compound_interest(const Texts& t);
Reply simple_interest(const Texts& t);
Reply interior_angles(const Texts& t);
Reply sum_series(const Texts& t);
Reply evens(const Texts& t);
Reply odds(const Texts& t);
Reply primes(const Texts& t);
Reply two_operands(const Texts& t);
Reply factorial_path(const Texts& t);
Reply sum_wide(const Texts& t);
Reply absolute(const Texts& t);
Reply rectangle(const Texts& t);
Reply square(const Texts& t);
Reply cube(const Texts& t);
Reply discount(const Texts& t);
Reply discount_reversed(const Texts& t);
Reply speed_loose(const Texts& t);
Reply distance_loose(const Texts& t);
Reply number_bases(const Texts& t);
Reply choose_words(const Texts& t);
Reply linear_equation(const Texts& t);
Reply dice(const Texts& t);
Reply working_hours_loose(const Texts& t);

std::optional<common::Json> word_problem_entities(const Texts& t);
Reply next_term(const Texts& t);
Reply two_equations(const Texts& t);
Reply handshakes(const Texts& t);
Reply permutations_path(const Texts& t);
Reply family_chain(const Texts& t);
Reply next_factorial(const Texts& t);
Reply sum_words(const Texts& t);

// True when nothing but blanks, "=", "?" and the question words stays once `match` is taken out of `text`:
// a bare expression, not a date or a screen size inside a sentence.
bool bare_expression(std::string_view text, const common::Match& match);

}  // namespace pipeline::brain::v2::hub::fast_path_detail
