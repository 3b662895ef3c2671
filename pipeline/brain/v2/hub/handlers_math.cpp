// The math handler: exact answers from the intent's entities, then the knowledge memory, then reasoning.

#include <cmath>
#include <exception>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/num.h"
#include "common/regex.h"
#include "common/text.h"
#include "pipeline/brain/v2/hub/brain.h"
#include "pipeline/brain/v2/hub/brain_internal.h"
#include "pipeline/brain/v2/hub/handlers_tables.h"
#include "pipeline/brain/v2/hub/number_format.h"
#include "pipeline/brain/v2/store/computation_record.h"
#include "pipeline/brain/v3/exact_number.h"
#include "pipeline/brain/v3/number_shapes.h"

namespace pipeline::brain::v2::hub {

using common::Json;
using v3::Num;

namespace {

// An entity as a number: JSON integers exactly, floats as they are, texts of digits read as numbers.
// Anything else is not a number.
std::optional<Num> num_of(const Json& entities, const char* key) {
    const auto it = entities.find(key);
    if (it == entities.end()) return std::nullopt;
    const Json& v = *it;
    // What the handler reads of the message's entities is what its value was worked out from.
    store::note_operand(v.is_string() ? v.get<std::string>() : v.dump());
    if (v.is_number_integer()) return Num::integer(mpz_class(v.dump()));
    if (v.is_number_float()) return Num::real(v.get<double>());
    if (v.is_string()) {
        const std::string s = common::replace_all(common::strip(v.get<std::string>()), ",", "");
        if (s.empty()) return std::nullopt;
        try {
            std::size_t used = 0;
            const double d = std::stod(s, &used);
            if (used != s.size()) return std::nullopt;
            if (s.find_first_not_of("-0123456789") == std::string::npos) return Num::integer(mpz_class(s));
            return Num::real(d);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

double real_of(const Num& n) { return n.to_double(); }

// Python int(x): the integer part of a number.
mpz_class int_part(const Num& n) {
    if (n.is_int()) return n.int_value();
    const double d = n.real_value();
    if (!std::isfinite(d)) throw std::overflow_error("cannot convert to integer");
    return mpz_class(std::trunc(d));
}

std::string fraction_text(const mpq_class& q) {
    if (q.get_den() == 1) return q.get_num().get_str();
    return q.get_num().get_str() + "/" + q.get_den().get_str();
}

std::vector<Num> numbers_of(const Json& entities) {
    std::vector<Num> out;
    const auto it = entities.find("numbers");
    if (it == entities.end() || !it->is_array()) return out;
    for (const Json& v : *it) {
        Json holder = Json{{"n", v}};
        if (auto n = num_of(holder, "n")) out.push_back(*n);
    }
    return out;
}

// True when `text` holds nothing but numbers, signs and the words of a bare sum ("7 หาร 0", "12 mod 5"):
// the compact engine's reader, so both engines agree on what a bare sum is.
bool bare_arithmetic(const std::string& text) { return v3::bare_arithmetic(text); }

std::string say(std::string_view format, const std::string& value) {
    return fmt::format(fmt::runtime(format), value);
}

// The slot the next operand read takes in the working ("#2").
std::string slot() { return "#" + std::to_string(store::noted_operand_count()); }

// The cases over the entities; the first that applies and computes gives the reply. `text` is the message.
std::optional<std::string> solve_entities(const Json& e, const std::string& text) {
    const std::string op = e.contains("operation") && e["operation"].is_string() ? e["operation"].get<std::string>() : "";
    // Each case writes the working of its value over the operands it read, which the gate works out again.
    const std::string sa = slot();
    const auto a = num_of(e, "a");
    const std::string sb = slot();
    const auto b = num_of(e, "b");
    const auto worked = [](const std::string& formula, const std::string& value) {
        store::note_formula(formula, value);
        return value;
    };
    auto attempt = [](auto&& fn) -> std::optional<std::string> {
        try {
            return fn();
        } catch (const std::exception&) {
            return std::nullopt;  // a failing case falls through to the next
        }
    };
    std::optional<std::string> r;

    // 1. Unary operations.
    if ((op == "sqrt" || op == "factorial") && a && !b) {
        r = attempt([&]() -> std::optional<std::string> {
            std::string shown;
            if (const auto x = e.find("expression"); x != e.end() && x->is_string() && !x->get<std::string>().empty())
                shown = x->get<std::string>();
            else
                shown = language::value_text(e["a"]);
            if (op == "sqrt") {
                const double v = real_of(*a);
                if (v < 0) return std::nullopt;
                return shown + " = " + worked("sqrt(" + sa + ")", format_f(std::sqrt(v)));
            }
            const mpz_class n = int_part(*a);
            if (n < 0 || !n.fits_ulong_p()) return std::nullopt;
            return shown + " = " + worked(sa + "!", format_f(v3::factorial(n.get_ui())));
        });
        if (r) return r;
    }
    // 2 and 3. Shopping.
    if (op == "word_change" || op == "word_total") {
        r = attempt([&]() -> std::optional<std::string> {
            const std::string sq = slot();
            const auto q = num_of(e, "quantity");
            const std::string sp = slot();
            const auto p = num_of(e, "unit_price");
            if (!q || !p) return std::nullopt;
            const Num total = *q * *p;
            if (op == "word_total")
                return format_f(*q) + " ชิ้น ชิ้นละ " + format_f(*p) +
                       " บาท = " + worked(sq + " * " + sp, format_f(total)) + " บาท";
            const std::string spaid = slot();
            const auto paid = num_of(e, "paid");
            if (!paid) return std::nullopt;
            return "ซื้อ " + format_f(*q) + " ชิ้น ชิ้นละ " + format_f(*p) + " บาท = " + format_f(total) +
                   " บาท\nจ่าย " + format_f(*paid) + " บาท ทอน " +
                   worked(spaid + " - " + sq + " * " + sp, format_f(*paid - total)) + " บาท";
        });
        if (r) return r;
    }
    // 4. X + n = m.
    if (op == "simple_algebra") {
        r = attempt([&]() -> std::optional<std::string> {
            const std::string so = slot();
            const auto operand = num_of(e, "operand");
            const std::string sr = slot();
            const auto result = num_of(e, "result");
            if (!operand || !result) return std::nullopt;
            const std::string sign = e.contains("operator") && e["operator"].is_string() ? e["operator"].get<std::string>() : "+";
            const Num x = sign == "+" ? *result - *operand : *result + *operand;
            return "X " + sign + " " + format_f(*operand) + " = " + format_f(*result) +
                   " → X = " + worked(sr + (sign == "+" ? " - " : " + ") + so, format_f(x));
        });
        if (r) return r;
    }
    // 5. Percent of.
    if (op == "percent_of" && a && b) {
        r = attempt([&] {
            return std::optional<std::string>(
                format_f(*a) + "% ของ " + format_f(*b) + " = " +
                worked(sa + " * " + sb + " / 100", format_f(v3::true_div(*a * *b, Num::integer(100)))));
        });
        if (r) return r;
    }
    // 6. Triangle area.
    if (op == "triangle_area") {
        r = attempt([&]() -> std::optional<std::string> {
            const std::size_t first = store::noted_operand_count();
            const auto n = numbers_of(e);
            const auto side = [first](std::size_t i) { return "#" + std::to_string(first + i); };
            if (n.size() >= 3) {
                const double x = real_of(n[0]), y = real_of(n[1]), z = real_of(n[2]);
                const double s = (x + y + z) / 2;
                const double product = s * (s - x) * (s - y) * (s - z);
                if (!(product >= 0)) return std::nullopt;
                const std::string half = "((" + side(0) + " + " + side(1) + " + " + side(2) + ") / 2)";
                const std::string heron = "sqrt(" + half + " * (" + half + " - " + side(0) + ") * (" + half +
                                          " - " + side(1) + ") * (" + half + " - " + side(2) + "))";
                return "สามเหลี่ยมด้าน " + format_f(n[0]) + ", " + format_f(n[1]) + ", " + format_f(n[2]) +
                       " พื้นที่ = " + worked(heron, format_f(std::sqrt(product))) + " ตร.หน่วย";
            }
            if (n.size() == 2)
                return "สามเหลี่ยม ฐาน " + format_f(n[0]) + " สูง " + format_f(n[1]) + " พื้นที่ = " +
                       worked(side(0) + " * " + side(1) + " / 2",
                              format_f(v3::true_div(n[0] * n[1], Num::integer(2)))) +
                       " ตร.หน่วย";
            return std::nullopt;
        });
        if (r) return r;
    }
    // A bare sum of two operands is read only from a message that holds no more numbers than those two: a
    // third ("10 divided by (5-5)") is an operand the reading would drop.
    const bool bare = bare_arithmetic(text) && v3::message_operands(text).size() <= 2;
    // A zero divisor is said plainly: passed on, another engine would guess a value for it.
    if ((op == "mod" || op == "div") && a && b && bare && real_of(*b) == 0) {
        store::note_formula(sa + (op == "mod" ? " % " : " / ") + sb, store::UNDEFINED_VALUE);
        return say(handlers::DIVISION_BY_ZERO_REPLY, format_f(*a));
    }
    // 7. Remainder.
    if (op == "mod" && a && b && bare) {
        r = attempt([&] {
            return std::optional<std::string>(format_f(*a) + " mod " + format_f(*b) + " = " +
                                              worked(sa + " % " + sb, format_f(v3::modulo(*a, *b))));
        });
        if (r) return r;
    }
    // 8. Greatest common divisor and least common multiple.
    if ((op == "gcd" || op == "lcm") && a && b && bare) {
        r = attempt([&] {
            const mpz_class x = int_part(*a), y = int_part(*b);
            v3::check_int_size(x);
            v3::check_int_size(y);
            mpz_class g;
            mpz_gcd(g.get_mpz_t(), x.get_mpz_t(), y.get_mpz_t());
            if (op == "gcd")
                return std::optional<std::string>("ห.ร.ม. ของ " + format_f(x) + " กับ " + format_f(y) + " = " +
                                                  worked("gcd(" + sa + ", " + sb + ")", format_f(g)));
            const mpz_class l = g == 0 ? mpz_class(0) : mpz_class(abs(x * y) / g);
            return std::optional<std::string>("ค.ร.น. ของ " + format_f(x) + " กับ " + format_f(y) + " = " +
                                              worked("lcm(" + sa + ", " + sb + ")", format_f(l)));
        });
        if (r) return r;
    }
    // 9. Fractions.
    if (op == "fraction") {
        r = attempt([&]() -> std::optional<std::string> {
            std::vector<std::string> terms;  // each part's term in the working: its slot, or the default
            auto part = [&](const char* key, long fallback) {
                const std::string at = slot();
                const auto n = num_of(e, key);
                terms.push_back(n ? at : std::to_string(fallback));
                const Num v = n ? *n : Num::integer(fallback);
                if (!v.is_whole()) throw std::domain_error("fraction part is not whole");
                const mpz_class z = int_part(v);
                v3::check_int_size(z);
                return z;
            };
            const mpz_class n1 = part("n1", 0), d1 = part("d1", 1), n2 = part("n2", 0), d2 = part("d2", 1);
            if (d1 == 0 || d2 == 0) return std::nullopt;
            std::string fop = e.contains("frac_op") && e["frac_op"].is_string() ? e["frac_op"].get<std::string>() : "+";
            if (fop != "+" && fop != "-" && fop != "*" && fop != "/") fop = "+";
            mpq_class x(n1, d1), y(n2, d2);
            x.canonicalize();
            y.canonicalize();
            mpq_class out;
            if (fop == "+")
                out = x + y;
            else if (fop == "-")
                out = x - y;
            else if (fop == "*")
                out = x * y;
            else {
                if (y == 0) return std::nullopt;
                out = x / y;
            }
            return n1.get_str() + "/" + d1.get_str() + " " + fop + " " + n2.get_str() + "/" + d2.get_str() +
                   " = " +
                   worked("(" + terms[0] + " / " + terms[1] + ") " + fop + " (" + terms[2] + " / " +
                              terms[3] + ")",
                          fraction_text(out));
        });
        if (r) return r;
    }
    // 10. Percent change.
    if (op == "percent_change" && a && b) {
        r = attempt([&]() -> std::optional<std::string> {
            const double x = real_of(*a), y = real_of(*b);
            if (x == 0) return std::nullopt;
            const double change = (y - x) / std::fabs(x) * 100;
            return format_f(*a) + " → " + format_f(*b) + " = " + (change >= 0 ? "เพิ่มขึ้น" : "ลดลง") + " " +
                   worked("abs(" + sb + " - " + sa + ") / abs(" + sa + ") * 100",
                          common::fixed_text(std::fabs(change), 2)) +
                   "%";
        });
        if (r) return r;
    }
    // 11. Mean.
    if (op == "mean") {
        r = attempt([&]() -> std::optional<std::string> {
            const std::size_t first = store::noted_operand_count();
            const auto n = numbers_of(e);
            if (n.empty()) return std::nullopt;
            std::vector<std::string> slots;
            for (std::size_t i = 0; i < n.size(); ++i) slots.push_back("#" + std::to_string(first + i));
            Num sum = Num::integer(0);
            std::vector<std::string> shown;
            for (const Num& x : n) {
                sum = sum + x;
                shown.push_back(format_f(x));
            }
            const Num mean = v3::true_div(sum, Num::integer(static_cast<long>(n.size())));
            return "ค่าเฉลี่ยของ " + common::join(shown, ", ") + " = " +
                   worked("(" + common::join(slots, " + ") + ") / " + std::to_string(n.size()),
                          format_f(mean));
        });
        if (r) return r;
    }
    // 12. The four operations and powers.
    if (a && b && bare && (op == "add" || op == "sub" || op == "mul" || op == "div" || op == "pow")) {
        std::string shown;
        r = attempt([&]() -> std::optional<std::string> {
            Num v;
            std::string symbol;
            if (op == "add") v = *a + *b, symbol = "+";
            else if (op == "sub") v = *a - *b, symbol = "-";
            else if (op == "mul") v = *a * *b, symbol = "×";
            else if (op == "div") v = v3::true_div(*a, *b), symbol = "÷";
            else symbol = "^";
            shown = format_f(*a) + " " + symbol + " " + format_f(*b);
            if (op == "pow") v = v3::power(*a, *b);
            if (!v.is_int() && !std::isfinite(v.real_value())) return std::nullopt;
            static const std::map<std::string, std::string> FORMULA_OP = {
                {"add", " + "}, {"sub", " - "}, {"mul", " * "}, {"div", " / "}, {"pow", " ^ "}};
            return shown + " = " + worked(sa + FORMULA_OP.at(op) + sb, format_f(v));
        });
        if (r) return r;
        // A bare sum past the bounds of exact numbers has no computed value: nothing is said, and no other
        // engine here is asked to guess one (the empty reply ends the handler).
        return std::string();
    }
    return std::nullopt;
}

// A successful result whose answer is a number, or a text that is one number ("1024", "-2.5").
bool computed_value(const reasoning::ThinkResult& result) {
    if (!result.success()) return false;
    const Json& a = result.answer;
    if (a.is_number()) return true;
    if (!a.is_string()) return false;
    static const common::Regex number(R"(\s*-?\d+(?:\.\d+)?\s*)");
    return number.fullmatch(a.get<std::string>()).has_value();
}

// More than 60 % ASCII letters: an English answer, not given to a Thai question.
bool mostly_ascii_letters(const std::string& text) {
    const std::size_t n = common::cp_length(text);
    return n > 0 && static_cast<double>(common::ascii_letter_count(text)) / static_cast<double>(n) > 0.6;
}

}  // namespace

ProcessResult RerudI2::_handle_math(const language::Intent& intent, Json& context) {
    const Json& entities = intent.entities.is_object() ? intent.entities : Json::object();
    if (auto reply = solve_entities(entities, intent.text)) {
        // Where the gate judges the value, one without its working is no computed answer: passed on.
        if (!reply->empty() && store::computation_record_open() && !store::formula_noted())
            return {"", std::nullopt, false};
        return {*reply, std::nullopt, false};  // "" passes on
    }

    // 13. The knowledge memory.
    std::string subject;
    if (const auto s = context.find("comm_subject"); s != context.end() && s->is_string()) subject = s->get<std::string>();
    std::vector<Json> results;
    try {
        const std::string query = math_query_adjust ? math_query_adjust(intent.text, context) : intent.text;
        results = _search_learned(query, 3, subject);
    } catch (const std::exception& e) {
        brain_log().debug("Knowledge memory search error: {}", e.what());
    }
    // The chat path's fusion of this turn reads them.
    context["_km_results"] = Json(results);
    const Json* best = nullptr;
    double best_score = 0.0;
    for (const Json& r : results) {
        if (!r.is_object()) continue;
        const auto score = r.find("_search_score");
        const double s = score != r.end() && score->is_number() ? score->get<double>() : 0.0;
        if (!best || s > best_score) best = &r, best_score = s;
    }
    if (best) {
        const std::string answer = answer_text(best->value("answer", Json(nullptr)));
        const bool thai_question = common::thai_count(intent.text) > 0;
        if (common::cp_length(answer) >= 10 && best_score >= 6.0 && !(thai_question && mostly_ascii_letters(answer)))
            return {answer,
                    make_result(intent.text, answer, std::min(0.5 + 0.05 * best_score, 0.95), "knowledge_memory"),
                    false};
    }

    // 14. Reasoning.
    if (!engines.reasoning) return {"", std::nullopt, false};
    const std::string problem = !intent.text.empty() ? intent.text : !intent.topic.empty() ? intent.topic : "math";
    reasoning::ThinkResult result = engines.reasoning->think(problem, Json{{"inputs", entities}});
    if (result.asked_teacher && !result.answer.is_null()) {
        _save_teacher_answer(problem, result.answer, "answer", result.provenance);
        return {answer_text(result.answer), result, true};
    }
    // A math reply carries a computed value. Rendered without one, the math template would say "081 - 234 ="
    // or "The answer is <a text about subtraction>": the message is passed on instead.
    if (!computed_value(result)) return {"", std::nullopt, false};
    std::string reply = engines.language ? engines.language->generate(intent, result.to_dict(), context) : "";
    const bool teacher = result.asked_teacher;
    return {reply, std::move(result), teacher};
}

}  // namespace pipeline::brain::v2::hub
