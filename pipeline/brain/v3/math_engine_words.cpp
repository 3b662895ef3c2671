// Thai and English word problems: geometry, shopping, speed, averages, units, interest and number
// ranges, each shown with its working.

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <vector>

#include "common/num.h"
#include "common/text.h"
#include "pipeline/brain/v2/store/computation_record.h"
#include "pipeline/brain/v3/math_engine.h"
#include "pipeline/brain/v3/math_engine_tables.h"
#include "pipeline/brain/v3/solver_support.h"

namespace pipeline::brain::v3 {

namespace T = math_tables;
using solver::contains;
using solver::format;
using solver::rx;

namespace {

// Lets worked() turn mixed arguments into text: strings come through unchanged, while counts such
// as a long or a size_t go to the template below.
std::string solver_value_text(const std::string& s) { return s; }
// Inside this template T is the argument's type and hides the math_tables alias of the same name.
template <typename T>
std::string solver_value_text(const T& v) {
    return fmt::format("{}", v);
}

using Answer = std::optional<std::string>;
const auto& P = T::WORD_PATTERNS;
const auto& F = T::WORD_FORMATS;
const auto& W =
    T::WORD_MARKERS;  // 0 เส้นรอบวง 1 เส้นผ่าน 2 พื้นที่ 3 22/7 4 3.14 5 ประมาณ 6 เส้นรอบรูป 7 แปลง 8 เป็น 9 ทบต้น

// Matches anywhere in the text. at() throws on a bad pattern index, whereas F[i] and W[i] are
// unchecked.
std::optional<common::Match> search(std::size_t i, const std::string& t) { return rx(P.at(i)).search(t); }
// Reading a number also enters it as an operand of the open record, so the order of these calls in
// a rule decides which value #0, #1 and so on stand for in its formula.
double dec(const common::Match& m, std::size_t g) { return read_decimal(m.str(g)); }

// One quantity converts: another number between it and the asked unit ("5 กิโลเมตร 300 เมตร เท่ากับ
// กี่เมตร") makes a compound quantity, which the conversion would answer with its first part only.
bool single_quantity(const common::Match& m, const std::string& t) {
    // Looks at the text between the end of the captured number and the end of the match. For "5
    // กิโลเมตร 300 เมตร เท่ากับกี่เมตร" that stretch holds the 3 of 300, so the match is refused.
    static const common::Regex digit(R"re(\d)re");
    return !digit.test(std::string_view(t).substr(m.end(1), m.end() - m.end(1)));
}
// Rounds to two decimals before formatting, so 153.938 is shown as 153.94 while a whole result
// such as 44 keeps no decimals.
std::string r2(double x) { return fmt_num(common::py_round(x, 2)); }

// The answer text, with its working noted on the open record: the formula over the operands the rule read
// (in the order it read them) and the value the text states, its last argument.
template <typename... Args>
std::string worked(std::string_view formula, std::string_view fmt, const Args&... args) {
    // The fold assigns each argument's text in turn, so the last one remains. A rule must
    // therefore pass its result last, and the formula must compute that same number.
    std::string value;
    ((value = solver_value_text(args)), ...);
    v2::store::note_formula(formula, value);
    return format(fmt, args...);
}

// A float power as the rules compute it; past the double range there is no number to show.
double fpow(double x, double y) {
    const double r = std::pow(x, y);
    // An infinity made from finite inputs is an overflow and throws; one that was already in an
    // input is passed on.
    if (std::isinf(r) && std::isfinite(x) && std::isfinite(y))
        throw std::overflow_error("numerical result out of range");
    return r;
}

Answer circle_area(const std::string& t) {
    auto m = search(2, t);
    // The pattern needs just a circle and a radius, so it also fits questions about the
    // circumference and the diameter. Refusing their marker words leaves them to the next rules.
    // For radius 7 the area is π × 49, shown as 153.94.
    if (!m || contains(t, W[0]) || contains(t, W[1])) return std::nullopt;
    const double r = dec(*m, 1);
    return worked("pi * #0 ^ 2", F[0], fmt_num(r), r2(std::numbers::pi * fpow(r, 2)));
}

Answer diameter(const std::string& t) {
    auto m = search(3, t);
    if (!m) return std::nullopt;
    const double r = dec(*m, 1);
    return worked("2 * #0", F[1], fmt_num(r), fmt_num(2 * r));
}

Answer circumference(const std::string& t) {
    // The three patterns cover different word orders: circumference before the radius, circle and
    // radius before it, and a radius with no circle named.
    auto m = search(4, t);
    if (!m) m = search(5, t);
    if (!m) m = search(6, t);
    // A text that names the area as well gets no answer here, and circle_area has already refused
    // it because of the word for circumference.
    if (!m || contains(t, W[2])) return std::nullopt;
    const double r = dec(*m, 1);
    double factor = 2 * std::numbers::pi;
    std::string_view formula = "2 * pi * #0";
    // The value of pi the question gives is an operand too.
    if (contains(t, W[3])) {
        // Starting from 2.0 keeps the division in floating point; radius 7 then gives 44. The
        // radius was read first and is #0, so 22 and 7 have to be noted in this order to become #1
        // and #2.
        factor = 2.0 * 22 / 7;
        v2::store::note_operand("22");
        v2::store::note_operand("7");
        formula = "2 * #1 / #2 * #0";
    } else if (contains(t, W[4])) {
        factor = 6.28;
        v2::store::note_operand("3.14");
        formula = "2 * #1 * #0";
    } else if (contains(t, W[5])) {
        // "ประมาณ" asks for an approximation but gives no value of pi, so 22 and 7 stand in the
        // formula as constants and are not noted as operands.
        factor = 2.0 * 22 / 7;
        formula = "2 * 22 / 7 * #0";
    }
    return worked(formula, F[2], fmt_num(r), r2(factor * r));
}

Answer triangle_area(const std::string& t) {
    auto m = search(7, t);
    if (!m) return std::nullopt;
    const double b = dec(*m, 1), h = dec(*m, 2);
    return worked("#0 * #1 / 2", F[3], fmt_num(b), fmt_num(h), fmt_num(b * h / 2));
}

Answer hypotenuse(const std::string& t) {
    auto m = search(8, t);
    if (!m) return std::nullopt;
    const double a = dec(*m, 1), b = dec(*m, 2);
    // The sum of squares is kept by itself because the answer shows it under the root: 3 and 4
    // give √25 = 5.
    const double s = fpow(a, 2) + fpow(b, 2);
    return worked("sqrt(#0 ^ 2 + #1 ^ 2)", F[4], fmt_num(a), fmt_num(b), fmt_num(s), fmt_num(std::sqrt(s)));
}

Answer rectangle_area(const std::string& t) {
    auto m = search(9, t);
    // Width and length alone do not say what is wanted, so the word for area is required.
    if (!m || !contains(t, W[2])) return std::nullopt;
    const double w = dec(*m, 1), l = dec(*m, 2);
    return worked("#0 * #1", F[5], fmt_num(w), fmt_num(l), fmt_num(w * l));
}

Answer square_perimeter(const std::string& t) {
    auto m = search(10, t);
    // Pattern 10 fits a four-sided shape with a side length, whatever is asked about it; only a
    // question that names the perimeter is answered.
    if (!m || !contains(t, W[6])) return std::nullopt;
    const double s = dec(*m, 1);
    return worked("4 * #0", F[6], fmt_num(s), fmt_num(4 * s));
}

// The shape facts are constants, their working the constant itself.
Answer triangle_angles(const std::string& t) {
    if (!search(11, t)) return std::nullopt;
    v2::store::note_formula("180", "180");
    return std::string(F[7]);
}

Answer polygon_angles(const std::string& t) {
    auto m = search(12, t);
    if (!m) m = search(13, t);
    if (!m) return std::nullopt;
    // Either alternative of the patterns may have matched: group 1 if it is set, otherwise group
    // 2.
    std::string word = m->groups[1] ? *m->groups[1] : m->str(2);
    // The second form captures the shape's whole name ("หกเหลี่ยม"); its count is the part before the
    // word for "sided", or the name could never be read.
    const std::string_view sided = "เหลี่ยม";
    // Works on UTF-8 bytes and cuts the suffix only when something stands before it: "หกเหลี่ยม"
    // becomes "หก", which the table reads as 6.
    if (word.size() > sided.size() && word.compare(word.size() - sided.size(), sided.size(), sided) == 0)
        word = common::strip(word.substr(0, word.size() - sided.size()));
    long n = 0;
    if (rx(R"re(\d+)re").fullmatch(word)) {
        const mpz_class v = read_int(word);
        // Checked before get_si(), which would otherwise silently drop the high bits of a number
        // too large for a long.
        if (!v.fits_slong_p()) throw WorkBoundExceeded("too many sides");
        n = v.get_si();
    } else {
        for (const auto& pw : T::POLYGON_WORDS)
            if (pw.word == word) n = pw.value;
    }
    // Covers a name the table does not know, which left n at 0, as well as counts written as 0, 1
    // or 2.
    if (n < 3) return std::nullopt;
    // The sides are an operand when written in digits; a shape's name gives them as a constant.
    const std::string sides = v2::store::noted_operand_count() > 0 ? "#0" : std::to_string(n);
    // The product is formed with mpz_class because (n - 2) * 180 could overflow a long for a large
    // n. Six sides give (6-2) × 180 = 720.
    return worked("(" + sides + " - 2) * 180", F[8], n, n, mpz_class(mpz_class(n - 2) * 180).get_str());
}

Answer cube_volume(const std::string& t) {
    auto m = search(14, t);
    if (!m) return std::nullopt;
    const double s = dec(*m, 1);
    return worked("#0 ^ 3", F[9], fmt_num(s), fmt_num(fpow(s, 3)));
}

Answer cylinder_volume(const std::string& t) {
    auto m = search(15, t);
    if (!m) return std::nullopt;
    const double r = dec(*m, 1), h = dec(*m, 2);
    // Starts from full precision and is replaced when the question names 22/7 or, failing that,
    // 3.14. Radius 7 and height 10 with 22/7 give 22/7 × 49 × 10 = 1540.
    double pi = std::numbers::pi;
    std::string_view formula = "pi * #0 ^ 2 * #1";
    if (contains(t, W[3])) {
        pi = 22.0 / 7;
        formula = "22 / 7 * #0 ^ 2 * #1";
    } else if (contains(t, W[4])) {
        pi = 3.14;
        formula = "3.14 * #0 ^ 2 * #1";
    }
    return worked(formula, F[10], fmt_num(r), fmt_num(h), r2(pi * fpow(r, 2) * h));
}

// Works out quantity times price, then takes the first addition it finds: a discount, with or
// without VAT on top, or else a payment. The total alone is the last resort.
Answer unit_price(const std::string& t) {
    auto m = search(16, t);
    if (!m) return std::nullopt;
    const mpz_class q = read_int(m->str(1));
    const double p = dec(*m, 2);
    const double total = int_to_double(q) * p;
    const std::string qs = q.get_str(), ps = fmt_num(p), ts = fmt_num(total);
    if (auto md = search(17, t)) {
        const double d = dec(*md, 1);
        const double discounted = total * (1 - d / 100);
        // VAT applies to the discounted amount: 2 × 100 = 200, less 10% is 180, plus 7% is 192.6.
        // The reads run quantity, price, discount, VAT, matching #0 to #3.
        if (auto mv = search(18, t)) {
            const double v = dec(*mv, 1);
            const double final_amount = discounted * (1 + v / 100);
            return worked("#0 * #1 * (1 - #2 / 100) * (1 + #3 / 100)", F[11], qs, ps, ts, fmt_num(d), r2(discounted),
                          fmt_num(v), r2(final_amount));
        }
        return worked("#0 * #1 * (1 - #2 / 100)", F[12], qs, ps, ts, fmt_num(d), r2(discounted));
    }
    if (auto mp = search(19, t)) {
        const std::string said = mp->str(1);
        mpz_class paid;
        // Tells a banknote named by word from one in digits, since paid is 0 until one of them
        // sets it.
        bool known = false;
        for (const auto& w : T::PAYMENT_WORDS)
            if (w.word == said) {
                paid = w.value;
                known = true;
            }
        // A banknote named by its word is a number of its own in the working; one in digits is read.
        std::string paid_term = paid.get_str();
        if (!known) {
            // The slot number has to be taken before read_int notes the amount: with quantity and
            // price already noted the count is 2, so the payment becomes #2.
            paid_term = "#" + std::to_string(v2::store::noted_operand_count());
            paid = read_int(said);
        }
        return worked(paid_term + " - #0 * #1", F[13], qs, ps, ts, paid.get_str(),
                      fmt_num(int_to_double(paid) - total));
    }
    // Asked for the change from a payment it could not read, the total would answer another question.
    if (rx(T::ASKS_FOR_CHANGE, common::RE_IGNORECASE).test(t)) return std::nullopt;
    return worked("#0 * #1", F[14], qs, ps, ts);
}

// Comes after unit_price in the template list, so a purchase with both a quantity and a unit price
// is answered there first.
Answer price_discount(const std::string& t) {
    auto m = search(20, t);
    if (!m) return std::nullopt;
    const double p = dec(*m, 1), d = dec(*m, 2);
    const double discounted = p * (1 - d / 100);
    if (auto mv = search(18, t)) {
        const double v = dec(*mv, 1);
        // The final amount is shown as a plain decimal: a whole amount keeps its ".0".
        const double final_amount = common::py_round(discounted * (1 + v / 100), 2);
        return worked("#0 * (1 - #1 / 100) * (1 + #2 / 100)", F[15], fmt_num(p), fmt_num(d), r2(discounted),
                      fmt_num(v), common::float_text(final_amount));
    }
    return worked("#0 * (1 - #1 / 100)", F[16], fmt_num(p), fmt_num(d), r2(discounted));
}

Answer speed(const std::string& t) {
    auto m = search(21, t);
    if (!m) return std::nullopt;
    const double d = dec(*m, 1), time = dec(*m, 2);
    // Refuses a zero time before the division. The units are not converted, and the answer names
    // none.
    if (!(time > 0)) return std::nullopt;
    return worked("#0 / #1", F[17], fmt_num(d), fmt_num(time), r2(d / time));
}

Answer distance(const std::string& t) {
    auto m = search(22, t);
    if (!m) return std::nullopt;
    const double v = dec(*m, 1), time = dec(*m, 2);
    // The pattern accepts just kilometres per hour and a time in hours, so the plain product is
    // already in kilometres.
    return worked("#0 * #1", F[18], fmt_num(v), fmt_num(time), fmt_num(v * time));
}

// Given a captured list and not the whole question, so numbers elsewhere in the text are left out.
// Each number read also becomes the next operand.
std::vector<double> numbers_in(const std::string& s) {
    std::vector<double> out;
    for (const auto& n : rx(P[24]).findall(s)) out.push_back(read_decimal(n));
    return out;
}

Answer mean(const std::string& t) {
    auto m = search(23, t);
    if (!m) return std::nullopt;
    const auto nums = numbers_in(m->str(1));
    // A lone number is no list to average. Past this check the divisor below is at least 2.
    if (nums.size() < 2) return std::nullopt;
    std::vector<std::string> shown, slots;
    double sum = 0;
    for (double x : nums) {
        // The slot is named after the current size, giving #0, #1, #2 in reading order; for 4, 8,
        // 15 the formula is (#0 + #1 + #2) / 3 and the value 9.
        slots.push_back("#" + std::to_string(slots.size()));
        shown.push_back(fmt_num(x));
        sum += x;
    }
    const std::string formula = "(" + common::join(slots, " + ") + ") / " + std::to_string(nums.size());
    return worked(formula, F[19], common::join(shown, " + "), nums.size(),
                  fmt_num(sum / static_cast<double>(nums.size())));
}

Answer median(const std::string& t) {
    // The second pattern handles a list written before the word for median.
    auto m = search(25, t);
    if (!m) m = search(26, t);
    if (!m) return std::nullopt;
    auto nums = numbers_in(m->str(1));
    if (nums.size() < 2) return std::nullopt;
    // Sorting happens after the operands were noted, so the slots keep reading order while the
    // answer shows sorted order. A median does not depend on order, so both describe the same
    // value.
    std::sort(nums.begin(), nums.end());
    std::vector<std::string> shown;
    for (double x : nums) shown.push_back(fmt_num(x));
    const std::size_t n = nums.size();
    // An even count averages the middle pair: 1, 3, 7, 10 has n = 4, takes indexes 1 and 2, and
    // gives 5.
    const double med = n % 2 == 1 ? nums[n / 2] : (nums[n / 2 - 1] + nums[n / 2]) / 2;
    std::vector<std::string> slots;
    for (std::size_t k = 0; k < n; ++k) slots.push_back("#" + std::to_string(k));
    return worked("median(" + common::join(slots, ", ") + ")", F[20], common::join(shown, ", "),
                  fmt_num(med));
}

Answer money_left(const std::string& t) {
    auto m = search(27, t);
    if (!m) return std::nullopt;
    const double money = dec(*m, 1);
    const mpz_class a = read_int(m->str(2)), b = read_int(m->str(3));
    // The denominator is checked before int_ratio divides by it. With 100 and 1/4, 25 is spent and
    // 75 is left.
    if (b <= 0) return std::nullopt;
    const double spent = int_ratio(a, b) * money;
    return worked("#0 - #1 / #2 * #0", F[21], fmt_num(money), a.get_str(), b.get_str(), fmt_num(money),
                  fmt_num(money - spent));
}

Answer celsius(const std::string& t) {
    auto m = search(28, t);
    // The unit directly after the number decides the direction, so a number followed by Fahrenheit
    // falls through to the next rule even when Celsius is named later.
    if (!m || !single_quantity(*m, t)) return std::nullopt;
    const double c = dec(*m, 1);
    return worked("#0 * 9 / 5 + 32", F[22], fmt_num(c), fmt_num(c * 9 / 5 + 32));
}

Answer fahrenheit(const std::string& t) {
    auto m = search(29, t);
    if (!m || !single_quantity(*m, t)) return std::nullopt;
    const double f = dec(*m, 1);
    // Rounded, unlike the opposite conversion, because dividing by 9 rarely ends: 100°F gives
    // 37.78.
    return worked("(#0 - 32) * 5 / 9", F[23], fmt_num(f), r2((f - 32) * 5 / 9));
}

Answer kilometres(const std::string& t) {
    auto m = search(30, t);
    if (!m) {
        m = search(31, t);
        // Pattern 31 asks for no word of equality or conversion between the two units, so a text
        // that merely mentions kilometres and metres would fit; one of the two marker words must
        // confirm that a conversion is meant.
        if (m && !contains(t, W[7]) && !contains(t, W[8])) m.reset();
    }
    if (!m || !single_quantity(*m, t)) return std::nullopt;
    const double k = dec(*m, 1);
    return worked("#0 * 1000", F[24], fmt_num(k), fmt_num(k * 1000));
}

Answer kilograms(const std::string& t) {
    auto m = search(32, t);
    if (!m || !single_quantity(*m, t)) return std::nullopt;
    const double k = dec(*m, 1);
    return worked("#0 * 1000", F[25], fmt_num(k), fmt_num(k * 1000));
}

Answer simple_interest(const std::string& t) {
    auto m = search(33, t);
    // The simple pattern fits compound questions too, and this rule is tried first. Without the
    // refusal, 1000 at 5% compounded for 2 years would get 100 instead of 102.5.
    if (!m || contains(t, W[9])) return std::nullopt;
    const double p = dec(*m, 1), r = dec(*m, 2);
    auto my = search(34, t);
    // With no number of years given, one year is assumed. It was not read from the question, so
    // the formula below then has no #2.
    const Num years = my ? Num::real(dec(*my, 1)) : Num::integer(1);
    const double y = years.to_double();
    return worked(my ? "#0 * #1 / 100 * #2" : "#0 * #1 / 100", F[26], fmt_num(p), fmt_num(r), fmt_num(years),
                  fmt_num(p * r / 100 * y));
}

Answer compound_interest(const std::string& t) {
    auto m = search(35, t);
    if (!m) return std::nullopt;
    const double p = dec(*m, 1), r = dec(*m, 2), y = dec(*m, 3);
    const double final_amount = p * fpow(1 + r / 100, y);
    // The last argument is the interest and not the final amount, hence the "- #0" in the formula:
    // 1000 × 1.05² = 1102.5, less 1000 is 102.5. The years come first in the text although they
    // were read third.
    return worked("#0 * (1 + #1 / 100) ^ #2 - #0", F[27], fmt_num(y), fmt_num(p), fmt_num(r), fmt_num(y),
                  r2(final_amount), r2(final_amount - p));
}

Answer fraction_of(const std::string& t) {
    auto m = search(36, t);
    if (!m) return std::nullopt;
    const mpz_class a = read_int(m->str(1)), b = read_int(m->str(2));
    if (b <= 0) return std::nullopt;
    const double v = dec(*m, 3);
    // Shows the fraction as the question wrote it, without reducing it.
    return worked("#0 / #1 * #2", F[28], m->str(1), m->str(2), fmt_num(v), fmt_num(int_ratio(a, b) * v));
}

Answer triangle_sides(const std::string& t) {
    if (!search(37, t)) return std::nullopt;
    v2::store::note_formula("3", "3");
    return std::string(F[29]);
}

Answer square_sides(const std::string& t) {
    if (!search(38, t)) return std::nullopt;
    v2::store::note_formula("4", "4");
    return std::string(F[30]);
}

// Every second number from the first of the wanted parity, for ranges of at most MAX_RANGE_NUMBERS.
Answer parity_list(const std::string& t, std::size_t pattern, std::size_t fmt_index, int parity) {
    auto m = search(pattern, t);
    if (!m) return std::nullopt;
    const mpz_class a = read_int(m->str(1)), b = read_int(m->str(2));
    // Both ends count, hence the + 1. The check stands before the loop, so a huge range costs no
    // work, and the exception leaves solve_word_problem, which does not catch it.
    if (b >= a && b - a + 1 > MAX_RANGE_NUMBERS) throw WorkBoundExceeded("range too long");
    std::vector<std::string> items;
    for (mpz_class k = a; k <= b; ++k)
        if (mpz_odd_p(k.get_mpz_t()) == parity) items.push_back(k.get_str());
    // The count is the working's value: the numbers of that parity up to b, less those below a.
    v2::store::note_formula(
        parity == 0 ? "floor(#1 / 2) - floor((#0 - 1) / 2)" : "floor((#1 + 1) / 2) - floor(#0 / 2)",
        std::to_string(items.size()));
    return format(F[fmt_index], a.get_str(), b.get_str(), items.size(), common::join(items, ", "));
}

// The arguments are the pattern index, the format index and the parity wanted, 0 for even and 1
// for odd.
Answer evens(const std::string& t) { return parity_list(t, 39, 31, 0); }
Answer odds(const std::string& t) { return parity_list(t, 40, 32, 1); }

Answer kilometre(const std::string& t) {
    if (!search(41, t)) return std::nullopt;
    // The pattern has the 1 as fixed text and captures nothing, so the operand that #0 refers to
    // is noted by hand.
    v2::store::note_operand("1");
    v2::store::note_formula("#0 * 1000", "1000");
    return std::string(F[33]);
}

}  // namespace

// Tries the templates in turn and returns the first answer. An empty result from a template means
// "not mine" and moves on to the next, while an exception, such as an exceeded bound or an
// overflowing power, ends the search and reaches the caller.
std::optional<std::string> solve_word_problem(const std::string& text) {
    // The order is a priority, since several patterns can fit one text: quantity times price goes
    // before a plain discount, and the general kilometre conversion before the fixed fact about
    // one kilometre. The list is built once, on the first call.
    static const std::vector<std::function<Answer(const std::string&)>> templates = {
        circle_area,    diameter,       circumference,    triangle_area,
        hypotenuse,     rectangle_area, square_perimeter, triangle_angles,
        polygon_angles, cube_volume,    cylinder_volume,  unit_price,
        price_discount, speed,          distance,         mean,
        median,         money_left,     celsius,          fahrenheit,
        kilometres,     kilograms,      simple_interest,  compound_interest,
        fraction_of,    triangle_sides, square_sides,     evens,
        odds,           kilometre};
    // Patterns such as "vat" and "km" are written in lower case, so the templates work on a
    // lowered copy.
    const std::string t = common::lower(text);
    // Both cues are needed: a word for exchanging and one asking how many. Otherwise "12 ลูก 3
    // ลูกแลกส้ม 2 ลูก" could be taken for a purchase.
    if (search(0, t) && search(1, t)) return std::nullopt;
    for (const auto& rule : templates) {
        v2::store::restart_computation_record();  // what a template that did not answer read is no operand
        if (auto a = rule(t)) {
            // Noted only once a template has answered, after its own formula and operands are on
            // the record.
            v2::store::note_operation("word_problem");
            return a;
        }
    }
    return std::nullopt;
}

}  // namespace pipeline::brain::v3
