// Fast paths 18 to 51: money, motion, geometry, interest, counting and number bases.

#include <gmpxx.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "common/regex.h"
#include "common/text.h"
#include "pipeline/brain/v2/hub/fast_paths_internal.h"
#include "pipeline/brain/v2/store/computation_record.h"
#include "pipeline/brain/v3/exact_number.h"
#include "pipeline/brain/v3/number_shapes.h"

namespace pipeline::brain::v2::hub::fast_path_detail {

namespace tb = fast_path_tables;

namespace {

// Listing primes stops at ranges of this many numbers.
constexpr long MAX_PRIME_RANGE = 10000;

bool any_of_words(std::string_view s, std::initializer_list<std::string_view> words) {
    return std::any_of(words.begin(), words.end(), [s](std::string_view w) { return has(s, w); });
}

// Each path writes the working of its value over the operands it read ("#0" the first), which the gate
// works out again: a path that writes none does not answer.
void worked(const std::string& formula, std::string_view value) { store::note_formula(formula, value); }

// `price` and `p` were read as operands #price_slot and #p_slot.
Reply price_reply(double price, double p, int price_slot, int p_slot) {
    // With a price of 200 and p of 15 this is 200 * 0.85 = 170. The callers pass the percentage as
    // written, so the division by 100 belongs here and in the working alike.
    const double after = price * (1 - p / 100);
    if (!finite(after)) return {};
    // The slots follow the order in which the caller read its numbers, not the order of the
    // parameters: (0, 1) writes "#0 * (1 - #1 / 100)" and (1, 0) writes "#1 * (1 - #0 / 100)". A
    // wrong pair would make the working disagree with `after`.
    worked("#" + std::to_string(price_slot) + " * (1 - #" + std::to_string(p_slot) + " / 100)", F(after));
    return say(tb::reply::PRICE_DISCOUNT, F(price), F(p), F(after));
}

// Both speed forms end in a time; a text without one is not searched with their lazy gaps, which would
// walk it once for every distance in it.
bool has_time(const std::string& N) {
    // The number must stand right before the unit, blanks aside, so a bare "sec" does not count as
    // a time. Being static, the pattern is built once and shared by both speed paths.
    static const common::Regex time(R"((\d+(?:\.\d+)?)\s*(?:วินาที|วิ|sec))");
    return time.test(N);
}

Reply speed_reply(const common::Match& m) {
    // Both speed patterns must capture the distance first and the time second, since the working
    // is fixed as "#0 / #1". A distance of 100 in 8 seconds gives 12.5.
    const double d = flt(m.str(1)), t = flt(m.str(2));
    // Written as a negated test so that a NaN time is refused together with zero, before the
    // division.
    if (!(t > 0)) return {};
    const double v = d / t;
    if (!finite(v)) return {};
    worked("#0 / #1", F(v));
    return say(tb::reply::SPEED, F(d), F(t), F(v));
}

// The hour count of group `i`, with the half hour of "2 ชั่วโมงครึ่ง" (or "2 ชม. ครึ่ง") added, and its
// term in the working.
struct Hours {
    // `value` and `term` must say the same thing: 2.5 goes with "(#1 + 0.5)", and 2 goes with
    // "#1". Callers compute with the first and build their working from the second.
    double value;
    std::string term;
};
// `text` must be the very string that `m` was found in, because the half hour is looked for at the
// match's own offset. Each call reads one number, so the order of the calls decides which operand
// each term names.
Hours hours_of(std::string_view text, const common::Match& m, std::size_t i) {
    static const common::Regex half(R"(\s*(?:ชม\.|ชั่วโมง|hr)\s*ครึ่ง)");
    // Taken before flt() reads the number: the count of operands so far is the index the next one
    // gets. With one operand already read the slot is "#1"; taken after the reading it would point
    // one too far.
    const std::string slot = "#" + std::to_string(store::noted_operand_count());
    const double h = flt(m.str(i));
    // Only the text straight after the group's digits is looked at, so a "ครึ่ง" elsewhere in the
    // message adds nothing.
    if (half.match(text.substr(m.end(i)))) return {h + 0.5, "(" + slot + " + 0.5)"};
    return {h, slot};
}

Reply distance_reply(std::string_view text, const common::Match& m) {
    // The speed has to be read before hours_of runs, as the working names it "#0" and hours_of
    // takes the next free slot. For 60 and "2 ชั่วโมงครึ่ง" the working is "#0 * (#1 + 0.5)" and
    // the value 150.
    const double v = flt(m.str(1));
    const Hours t = hours_of(text, m, 2);
    if (!finite(v * t.value)) return {};
    worked("#0 * " + t.term, F(v * t.value));
    return say(tb::reply::DISTANCE, F(v), F(t.value), F(v * t.value));
}

Reply working_days_reply(std::string_view text, const common::Match& m) {
    // Group 1 is the hours worked in a day and group 2 the hours to reach. They are read in
    // separate statements to fix their slots, and each may carry its own half hour.
    const Hours per_day = hours_of(text, m, 1);
    const Hours total = hours_of(text, m, 2);
    if (!(per_day.value > 0)) return {};
    // A part of a day counts as a whole one: 20 hours at 8 a day is 2.5, so 3 days. The working
    // uses the same ceil to arrive at the same number.
    const double days = std::ceil(total.value / per_day.value);
    if (!finite(days)) return {};
    worked("ceil(" + total.term + " / " + per_day.term + ")", F(days));
    return say(tb::reply::WORKING_DAYS, F(total.value), F(per_day.value), F(days));
}

// Shared by the narrow and the wide sum forms. One of n and n + 1 is even, so the integer division
// by 2 loses nothing: 100 * 101 / 2 is 5050. The working gets plain digits, while the reply shows
// the sum through thousands_text.
Reply sum_reply(const std::string& digits) {
    const mpz_class n = whole(digits);
    worked("#0 * (#0 + 1) / 2", mpz_class(n * (n + 1) / 2).get_str());
    return say(tb::reply::SUM_SERIES, n.get_str(), thousands_text(n * (n + 1) / 2));
}

// Even integers in [a, b], in closed form.
mpz_class evens_between(const mpz_class& a, const mpz_class& b) {
    // A reversed range holds no numbers. Without this the subtraction below could come out
    // negative, as for [10, 3], where 1 - 4 is -3.
    if (a > b) return 0;
    mpz_class hi, lo;
    // The count is floor(b / 2) - floor((a - 1) / 2): for [3, 10] it is 5 - 1 = 4, the numbers 4,
    // 6, 8 and 10. The division must round down and not towards zero: for [0, 4] the second term
    // is floor(-1 / 2) = -1, giving 3, where truncation would lose the 0.
    mpz_fdiv_q_ui(hi.get_mpz_t(), b.get_mpz_t(), 2);
    const mpz_class a1 = a - 1;
    mpz_fdiv_q_ui(lo.get_mpz_t(), a1.get_mpz_t(), 2);
    return hi - lo;
}

}  // namespace

// 18. A quantity at a unit price with a discount.
Reply quantity_discount(const Texts& t) {
    const auto m = search(tb::QUANTITY_DISCOUNT, t.N);
    if (!m) return {};
    const mpz_class q = whole(m->str(1));
    // Initialisers in one declaration run from left to right, so the unit price becomes #1 and the
    // percentage #2, after the quantity as #0. Reordering these reads means renumbering the
    // working.
    const double u = flt(m->str(2)), p = flt(m->str(3));
    // 3 pieces at 100 less 10 percent make a total of 300 and 270 after the discount. The total
    // needs no check of its own, since an infinite one leaves `after` infinite or NaN.
    const double total = q.get_d() * u, after = total * (1 - p / 100);
    if (!finite(after)) return {};
    worked("#0 * #1 * (1 - #2 / 100)", F(after));
    return say(tb::reply::QUANTITY_DISCOUNT, q.get_str(), F(u), F(total), F(p), F(after));
}

// 19. A price with a discount, and VAT on top when it is asked for.
Reply price_discount(const Texts& t) {
    const auto m = search(tb::PRICE_DISCOUNT, t.N);
    if (!m) return {};
    const double price = flt(m->str(1)), p = flt(m->str(2));
    const double after = price * (1 - p / 100);
    // The VAT has a pattern of its own, searched only once the discount has matched, so its rate
    // is read third and is #2. A price of 1000 less 10 percent is 900, and with 7 percent VAT on
    // top 963.
    if (const auto vat = search(tb::PRICE_VAT, t.N)) {
        const double v = flt(vat->str(1));
        const double final_price = after * (1 + v / 100);
        if (!finite(final_price)) return {};
        // The working is noted with the value rounded to two places, the same figure the reply
        // ends with.
        worked("#0 * (1 - #1 / 100) * (1 + #2 / 100)", F(round_to(final_price, 2)));
        return say(tb::reply::PRICE_DISCOUNT_VAT, F(price), Plain(p), F(after), Plain(v), F(round_to(final_price, 2)));
    }
    return price_reply(price, p, 0, 1);
}

// 20 and 21. Speed and distance.
Reply speed(const Texts& t) {
    if (!has_time(t.N)) return {};
    const auto m = search(tb::SPEED, t.N);
    return m ? speed_reply(*m) : Reply{};
}

Reply distance(const Texts& t) {
    const auto m = search(tb::DISTANCE, t.N);
    return m ? distance_reply(t.N, *m) : Reply{};
}

// 22. Profit of buying and selling.
Reply profit(const Texts& t) {
    const auto m = search(tb::PROFIT, t.N);
    if (!m) return {};
    const mpz_class q = whole(m->str(1));
    const double buy = flt(m->str(2)), sell = flt(m->str(3));
    // 10 pieces bought at 50 and sold at 80 gain 300. A selling price below the buying one gives a
    // negative gain, which is answered in the same way. The quantity is read first, hence "#0" at
    // the end of the working.
    const double gain = (sell - buy) * q.get_d();
    if (!finite(gain)) return {};
    worked("(#2 - #1) * #0", F(gain));
    return say(tb::reply::PROFIT, F(sell), F(buy), q.get_str(), F(gain));
}

// 23. Circle, general form.
Reply circle(const Texts& t) {
    const auto m = search(tb::CIRCLE, t.N);
    if (!m) return {};
    const double r = flt(m->str(1));
    if (!finite(r * r)) return {};
    const std::string& N = t.N;
    // A message that names the diameter skips both branches below, even if it also names the
    // circumference or the area, and gets the doubled radius at the end.
    const bool diameter = any_of_words(N, {"เส้นผ่านศูนย์กลาง", "diameter"});
    if (!diameter && any_of_words(N, {"เส้นรอบวง", "circumference"})) {
        // When the message gives 22/7 the answer follows it instead of pi: the constant is 2 * 22
        // / 7, so a radius of 7 gives 44. The working has to switch along with it, or it would
        // come to a slightly different number.
        const bool given = has(N, "22/7");
        const double c = given ? 6.285714285714286 * r : 2 * M_PI * r;
        worked(given ? "2 * 22 / 7 * #0" : "2 * pi * #0", F(round_to(c, 2)));
        return say(tb::reply::CIRCLE_CIRCUMFERENCE_GENERAL, F(round_to(c, 2)));
    }
    if (!diameter && any_of_words(N, {"พื้นที่", "area"})) {
        worked("pi * #0 ^ 2", F(round_to(M_PI * r * r, 2)));
        return say(tb::reply::CIRCLE_AREA, F(round_to(M_PI * r * r, 2)));
    }
    // Also the answer when the message names none of the three measures.
    worked("2 * #0", F(2 * r));
    return say(tb::reply::CIRCLE_DIAMETER, F(r), F(2 * r));
}

// 24. Hypotenuse.
Reply hypotenuse(const Texts& t) {
    auto m = search(tb::HYPOTENUSE, t.N);
    // The triangle pattern is tried only when the first one fails and the message has one of these
    // two words. Both patterns must give the two sides as groups 1 and 2.
    if (!m && (has(t.N, "ตรงข้าม") || has(t.N, "มุมฉาก"))) m = search(tb::HYPOTENUSE_TRIANGLE, t.N);
    if (!m) return {};
    const double a = flt(m->str(1)), b = flt(m->str(2));
    // Sides of 3 and 4 give 5. Sides whose squares overflow make this infinite and are refused by
    // the next line.
    const double c = std::sqrt(a * a + b * b);
    if (!finite(c)) return {};
    worked("sqrt(#0 ^ 2 + #1 ^ 2)", F(c));
    return say(tb::reply::HYPOTENUSE, F(a), F(b), F(c));
}

// 25. The largest number of so many digits that a divisor divides.
Reply largest_multiple(const Texts& t) {
    const auto m = search(tb::LARGEST_MULTIPLE, t.N);
    if (!m) return {};
    const mpz_class digits = whole(m->str(1)), divisor = whole(m->str(2));
    // A zero divisor would make the GMP division below fail, and the digit count must fit an
    // unsigned long because get_ui() would otherwise cut it short.
    if (divisor == 0 || !digits.fits_ulong_p()) return {};
    // The largest number of that many digits, 999 for three. Taking off its remainder leaves the
    // largest multiple: 999 leaves 5 when divided by 7, so the answer is 994. The working reaches
    // it by floor division, 142 * 7.
    const mpz_class top = v3::int_power(10, digits.get_ui()) - 1;
    mpz_class rem;
    mpz_fdiv_r(rem.get_mpz_t(), top.get_mpz_t(), divisor.get_mpz_t());
    worked("(10 ^ #0 - 1) // #1 * #1", mpz_class(top - rem).get_str());
    return say(tb::reply::LARGEST_MULTIPLE, digits.get_str(), divisor.get_str(), mpz_class(top - rem).get_str());
}

// 26. Working days to reach a number of hours.
Reply working_days(const Texts& t) {
    auto m = search(tb::WORKING_DAYS, t.N);
    // The loose pattern is a second try only, and it must keep the group order of the strict one,
    // as both feed the same reply.
    if (!m) m = search(tb::WORKING_DAYS_LOOSE, t.N);
    return m ? working_days_reply(t.N, *m) : Reply{};
}

// 27. Cylinder volume.
Reply cylinder(const Texts& t) {
    const auto m = search(tb::CYLINDER, t.N);
    if (!m) return {};
    const double r = flt(m->str(1)), h = flt(m->str(2));
    const double pi = has(t.N, "3.14") ? 3.14 : M_PI;
    const double v = pi * r * r * h;
    if (!finite(v)) return {};
    // The comparison is exact because `pi` was set from this same literal. A radius of 7 and a
    // height of 10 with 3.14 give 1538.6.
    worked(pi == 3.14 ? "3.14 * #0 ^ 2 * #1" : "pi * #0 ^ 2 * #1", F(round_to(v, 2)));
    return say(tb::reply::CYLINDER, F(round_to(v, 2)));
}

// 28 and 29. Compound and simple interest.
Reply compound_interest(const Texts& t) {
    const auto m = search(tb::COMPOUND_INTEREST, t.N);
    if (!m) return {};
    // Commas are taken out before the number is read, so "10,000" is read as 10000. Principal,
    // rate and years are read in that order to become #0, #1 and #2.
    const double principal = flt(common::replace_all(m->str(1), ",", "")), rate = flt(m->str(2));
    const mpz_class years = whole(m->str(3));
    // 10000 at 5 percent for 2 years grows to 10000 * 1.05 ^ 2 = 11025. This is the whole amount,
    // not the interest alone.
    const double a = principal * std::pow(1 + rate / 100, years.get_d());
    if (!finite(a)) return {};
    worked("#0 * (1 + #1 / 100) ^ #2", F(round_to(a, 2)));
    return say(tb::reply::COMPOUND_INTEREST, years.get_str(), F(round_to(a, 2)));
}

Reply simple_interest(const Texts& t) {
    const auto m = search(tb::SIMPLE_INTEREST, t.N);
    if (!m) return {};
    const double principal = flt(common::replace_all(m->str(1), ",", "")), rate = flt(m->str(2));
    const auto y = search(tb::YEARS, t.N);
    // With no years in the message one year is assumed. That 1 is not read from the text and so is
    // no operand, which is why the working below leaves out "#2" in this case. 10000 at 3 percent
    // for 2 years gives 600.
    const mpz_class years = y ? whole(y->str(1)) : mpz_class(1);
    const double interest = principal * rate / 100 * years.get_d();
    if (!finite(interest)) return {};
    worked(y ? "#0 * #1 / 100 * #2" : "#0 * #1 / 100", F(interest));
    return say(tb::reply::SIMPLE_INTEREST, F(principal), Plain(rate), years.get_str(), F(interest));
}

// 30. Interior angles of a polygon.
Reply interior_angles(const Texts& t) {
    if (!search(tb::INTERIOR_ANGLES, t.N)) return {};
    for (const tb::PolygonName& p : tb::POLYGONS) {
        if (!has(t.N, std::string(p.name) + "เหลี่ยม")) continue;
        // The number of sides comes from the table and not from a number in the message, so it is
        // written out in the working instead of as "#0". For six sides the working is "(6 - 2) *
        // 180", which is 720.
        worked("(" + std::to_string(p.sides) + " - 2) * 180", std::to_string((p.sides - 2) * 180));
        return say(tb::reply::INTERIOR_ANGLES, p.name, p.sides, (p.sides - 2) * 180);
    }
    return {};
}

// 31. 1 + 2 + 3 + ... + n.
Reply sum_series(const Texts& t) {
    const auto m = search(tb::SUM_SERIES, t.N);
    return m ? sum_reply(m->str(1)) : Reply{};
}

// 32 to 34. Evens, odds and primes in a range.
Reply evens(const Texts& t) {
    const auto m = search(tb::EVENS, t.N);
    if (!m) return {};
    const mpz_class a = whole(m->str(1)), b = whole(m->str(2));
    // A reversed range is declined here, where evens_between would have answered 0.
    if (a > b) return {};
    worked("#1 // 2 - (#0 - 1) // 2", evens_between(a, b).get_str());
    return say(tb::reply::EVENS, a.get_str(), b.get_str(), evens_between(a, b).get_str());
}

Reply odds(const Texts& t) {
    const auto m = search(tb::ODDS, t.N);
    if (!m) return {};
    const mpz_class a = whole(m->str(1)), b = whole(m->str(2));
    if (a > b) return {};
    // The odds are what remains of the range once its evens are taken away: 1 to 9 holds 9 numbers
    // and 4 evens, so 5 odds. The working repeats the closed form of evens_between inside the
    // brackets.
    const mpz_class count = b - a + 1 - evens_between(a, b);
    worked("#1 - #0 + 1 - (#1 // 2 - (#0 - 1) // 2)", count.get_str());
    return say(tb::reply::ODDS, a.get_str(), b.get_str(), count.get_str());
}

Reply primes(const Texts& t) {
    const auto m = search(tb::PRIMES, t.N);
    if (!m) return {};
    const mpz_class a = whole(m->str(1)), b = whole(m->str(2));
    // Both ends count, so 1 to 10000 is still listed and 0 to 10000 is not. The difference is
    // taken in mpz_class, where bounds of any size cannot overflow.
    if (b - a + 1 > MAX_PRIME_RANGE) return {};
    std::vector<std::string> found;
    // GMP returns 2 for a certain prime, 1 for a probable one and 0 for a composite, so both
    // positive results are kept. The test for 2 and above keeps out 0, 1 and negative numbers.
    for (mpz_class i = a; i <= b; ++i)
        if (i >= 2 && mpz_probab_prime_p(i.get_mpz_t(), 30) > 0) found.push_back(i.get_str());
    // The value of the working is how many primes there are, not the list: 1 to 10 notes 4, while
    // the reply also lists 2, 3, 5, 7.
    worked("primes(#0, #1)", std::to_string(found.size()));
    return say(tb::reply::PRIMES, a.get_str(), b.get_str(), found.size(), common::join(found, ", "));
}

// 35. Two operands, only as a bare expression. Integers stay exact at any size: two nine-digit numbers
// multiplied as doubles lose their last digits.
Reply two_operands(const Texts& t) {
    const auto m = search(tb::TWO_OPERANDS, t.N);
    if (!m || !bare_expression(t.N, *m) || v3::holds_non_operand_number(t.L)) return {};
    const v3::Num a = v3::read_number(m->str(1)), b = v3::read_number(m->str(3));
    const std::string op = m->str(2);
    v3::Num v;
    // `sym` is the sign the reply shows and `formula_op` the one the working uses. For "6 x 7"
    // they become "×" and "*"; for plus and minus both stay as typed.
    std::string sym = op, formula_op = op;
    if (op == "+") {
        v = a + b;
    } else if (op == "-") {
        v = a - b;
    } else if (op == "*" || op == "×" || op == "x" || op == "X") {
        v = a * b;
        sym = "×";
        formula_op = "*";
    } else if (op == "/" || op == "÷") {
        sym = "÷";
        formula_op = "/";
        // Division by zero gets an answer of its own instead of being declined, so the working is
        // noted with the undefined value and true_div is never reached with a zero divisor.
        if (b.to_double() == 0) {
            worked("#0 / #1", store::UNDEFINED_VALUE);
            return say(tb::reply::DIVISION_BY_ZERO, F(a));
        }
        v = v3::true_div(a, b);
    } else {
        // Whatever operator the pattern lets through beyond the four above is taken as a power.
        v = v3::power(a, b);
        formula_op = "^";
    }
    // An exact integer may be larger than a double can hold, so the finite test is applied to
    // non-integers alone.
    if (!v.is_int() && !finite(v.real_value())) return {};
    worked("#0 " + formula_op + " #1", F(v));
    return say(tb::reply::TWO_OPERANDS, F(a), sym, F(b), F(v));
}

// 36. Factorial, up to 20!.
Reply factorial_path(const Texts& t) {
    const auto m = search(tb::FACTORIAL, t.N);
    if (!m) return {};
    // An exclamation mark after a number inside a sentence ("ได้ที่ 1!") is no factorial.
    if (m->str().ends_with("!") && !bare_expression(t.N, *m)) return {};
    const mpz_class n = whole(m->str(1));
    // Compared as a big integer before get_ui() is used, so a huge n is refused and not cut down
    // to a small one.
    if (n > 20) return {};
    worked("#0!", v3::factorial(n.get_ui()).get_str());
    return say(tb::reply::FACTORIAL, n.get_str(), v3::factorial(n.get_ui()).get_str());
}

// 37. Sum of 1 to n, wider form.
Reply sum_wide(const Texts& t) {
    const auto m = search(tb::SUM_WIDE, t.N);
    return m ? sum_reply(m->str(1)) : Reply{};
}

// 38. Absolute value.
Reply absolute(const Texts& t) {
    const auto m = search(tb::ABSOLUTE, t.N);
    if (!m) return {};
    const double n = flt(m->str(1));
    worked("abs(#0)", F(std::fabs(n)));
    return say(tb::reply::ABSOLUTE, F(n), F(std::fabs(n)));
}

// 39 to 41. Rectangle, square and cube.
Reply rectangle(const Texts& t) {
    const auto m = search(tb::RECTANGLE, t.N);
    if (!m) return {};
    const double w = flt(m->str(1)), l = flt(m->str(2));
    if (!finite(w * l)) return {};
    // The perimeter must be asked for by name; otherwise the area is the answer. Sides of 4 and 6
    // give 20 or 24.
    if (any_of_words(t.N, {"เส้นรอบรูป", "perimeter"})) {
        worked("2 * (#0 + #1)", F(2 * (w + l)));
        return say(tb::reply::RECTANGLE_PERIMETER, F(w), F(l), F(2 * (w + l)));
    }
    worked("#0 * #1", F(w * l));
    return say(tb::reply::RECTANGLE_AREA, F(w), F(l), F(w * l));
}

Reply square(const Texts& t) {
    const auto m = search(tb::SQUARE, t.N);
    if (!m) return {};
    const double s = flt(m->str(1));
    if (!finite(s * s)) return {};
    if (any_of_words(t.N, {"เส้นรอบรูป", "perimeter"})) {
        worked("4 * #0", F(4 * s));
        return say(tb::reply::SQUARE_PERIMETER, F(s), F(4 * s));
    }
    // This working is for the area and serves both replies below. When the message names no
    // measure, the reply shows the area and the perimeter, 25 and 20 for a side of 5, but the
    // working stands for the area.
    worked("#0 ^ 2", F(s * s));
    if (any_of_words(t.N, {"พื้นที่", "area"})) return say(tb::reply::SQUARE_AREA, F(s), F(s * s));
    return say(tb::reply::SQUARE_BOTH, F(s * s), F(4 * s));
}

Reply cube(const Texts& t) {
    const auto m = search(tb::CUBE, t.N);
    if (!m) return {};
    const double s = flt(m->str(1));
    // One check covers both answers: for a side of 1 or more, 6 * s ^ 3 is at least as large as
    // the surface and the volume, and for a smaller one neither exceeds 6.
    if (!finite(6 * s * s * s)) return {};
    // The surface is answered only if the volume is not named as well; a message with both gets
    // the volume. A side of 3 gives 54 for the surface and 27 for the volume.
    if (has(t.N, "พื้นที่ผิว") && !any_of_words(t.N, {"ปริมาตร", "volume"})) {
        worked("6 * #0 ^ 2", F(6 * s * s));
        return say(tb::reply::CUBE_SURFACE, F(s), F(6 * s * s));
    }
    worked("#0 ^ 3", F(s * s * s));
    if (any_of_words(t.N, {"ปริมาตร", "volume"})) return say(tb::reply::CUBE_VOLUME, F(s), F(s * s * s));
    return say(tb::reply::CUBE_VOLUME_SHORT, F(s * s * s));
}

// 42 and 43. Discounts, general and reversed.
Reply discount(const Texts& t) {
    const auto m = search(tb::DISCOUNT, t.N);
    if (!m) return {};
    const double price = flt(m->str(1)), p = flt(m->str(2));
    const double after = price * (1 - p / 100);
    // Works as in price_discount, except that the final price is not rounded: 500 less 10 percent
    // is 450, and 7 percent VAT makes it 481.5.
    if (const auto vat = search(tb::DISCOUNT_VAT, t.N)) {
        const double v = flt(vat->str(1));
        const double final_price = after * (1 + v / 100);
        if (!finite(final_price)) return {};
        worked("#0 * (1 - #1 / 100) * (1 + #2 / 100)", F(final_price));
        return say(tb::reply::DISCOUNT_VAT, Plain(p), F(after), Plain(v), F(final_price));
    }
    return price_reply(price, p, 0, 1);
}

Reply discount_reversed(const Texts& t) {
    const auto m = search(tb::DISCOUNT_REVERSED, t.N);
    if (!m) return {};
    // The percentage comes first in this wording, so it is #0 and the price #1, and the slots are
    // handed over swapped. 20 percent off 500 gives "#1 * (1 - #0 / 100)", which is 400.
    const double p = flt(m->str(1)), price = flt(m->str(2));
    return price_reply(price, p, 1, 0);
}

// 44 and 45. Speed and distance, loose forms.
Reply speed_loose(const Texts& t) {
    if (!has_time(t.N)) return {};
    const auto m = search(tb::SPEED_LOOSE, t.N);
    return m ? speed_reply(*m) : Reply{};
}

Reply distance_loose(const Texts& t) {
    const auto m = search(tb::DISTANCE_LOOSE, t.N);
    return m ? distance_reply(t.N, *m) : Reply{};
}

// 46 and 47. Binary to decimal and decimal to hexadecimal; the four patterns are tried in this order.
Reply number_bases(const Texts& t) {
    // The bases the message writes around the number are operands of the working too ("ฐานสอง", "ฐานสิบ").
    const auto around = [](const common::Match& m) {
        // Match offsets count from the start of the whole text, so the start of the match is taken
        // off before they are used on the matched part alone.
        const std::string all = m.str();
        const std::size_t at = m.start(1) - m.start(), past = m.end(1) - m.start();
        return std::pair{all.substr(0, at), all.substr(past)};
    };
    const auto binary = [&](const common::Match& m) -> Reply {
        const std::string digits = v3::ascii_digits(m.str(1));
        // A digit other than 0 or 1 is no binary number. The empty reply lets the caller go on to
        // the next pattern.
        if (digits.find_first_not_of("01") != std::string::npos) return {};
        // The digits are parsed here without flt() or whole(), so the operand is noted by hand for
        // "#0" to name it. This comes after the check above, so a declined match leaves no operand
        // behind and a hexadecimal match tried next still has its number as #0.
        store::note_operand(m.str(1));
        const auto [before, after] = around(m);
        worked(v3::base_working(before, after, "#0", 2, 10), mpz_class(digits, 2).get_str());
        return say(tb::reply::BINARY, digits, mpz_class(digits, 2).get_str());
    };
    const auto hex = [&](const common::Match& m) -> Reply {
        const mpz_class n = whole(m.str(1));
        // 255 becomes "FF" and is noted as a word below, while 16 becomes "10" and is noted as a
        // number with its working.
        const std::string digits = common::upper(n.get_str(16));
        const auto [before, after] = around(m);
        const std::string working = v3::base_working(before, after, "#0", 10, 16);
        // Digits with a letter are a word the reply says; digits alone are a number, worked out.
        if (digits.find_first_not_of("0123456789") != std::string::npos)
            store::note_word_answer(digits);
        else
            worked(working, digits);
        return say(tb::reply::HEX, n.get_str(), digits);
    };
    // A binary match can still be declined, so its reply is tested before returning; a hexadecimal
    // match is returned at once.
    if (const auto m = search(tb::BINARY, t.N))
        if (auto r = binary(*m)) return r;
    if (const auto m = search(tb::HEX, t.N)) return hex(*m);
    if (const auto m = search(tb::BINARY_CONVERT, t.N))
        if (auto r = binary(*m)) return r;
    if (const auto m = search(tb::HEX_CONVERT, t.N)) return hex(*m);
    return {};
}

// 48. n choose k in words.
Reply choose_words(const Texts& t) {
    const auto m = search(tb::CHOOSE_WORDS, t.N);
    if (!m) return {};
    const mpz_class n = whole(m->str(1)), k = whole(m->str(2));
    const mpz_class c = choose(n, k);
    worked("choose(#0, #1)", c.get_str());
    return say(tb::reply::COMBINATIONS, n.get_str(), k.get_str(), c.get_str());
}

// 49. ax + c = rhs.
Reply linear_equation(const Texts& t) {
    const auto m = search(tb::LINEAR, t.N);
    if (!m) return {};
    // Group 2 is the sign and not a number, so groups and operands do not line up: groups 1, 3 and
    // 4 are #0, #1 and #2.
    const double a = flt(m->str(1)), c = flt(m->str(3)), rhs = flt(m->str(4));
    if (a == 0) return {};
    // The constant is captured without its sign, which decides the way it crosses over: 2x + 3 =
    // 11 gives (11 - 3) / 2 = 4, and 2x - 3 = 11 gives (11 + 3) / 2 = 7.
    const double x = m->str(2) == "+" ? (rhs - c) / a : (rhs + c) / a;
    if (!finite(x)) return {};
    worked(m->str(2) == "+" ? "(#2 - #1) / #0" : "(#2 + #1) / #0", F(x));
    return say(tb::reply::LINEAR, F(x));
}

// 50. The largest sum of n dice.
Reply dice(const Texts& t) {
    const auto m = search(tb::DICE, t.N);
    if (!m) return {};
    const mpz_class n = whole(m->str(1));
    // The product of two GMP values is an expression and not a number, so it is wrapped in
    // mpz_class before get_str(). Three dice give 18.
    worked("#0 * 6", mpz_class(n * 6).get_str());
    return say(tb::reply::DICE, n.get_str(), mpz_class(n * 6).get_str());
}

// 51. Working hours, loose form.
Reply working_hours_loose(const Texts& t) {
    const auto m = search(tb::WORKING_HOURS_LOOSE, t.N);
    return m ? working_days_reply(t.N, *m) : Reply{};
}

}  // namespace pipeline::brain::v2::hub::fast_path_detail
