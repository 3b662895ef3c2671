// Number facts: factorial, gcd and lcm, roots, percentages, primes, logarithms, bases, multiples and
// ratio splits.

#include <cmath>
#include <functional>
#include <stdexcept>
#include <vector>

#include "common/num.h"
#include "common/text.h"
#include "pipeline/brain/v2/store/computation_record.h"
#include "pipeline/brain/v3/math_engine.h"
#include "pipeline/brain/v3/math_engine_tables.h"
#include "pipeline/brain/v3/number_shapes.h"
#include "pipeline/brain/v3/solver_support.h"

namespace pipeline::brain::v3 {

namespace T = math_tables;
using solver::format;
using solver::rx;

namespace {

using Answer = std::optional<std::string>;

// Primality is answered exactly where trial division is cheap and by GMP's Baillie-PSW test (no known
// counterexample, exact below 2^64) above that, up to numbers of this many digits.
constexpr std::size_t MAX_PRIME_DIGITS = 40;

// A number past the digit limit throws instead of returning false, so "too large to test" is never
// reported as "not prime". GMP's answers "certainly" and "probably prime" both count as prime.
bool is_prime(const mpz_class& n) {
    if (n < 2) return false;
    if (decimal_digits(n) > MAX_PRIME_DIGITS) throw WorkBoundExceeded("number too large to test");
    return mpz_probab_prime_p(n.get_mpz_t(), 25) > 0;
}

// Rules address the pattern table by position and read fixed group numbers, so the table's order
// and its groups must change together with the rules. An index past the table throws.
std::optional<common::Match> search(std::size_t i, const std::string& t, unsigned flags = common::RE_NONE) {
    return rx(T::SPECIAL_PATTERNS.at(i), flags).search(t);
}

Answer factorial_rule(const std::string& t) {
    if (search(0, t)) return std::nullopt;
    // "100! มีเลข 0 ต่อท้ายกี่ตัว" asks for a count of zeros; the 158-digit value is no answer to it, and
    // the logic solver counts them.
    if (search(20, t)) return std::nullopt;
    auto m = search(1, t);
    // An exclamation mark after a number inside a sentence ("ได้ที่ 1!", "I scored 10!") is no factorial;
    // written with the sign, the factorial is the message.
    if (m && m->str().ends_with("!") && !bare_sum_around(t, m->start(), m->end())) m.reset();
    // Also reached when the "!" form was dropped just above, so the sentence may still match the
    // worded pattern.
    if (!m) m = search(2, t);
    if (!m) return std::nullopt;
    const mpz_class n = read_int(m->str(1));
    // Has to precede get_ui, which keeps only the low bits of a value that does not fit an
    // unsigned long.
    if (n > 170) return std::nullopt;
    const std::string value = factorial(n.get_ui()).get_str();
    // "#0" is the first number this rule read; that holds because solve_special restarts the
    // record before each rule.
    v2::store::note_formula("#0!", value);
    return format(T::SPECIAL_FORMATS[0], n.get_str(), value);
}

Answer gcd_rule(const std::string& t) {
    auto m = search(3, t);
    if (!m) return std::nullopt;
    const mpz_class a = read_int(m->str(1)), b = read_int(m->str(2));
    // 12 and 18 give 6. A zero operand gives the other number, and two zeros give 0.
    v2::store::note_formula("gcd(#0, #1)", mpz_class(gcd(a, b)).get_str());
    return format(T::SPECIAL_FORMATS[1], a.get_str(), b.get_str(), mpz_class(gcd(a, b)).get_str());
}

Answer lcm_rule(const std::string& t) {
    auto m = search(4, t);
    if (!m) return std::nullopt;
    const mpz_class a = read_int(m->str(1)), b = read_int(m->str(2));
    const mpz_class g = gcd(a, b);
    // The gcd is 0 only when both numbers are 0, and the division below needs it non-zero. With a
    // single zero, as in 0 and 5, the gcd is 5 and the answer 0. For 4 and 6 it is 24 / 2 = 12.
    if (g == 0) throw std::domain_error("the least common multiple of 0 and 0 is undefined");
    v2::store::note_formula("lcm(#0, #1)", mpz_class(abs(a * b) / g).get_str());
    return format(T::SPECIAL_FORMATS[2], a.get_str(), b.get_str(), mpz_class(abs(a * b) / g).get_str());
}

Answer sqrt_rule(const std::string& t) {
    auto m = search(5, t, common::RE_IGNORECASE);
    if (!m) return std::nullopt;
    // Worked in doubles: 144 gives 12.
    const double n = read_decimal(m->str(1));
    v2::store::note_formula("sqrt(#0)", fmt_num(std::sqrt(n)));
    return format(T::SPECIAL_FORMATS[3], fmt_num(n), fmt_num(std::sqrt(n)));
}

Answer percent_rule(const std::string& t) {
    auto m = search(6, t);
    if (!m) return std::nullopt;
    // The first group is the percentage, the second the amount it is taken of: 15 and 200 give 15
    // / 100 * 200 = 30.
    const double p = read_decimal(m->str(1)), v = read_decimal(m->str(2));
    v2::store::note_formula("#0 / 100 * #1", fmt_num(p / 100 * v));
    return format(T::SPECIAL_FORMATS[4], fmt_num(p), fmt_num(v), fmt_num(p / 100 * v));
}

Answer triangular_rule(const std::string& t) {
    auto m = search(7, t);
    if (!m) return std::nullopt;
    const mpz_class n = read_int(m->str(1));
    // The sum 1 + 2 + ... + n: 100 gives 100 * 101 / 2 = 5050. The integer division loses nothing,
    // since n(n + 1) is even.
    v2::store::note_formula("#0 * (#0 + 1) / 2", mpz_class(n * (n + 1) / 2).get_str());
    return format(T::SPECIAL_FORMATS[5], n.get_str(), mpz_class(n * (n + 1) / 2).get_str());
}

Answer prime_range_rule(const std::string& t) {
    auto m = search(8, t);
    if (!m) m = search(9, t);
    if (!m) return std::nullopt;
    const mpz_class a = read_int(m->str(1)), b = read_int(m->str(2));
    // No prime lies below 2, so the scan starts there and the numbers skipped do not count towards
    // the range limit. The reply still shows the lower end as asked.
    const mpz_class from = a < 2 ? mpz_class(2) : a;
    // Both ends are counted, and the test stands before the loop so an overlong range costs no
    // work. A range whose end lies below its start passes and yields an empty list.
    if (b >= from && b - from + 1 > MAX_RANGE_NUMBERS) throw WorkBoundExceeded("range too long");
    std::vector<std::string> primes;
    for (mpz_class k = from; k <= b; ++k)
        if (is_prime(k)) primes.push_back(k.get_str());
    // The value recorded is how many primes were found, not the primes: 1 to 10 finds 2, 3, 5, 7
    // and records 4.
    v2::store::note_formula("primes(#0, #1)", std::to_string(primes.size()));
    return format(T::SPECIAL_FORMATS[6], a.get_str(), b.get_str(), primes.size(), common::join(primes, ", "));
}

Answer primality_rule(const std::string& t) {
    auto m = search(10, t);
    if (!m) m = search(11, t);
    if (!m) return std::nullopt;
    const mpz_class n = read_int(m->str(1));
    // A yes or no, said in words: the reply states which.
    const bool prime = is_prime(n);
    v2::store::note_word_answer(prime ? T::PRIME_VERDICTS[0] : T::PRIME_VERDICTS[1]);
    return format(prime ? T::SPECIAL_FORMATS[7] : T::SPECIAL_FORMATS[8], n.get_str());
}

Answer log_rule(const std::string& t) {
    auto m = search(12, t);
    if (!m) m = search(13, t);
    if (!m) return std::nullopt;
    const mpz_class base = read_int(m->str(1));
    const double v = read_decimal(m->str(2));
    // A logarithm needs a positive base other than 1, whose own logarithm of 0 would be the
    // divisor below, and a positive argument. Writing the last test as !(v > 0) turns away NaN as
    // well.
    if (base <= 0 || base == 1 || !(v > 0)) return std::nullopt;
    // Change of base, rounded to 4 places to hide binary error: log 8 over log 2 gives 3. The same
    // expression feeds the record and the reply and must stay the same in both.
    v2::store::note_formula("log(#0, #1)", fmt_num(common::py_round(std::log(v) / int_log(base), 4)));
    return format(T::SPECIAL_FORMATS[9], base.get_str(), fmt_num(v),
                  fmt_num(common::py_round(std::log(v) / int_log(base), 4)));
}

Answer binary_to_decimal_rule(const std::string& t) {
    auto m = search(14, t);
    if (!m) return std::nullopt;
    // The digits are kept as text, since they are to be read in base 2 and not as a decimal
    // number.
    const std::string bits = ascii_digits(m->str(1));
    // A digit other than 0 or 1, as in "102", means the number is not binary and the rule gives no
    // answer.
    if (bits.find_first_not_of("01") != std::string::npos) return std::nullopt;
    if (bits.size() > MAX_INT_DIGITS) throw WorkBoundExceeded("number too long");
    // No number reader was called for these digits, so the operand is noted by hand, once the
    // checks have passed; "#0" in the working refers to it.
    v2::store::note_operand(m->str(1));
    const std::string& all = m->str();
    // Match positions count from the start of the question, so the match's own start is taken off
    // to cut the wording before and after the digits out of the matched text. 1011 gives 8 + 2 + 1
    // = 11.
    const std::size_t at = m->start(1) - m->start(), past = m->end(1) - m->start();
    v2::store::note_formula(
        base_working(std::string_view(all).substr(0, at), std::string_view(all).substr(past), "#0", 2, 10),
        mpz_class(bits, 2).get_str());
    return format(T::SPECIAL_FORMATS[10], bits, mpz_class(bits, 2).get_str());
}

Answer hex_rule(const std::string& t) {
    auto m = search(15, t);
    if (!m) return std::nullopt;
    const mpz_class n = read_int(m->str(1));
    const std::string hex = common::upper(n.get_str(16));
    // Only the wording after the number is passed on, again measured from the start of the match.
    const std::string working =
        base_working("", std::string_view(m->str()).substr(m->end(1) - m->start()), "#0", 10, 16);
    // Hexadecimal digits with a letter are a word the reply says; digits alone are a number, worked out.
    if (hex.find_first_not_of("0123456789") != std::string::npos)
        v2::store::note_word_answer(hex);
    else
        v2::store::note_formula(working, hex);
    return format(T::SPECIAL_FORMATS[11], n.get_str(), hex);
}

Answer binary_rule(const std::string& t) {
    auto m = search(16, t);
    if (!m) return std::nullopt;
    const mpz_class n = read_int(m->str(1));
    // Binary digits contain no letters, so unlike the hexadecimal rule this one can record a
    // formula every time: 10 gives 1010.
    v2::store::note_formula(
        base_working("", std::string_view(m->str()).substr(m->end(1) - m->start()), "#0", 10, 2),
        n.get_str(2));
    return format(T::SPECIAL_FORMATS[12], n.get_str(), n.get_str(2));
}

Answer largest_multiple_rule(const std::string& t) {
    auto m = search(17, t);
    if (!m) return std::nullopt;
    const unsigned long k = read_small(m->str(1));
    const mpz_class d = read_int(m->str(2));
    // Must come before the remainder is taken, as GMP cannot divide by zero.
    if (d == 0) throw std::domain_error("no number is a multiple of 0");
    // The largest number of k digits, less its remainder by d, is the largest multiple of d not
    // above it. For k = 3 and d = 7: 999 leaves 5, so the answer is 994.
    const mpz_class top = int_power(10, k) - 1;
    mpz_class rem;
    mpz_fdiv_r(rem.get_mpz_t(), top.get_mpz_t(), d.get_mpz_t());
    v2::store::note_formula("(10 ^ #0 - 1) // #1 * #1", mpz_class(top - rem).get_str());
    return format(T::SPECIAL_FORMATS[13], k, d.get_str(), mpz_class(top - rem).get_str());
}

Answer ratio_rule(const std::string& t) {
    mpz_class ra, rb, total;
    if (auto m = search(18, t)) {
        // The two patterns number their groups differently, but both branches read first part,
        // second part, total. The formula below relies on that order for #0, #1 and #2.
        ra = read_int(m->str(3));
        rb = read_int(m->str(4));
        total = read_int(m->str(5));
    } else if (auto m2 = search(19, t)) {
        ra = read_int(m2->str(1));
        rb = read_int(m2->str(2));
        total = read_int(m2->str(3));
    } else {
        return std::nullopt;
    }
    if (ra + rb == 0) throw std::domain_error("a ratio whose parts add to 0 cannot split a total");
    // The share of the first part only: 100 split 2 to 3 gives 100 * 2 / (2 + 3) = 40. Multiplying
    // first keeps the product an exact integer until the single division.
    const Num share = true_div(Num::integer(total) * Num::integer(ra), Num::integer(ra + rb));
    v2::store::note_formula("#2 * #0 / (#0 + #1)", fmt_num(share));
    return format(T::SPECIAL_FORMATS[14], total.get_str(), ra.get_str(), ra.get_str(), rb.get_str(),
                  fmt_num(share));
}

}  // namespace

// Asks the rules in the listed order and returns the first answer, so the order sets the priority
// between rules whose patterns overlap. Exceptions thrown by a rule are not caught here: they end
// the search, and later rules are not asked.
std::optional<std::string> solve_special(const std::string& text) {
    static const std::vector<std::function<Answer(const std::string&)>> rules = {factorial_rule,
                                                                                 gcd_rule,
                                                                                 lcm_rule,
                                                                                 sqrt_rule,
                                                                                 percent_rule,
                                                                                 triangular_rule,
                                                                                 prime_range_rule,
                                                                                 primality_rule,
                                                                                 log_rule,
                                                                                 binary_to_decimal_rule,
                                                                                 hex_rule,
                                                                                 binary_rule,
                                                                                 largest_multiple_rule,
                                                                                 ratio_rule};
    const std::string t = common::lower(text);
    for (const auto& rule : rules) {
        // The restart also makes each rule's slots count from #0, which their fixed formulas
        // depend on. Anything a caller had noted before this call is cleared too.
        v2::store::restart_computation_record();  // what a rule that did not answer read is no operand
        if (auto a = rule(t)) {
            // Noted only once a rule has answered, after the restart, so that it stays in the
            // record with that rule's operands.
            v2::store::note_operation("special");
            return a;
        }
    }
    return std::nullopt;
}

}  // namespace pipeline::brain::v3
