// Classic puzzles computed or stated, and trick questions with fixed answers.

#include <cmath>
#include <stdexcept>

#include "common/num.h"
#include "common/text.h"
#include "pipeline/brain/v2/store/computation_record.h"
#include "pipeline/brain/v2/store/computation_record_tables.h"
#include "pipeline/brain/v3/exact_number.h"
#include "pipeline/brain/v3/logic_engine.h"
#include "pipeline/brain/v3/logic_engine_tables.h"
#include "pipeline/brain/v3/solver_support.h"

namespace pipeline::brain::v3 {

namespace T = logic_tables;
using solver::contains;
using solver::format;
using solver::found;
using solver::rx;

namespace {

// Pattern and format numbers do not run in step: several patterns can share one format, and P[13]
// or P[14] leads to F[6] or F[7]. Inserting an entry in either table shifts the indices used
// below.
const auto& P = T::ADVANCED_PATTERNS;
const auto& F = T::ADVANCED_FORMATS;

// Tries pattern b just when a finds nothing. Callers read capture groups by number, so both
// patterns of a pair must capture the same values in the same order.
std::optional<common::Match> first_of(const std::string& t, std::size_t a, std::size_t b,
                                      unsigned flags = common::RE_NONE) {
    auto m = rx(P[a], flags).search(t);
    if (!m) m = rx(P[b], flags).search(t);
    return m;
}

// Trailing zeros of n!: factors of 2 outnumber factors of 5, so counting the fives is enough.
// Multiples of 25 add a second five, and so on: 100 gives 20 + 4 = 24. Below 5 the loop does not
// run and the result is 0.
mpz_class trailing_zeros(const mpz_class& n) {
    mpz_class zeros = 0, five = 5;
    while (five <= n) {
        zeros += n / five;
        five *= 5;
    }
    return zeros;
}

// Fewest weighings to find the odd coin among n: the least k with 3^k >= n, counted with integers so
// that exact powers of 3 are not pushed over by a rounded logarithm (ln 27 / ln 3 is 3.0000000000000004).
unsigned long weighings(const mpz_class& n) {
    if (n == 0) throw std::domain_error("math domain error: 0 coins have no logarithm");
    unsigned long k = 0;
    // One coin needs no weighing, 9 need 2, and 10 need 3 because p goes 1, 3, 9, 27.
    for (mpz_class p = 1; p < n; p *= 3) ++k;
    return k;
}

// Takes n by value because the loop consumes it. 6 runs 6, 3, 10, 5, 16, 8, 4, 2, 1, which is 8
// steps, and 1 takes none. Nothing is returned for 0, while too long a run throws.
std::optional<unsigned long> collatz_steps(mpz_class n) {
    if (n == 0) return std::nullopt;  // 0 halves to itself and never reaches 1
    unsigned long steps = 0;
    while (n != 1) {
        if (++steps > static_cast<unsigned long>(MAX_LOGIC_STEPS))
            throw WorkBoundExceeded("Collatz run too long");
        if (mpz_even_p(n.get_mpz_t()))
            n /= 2;
        else
            n = 3 * n + 1;
    }
    return steps;
}

// Ways to climb n stairs by 1 or 2: the (n + 1)-th Fibonacci number (1, 1, 2, 3, 5, ...).
mpz_class stair_ways(unsigned long n) {
    // Estimates the digits of the result, about 0.209 for each stair, so that a huge n is refused
    // before the loop does any work. check_int_size then tests the actual result.
    if (static_cast<double>(n) * 0.20899 > static_cast<double>(MAX_INT_DIGITS) + 1.0)
        throw WorkBoundExceeded("stair count too large");
    mpz_class a = 1, b = 1;
    // a and b start as the ways for 0 and 1 stairs, so n = 0 and n = 1 both return 1. For n = 4, b
    // goes 2, 3, 5.
    for (unsigned long i = 1; i < n; ++i) {
        mpz_class next = a + b;
        a = b;
        b = next;
    }
    check_int_size(b);
    return b;
}

}  // namespace

namespace {

// Declared ahead because advanced_logic stands above the definition. Both unnamed namespaces in
// this source are the same one, so this names the same function.
std::optional<std::string> classic_puzzle(const std::string& q);

}  // namespace

// A classic puzzle's form fixes some of its numbers ("ก้าวทีละ 1 หรือ 2", "เลข 0 ต่อท้าย", "x²"): the puzzle
// reads the ones it asks about and sets the fixed ones aside.
std::optional<std::string> advanced_logic(const std::string& q) {
    std::optional<std::string> answer = classic_puzzle(q);
    if (answer) v2::store::note_rest_set_aside(v2::store::computation_tables::PUZZLE_FORM_ROLE);
    return answer;
}

namespace {

// Runs through the puzzles in order, and the first that produces an answer returns. A match whose
// numbers fail a guard goes on to the later puzzles, so a new pattern must be placed with the ones
// before and after it in mind. The first puzzle searches the question as asked, the others its
// lowercase copy.
std::optional<std::string> classic_puzzle(const std::string& q) {
    const std::string t = common::lower(q);
    if (found(P[0], q)) {
        auto joint = rx(P[1]).search(q);
        auto given = rx(P[2]).search(q);
        if (joint && given) {
            const double ab = read_decimal(joint->str(1)), b = read_decimal(given->str(1));
            // The joint probability divided by the given one: 0.12 and 0.4 give 0.3. A given
            // probability of 0 leaves this puzzle unanswered.
            if (b > 0) return format(F[0], common::float_text(ab), common::float_text(b), fmt_logic(ab / b));
        }
    }
    auto zeros = first_of(t, 3, 4);
    if (!zeros) zeros = rx(P[5]).search(t);
    if (zeros) {
        const mpz_class n = read_int(zeros->str(1));
        return format(F[1], n.get_str(), trailing_zeros(n).get_str());
    }
    if (auto m = first_of(t, 6, 7)) {
        const unsigned long n = read_small(m->str(1));
        // n = 3 gives 2^3 - 1 = 7.
        return format(F[2], n, n, mpz_class(int_power(2, n) - 1).get_str());
    }
    if (found(P[8], t) || found(P[9], t)) return std::string(F[3]);
    if (found(P[10], t)) return std::string(F[4]);
    if (auto m = first_of(t, 11, 12)) {
        const mpz_class n = read_int(m->str(1));
        return format(F[5], mpz_class(n - 1).get_str(), n.get_str());
    }
    if (auto m = first_of(t, 13, 14)) {
        const mpz_class n = read_int(m->str(1));
        // The integer test keeps whole roots exact for numbers beyond a double's precision: 144
        // gives 12. Other numbers get a root rounded to four decimals, so 20 gives 4.4721.
        if (mpz_perfect_square_p(n.get_mpz_t())) {
            const std::string r = mpz_class(sqrt(n)).get_str();
            return format(F[6], n.get_str(), r, r, r);
        }
        return format(F[7], n.get_str(), n.get_str(), common::fixed_text(std::sqrt(int_to_double(n)), 4));
    }
    if (auto m = first_of(t, 15, 16)) {
        const double u = read_decimal(m->str(1)), w = read_decimal(m->str(2));
        // The average over two equal distances is the harmonic mean: 60 and 40 give 2 * 60 * 40 /
        // 100 = 48, not 50. Requiring both to be positive also keeps the divisor above zero.
        if (u > 0 && w > 0)
            return format(F[8], fmt_logic(u), fmt_logic(w), fmt_logic(u), fmt_logic(w),
                          fmt_logic(2 * u * w / (u + w)));
    }
    if (auto m = rx(P[17]).search(t)) {
        const mpz_class p = read_int(m->str(1)), a = read_int(m->str(2)), d = read_int(m->str(3));
        const mpz_class qp = read_int(m->str(4)), b = read_int(m->str(5));
        if (p > 0 && d > 0 && qp > 0) {
            if (a == 0) throw std::domain_error("division by zero: a rate of 0 pieces never finishes");
            // The rate is the output of one worker in one unit of time. If 4 workers make 20
            // pieces in 5 days, the rate is 20 / (4 * 5) = 1, and 2 workers need 30 / (2 * 1) = 15
            // days for 30 pieces. A zero rate would be a divisor in the next step, hence the throw
            // above.
            const Num rate = true_div(Num::integer(a), Num::integer(p * d));
            const Num days = true_div(Num::integer(b), Num::integer(qp) * rate);
            return format(F[9], qp.get_str(), b.get_str(), fmt_logic(days), a.get_str(),
                          mpz_class(p * d).get_str());
        }
    }
    if (auto m = rx(P[18]).search(t)) {
        const unsigned long n = read_small(m->str(1));
        return format(F[10], n, stair_ways(n).get_str());
    }
    if (found(P[19], t)) return std::string(F[11]);
    if (found(P[20], t)) return std::string(F[12]);
    if (auto m = rx(P[21]).search(t)) {
        const mpz_class a = read_int(m->str(1)), s = read_int(m->str(2)), b = read_int(m->str(3));
        if (a > 1) {
            // The time lies in the gaps between events, and a events have a - 1 gaps. If 6 take 5
            // seconds, a gap is 1 second and 12 take 11. With a = 1 there would be no gap to
            // divide by.
            const Num gap = true_div(Num::integer(s), Num::integer(a - 1));
            const Num time = gap * Num::integer(b - 1);
            return format(F[13], a.get_str(), mpz_class(a - 1).get_str(), s.get_str(), fmt_logic(gap),
                          b.get_str(), mpz_class(b - 1).get_str(), fmt_logic(time));
        }
    }
    if (auto m = first_of(t, 22, 23)) {
        const double cost = read_decimal(m->str(1)), sell = read_decimal(m->str(2));
        // The gain is taken relative to the cost, which therefore cannot be 0: bought at 80 and
        // sold at 100 gives 25.
        if (cost > 0)
            return format(F[14], fmt_logic(sell), fmt_logic(cost), fmt_logic(cost),
                          fmt_logic((sell - cost) / cost * 100));
    }
    if (auto m = rx(P[24]).search(t)) {
        const mpz_class n = read_int(m->str(1));
        return format(F[15], n.get_str(), weighings(n), n.get_str());
    }
    if (found(P[25], t)) return std::string(F[16]);
    if (found(P[26], t)) return std::string(F[17]);
    if (auto m = first_of(t, 27, 28, common::RE_IGNORECASE)) {
        const mpz_class n = read_int(m->str(1));
        // Zero has no step count, so it falls through to the remaining puzzles.
        if (const auto steps = collatz_steps(n)) return format(F[18], n.get_str(), *steps);
    }
    if (found(P[29], t)) return std::string(F[19]);
    if (found(P[30], t) && found(P[31], t)) return std::string(F[20]);
    if (found(P[32], t) && found(P[33], t) && found(P[34], t)) return std::string(F[21]);
    if (found(P[35], t)) return std::string(F[22]);
    if (auto m = rx(P[36]).search(t)) {
        const mpz_class n = read_int(m->str(1));
        if (n == 0) throw std::domain_error("math domain error: a tree of 0 nodes has no height");
        // For base 2 GMP's size is the exact bit count, so the bits less one are the rounded-down
        // base-2 logarithm: 10 has 4 bits and gives 3. GMP reports size 1 for 0, which would pass
        // as height 0, so 0 is rejected first.
        const std::size_t h = mpz_sizeinbase(n.get_mpz_t(), 2) - 1;
        return format(F[23], n.get_str(), n.get_str(), h);
    }
    if (found(P[37], t) && found(P[38], t)) return std::string(F[24]);
    return std::nullopt;
}

}  // namespace

// The first entry whose trigger is found wins, so a narrow trigger has to precede a broader one in
// the table. Triggers are tested against lowercase text, so Latin capitals in them would not
// match.
std::optional<std::string> riddle(const std::string& q) {
    const std::string t = common::lower(q);
    for (const auto& r : T::RIDDLES)
        if (found(r.trigger, t)) return std::string(r.answer);
    return std::nullopt;
}

}  // namespace pipeline::brain::v3
