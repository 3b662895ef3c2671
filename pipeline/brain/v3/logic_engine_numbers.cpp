// Number rules of the logic solver: sequences, input-output patterns, exchanges, medicine schedules,
// combinatorics and the pigeonhole principle.

#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "common/num.h"
#include "common/text.h"
#include "pipeline/brain/v2/store/computation_record.h"
#include "pipeline/brain/v3/exact_number.h"
#include "pipeline/brain/v3/logic_engine.h"
#include "pipeline/brain/v3/logic_engine_rules.h"
#include "pipeline/brain/v3/logic_engine_tables.h"
#include "pipeline/brain/v3/math_engine_tables.h"
#include "pipeline/brain/v3/number_shapes.h"
#include "pipeline/brain/v3/solver_support.h"

namespace pipeline::brain::v3 {

namespace T = logic_tables;
using logic_rules::Answer;
using solver::format;
using solver::found;
using solver::rx;
using solver::TermSlots;

namespace {

using Terms = std::vector<Num>;

// A list of one element, or none, counts as equal because nothing is compared. The callers below
// therefore decide how many terms make that result mean something.
bool all_equal(const Terms& v) {
    for (std::size_t i = 1; i < v.size(); ++i)
        if (!(v[i] == v[0])) return false;
    return true;
}

// Yields one element fewer than its input, and nothing for fewer than two terms. The test is
// written as i + 1 < size because size - 1 would wrap round on an empty list. Applying it twice
// gives the second differences.
Terms differences(const Terms& v) {
    Terms d;
    for (std::size_t i = 0; i + 1 < v.size(); ++i) d.push_back(v[i + 1] - v[i]);
    return d;
}

// Compares through a double with a tolerance of 0.01, so a term written with a slight decimal
// error still matches its integer. A difference too large for a double raises overflow_error and
// counts as no match, which keeps huge terms from ending the whole search.
bool near(const Num& a, const mpz_class& b) {
    try {
        return std::fabs((a - Num::integer(b)).to_double()) < 0.01;
    } catch (const std::overflow_error&) {
        return false;
    }
}

// True when term i (from 1) equals f(i) for every term.
template <typename F>
bool every_term(const Terms& t, F&& f) {
    // The loop index starts at 0 while f counts from 1, hence the + 1. Comparison here is exact,
    // unlike near.
    for (std::size_t i = 0; i < t.size(); ++i)
        if (!(t[i] == Num::integer(f(static_cast<unsigned long>(i) + 1)))) return false;
    return true;
}

// The multiplication runs in mpz_class, so it cannot overflow, and one of two neighbouring
// integers is even, so the division leaves no remainder.
mpz_class tri(unsigned long n) { return mpz_class(n) * (n + 1) / 2; }
// Among three consecutive integers one is divisible by 3 and at least one by 2, so the division by
// 6 is exact: n = 3 gives 3 * 4 * 5 / 6 = 10.
mpz_class tetra(unsigned long n) { return mpz_class(n) * (n + 1) * (n + 2) / 6; }

// The result is strictly greater than p, so 7 gives 11. GMP tests primality probabilistically,
// which is exact for practical purposes.
mpz_class next_prime_after(const mpz_class& p) {
    mpz_class r;
    mpz_nextprime(r.get_mpz_t(), p.get_mpz_t());
    return r;
}

}  // namespace

// Tries the rules in a fixed order and answers with the first that fits, so the order decides
// between readings: 1, 2, 3 is a constant difference before anything else is considered. Each
// branch gives solver::worked the working as text next to the computed value, and the two must
// describe the same calculation.
std::optional<std::string> reason_sequence(const std::string& q) {
    const std::string t = common::lower(q);
    if (!found(T::SEQUENCE_PATTERNS[0], t, common::RE_IGNORECASE)) return std::nullopt;
    // The terms are one run of numbers, not every number of a sentence (a price and two weights are no
    // sequence).
    const std::string run = number_run(t);
    // The term pattern has no sign, so a minus in front of a number is not part of the term. A
    // number that reads as a non-finite real ends the rule, since no comparison below would mean
    // anything with it.
    Terms v;
    for (const auto& s : rx(T::SEQUENCE_PATTERNS[1]).findall(run)) {
        Num n = read_number(s);
        if (!n.is_int() && !std::isfinite(n.real_value())) return std::nullopt;
        v.push_back(std::move(n));
    }
    // Two terms have a single difference, which all_equal would accept as constant, so any two
    // numbers would look like a sequence.
    if (v.size() < 3) return std::nullopt;
    // A sum of the terms is no next term (the math solver's reading of such a question).
    if (found(math_tables::SEQUENCE_SUM_CUE, t, common::RE_IGNORECASE)) return std::nullopt;
    const auto& F = T::SEQUENCE_FORMATS;
    const unsigned long count = v.size();
    const Num& last = v.back();
    const Terms d = differences(v);
    // The working over the terms read above.
    const TermSlots slots(v.size());
    // term counts back from the end and slot counts from the start: term(0) stands for the last
    // number and slot(0) for the first.
    const auto term = [&](std::size_t back) { return slots.last(back); };
    const auto slot = [&](std::size_t i) { return slots.at(i); };
    const std::string d1 = slots.difference(0), d1_before = slots.difference(1);
    const std::string next = std::to_string(count + 1);

    // Constant difference: 2, 5, 8 has differences 3, 3 and gives 8 + 3 = 11. A run of identical
    // terms also ends here, with difference 0.
    if (all_equal(d))
        return format(F[0],
                      solver::worked(term(0) + " + (" + slot(1) + " - " + slot(0) + ")", fmt_logic(last + d[0])),
                      fmt_logic(d[0]));
    // Each term but the last becomes a divisor in the ratios, so a zero among them rules the ratio
    // test out. A zero in last place does no harm and is not checked.
    bool nonzero = true;
    for (std::size_t i = 0; i + 1 < v.size(); ++i)
        if (v[i] == Num::integer(0)) nonzero = false;
    if (nonzero) {
        // Ratios are rounded to six decimals before they are compared, so that tiny differences
        // between double quotients do not hide a constant ratio. 3, 6, 12 has ratios 2, 2 and
        // gives 24.
        Terms ratios;
        for (std::size_t i = 0; i + 1 < v.size(); ++i)
            ratios.push_back(Num::real(common::py_round(true_div(v[i + 1], v[i]).to_double(), 6)));
        if (all_equal(ratios))
            return format(F[1],
                          solver::worked(term(0) + " * " + slot(1) + " / " + slot(0), fmt_logic(last * ratios[0])),
                          fmt_logic(ratios[0]));
    }
    // Constant second difference: 1, 4, 9, 16 has differences 3, 5, 7 and second differences 2, 2,
    // so the next term is 16 + 7 + 2 = 25. Three terms have just one second difference, which
    // all_equal accepts, so a three-term question goes no further than this rule.
    if (d.size() >= 2) {
        const Terms second = differences(d);
        if (all_equal(second))
            return format(F[2], solver::worked(term(0) + " + " + d1 + " + (" + d1 + " - " + d1_before + ")",
                                       fmt_logic(last + d.back() + second[0])));
    }
    // Any starting pair will do, not just 1, 1: in 2, 5, 7, 12 each term from the third on is the
    // sum of the two before it, and the next is 7 + 12 = 19.
    bool fibonacci = true;
    for (std::size_t i = 2; i < v.size(); ++i)
        if (!(v[i] == v[i - 1] + v[i - 2])) fibonacci = false;
    if (fibonacci) return format(F[3], solver::worked(term(1) + " + " + term(0), fmt_logic(last + v[v.size() - 2])));

    // Term i, counted from 1, must be close to i^k, so the sequence has to start at 1. For 1, 8,
    // 27, 64 the exponent 3 fits and the next term is 5^3 = 125.
    for (unsigned long k = 2; k <= 4; ++k) {
        bool close = true;
        for (std::size_t i = 0; i < v.size() && close; ++i) close = near(v[i], int_power(i + 1, k));
        if (close)
            return format(F[4], solver::worked(next + " ^ " + std::to_string(k), int_power(count + 1, k).get_str()),
                          k);
    }
    // 1, 2, 6, 24 is 1! to 4!, so the next term is 5! = 120.
    if (every_term(v, [](unsigned long i) { return factorial(i); }))
        return format(F[5], solver::worked(next + "!", factorial(count + 1).get_str()));
    // The same sequence shifted by one, starting from 0!: for 1, 1, 2, 6 the last term is 3!, so
    // the next is factorial(count) = 4! = 24 and not factorial(count + 1).
    if (count >= 4 && every_term(v, [](unsigned long i) { return factorial(i - 1); }))
        return format(F[6], solver::worked(std::to_string(count) + "!", factorial(count).get_str()));
    // 1, 3, 7, 15 gives 2^5 - 1 = 31. This must stay ahead of the recurrence search below, which
    // would also fit these terms with k = 2 and c = 1.
    if (every_term(v, [](unsigned long i) { return mpz_class(int_power(2, i) - 1); }))
        return format(F[7], solver::worked("2 ^ " + next + " - 1", mpz_class(int_power(2, count + 1) - 1).get_str()));
    if (every_term(v, tri))
        return format(F[8], solver::worked(next + " * (" + next + " + 1) / 2", tri(count + 1).get_str()));
    if (v[0] == Num::integer(0) && every_term(v, [](unsigned long i) { return tri(i - 1); }))
        return format(F[9], solver::worked(std::to_string(count) + " * (" + std::to_string(count) + " + 1) / 2",
                                   tri(count).get_str()));
    // Tetrahedral numbers: 1, 4, 10, 20 gives 5 * 6 * 7 / 6 = 35.
    bool close = true;
    for (std::size_t i = 0; i < v.size() && close; ++i) close = near(v[i], tetra(i + 1));
    if (close)
        return format(F[10], solver::worked(next + " * (" + next + " + 1) * (" + next + " + 2) / 6",
                                    tetra(count + 1).get_str()));

    // Looks for a(n) = k * a(n-1) + c over small integers. Four terms give three equations for the
    // two unknowns, so a fit is not automatic as it would be with three terms. 2, 5, 11, 23 fits k
    // = 2, c = 1 and gives 47.
    if (count >= 4) {
        for (long k = 2; k <= 5; ++k) {
            for (long c = -10; c <= 10; ++c) {
                bool fits = true;
                for (std::size_t i = 1; i < v.size() && fits; ++i)
                    fits = v[i] == Num::integer(k) * v[i - 1] + Num::integer(c);
                if (!fits) continue;
                // The sign is written by hand so that it joins straight on to a(n-1) in the
                // format, and c = 0 adds nothing.
                const std::string shift =
                    c > 0 ? "+" + std::to_string(c) : (c < 0 ? "-" + std::to_string(-c) : "");
                const std::string value = fmt_logic(Num::integer(k) * last + Num::integer(c));
                // The return value is not used here, because value itself goes into the format
                // together with k and shift.
                solver::worked(term(0) + " * " + std::to_string(k) + (c < 0 ? " - " : " + ") +
                           std::to_string(std::labs(c)),
                       value);
                return format(F[11], value, k, shift);
            }
        }
    }
    // Matches runs that start at 2. p moves on after each matching term, so when the loop ends
    // without a break it already holds the answer: 2, 3, 5, 7 leaves p = 11.
    bool primes = true;
    mpz_class p = 2;
    // The loop variable hides the lambda named term. After the loop the name means the lambda
    // again, which the working below relies on.
    for (const auto& term : v) {
        if (!(term == Num::integer(p))) {
            primes = false;
            break;
        }
        p = next_prime_after(p);
    }
    if (primes) return format(F[12], solver::worked("nextprime(" + term(0) + ")", p.get_str()));
    return std::nullopt;
}

namespace {

// A rational as the answer shows it: an integer when whole, else its nearest double.
Num rational_num(const mpq_class& q) {
    // The test for a whole number needs a rational in lowest terms: 6/2 would show denominator 2.
    // The results of mpq_class arithmetic on reduced values are reduced, and the slope is
    // canonicalised by the caller.
    if (q.get_den() == 1) return Num::integer(q.get_num());
    return Num::real(int_ratio(q.get_num(), q.get_den()));
}

}  // namespace

// Fits y = a * x + b exactly, in rationals, to at least three "x = y" pairs and evaluates it at
// the x of "x = ?". For 1 = 5, 2 = 8, 3 = 11, 4 = ? the slope is 3, b is 5 - 3 * 1 = 2, and the
// answer is 14.
std::optional<std::string> reason_pattern(const std::string& q) {
    const auto pairs = rx(T::PATTERN_PATTERNS[0]).finditer(q);
    if (pairs.size() < 3) return std::nullopt;
    auto target = rx(T::PATTERN_PATTERNS[1]).search(q);
    if (!target) return std::nullopt;
    std::vector<mpz_class> xs, ys;
    for (const auto& m : pairs) {
        xs.push_back(read_int(m.str(1)));
        ys.push_back(read_int(m.str(2)));
    }
    // The slope is the change in y over the change in x, the same between every pair of neighbours.
    std::optional<mpq_class> slope;
    for (std::size_t i = 0; i + 1 < xs.size(); ++i) {
        const mpz_class dx = xs[i + 1] - xs[i];
        // Neighbouring pairs with the same x have no slope, and a zero denominator would make
        // canonicalize divide by zero.
        if (dx == 0) return std::nullopt;
        mpq_class s(ys[i + 1] - ys[i], dx);
        // Building an mpq_class from two integers does not reduce it, and GMP compares rationals
        // correctly just in canonical form. Without this step 6/2 and 3/1 could count as different
        // slopes.
        s.canonicalize();
        if (slope && *slope != s) return std::nullopt;
        slope = s;
    }
    // Three pairs make the loop run at least twice, so slope holds a value here.
    const mpq_class a = *slope;
    const mpq_class b = mpq_class(ys[0]) - a * mpq_class(xs[0]);
    const mpz_class t = read_int(target->str(1));
    const mpq_class y = a * mpq_class(t) + b;
    // A negative b brings its own minus sign, a positive one needs the plus added, and zero leaves
    // the text empty, so the formula reads 3x+2, 3x-2 or 3x.
    std::string shift;
    if (b > 0)
        shift = "+" + fmt_logic(rational_num(b));
    else if (b < 0)
        shift = fmt_logic(rational_num(b));
    return format(T::PATTERN_FORMATS[0], fmt_logic(rational_num(a)), shift, t.get_str(),
                  fmt_logic(rational_num(y)));
}

namespace logic_rules {

// Chains two exchange rates, taking the first five integers in order: a of the first kind for b of
// the second, b2 of the second for c of the third, then the amount held. With 3 for 2, 4 for 5 and
// 12 held, the steps give 12 * 2 / 3 = 8 and 8 * 5 / 4 = 10. Results are not rounded to whole
// items.
Answer exchange(const std::string& q) {
    const std::string t = common::lower(q);
    if (!found(T::EXCHANGE_PATTERNS[0], t)) return std::nullopt;
    const auto ints = rx(T::EXCHANGE_PATTERNS[1]).findall(t);
    if (ints.size() < 5) return std::nullopt;
    const mpz_class a = read_int(ints[0]), b = read_int(ints[1]), b2 = read_int(ints[2]);
    const mpz_class c = read_int(ints[3]), have = read_int(ints[4]);
    // a and b2 are the two divisors.
    if (a <= 0 || b2 <= 0) return std::nullopt;
    const Num got1 = true_div(Num::integer(have * b), Num::integer(a));
    const Num got2 = true_div(got1 * Num::integer(c), Num::integer(b2));
    // The # numbers follow the order in which the integers were read: #4 is the amount held and #0
    // to #3 are the two rates.
    v2::store::note_formula("#4 * #1 / #0 * #3 / #2", fmt_logic(got2));
    return format(T::EXCHANGE_FORMATS[0], have.get_str(), fmt_logic(got1), fmt_logic(got2), fmt_logic(got2));
}

// Divides the tablets by the daily amount into whole days: 20 tablets at 3 a day last 6 days with
// 2 left. When the question names a start day the answer gives the last day instead, and the
// remainder is mentioned just in the form without a start day.
Answer medicine_schedule(const std::string& q) {
    const std::string t = common::lower(q);
    const auto& P = T::MEDICINE_PATTERNS;
    const auto& F = T::MEDICINE_FORMATS;
    if (!found(P[0], t)) return std::nullopt;
    auto mt = rx(P[1]).search(t);
    auto md = rx(P[2]).search(t);
    if (!mt || !md) return std::nullopt;
    const mpz_class total = read_int(mt->str(1)), daily = read_int(md->str(1));
    if (daily <= 0) return std::nullopt;
    const mpz_class days = total / daily, left = total % daily;
    v2::store::note_formula("#0 // #1", days.get_str());
    if (const auto start = start_day(t)) {
        mpz_class end;
        // The start day is itself the first day, hence the - 1: 10 days from Monday (0) end on (0
        // + 10 - 1) mod 7 = 2, Wednesday. The floor remainder is never negative, so the index
        // stays within 0 to 6 even for 0 days from Monday.
        mpz_fdiv_r_ui(end.get_mpz_t(), mpz_class(*start + days - 1).get_mpz_t(), 7);
        return format(F[0], total.get_str(), daily.get_str(), days.get_str(), T::THAI_DAYS[*start],
                      T::THAI_DAYS[end.get_ui()]);
    }
    std::string answer = format(F[1], total.get_str(), daily.get_str(), days.get_str());
    if (left > 0) answer += format(F[2], left.get_str());
    return answer + std::string(F[3]);
}

namespace {

// n * (n - 1) is always even, so the division is exact. Both 0 and 1 give 0.
mpz_class pairs_of(const mpz_class& n) { return n * (n - 1) / 2; }

// Counts ordered throws out of 36, so 7 has 6 ways. Sums outside 2 to 12 have none, and a huge sum
// is compared as an mpz_class without being narrowed.
long dice_ways(const mpz_class& sum) {
    long w = 0;
    for (int a = 1; a <= 6; ++a)
        for (int b = 1; b <= 6; ++b)
            if (sum == a + b) ++w;
    return w;
}

// The chance that two of n people share a birthday; past 365 people it is certain, so the product
// stops there however many people the question names.
double shared_birthday(const mpz_class& n) {
    double distinct = 1.0;
    // For more than 365 people i reaches 365, the factor becomes 0 and the chance exactly 1. For 0
    // or 1 people the product stays 1 and the chance is 0.
    for (long i = 0; i < 366 && n > i; ++i) distinct *= static_cast<double>(365 - i) / 365;
    return 1.0 - distinct;
}

}  // namespace

// Patterns are tried by index and the first that yields an answer returns. A match whose numbers
// fail a guard, such as a lift capacity of 0, falls through to the later patterns.
Answer combinatorics(const std::string& q) {
    const std::string t = common::lower(q);
    const auto& P = T::COMBINATORICS_PATTERNS;
    const auto& F = T::COMBINATORICS_FORMATS;
    auto search = [&](std::size_t i) { return rx(P[i]).search(t); };
    // Handshakes, edges and lines all count unordered pairs, so the three patterns share one
    // formula and pattern i goes with format i: 5 gives 5 * 4 / 2 = 10.
    for (std::size_t i = 0; i < 3; ++i) {
        if (auto m = search(i)) {
            const mpz_class n = read_int(m->str(1));
            v2::store::note_formula("#0 * (#0 - 1) / 2", pairs_of(n).get_str());
            return format(F[i], n.get_str(), n.get_str(), pairs_of(n).get_str());
        }
    }
    if (auto m = search(3)) {
        // dice_ways counts throws of exactly two dice. A sum of 7 gives 6/36, shown as 0.1667.
        if (read_int(m->str(1)) == 2) {
            const mpz_class s = read_int(m->str(2));
            const long w = dice_ways(s);
            return format(F[3], s.get_str(), w, common::fixed_text(static_cast<double>(w) / 36, 4));
        }
    }
    if (auto m = search(4)) {
        const mpz_class s = read_int(m->str(1));
        const long w = dice_ways(s);
        return format(F[4], s.get_str(), w, common::fixed_text(static_cast<double>(w) / 36, 4));
    }
    // The two patterns differ in whether the places come before or after the words for how many
    // ways. Eight runners give 8 * 7 * 6 = 336, and with fewer than three a factor becomes 0.
    auto race = search(5);
    if (!race) race = search(6);
    if (race) {
        const mpz_class n = read_int(race->str(1));
        v2::store::note_formula("#0 * (#0 - 1) * (#0 - 2)", mpz_class(n * (n - 1) * (n - 2)).get_str());
        return format(F[5], n.get_str(), n.get_str(), mpz_class(n - 1).get_str(), mpz_class(n - 2).get_str(),
                      mpz_class(n * (n - 1) * (n - 2)).get_str());
    }
    if (auto m = search(7)) {
        const mpz_class k = read_int(m->str(1)), lo = read_int(m->str(2)), hi = read_int(m->str(3));
        // This bounds the loop below and also ensures that k fits the long that get_si returns.
        if (k > MAX_LOGIC_STEPS) throw WorkBoundExceeded("too many digits to arrange");
        const mpz_class choices = hi - lo + 1;
        Num product = Num::integer(1);
        // Each position has one digit fewer to choose from: three digits from 1 to 5 give 5 * 4 *
        // 3 = 60. If k exceeds the number of digits available, a factor reaches 0 and so does the
        // product.
        for (long i = 0; i < k.get_si(); ++i) product = product * Num::integer(choices - i);
        return format(F[6], choices.get_str(), k.get_str(), fmt_logic(product));
    }
    if (auto m = search(8)) {
        const mpz_class n = read_int(m->str(1));
        // Rotations of a round table count once, which leaves (n - 1)! seatings: 5 people give 4!
        // = 24. With n = 0 that would be a factorial of -1, so the error is raised before the
        // subtraction result is used.
        if (n == 0) throw std::domain_error("factorial of a negative number: 0 people leave (0-1)!");
        const unsigned long seats = read_small(mpz_class(n - 1).get_str());
        return format(F[7], n.get_str(), n.get_str(), seats, factorial(seats).get_str());
    }
    // The second pattern is looser and is asked after the first fails. Both capture the capacity
    // first and the people second.
    auto lift = search(9);
    if (!lift) lift = search(10);
    if (lift) {
        const mpz_class capacity = read_int(lift->str(1)), people = read_int(lift->str(2));
        if (capacity > 0) {
            mpz_class trips;
            // Rounds up because a part-filled lift still makes a trip: 25 people at 8 a trip need
            // 4.
            mpz_cdiv_q(trips.get_mpz_t(), people.get_mpz_t(), capacity.get_mpz_t());
            return format(F[8], people.get_str(), capacity.get_str(), trips.get_str());
        }
    }
    if (auto m = search(11)) {
        // Those who like at least one thing number total - neither, and the overlap is what the
        // two groups exceed that by: of 40 people with 25, 20 and 5 who like neither, 25 + 20 - 35
        // = 10 like both.
        const mpz_class total = read_int(m->str(1)), a = read_int(m->str(2)), b = read_int(m->str(3));
        const mpz_class neither = read_int(m->str(4));
        return format(F[9], a.get_str(), b.get_str(), total.get_str(), neither.get_str(),
                      mpz_class(a + b - (total - neither)).get_str());
    }
    if (auto m = search(12)) {
        const mpz_class n = read_int(m->str(1));
        const std::string percent = common::fixed_text(100 * shared_birthday(n), 1);
        std::string answer = format(F[10], n.get_str(), percent);
        // The remark is only true near the famous 23 people: between 22 and 24 the chance is 47.6 to 53.8%.
        const double shown = std::strtod(percent.c_str(), nullptr);
        // The rounded text is parsed back and tested, so the remark agrees with the percentage
        // shown and not with hidden decimals.
        if (shown >= 47.6 && shown <= 53.8) answer += std::string(F[11]);
        return answer;
    }
    return std::nullopt;
}

// Counts how many coloured groups the question names and ignores how many socks each has. With 3
// colours, 3 draws can all differ, so the 4th must complete a pair. Fewer than two groups give no
// answer.
Answer pigeonhole(const std::string& q) {
    const std::string t = common::lower(q);
    if (!found(T::SOCKS_PATTERNS[0], t)) return std::nullopt;
    const auto colours = rx(T::SOCKS_PATTERNS[1]).finditer(t);
    if (colours.size() < 2) return std::nullopt;
    return format(T::SOCKS_FORMATS[0], colours.size() + 1);
}

}  // namespace logic_rules

}  // namespace pipeline::brain::v3
