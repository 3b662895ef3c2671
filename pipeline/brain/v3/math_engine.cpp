#include "pipeline/brain/v3/math_engine.h"

#include <functional>
#include <vector>

#include "common/text.h"
#include "pipeline/brain/v2/store/computation_record.h"
#include "pipeline/brain/v2/store/computation_record_tables.h"
#include "pipeline/brain/v3/math_engine_tables.h"
#include "pipeline/brain/v3/number_shapes.h"
#include "pipeline/brain/v3/solver_support.h"

namespace pipeline::brain::v3 {

namespace T = math_tables;
using solver::format;
using solver::rx;

namespace {

bool looks_like_range(const std::string& text) {
    const std::string low = common::lower(text);
    for (auto p : T::RANGE_PATTERNS)
        if (rx(p).test(low)) return true;
    return false;
}

struct Expression {
    std::string text;  // what the evaluator reads
    // The two-fraction form, computed exactly.
    bool fractions = false;
    mpz_class a, b, c, d;
    std::string op;
};

std::optional<Expression> extract_expression(const std::string& question) {
    std::string t = common::replace_all(question, "×", "*");
    t = common::replace_all(t, "÷", "/");
    const bool sequential = rx(T::EXTRACT_PATTERNS[0]).test(t);
    if (sequential) t = rx(T::EXTRACT_PATTERNS[1]).sub(t, "");
    for (const auto& [word, op] : T::OPERATOR_WORDS) t = common::replace_all(t, word, op);
    t = rx(T::EXTRACT_PATTERNS[2], common::RE_IGNORECASE).sub(t, "*");
    // A phone number, a date, an id, a version, a percentage or a number in scientific notation holds
    // no operands, and an expression inside a sentence ("ห้อง 101-105 ว่างไหม") is no sum: arithmetic is
    // read only from a message that is the expression.
    if (holds_non_operand_number(t)) return std::nullopt;
    const auto bare = [&t](const common::Match& m) { return bare_sum_around(t, m.start(), m.end()); };

    // Parentheses group what is done first, so an expression that holds them is read whole; picking the
    // first run of numbers out of it would answer a different sum ("(7 + 3) * 5 - 8" is not "7 + 3").
    for (const auto& m : rx(T::EXTRACT_PATTERNS[6]).finditer(t)) {
        const std::string run = common::strip(m.str(0));
        if (rx(T::EXTRACT_PATTERNS[7]).test(run)) {
            if (!bare(m)) return std::nullopt;
            Expression e;
            e.text = run;
            return e;
        }
    }

    if (auto m = rx(T::EXTRACT_PATTERNS[3]).search(t)) {
        if (!bare(*m)) return std::nullopt;
        Expression e;
        e.fractions = true;
        e.a = read_int(m->str(1));
        e.b = read_int(m->str(2));
        e.op = m->str(3);
        e.c = read_int(m->str(4));
        e.d = read_int(m->str(5));
        return e;
    }
    if (auto m = rx(T::EXTRACT_PATTERNS[4]).search(t)) {
        if (!bare(*m)) return std::nullopt;
        std::vector<std::string> parts;
        for (std::size_t g = 1; g < m->size(); ++g)
            if (m->groups[g]) parts.push_back(*m->groups[g]);
        Expression e;
        const std::size_t numbers = (parts.size() + 1) / 2;
        if (sequential && numbers >= 3) {
            e.text = "(" + parts[0] + " " + parts[1] + " " + parts[2] + ")";
            for (std::size_t i = 3; i + 1 < parts.size(); i += 2)
                e.text += " " + parts[i] + " " + parts[i + 1];
        } else {
            for (const auto& p : parts) e.text += p.rfind('-', 0) == 0 ? p : p + " ";
            e.text = common::strip(e.text);
        }
        return e;
    }
    if (auto m = rx(T::EXTRACT_PATTERNS[5]).search(t)) {
        if (read_int(m->str(2)) != 0 && bare(*m)) {
            Expression e;
            e.text = m->str(1) + "/" + m->str(2);
            return e;
        }
    }
    return std::nullopt;
}

std::string fraction_text(const mpq_class& q) {
    if (q.get_den() == 1) return q.get_num().get_str();
    return q.get_num().get_str() + "/" + q.get_den().get_str();
}

// The two fractions computed exactly; nothing for a zero denominator or a division by a zero fraction.
std::optional<std::string> answer_fractions(const Expression& e) {
    // The four numbers were read (and noted) in order: a/b op c/d.
    const std::string formula = "(#0 / #1) " + e.op + " (#2 / #3)";
    if (e.b == 0 || e.d == 0 || (e.op == "/" && e.c == 0)) v2::store::note_formula(formula, v2::store::UNDEFINED_VALUE);
    if (e.b == 0 || e.d == 0)
        return format(T::DIVISION_BY_ZERO_FORMAT, e.a.get_str() + "/" + e.b.get_str() + " " + e.op + " " +
                                                      e.c.get_str() + "/" + e.d.get_str());
    mpq_class x(e.a, e.b), y(e.c, e.d);
    // Built from two integers a fraction is not yet in lowest terms, and GMP compares and divides only
    // canonical fractions (0/3 would not equal 0 and the division would trap).
    x.canonicalize();
    y.canonicalize();
    mpq_class r;
    if (e.op == "+")
        r = x + y;
    else if (e.op == "-")
        r = x - y;
    else if (e.op == "*")
        r = x * y;
    else {
        if (y == 0)
            return format(T::DIVISION_BY_ZERO_FORMAT, e.a.get_str() + "/" + e.b.get_str() + " " + e.op + " " +
                                                          e.c.get_str() + "/" + e.d.get_str());
        r = x / y;
    }
    r.canonicalize();
    const double value = int_ratio(r.get_num(), r.get_den());
    v2::store::note_formula(formula, fmt_num(value));
    return format(T::EXTRACT_FORMATS[1], e.a.get_str(), e.b.get_str(), e.op, e.c.get_str(), e.d.get_str(),
                  fraction_text(r), fmt_num(value));
}

}  // namespace

std::optional<std::string> solve_power_sum(const std::string& text) {
    const std::string t = common::lower(text);
    if (auto m = rx(T::POWER_SUM_PATTERNS[0]).search(t)) {
        const mpz_class b = read_int(m->str(4));
        const unsigned long e = read_small(m->str(5));
        const mpz_class value = int_power(b, e);
        // Only the asked power is read; the worked example before it is set aside as one.
        v2::store::note_formula("#0 ^ #1", value.get_str());
        v2::store::note_rest_set_aside(v2::store::computation_tables::WORKED_EXAMPLE_ROLE);
        return format(T::POWER_SUM_FORMATS[0], b.get_str(), e, value.get_str());
    }
    if (auto m = rx(T::POWER_SUM_PATTERNS[1]).search(t)) {
        const mpz_class n = read_int(m->str(3));
        if (n <= 170) {
            const mpz_class value = factorial(n.get_ui());
            v2::store::note_formula("#0!", value.get_str());
            v2::store::note_rest_set_aside(v2::store::computation_tables::WORKED_EXAMPLE_ROLE);
            return format(T::POWER_SUM_FORMATS[1], n.get_str(), value.get_str());
        }
    }
    {
        const auto powers = rx(T::POWER_SUM_PATTERNS[2]).finditer(t);
        if (powers.size() >= 3) {
            std::vector<std::string> terms, slots;
            mpz_class sum = 0;
            for (const auto& m : powers) {
                slots.push_back("#" + std::to_string(v2::store::noted_operand_count()) + " ^ #" +
                                std::to_string(v2::store::noted_operand_count() + 1));
                const mpz_class b = read_int(m.str(1));
                const unsigned long e = read_small(m.str(2));
                terms.push_back(b.get_str() + "^" + std::to_string(e));
                sum += int_power(b, e);
            }
            check_int_size(sum);
            v2::store::note_formula(common::join(slots, " + "), sum.get_str());
            return format(T::POWER_SUM_FORMATS[2], common::join(terms, " + "), sum.get_str());
        }
    }
    return std::nullopt;
}

namespace {

std::optional<std::string> solve_text(std::string text) {
    for (int pass = 0; pass < 2; ++pass) text = rx(T::SEPARATOR).sub(text, "\\1\\2");

    static const std::vector<std::function<std::optional<std::string>(const std::string&)>> groups = {
        solve_power_sum, solve_word_problem, solve_special, solve_sequence, solve_algebra};
    for (const auto& group : groups) {
        v2::store::restart_computation_record();  // what a group that did not answer read is no operand
        if (auto answer = group(text)) return answer;
    }

    v2::store::restart_computation_record();
    if (looks_like_range(text)) return std::nullopt;
    const std::optional<Expression> expr = extract_expression(text);
    if (!expr) return std::nullopt;
    try {
        if (expr->fractions) return answer_fractions(*expr);
        // The evaluator's operands are noted after any the extraction read: the working's slots follow.
        const std::string formula = expression_formula(expr->text, v2::store::noted_operand_count());
        bool by_zero = false;
        const auto value = safe_eval(expr->text, &by_zero);
        if (by_zero) {
            v2::store::note_formula(formula, v2::store::UNDEFINED_VALUE);
            return format(T::DIVISION_BY_ZERO_FORMAT, format_expr(expr->text));
        }
        if (!value) return std::nullopt;
        v2::store::note_formula(formula, fmt_num(*value));
        return format(T::EXTRACT_FORMATS[0], format_expr(expr->text), fmt_num(*value));
    } catch (const WorkBoundExceeded&) {
        throw;
    } catch (const std::exception&) {
        return std::nullopt;  // the expression could not be evaluated or shown
    }
}

}  // namespace

StageReply sourced_solve(const std::string& question) {
    v2::store::ComputationRecord record;
    std::optional<std::string> answer = solve(question);
    if (!answer || answer->empty()) return StageReply();
    ReplyProvenance p = record.provenance(question, *answer, "number");
    return StageReply(std::move(*answer), std::move(p));
}

std::optional<std::string> solve(const std::string& question) {
    if (longest_digit_run(question) > MAX_DIGIT_RUN) return std::nullopt;
    try {
        // A message that writes its numbers in words is solved from those numbers, the ones the gate
        // reads in it too ("seven times eight").
        return solve_text(common::strip(v2::store::number_words_as_digits(question)));
    } catch (const WorkBoundExceeded&) {
        // A question that asks for more work than the bounds allow gets no answer at all, rather than
        // one from a later rule that read it differently.
        return std::nullopt;
    }
}

}  // namespace pipeline::brain::v3
