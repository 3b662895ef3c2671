#include "pipeline/brain/v2/hub/fast_paths.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "common/num.h"
#include "common/text.h"
#include "pipeline/brain/v2/hub/fast_paths_eval.h"
#include "pipeline/brain/v2/hub/fast_paths_internal.h"
#include "pipeline/brain/v2/store/computation_record.h"
#include "pipeline/brain/v3/exact_number.h"
#include "pipeline/brain/v3/math_engine.h"
#include "pipeline/brain/v3/number_shapes.h"

namespace pipeline::brain::v2::hub {

namespace fast_path_detail {

namespace tb = fast_path_tables;

const common::Regex& pattern(Pat p) {
    static const auto* compiled = [] {
        auto* v = new std::vector<std::unique_ptr<common::Regex>>();
        v->reserve(tb::PAT_COUNT);
        for (std::string_view text : tb::PATTERNS) v->push_back(std::make_unique<common::Regex>(text));
        return v;
    }();
    return *(*compiled)[p];
}

bool has(std::string_view s, std::string_view word) { return s.find(word) != std::string_view::npos; }

bool has_any(std::string_view s, tb::Words words) {
    return std::any_of(words.begin(), words.end(), [s](std::string_view w) { return has(s, w); });
}

double flt(const std::string& s) {
    if (!s.empty() && s[0] == '-') return -v3::read_decimal(s.substr(1));
    return v3::read_decimal(s);
}

mpz_class whole(const std::string& s) { return v3::read_int(s); }

std::vector<double> numbers_in(std::string_view s, Pat p) {
    std::vector<double> out;
    for (const common::Match& m : pattern(p).finditer(s)) out.push_back(flt(m.str()));
    return out;
}

double round_to(double x, int n) { return common::py_round(x, n); }

bool finite(double x) { return std::isfinite(x); }

mpz_class choose(const mpz_class& n, const mpz_class& k) {
    if (k < 0 || n < 0) throw std::domain_error("negative");
    if (k > n) return 0;
    const mpz_class kk = std::min(k, mpz_class(n - k));
    if (!n.fits_ulong_p() || !kk.fits_ulong_p()) throw v3::WorkBoundExceeded("too large");
    const double nd = n.get_d(), kd = kk.get_d();
    const double digits = (std::lgamma(nd + 1) - std::lgamma(kd + 1) - std::lgamma(nd - kd + 1)) / std::log(10.0);
    if (digits > static_cast<double>(v3::MAX_INT_DIGITS)) throw v3::WorkBoundExceeded("too large");
    mpz_class r;
    mpz_bin_uiui(r.get_mpz_t(), n.get_ui(), kk.get_ui());
    return r;
}

std::optional<mpz_class> permutations(const mpz_class& n, const mpz_class& k) {
    if (k > n || k < 0) return std::nullopt;
    if (!n.fits_ulong_p()) throw v3::WorkBoundExceeded("too large");
    const double nd = n.get_d(), kd = k.get_d();
    const double digits = (std::lgamma(nd + 1) - std::lgamma(nd - kd + 1)) / std::log(10.0);
    if (digits > static_cast<double>(v3::MAX_INT_DIGITS)) throw v3::WorkBoundExceeded("too large");
    mpz_class r = 1;
    for (mpz_class i = n - k + 1; i <= n; ++i) r *= i;
    return r;
}

bool bare_expression(std::string_view text, const common::Match& match) {
    // One reader for both engines of what a bare sum may hold around its expression.
    return v3::bare_sum_around(text, match.start(), match.end());
}

namespace {

std::string expression_of(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (c == '^')
            out += "**";
        else
            out += c;
    }
    return out;
}

std::string mul_div_ascii(std::string s) {
    s = common::replace_all(s, "×", "*");
    return common::replace_all(s, "÷", "/");
}

}  // namespace

// 1. Two fractions, exactly.
Reply fractions(const Texts& t) {
    const auto m = search(tb::FRACTIONS, t.L);
    if (!m) return {};
    const mpz_class n1 = whole(m->str(1)), d1 = whole(m->str(2)), n2 = whole(m->str(4)), d2 = whole(m->str(5));
    if (d1 == 0 || d2 == 0) return {};
    const mpq_class a(n1, d1), b(n2, d2);
    mpq_class r;
    const std::string op = m->str(3);
    if (op == "+")
        r = a + b;
    else if (op == "-")
        r = a - b;
    else
        r = a * b;
    r.canonicalize();
    const std::string value =
        r.get_den() == 1 ? r.get_num().get_str() : r.get_num().get_str() + "/" + r.get_den().get_str();
    const std::size_t k = store::noted_operand_count() - 4;
    const auto slot = [k](std::size_t i) { return "#" + std::to_string(k + i); };
    store::note_formula("(" + slot(0) + " / " + slot(1) + ") " + (op == "×" ? std::string("*") : op) + " (" +
                            slot(2) + " / " + slot(3) + ")",
                        value);
    return say(tb::reply::FRACTIONS, n1.get_str(), d1.get_str(), op, n2.get_str(), d2.get_str(), value);
}

// 2. A plain expression with the usual precedence.
Reply plain_expression(const Texts& t) {
    const std::string& L = t.L;
    if (has_any(L, tb::THAI_OPERATOR_WORDS) || has_any(L, tb::WORD_PROBLEM_WORDS)) return {};
    static constexpr std::array<std::string_view, 7> OPS{"+", "-", "*", "/", "×", "÷", "^"};
    if (!has_any(L, OPS)) return {};
    // The tokens are the matches of PLAIN_TOKENS, read in one pass: a search per token would check the
    // whole text again each time.
    std::vector<std::string> tokens;
    std::size_t numbers = 0, operators = 0;
    const std::u32string u = common::to_u32(L);
    static const std::u32string OP_CHARS = U"+-*/×÷^";
    for (std::size_t i = 0; i < u.size();) {
        if (common::is_digit(u[i])) {
            std::size_t j = i;
            while (j < u.size() && common::is_digit(u[j])) ++j;
            if (j + 1 < u.size() && u[j] == U'.' && common::is_digit(u[j + 1])) {
                ++j;
                while (j < u.size() && common::is_digit(u[j])) ++j;
            }
            tokens.push_back(common::from_u32(u.substr(i, j - i)));
            ++numbers;
            i = j;
        } else if (u[i] == U'*' && i + 1 < u.size() && u[i + 1] == U'*') {
            // "**" is one operator, the power, as the evaluator reads it.
            tokens.emplace_back("**");
            ++operators;
            i += 2;
        } else if (OP_CHARS.find(u[i]) != std::u32string::npos) {
            tokens.push_back(common::from_u32(u.substr(i, 1)));
            ++operators;
            ++i;
        } else {
            ++i;
        }
    }
    if (tokens.size() < 3 || numbers < 2 || operators < 1 || numbers != operators + 1) return {};
    if (v3::holds_non_operand_number(L)) return {};
    const std::string ascii = mul_div_ascii(L);
    const auto run = search(tb::PLAIN_RUN, ascii);
    // Only a bare expression is a sum: a phone number, a date or a range of rooms is not.
    if (!run || !bare_expression(ascii, *run)) return {};
    const std::string display = common::strip(run->str());
    std::string kept;
    for (char c : v3::ascii_digits(run->str()))
        if ((c >= '0' && c <= '9') || std::string_view("+-*/.^ ()\t\n\r\f\v").find(c) != std::string_view::npos)
            kept += c;
    // The working the gate works out again: the expression, its numbers as the operands read next.
    const std::string formula = v3::expression_formula(expression_of(kept), store::noted_operand_count());
    bool by_zero = false;
    const auto value = evaluate_arithmetic(expression_of(kept), &by_zero);
    if (by_zero) {
        store::note_formula(formula, store::UNDEFINED_VALUE);
        return say(tb::reply::EXPRESSION_DIVISION_BY_ZERO, display);
    }
    if (!value) return {};
    store::note_formula(formula, F(*value));
    // Parentheses change the value, so the display keeps them.
    if (pattern(tb::PLAIN_PAIRS).finditer(L).size() >= 2 || has(display, "("))
        return say(tb::reply::EXPRESSION, display, F(*value));
    return say(tb::reply::EXPRESSION, common::join(tokens, " "), F(*value));
}

// 3. Thai operator words, strictly left to right.
Reply thai_operator_chain(const Texts& t) {
    const std::string& L = t.L;
    if (has_any(L, tb::CHAIN_STOP_WORDS) || v3::holds_non_operand_number(L)) return {};
    const auto ops = pattern(tb::THAI_OPERATOR).finditer(L);
    if (ops.empty()) return {};
    const std::vector<double> nums = numbers_in(L);
    // Every number is an operand of the chain, and the chain is the whole sum: signs or brackets beside the
    // words ("10 หาร (5-5)") make another expression, which this left-to-right reading would answer wrongly.
    if (nums.size() < 2 || nums.size() != ops.size() + 1) return {};
    static constexpr std::array<std::string_view, 8> SIGNS{"(", ")", "+", "*", "/", "^", "×", "÷"};
    if (has_any(L, SIGNS) || !v3::bare_arithmetic(L)) return {};
    double acc = nums[0];
    std::string shown = F(nums[0]);
    // The working, strictly left to right, over the numbers read above (slots from the first of them).
    const std::size_t noted = store::noted_operand_count();
    const std::size_t first = noted >= nums.size() ? noted - nums.size() : 0;
    std::string formula = "#" + std::to_string(first);
    for (std::size_t i = 0; i < ops.size() && i + 1 < nums.size(); ++i) {
        const std::string w = ops[i].str(1);
        const double x = nums[i + 1];
        std::string sym;
        if (w == "บวก") {
            acc += x;
            sym = "+";
        } else if (w == "ลบ") {
            acc -= x;
            sym = "-";
        } else if (w == "คูณ") {
            acc *= x;
            sym = "*";
        } else {
            // Said plainly: passed on, another engine would guess a value for it.
            if (x == 0) {
                store::note_formula("(" + formula + ") / #" + std::to_string(first + i + 1), store::UNDEFINED_VALUE);
                return say(tb::reply::DIVISION_BY_ZERO, F(acc));
            }
            acc /= x;
            sym = "/";
        }
        shown += " " + sym + " " + F(x);
        formula = "(" + formula + ") " + sym + " #" + std::to_string(first + i + 1);
    }
    if (!finite(acc)) return {};
    store::note_formula(formula, F(acc));
    return say(tb::reply::EXPRESSION, shown, F(acc));
}

// 4 and 5. Greatest common divisor and least common multiple.
Reply gcd_path(const Texts& t) {
    const auto m = search(tb::GCD, t.L);
    if (!m) return {};
    const mpz_class a = whole(m->str(1)), b = whole(m->str(2));
    const mpz_class g = gcd(a, b);
    store::note_formula("gcd(#0, #1)", g.get_str());
    return say(tb::reply::GCD, a.get_str(), b.get_str(), g.get_str());
}

Reply lcm_path(const Texts& t) {
    const auto m = search(tb::LCM, t.L);
    if (!m) return {};
    const mpz_class a = whole(m->str(1)), b = whole(m->str(2));
    const mpz_class g = gcd(a, b);
    const mpz_class l = g == 0 ? mpz_class(0) : mpz_class(abs(a * b) / g);
    store::note_formula("lcm(#0, #1)", l.get_str());
    return say(tb::reply::LCM, a.get_str(), b.get_str(), l.get_str());
}

// 6. Average of a list.
Reply average(const Texts& t) {
    // Both forms need the word; without it the second one only backtracks.
    if (!has(t.L, "เฉลี่ย") && !has(t.L, "average")) return {};
    auto m = search(tb::AVERAGE, t.L);
    if (!m) m = search(tb::AVERAGE_AFTER, t.L);
    if (!m) return {};
    const std::vector<double> nums = numbers_in(m->str(1));
    if (nums.size() < 2) return {};
    double sum = 0;
    std::vector<std::string> shown;
    for (double x : nums) {
        sum += x;
        shown.push_back(F(x));
    }
    const double mean = sum / static_cast<double>(nums.size());
    if (!finite(mean)) return {};
    std::vector<std::string> slots;
    for (std::size_t i = 0; i < nums.size(); ++i) slots.push_back("#" + std::to_string(i));
    store::note_formula("(" + common::join(slots, " + ") + ") / " + std::to_string(nums.size()), F(mean));
    return say(tb::reply::AVERAGE, common::join(shown, ", "), F(mean));
}

// 7. Circle, Thai form.
Reply circle_thai(const Texts& t) {
    const auto m = search(tb::CIRCLE_THAI, t.L);
    if (!m) return {};
    const double r = flt(m->str(1));
    if (!finite(r)) return {};
    const std::string& L = t.L;
    if (has(L, "เส้นผ่านศูนย์กลาง") || has(L, "เส้นผ่าศูนย์กลาง") || has(L, "diameter")) {
        store::note_formula("2 * #0", F(2 * r));
        return say(tb::reply::CIRCLE_DIAMETER, F(r), F(2 * r));
    }
    const bool given = has(L, "22/7");
    const double pi = given ? 22.0 / 7.0 : M_PI;
    const std::string pi_text = given ? "22 / 7" : "pi";
    if (has(L, "เส้นรอบวง") || has(L, "circumference")) {
        store::note_formula("2 * " + pi_text + " * #0", F(round_to(2 * pi * r, 2)));
        return say(tb::reply::CIRCLE_CIRCUMFERENCE, F(r), F(round_to(2 * pi * r, 2)));
    }
    const double area = pi * r * r;
    if (!finite(area)) return {};
    store::note_formula(pi_text + " * #0 ^ 2", F(round_to(area, 2)));
    return say(tb::reply::CIRCLE_AREA_THAI, F(r), F(r), F(round_to(area, 2)));
}

// 8. Sorting a list.
Reply sorting(const Texts& t) {
    // The pattern's two lazy gaps make a failing search walk the text again and again; the list it ends
    // with is looked for alone first, and without it there is nothing to sort.
    static const common::Regex list(R"((?:\d+(?:\.\d+)?[\s,]+){2,}\d+(?:\.\d+)?)");
    if (!list.test(t.L)) return {};
    const auto m = search(tb::SORTING, t.L);
    if (!m) return {};
    std::vector<double> nums = numbers_in(m->str(1));
    if (has(t.L, "ใหญ่ไปเล็ก") || has(t.L, "มากไปน้อย"))
        std::stable_sort(nums.begin(), nums.end(), std::greater<double>());
    else
        std::stable_sort(nums.begin(), nums.end());
    std::vector<std::string> shown;
    for (double x : nums) shown.push_back(F(x));
    // An order of the numbers read: a list the gate holds to those numbers.
    store::note_word_answer(common::join(shown, ", "));
    return common::join(shown, ", ");
}

// 11. What remains after losses.
Reply what_remains(const Texts& t) {
    const auto m = search(tb::REMAINS, t.L);
    if (!m || !(has(t.L, "เหลือ") || has(t.L, "กี่"))) return {};
    const auto losses = pattern(tb::REMAINS_LOSS).finditer(t.L);
    if (losses.empty()) return {};
    mpz_class lost = 0;
    std::string formula;
    for (const common::Match& l : losses) {
        formula += " - #" + std::to_string(store::noted_operand_count());
        lost += whole(l.str(1));
    }
    formula = "#" + std::to_string(store::noted_operand_count()) + formula;
    const mpz_class left = whole(m->str(1)) - lost;
    store::note_formula(formula, left.get_str());
    return say(tb::reply::REMAINS, left.get_str(), lost.get_str());
}

// 13. Combinations C(n,k).
Reply combinations(const Texts& t) {
    const auto m = search(tb::COMBINATIONS, t.L);
    if (!m) return {};
    const mpz_class n = whole(m->str(1)), k = whole(m->str(2));
    const mpz_class c = choose(n, k);
    store::note_formula("choose(#0, #1)", c.get_str());
    return say(tb::reply::COMBINATIONS, n.get_str(), k.get_str(), c.get_str());
}

// 14. A function's value at a point.
Reply function_value(const Texts& t) {
    const auto m = search(tb::FUNCTION_VALUE, t.N);
    if (!m) return {};
    const std::string v = whole(m->str(2)).get_str();
    std::string expr;
    for (char c : m->str(1)) {
        if (c == 'x' || c == 'X')
            expr += "(" + v + ")";
        else
            expr += c;
    }
    std::string explicit_mul;
    for (std::size_t i = 0; i < expr.size(); ++i) {
        if (expr[i] == '(' && i > 0 && expr[i - 1] >= '0' && expr[i - 1] <= '9') explicit_mul += '*';
        explicit_mul += expr[i];
    }
    // The working the gate works out again: the expression at the point, its numbers as the operands the
    // evaluator reads next.
    const std::string expression = expression_of(v3::ascii_digits(explicit_mul));
    const std::string formula = v3::expression_formula(expression, store::noted_operand_count());
    const auto value = evaluate_arithmetic(expression);
    if (!value) return {};
    store::note_formula(formula, F(*value));
    return say(tb::reply::FUNCTION_VALUE, v, F(*value));
}

// 15. A fraction of an amount.
Reply fraction_of(const Texts& t) {
    const auto m = search(tb::FRACTION_OF, t.N);
    if (!m) return {};
    const double n = flt(m->str(1)), d = flt(m->str(2)), v = flt(m->str(3));
    if (d == 0) return {};
    const double r = n / d * v;
    if (!finite(r)) return {};
    // The reply shows the numerator and denominator read again, so the working's slots are the first three.
    store::note_formula("#0 / #1 * #2", F(r));
    return say(tb::reply::FRACTION_OF, whole(m->str(1)).get_str(), whole(m->str(2)).get_str(), F(v), F(r));
}

// 16. Money spent as a fraction.
Reply money_spent(const Texts& t) {
    const auto m = search(tb::MONEY_SPENT, t.N);
    if (!m) return {};
    const double total = flt(m->str(1)), n = flt(m->str(2)), d = flt(m->str(3));
    if (d == 0) return {};
    const double used = total * n / d;
    if (!finite(used)) return {};
    store::note_formula("#0 * #1 / #2", F(used));
    return say(tb::reply::MONEY_SPENT, whole(m->str(2)).get_str(), whole(m->str(3)).get_str(), F(total), F(used),
               F(total - used));
}

// 17. Three terms with the usual precedence, only as a bare expression.
Reply three_terms(const Texts& t) {
    const auto m = search(tb::THREE_TERMS, t.N);
    if (!m || !bare_expression(t.N, *m) || v3::holds_non_operand_number(t.L)) return {};
    const auto op = [](const std::string& o) -> std::string {
        if (o == "x" || o == "X" || o == "×") return "*";
        if (o == "÷") return "/";
        return o;
    };
    const std::string expr = v3::ascii_digits(m->str(1)) + op(m->str(2)) + "(" + v3::ascii_digits(m->str(3)) + ")" +
                             op(m->str(4)) + "(" + v3::ascii_digits(m->str(5)) + ")";
    // The three numbers are what the value is worked out from, and the working is the expression's own.
    const std::size_t k = store::noted_operand_count();
    for (int g : {1, 3, 5}) store::note_operand(m->str(g));
    const auto slot = [k](std::size_t i) { return "#" + std::to_string(k + i); };
    const std::string formula =
        slot(0) + " " + op(m->str(2)) + " (" + slot(1) + ") " + op(m->str(4)) + " (" + slot(2) + ")";
    bool by_zero = false;
    const auto value = evaluate_arithmetic(expr, &by_zero);
    if (by_zero) {
        store::note_formula(formula, store::UNDEFINED_VALUE);
        return say(tb::reply::EXPRESSION_DIVISION_BY_ZERO, m->str());
    }
    if (!value) return {};
    store::note_formula(formula, F(*value));
    return say(tb::reply::EXPRESSION, m->str(), F(*value));
}

}  // namespace fast_path_detail

