// Number sequences (next term) and simple algebra (a function value, a linear equation, y from x).

#include <cmath>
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
using solver::TermSlots;

namespace {

using Terms = std::vector<Num>;

// True for an empty list and for a single value, which matters to callers that pass short lists.
bool all_equal(const Terms& v) {
    for (std::size_t i = 1; i < v.size(); ++i)
        if (!(v[i] == v[0])) return false;
    return true;
}

// One entry shorter than its input; writing the bound as i + 1 < size keeps an empty list from
// wrapping round.
Terms differences(const Terms& v) {
    Terms d;
    for (std::size_t i = 0; i + 1 < v.size(); ++i) d.push_back(v[i + 1] - v[i]);
    return d;
}

// The difference is taken first and only then narrowed to a double; one too large for a double
// counts as far apart.
bool near(const Num& a, const Num& b) {
    try {
        return std::fabs((a - b).to_double()) < 0.01;
    } catch (const std::overflow_error&) {
        return false;
    }
}

// Term i (from 1) of the closed forms the rules recognise.
mpz_class nth_power(long i, unsigned long k) { return int_power(i, k); }
// Widening n first keeps the product out of `long` arithmetic. The division is exact, as one of
// two neighbours is even: triangular(4) = 4 * 5 / 2 = 10.
mpz_class triangular(long n) { return mpz_class(n) * (n + 1) / 2; }
mpz_class tetrahedral(long n) { return mpz_class(n) * (n + 1) * (n + 2) / 6; }

// Compares exactly, handing `expected` the position counted from 1, and stops at the first
// mismatch so later, larger values are not computed.
template <typename F>
bool every_term(const Terms& t, F&& expected) {
    for (std::size_t i = 0; i < t.size(); ++i)
        if (!(t[i] == Num::integer(expected(static_cast<long>(i) + 1)))) return false;
    return true;
}

}  // namespace

