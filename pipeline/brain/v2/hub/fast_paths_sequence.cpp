// Fast paths 52 to 59: word problems re-typed as math, the next term of a sequence, two equations,
// handshakes, permutations, family chains, the next factorial and the sum of 1 to n in words.

#include <gmpxx.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/text.h"
#include "pipeline/brain/v2/hub/fast_paths_internal.h"
#include "pipeline/brain/v2/store/computation_record.h"
#include "pipeline/brain/v3/exact_number.h"
#include "pipeline/brain/v3/number_shapes.h"

namespace pipeline::brain::v2::hub::fast_path_detail {

namespace tb = fast_path_tables;
using common::Json;

namespace {

// Sequence terms beyond this size are not exact as floats, so no rule is claimed for them.
constexpr double MAX_TERM = 9007199254740992.0;  // 2^53

// The percent patterns capture "1,200" with its commas, so they are stripped before the text is
// read as a number: "1,200" becomes 1200.
double no_commas(const std::string& s) { return flt(common::replace_all(s, ",", "")); }

using Seq = std::vector<double>;

// The result is one shorter than the input, and empty for fewer than two terms, because the loop
// starts at the second term.
Seq diffs(const Seq& s) {
    Seq d;
    for (std::size_t i = 1; i < s.size(); ++i) d.push_back(s[i] - s[i - 1]);
    return d;
}

// An empty sequence counts as all equal, since the lambda that reads s[0] never runs. A caller
// that goes on to read the first element must rule out the empty case itself.
bool all_equal(const Seq& s) {
    return std::all_of(s.begin(), s.end(), [&](double x) { return x == s[0]; });
}

// The tolerance absorbs the rounding of a division, so a quotient a hair away from 3 still counts
// as whole.
bool integral(double x, double tol = 1e-9) { return std::fabs(x - std::round(x)) < tol; }

// Fractions are turned away before the conversion to mpz_class, which would cut 7.5 down to 7 and
// call it prime. GMP answers 1 for probably prime and 2 for certainly prime, and both are
// accepted.
bool is_prime_term(double x) {
    if (x < 2 || x != std::floor(x)) return false;
    const mpz_class v(x);
    return mpz_probab_prime_p(v.get_mpz_t(), 30) > 0;
}

// The slots of a sequence's terms in the working: `last(0)` the last term, `last(1)` the one before it.
struct Terms {
    std::size_t first, count;
    // With first = 2 and count = 3 the terms sit in #2 to #4, so last(0) is "#4" and last(2) is
    // "#2". back must stay below count, or the name points at an operand that is not a term.
    std::string last(std::size_t back) const { return "#" + std::to_string(first + count - 1 - back); }
};

// Needs at least two roots, already checked to be whole and evenly spaced. For 1, 9, 25 the roots
// are 1, 3, 5, the step is 2, the next root is 7 and the answer 49.
std::string root_step_reply(std::string_view format, const Seq& roots, int power, const Terms& terms) {
    const double next_root = roots.back() + (roots[1] - roots[0]);
    // The power is taken on GMP integers, so the answer stays exact even when it passes the range
    // where doubles hold every whole number.
    mpz_class r(next_root), value;
    mpz_pow_ui(value.get_mpz_t(), r.get_mpz_t(), static_cast<unsigned long>(power));
    // The next root steps on from the last as the first two roots step.
    const auto root = [&](const std::string& term) {
        return power == 2 ? "sqrt(" + term + ")" : "(" + term + ") ^ (1 / 3)";
    };
    const std::string first = "#" + std::to_string(terms.first),
                      second = "#" + std::to_string(terms.first + 1);
    // The formula is written from the operand slots, not from the computed root, so it can be
    // worked out again from the message's own numbers. For 4, 9, 16 in #0 to #2 it reads (sqrt(#2)
    // + sqrt(#1) - sqrt(#0)) ^ 2, which is 25.
    store::note_formula("(" + root(terms.last(0)) + " + " + root(second) + " - " + root(first) + ") ^ " +
                            std::to_string(power),
                        value.get_str());
    return say(format, value.get_str(), r.get_str(), value.get_str());
}

// A step below 1 is refused, so falling squares such as 16, 9, 4 are left for the
// second-difference rule, which gives 4 - 5 + 2 = 1.
bool roots_step_evenly(const Seq& roots) {
    const Seq d = diffs(roots);
    return all_equal(d) && d[0] >= 1;
}

// Tries the rules in a fixed order and returns on the first that fits, so moving a rule changes
// answers: 1, 2, 3 is arithmetic and gives 4, though it also fits the Fibonacci rule, which would
// give 5. Each rule notes its formula just before it replies. Needs three or more terms, as t2 and
// the second differences reach back that far.
Reply sequence_reply(const Seq& s, const Terms& terms) {
    const Seq d = diffs(s);
    const double last = s.back();
    const std::string t0 = terms.last(0), t1 = terms.last(1), t2 = terms.last(2);
    const auto worked = [](const std::string& formula, double value) {
        store::note_formula(formula, F(value));
    };
    // 1. Arithmetic.
    if (all_equal(d)) {
        // For 3, 7, 11 this is 11 + (11 - 7) = 15. A constant sequence also ends here, with a step
        // of 0.
        worked(t0 + " + (" + t0 + " - " + t1 + ")", last + d[0]);
        return say(tb::reply::SEQ_ARITHMETIC, F(last + d[0]), F(d[0]));
    }
    // 2. Geometric.
    if (std::none_of(s.begin(), s.end() - 1, [](double x) { return x == 0; })) {
        Seq ratios;
        // Only terms before the last are divisors, which is why the zero check above leaves the
        // last one out. Rounding to 8 places lets quotients that differ only in their last bits
        // compare equal.
        for (std::size_t i = 1; i < s.size(); ++i) ratios.push_back(round_to(s[i] / s[i - 1], 8));
        if (all_equal(ratios)) {
            double next = last * ratios[0];
            // A fractional result is cut to 4 places: 9, 3, 1 has the ratio 0.33333333 and gives
            // 0.3333.
            if (next != std::floor(next)) next = round_to(next, 4);
            worked(t0 + " * " + t0 + " / " + t1, next);
            return say(tb::reply::SEQ_GEOMETRIC, F(next), F(ratios[0]));
        }
    }
    // Guards both root rules; the square root of a negative term would be NaN.
    const bool non_negative = std::all_of(s.begin(), s.end(), [](double x) { return x >= 0; });
    // 3. Squares.
    if (non_negative) {
        Seq roots;
        bool squares = true;
        for (double x : s) {
            // The root is rounded and then squared back, so a term that only comes close fails: 10
            // gives 3, and 9 is not 10.
            const double r = std::round(std::sqrt(x));
            squares = squares && r * r == x;
            roots.push_back(r);
        }
        if (squares && roots_step_evenly(roots))
            return root_step_reply(tb::reply::SEQ_SQUARES, roots, 2, terms);
    }
    // 4. Cubes.
    if (non_negative) {
        Seq roots;
        bool cubes = true;
        for (double x : s) {
            const double r = std::round(std::cbrt(x));
            // For whole terms a gap of at most 0.5 means equality, as both sides are whole
            // numbers.
            cubes = cubes && std::fabs(r * r * r - x) <= 0.5;
            roots.push_back(r);
        }
        // 8, 27, 64 has the roots 2, 3, 4, so the next term is 5 cubed, 125.
        if (cubes && roots_step_evenly(roots)) return root_step_reply(tb::reply::SEQ_CUBES, roots, 3, terms);
    }
    // 5. Factorial-like: each term the one before times a factor that rises by one.
    {
        // Skips equal terms at the front, so that 1, 1, 2, 6 is judged from its second 1 by the
        // ratios 2 and 3.
        std::size_t start = 0;
        while (start + 1 < s.size() && s[start] == s[start + 1]) ++start;
        if (s.size() - start >= 2) {
            Seq ratios;
            for (std::size_t i = start + 1; i < s.size(); ++i)
                if (s[i - 1] != 0) ratios.push_back(s[i] / s[i - 1]);
            // The first factor must be at least 2, and each later one exactly one higher. 1, 1, 2,
            // 3 fails because 3 / 2 is not whole, and goes on to the Fibonacci rule.
            bool ok = !ratios.empty() && ratios[0] >= 2;
            for (std::size_t i = 0; ok && i < ratios.size(); ++i) {
                ok = integral(ratios[i]);
                if (ok && i > 0) ok = std::fabs(ratios[i] - ratios[i - 1] - 1) < 1e-9;
            }
            // The noted formula divides by the term before last, so that term may not be zero.
            if (ok && s[s.size() - 2] != 0) {
                // For 1, 1, 2, 6 the last ratio is 3, so the factor is 4 and the next term 24.
                const double factor = std::round(ratios.back()) + 1;
                const mpz_class next(std::trunc(last * factor));
                store::note_formula(t0 + " * (" + t0 + " / " + t1 + " + 1)", next.get_str());
                return say(tb::reply::SEQ_FACTORIAL, next.get_str(), F(factor));
            }
        }
    }
    // 6. Fibonacci.
    {
        bool fib = true;
        // The first two terms may be anything, so 2, 5, 7, 12 fits as well and gives 19.
        for (std::size_t i = 2; i < s.size() && fib; ++i) fib = s[i] == s[i - 1] + s[i - 2];
        if (fib) {
            const double second_last = s[s.size() - 2];
            worked(t1 + " + " + t0, second_last + last);
            return say(tb::reply::SEQ_FIBONACCI, F(second_last + last), F(second_last), F(last),
                       F(second_last + last));
        }
    }
    // 7. Differences grow geometrically.
    if (std::none_of(d.begin(), d.end() - 1, [](double x) { return x == 0; })) {
        Seq ratios;
        for (std::size_t i = 1; i < d.size(); ++i) ratios.push_back(round_to(d[i] / d[i - 1], 8));
        // For 3, 5, 9, 17 the differences 2, 4, 8 double, so the next term is 17 + 8 * 2 = 33. The
        // formula writes the ratio as a quotient of differences: 17 + 8 * 8 / 4.
        if (!ratios.empty() && all_equal(ratios) && integral(ratios[0])) {
            worked(
                t0 + " + (" + t0 + " - " + t1 + ") * (" + t0 + " - " + t1 + ") / (" + t1 + " - " + t2 + ")",
                last + d.back() * ratios[0]);
            return say(tb::reply::SEQ_DIFFERENCES, F(last + d.back() * ratios[0]));
        }
    }
    // 8. Each term the one before times k plus c.
    if (s[0] != 0) {
        for (int k = 2; k <= 5; ++k) {
            for (int c = -5; c <= 5; ++c) {
                bool fits = true;
                for (std::size_t i = 1; i < s.size() && fits; ++i) fits = s[i] == s[i - 1] * k + c;
                if (!fits) continue;
                std::string rule = "×" + std::to_string(k);
                if (c > 0) rule += "+" + std::to_string(c);
                if (c < 0) rule += "-" + std::to_string(-c);
                worked(t0 + " * " + std::to_string(k) + (c < 0 ? " - " : " + ") + std::to_string(std::abs(c)),
                       last * k + c);
                return say(tb::reply::SEQ_RULE, F(last * k + c), rule);
            }
        }
    }
    // 9. Primes.
    if (std::all_of(s.begin(), s.end(), is_prime_term)) {
        mpz_class p(last), next;
        // Gives the first prime above the last term, whatever the gaps between the earlier ones:
        // 2, 3, 5, 7 gives 11.
        mpz_nextprime(next.get_mpz_t(), p.get_mpz_t());
        store::note_formula("nextprime(" + t0 + ")", next.get_str());
        return say(tb::reply::SEQ_PRIMES, next.get_str());
    }
    // 10. Triangular numbers.
    {
        bool triangular = true;
        // Declared outside the loop because the answer needs the index of the last term after the
        // loop has ended.
        double index = 0;
        for (double x : s) {
            // Solves i * (i + 1) / 2 = x for i, and the next line multiplies back to check it. For
            // 3, 6, 10 the last index is (sqrt(81) - 1) / 2 = 4, so the next term is 5 * 6 / 2 =
            // 15.
            index = std::round((std::sqrt(8 * x + 1) - 1) / 2);
            triangular = triangular && x >= 0 && index * (index + 1) / 2 == x;
        }
        if (triangular) {
            const std::string i = "(sqrt(8 * " + t0 + " + 1) - 1) / 2";
            worked("(" + i + " + 1) * (" + i + " + 2) / 2", (index + 1) * (index + 2) / 2);
            return say(tb::reply::SEQ_TRIANGULAR, F((index + 1) * (index + 2) / 2));
        }
    }
    // 11 and 12. Constant second, then third differences.
    const Seq d2 = diffs(d);
    const std::string d1 = "(" + t0 + " - " + t1 + ")", d1_before = "(" + t1 + " - " + t2 + ")";
    const std::string d2_last = "(" + d1 + " - " + d1_before + ")";
    // For 2, 5, 10, 17 the differences are 3, 5, 7 and the second difference stays 2, giving 17 +
    // 7 + 2 = 26. Three terms have a single second difference, so they always get their answer
    // here at the latest.
    if (!d2.empty() && all_equal(d2)) {
        worked(t0 + " + " + d1 + " + " + d2_last, last + d.back() + d2[0]);
        return say(tb::reply::SEQ_PLAIN, F(last + d.back() + d2[0]));
    }
    // Three differences mean at least four terms, so last(3) below exists and d3 is not empty.
    if (d.size() >= 3) {
        const Seq d3 = diffs(d2);
        if (!d3.empty() && all_equal(d3)) {
            const std::string e = terms.last(3);
            const std::string d2_before = "(" + d1_before + " - (" + t2 + " - " + e + "))";
            // For 2, 3, 10, 29 the last difference is 19, the last second difference 12 and the
            // third difference 6, so the next term is 29 + 19 + 12 + 6 = 66.
            worked(t0 + " + " + d1 + " + " + d2_last + " + (" + d2_last + " - " + d2_before + ")",
                   last + d.back() + d2.back() + d3[0]);
            return say(tb::reply::SEQ_PLAIN, F(last + d.back() + d2.back() + d3[0]));
        }
    }
    // Reached only with five or more terms, since three or four always satisfy one of the
    // difference rules.
    return {};
}

}  // namespace

// 52. Word problems re-typed as math: the entities of the first pattern that matches.
std::optional<Json> word_problem_entities(const Texts& t) {
    const std::string& N = t.N;
    if (auto m = search(tb::WORD_CHANGE, N))
        return Json{{"operation", "word_change"},
                    {"quantity", flt(m->str(1))},
                    {"unit_price", flt(m->str(2))},
                    {"paid", flt(m->str(3))}};
    if (auto m = search(tb::WORD_CHANGE_BANKNOTE, N)) {
        // paid keeps the 0 if no row matches; the pattern's five words are the same as those in
        // BANKNOTES, and the two must be kept in step.
        double paid = 0;
        for (const tb::Banknote& b : tb::BANKNOTES)
            if (m->str(3) == b.word) paid = b.value;
        return Json{{"operation", "word_change"},
                    {"quantity", flt(m->str(1))},
                    {"unit_price", flt(m->str(2))},
                    {"paid", paid}};
    }
    // Asked for the change from a payment it could not read, the total would answer another question.
    static const common::Regex asks_change(R"(ทอน|\bchange\b)", common::RE_IGNORECASE);
    if (auto m = search(tb::WORD_TOTAL, N); m && !asks_change.test(N))
        return Json{{"operation", "word_total"}, {"quantity", flt(m->str(1))}, {"unit_price", flt(m->str(2))}};
    if (auto m = search(tb::SIMPLE_ALGEBRA, N))
        return Json{{"operation", "simple_algebra"},
                    {"operator", m->str(1)},
                    {"operand", flt(m->str(2))},
                    {"result", flt(m->str(3))}};
    if (auto m = search(tb::PERCENT_OF, N))
        return Json{{"operation", "percent_of"}, {"a", flt(m->str(1))}, {"b", no_commas(m->str(2))}};
    // Tried before the looser TRIANGLE_NUMBERS, so a named base and height are taken as such
    // rather than as bare numbers.
    if (auto m = search(tb::TRIANGLE_BASE_HEIGHT, N))
        return Json{{"operation", "triangle_area"}, {"numbers", {flt(m->str(1)), flt(m->str(2))}}};
    if (auto m = search(tb::TRIANGLE_NUMBERS, N)) {
        Json numbers = Json::array();
        // The pattern has two alternatives of three groups each, and the third number of each is
        // optional. Groups that took no part are skipped, which leaves two or three numbers.
        for (std::size_t i = 1; i < m->size(); ++i)
            if (m->groups[i]) numbers.push_back(flt(*m->groups[i]));
        return Json{{"operation", "triangle_area"}, {"numbers", std::move(numbers)}};
    }
    if (auto m = search(tb::PERCENT_OF_WORDS, N))
        return Json{{"operation", "percent_of"}, {"a", flt(m->str(1))}, {"b", no_commas(m->str(2))}};
    return std::nullopt;
}

// 53. The next term of a sequence.
Reply next_term(const Texts& t) {
    if (!search(tb::SEQUENCE_ASK, t.L)) return {};
    // The terms are the one run of numbers the message presents as a sequence, not every number of it.
    Seq s = numbers_in(v3::number_run(t.L), tb::SIGNED_NUMBER);
    // Two terms would always pass as arithmetic, so at least three are needed to show a rule.
    if (s.size() < 3) return {};
    // Written as a negated "less than" so that NaN, which fails every comparison, is refused too.
    if (std::any_of(s.begin(), s.end(), [](double x) { return !(std::fabs(x) < MAX_TERM); })) return {};
    // Takes the terms to be the operands noted last: with 5 noted and 3 terms they start at #2.
    // Noting another operand between reading the terms and this line would shift every slot in the
    // formulas.
    return sequence_reply(s, Terms{store::noted_operand_count() - s.size(), s.size()});
}

// 54. x + y = s and x - y = d.
Reply two_equations(const Texts& t) {
    const auto sum = search(tb::EQUATION_SUM, t.L);
    const auto difference = search(tb::EQUATION_DIFFERENCE, t.L);
    if (!sum || !difference) return {};
    // Adding the equations leaves 2x and subtracting them leaves 2y: s = 10 and d = 4 give x = 7
    // and y = 3. The formula counts on s as #0 and d as #1.
    const double s = flt(sum->str(1)), d = flt(difference->str(1));
    store::note_formula("(#0 + #1) / 2", F((s + d) / 2));
    return say(tb::reply::EQUATIONS, F((s + d) / 2), F((s - d) / 2));
}

// 55. Handshakes among n people.
Reply handshakes(const Texts& t) {
    const auto m = search(tb::HANDSHAKES, t.L);
    if (!m) return {};
    const mpz_class n = whole(m->str(1));
    // Each pair shakes hands once, so 10 people make 10 * 9 / 2 = 45.
    const mpz_class c = choose(n, 2);
    store::note_formula("choose(#0, 2)", c.get_str());
    return say(tb::reply::HANDSHAKES, n.get_str(), n.get_str(), c.get_str());
}

// 56. Permutations P(n,k).
Reply permutations_path(const Texts& t) {
    const auto m = search(tb::PERMUTATIONS, t.L);
    if (!m) return {};
    const mpz_class n = whole(m->str(1)), k = whole(m->str(2));
    const auto p = permutations(n, k);
    if (!p) return {};
    // Choosing k and then ordering them gives the same count: P(5,2) is 10 * 2! = 20.
    store::note_formula("choose(#0, #1) * #1!", p->get_str());
    return say(tb::reply::PERMUTATIONS, n.get_str(), k.get_str(), p->get_str());
}

// 57. A chain of two family relations.
Reply family_chain(const Texts& t) {
    const auto m = search(tb::FAMILY_CHAIN, t.R);
    if (!m) return {};
    const std::string r1 = m->str(2), r2 = m->str(4);
    // The default joins the two relations with "ของ" (of), and stays when the pair has no single
    // word in GRANDPARENTS. The pattern repeats the middle person by back-reference, so both
    // relations really meet in one person.
    std::string relation = r1 + "ของ" + r2;
    for (const tb::Kinship& k : tb::GRANDPARENTS)
        if (k.first == r1 && k.second == r2) relation = std::string(k.relation);
    store::note_word_answer(relation);
    return say(tb::reply::FAMILY, m->str(1), relation, m->str(5));
}

// 58. The next factorial from a given one.
Reply next_factorial(const Texts& t) {
    const auto m = search(tb::NEXT_FACTORIAL, t.L);
    if (!m) return {};
    const mpz_class given_n = whole(m->str(1)), asked = whole(m->str(3));
    // One multiplication is enough only when the asked number directly follows the given one.
    if (asked != given_n + 1) return {};
    const mpz_class given = whole(common::replace_all(m->str(2), ",", ""));
    const mpz_class product = asked * given;
    v3::check_int_size(product);
    // The slots follow the order of the reads above: given_n is #0, asked is #1 and the given
    // value is #2. For "5! = 120, 6! = ?" this is 6 * 120 = 720.
    store::note_formula("#1 * #2", product.get_str());
    return say(tb::reply::NEXT_FACTORIAL, asked.get_str(), asked.get_str(), given_n.get_str(), asked.get_str(),
               thousands_text(given), thousands_text(product));
}

// 59. The sum of 1 to n, asked in words.
Reply sum_words(const Texts& t) {
    const auto m = search(tb::SUM_WORDS, t.L);
    if (!m || !(has(t.L, "ถึง") || has(t.L, "to"))) return {};
    // The pattern has two word orders, each with its own group for n, and only the one that
    // matched is set.
    const std::string digits = m->groups[1] ? *m->groups[1] : m->str(2);
    const mpz_class n = whole(digits);
    // One of n and n + 1 is even, so the integer division loses nothing: 100 gives 5050. The
    // mpz_class wrapper is needed because a GMP expression has no get_str of its own.
    store::note_formula("#0 * (#0 + 1) / 2", mpz_class(n * (n + 1) / 2).get_str());
    return say(tb::reply::SUM_WORDS, n.get_str(), n.get_str(), n.get_str(), thousands_text(n * (n + 1) / 2));
}

}  // namespace pipeline::brain::v2::hub::fast_path_detail