using namespace fast_path_detail;

namespace {

using Step = Reply (*)(const Texts&);

// Steps 1 to 51, in order (46 and 47 share one step: their four patterns interleave); the order is the
// precedence between overlapping patterns.
constexpr std::array<Step, 50> STEPS_BEFORE_RETYPE{
    fractions,         plain_expression,   thai_operator_chain, gcd_path,          lcm_path,
    average,           circle_thai,        sorting,             units,             units_short,
    what_remains,      logic,              combinations,        function_value,    fraction_of,
    money_spent,       three_terms,        quantity_discount,   price_discount,    speed,
    distance,          profit,             circle,              hypotenuse,        largest_multiple,
    working_days,      cylinder,           compound_interest,   simple_interest,   interior_angles,
    sum_series,        evens,              odds,                primes,            two_operands,
    factorial_path,    sum_wide,           absolute,            rectangle,         square,
    cube,              discount,           discount_reversed,   speed_loose,       distance_loose,
    number_bases,      choose_words,       linear_equation,     dice,              working_hours_loose,
};
// Steps 53 to 59.
constexpr std::array<Step, 7> STEPS_AFTER_RETYPE{
    next_term, two_equations, handshakes, permutations_path, family_chain, next_factorial, sum_words,
};

Reply attempt(Step step, const Texts& t) {
    // What a path that did not answer read is no operand of the path that does.
    v2::store::restart_computation_record();
    try {
        Reply r = step(t);
        // Where its value is recorded for the gate, a path answers with the working of its number or with
        // the word it states (a weekday, the odd one out, a sorted list, a kinship), or not at all.
        if (r && v2::store::computation_record_open() && !v2::store::formula_noted() &&
            !v2::store::word_answer_noted())
            return std::nullopt;
        return r;
    } catch (const std::exception&) {
        // A bound, a match limit or an unreadable number: this path does not answer.
        return std::nullopt;
    }
}

}  // namespace