// Tries the rules in a fixed order and the first fit answers, so moving a block changes the reply
// for terms that fit several rules. The slots in each working count from the first term, in the
// order the terms are read.
std::optional<std::string> solve_sequence(const std::string& text) {
    const std::string low = common::lower(text);
    if (!rx(T::SEQUENCE_PATTERNS[1], common::RE_IGNORECASE).test(low)) return std::nullopt;
    // Only numbers the question presents as one run are its terms: "2 kg cost 80 baht, what do 5 kg
    // cost?" holds three numbers and no sequence.
    const std::string run = number_run(low);
    Terms t;
    for (const auto& s : rx(T::SEQUENCE_PATTERNS[0]).findall(run)) {
        Num n = read_number(s);
        // A decimal too long for a double would spoil the comparisons below, so the whole run is
        // given up.
        if (!n.is_int() && !std::isfinite(n.real_value())) return std::nullopt;
        t.push_back(std::move(n));
    }
    // Two terms have a single difference, which would pass as constant: "5, 9" would always
    // continue with 13.
    if (t.size() < 3) return std::nullopt;
    // A sum of the terms is no next term: "ผลรวมของ 1, 3, 5, 7 ?" asks for another number.
    if (rx(T::SEQUENCE_SUM_CUE, common::RE_IGNORECASE).test(low)) return std::nullopt;
    const auto& F = T::SEQUENCE_FORMATS;
    const long count = static_cast<long>(t.size());
    const Num& last = t.back();
    const Terms d = differences(t);
    // The working over the terms read above.
    const TermSlots slots(t.size());
    // `term` counts back from the end, term(0) being the last term; `slot` counts forward from the
    // first.
    const auto term = [&](std::size_t back) { return slots.last(back); };
    const auto slot = [&](std::size_t i) { return slots.at(i); };
    // The latest difference and the one before it, spelled in slots.
    const std::string d1 = slots.difference(0), d1_before = slots.difference(1);

    // Constant difference: 3, 7, 11 has differences 4 and 4, so 15 follows. The working uses the
    // first two terms, as any neighbouring pair gives the same step.
    if (all_equal(d))
        return format(F[0], fmt_num(d[0]),
                      solver::worked(term(0) + " + (" + slot(1) + " - " + slot(0) + ")", fmt_num(last + d[0])));

    // The last term is left out because it is never a divisor; a zero in any earlier place would
    // make a ratio undefined.
    bool nonzero = true;
    for (std::size_t i = 0; i + 1 < t.size(); ++i)
        if (t[i] == Num::integer(0)) nonzero = false;
    if (nonzero) {
        // Ratios are rounded to 6 places so that quotients differing only in their last binary
        // digits still compare equal. 2, 6, 18 has ratio 3 twice, so 54 follows.
        Terms ratios;
        for (std::size_t i = 0; i + 1 < t.size(); ++i)
            ratios.push_back(Num::real(common::py_round(true_div(t[i + 1], t[i]).to_double(), 6)));
        if (all_equal(ratios))
            return format(F[1], fmt_num(ratios[0]),
                          solver::worked(term(0) + " * " + slot(1) + " / " + slot(0), fmt_num(last * ratios[0])));
    }

    if (d.size() >= 2) {
        const Terms second = differences(d);
        // Constant second difference: 1, 4, 9 has differences 3 and 5, second difference 2, and 9
        // + 5 + 2 = 16 follows. Three terms leave a single second difference, which all_equal
        // accepts, so the rules further down see four terms or more.
        if (all_equal(second))
            return format(F[2], fmt_num(second[0]),
                          solver::worked(term(0) + " + " + d1 + " + (" + d1 + " - " + d1_before + ")",
                                 fmt_num(last + d.back() + second[0])));
    }

    // The two starting values are free: 2, 5, 7, 12 fits and continues with 7 + 12 = 19.
    bool fibonacci = true;
    for (std::size_t i = 2; i < t.size(); ++i)
        if (!(t[i] == t[i - 1] + t[i - 2])) fibonacci = false;
    if (fibonacci) return format(F[3], solver::worked(term(1) + " + " + term(0), fmt_num(last + t[t.size() - 2])));

    // Exact powers of the position: 1, 8, 27, 64 matches k = 3 and gives 5 ^ 3 = 125.
    for (unsigned long k = 2; k <= 4; ++k)
        if (every_term(t, [k](long i) { return nth_power(i, k); }))
            return format(F[4], k,
                          solver::worked(std::to_string(count + 1) + " ^ " + std::to_string(k),
                                 nth_power(count + 1, k).get_str()));
    // 1, 2, 6, 24 continues with 5! = 120.
    if (every_term(t, [](long i) { return factorial(static_cast<unsigned long>(i)); }))
        return format(F[5], solver::worked(std::to_string(count + 1) + "!",
                                   factorial(static_cast<unsigned long>(count) + 1).get_str()));
    // 1, 3, 7, 15 continues with 2 ^ 5 - 1 = 31.
    if (every_term(t, [](long i) { return mpz_class(int_power(2, static_cast<unsigned long>(i)) - 1); }))
        return format(F[6],
                      solver::worked("2 ^ " + std::to_string(count + 1) + " - 1",
                             mpz_class(int_power(2, static_cast<unsigned long>(count) + 1) - 1).get_str()));
    const std::string next = std::to_string(count + 1);
    if (every_term(t, triangular))
        return format(F[7], solver::worked(next + " * (" + next + " + 1) / 2", triangular(count + 1).get_str()));

    // A second pass over the powers, now within 0.01, for terms written as rounded decimals:
    // 1.004, 8, 27, 64 still gives 125. It follows the exact rules so that a tolerant match cannot
    // take their place.
    for (unsigned long k = 2; k <= 4; ++k) {
        bool close = true;
        for (std::size_t i = 0; i < t.size() && close; ++i)
            close = near(t[i], Num::integer(nth_power(static_cast<long>(i) + 1, k)));
        if (close)
            return format(F[4], k,
                          solver::worked(next + " ^ " + std::to_string(k), nth_power(count + 1, k).get_str()));
    }
    // The same tolerance for n(n + 1)(n + 2) / 6: 1, 4, 10, 20 continues with 5 * 6 * 7 / 6 = 35.
    bool close = true;
    for (std::size_t i = 0; i < t.size() && close; ++i)
        close = near(t[i], Num::integer(tetrahedral(static_cast<long>(i) + 1)));
    if (close)
        return format(F[8], solver::worked(next + " * (" + next + " + 1) * (" + next + " + 2) / 6",
                                   tetrahedral(count + 1).get_str()));
    return std::nullopt;
}

namespace {

// Puts the given x into the function's body as text and lets safe_eval work it out. Both the
// definition and the value of x must be found.
std::optional<std::string> function_value(const std::string& low) {
    auto m = rx(T::ALGEBRA_PATTERNS[0]).search(low);
    auto mx = rx(T::ALGEBRA_PATTERNS[1]).search(low);
    if (!m || !mx) return std::nullopt;
    const std::string v = m->str(1);
    const double x = read_decimal(mx->str(1));
    const std::string xs = common::float_text(x);
    // Makes the product explicit while the variable's name is still there: "2x" becomes "2*x".
    // Without it, substituting 3 would run the digits together as "23".
    std::string e = rx("(\\d)(?=" + common::regex_escape(v) + ")").sub(m->str(2), "\\1*");
    // Squares and exponents that are the variable go first, as they are found by its name, which
    // the plain replacement removes. With x = 2, "2x^2 + 3x" works out as 2 * 4 + 3 * 2 = 14.
    // Other powers, such as x^3, become "**" in the last step.
    e = common::replace_all(e, v + "^2", "(" + xs + "**2)");
    e = common::replace_all(e, v + "²", "(" + xs + "**2)");
    e = common::replace_all(e, "^" + v, "**" + xs);
    e = common::replace_all(e, v, xs);
    e = common::replace_all(e, "^", "**");
    std::string kept;
    for (char32_t c : common::to_u32(e)) {
        if (common::is_digit(c) || c == U'+' || c == U'-' || c == U'*' || c == U'/' || c == U'(' ||
            c == U')' || c == U'.' || c == U' ')
            kept += common::from_cp(c);
    }
    // Tighter than the evaluator's own limit of 200 characters.
    if (kept.empty() || common::cp_length(kept) > 100) return std::nullopt;
    const auto value = safe_eval(kept);
    if (!value) return std::nullopt;
    return format(T::ALGEBRA_FORMATS[0], fmt_num(x), fmt_num(*value));
}

}  // namespace

std::optional<std::string> solve_algebra(const std::string& text) {
    const std::string low = common::lower(text);
    if (auto a = function_value(low)) return a;
    // The two equation patterns are tried on text without blanks; function_value above gets the
    // text with them.
    const std::string s = common::replace_all(low, " ", "");
    if (auto m = rx(T::ALGEBRA_PATTERNS[2]).match(s)) {
        // The working names each operand by the slot it is read into; a coefficient left out is 1.
        const auto slot = [] { return "#" + std::to_string(v2::store::noted_operand_count()); };
        const std::string a_slot = m->str(1).empty() ? "1" : slot();
        const mpz_class a = m->str(1).empty() ? mpz_class(1) : read_int(m->str(1));
        const std::string b_slot = slot();
        // The sign comes from its own group, so the noted operand is the bare number and the
        // formula below flips the operator instead. For "2x-3=7", b is -3, x = (7 + 3) / 2 = 5,
        // and the working is "(#2 + #1) / #0".
        const double b = (m->str(2) == "-" ? -1.0 : 1.0) * read_decimal(m->str(3));
        const std::string c_slot = slot();
        const double c = read_decimal(m->str(4));
        // With a = 0 there is nothing to divide by, so control falls through to the next pattern.
        if (a != 0) {
            const std::string x = fmt_num(true_div(Num::real(c - b), Num::integer(a)));
            v2::store::note_formula("(" + c_slot + (m->str(2) == "-" ? " + " : " - ") + b_slot + ") / " + a_slot, x);
            return format(T::ALGEBRA_FORMATS[1], x);
        }
    }
    if (auto m = rx(T::ALGEBRA_PATTERNS[3]).search(s)) {
        const auto slot = [] { return "#" + std::to_string(v2::store::noted_operand_count()); };
        // The reading order a, b, c, x fixes the slots; a coefficient left out takes no slot and
        // appears as a plain 1.
        const std::string a_slot = m->str(1).empty() ? "1" : slot();
        const mpz_class a = m->str(1).empty() ? mpz_class(1) : read_int(m->str(1));
        const std::string b_slot = m->str(2).empty() ? "1" : slot();
        const mpz_class b = m->str(2).empty() ? mpz_class(1) : read_int(m->str(2));
        const std::string c_slot = slot();
        const double c = read_decimal(m->str(3));
        const std::string x_slot = slot();
        const double x = read_decimal(m->str(4));
        if (b != 0) {
            // Solves ax + by = c for y: with 2x + 3y = 12 and x = 3, y = (12 - 2 * 3) / 3 = 2. The
            // test for b = 0 above keeps the division defined.
            const Num y = true_div(Num::real(c) - Num::integer(a) * Num::real(x), Num::integer(b));
            v2::store::note_formula("(" + c_slot + " - " + a_slot + " * " + x_slot + ") / " + b_slot,
                                    fmt_num(y));
            return format(T::ALGEBRA_FORMATS[2], fmt_num(c), a.get_str(), fmt_num(x), b.get_str(),
                          fmt_num(y));
        }
    }
    return std::nullopt;
}

}  // namespace pipeline::brain::v3