FastPathOutcome run_fast_paths(std::string_view text) {
    FastPathOutcome out;
    Texts t;
    t.R = common::sanitize_utf8(text);
    t.L = common::lower(t.R);
    if (v3::longest_digit_run(t.L) > v3::MAX_DIGIT_RUN) return out;
    try {
        static const common::Regex digit_comma(R"((?<=\d),(?=\d))");
        t.N = digit_comma.sub(t.L, "");
    } catch (const std::exception&) {
        return out;
    }
    if (v3::longest_digit_run(t.N) > v3::MAX_DIGIT_RUN) return out;
    // Every path but the logic answers, the interior angles and the family chain needs a number, so a
    // message without a digit is spared the searches that cannot match (the three keep their order).
    const std::u32string u = common::to_u32(t.L);
    if (std::none_of(u.begin(), u.end(), [](char32_t c) { return common::is_digit(c); })) {
        for (Step s : {logic, interior_angles, family_chain})
            if ((out.reply = attempt(s, t))) return out;
        return out;
    }
    for (Step s : STEPS_BEFORE_RETYPE)
        if ((out.reply = attempt(s, t))) return out;
    try {
        out.math_entities = word_problem_entities(t);
    } catch (const std::exception&) {
        out.math_entities.reset();
    }
    for (Step s : STEPS_AFTER_RETYPE)
        if ((out.reply = attempt(s, t))) return out;
    return out;
}

}  // namespace pipeline::brain::v2::hub
