// Math operands of a message: the fifteen forms tried in order, and number texts turned into values.

#include <charconv>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <cstdint>
#include <stdexcept>
#include <string>

#include <unicode/uchar.h>

#include "common/log.h"
#include "common/num.h"
#include "common/regex.h"
#include "common/text.h"
#include "pipeline/brain/v2/language/language_engine.h"
#include "pipeline/brain/v2/language/language_engine_internal.h"
#include "pipeline/brain/v2/language/language_engine_tables.h"

namespace pipeline::brain::v2::language {

using common::Json;

namespace detail {

// A search that gives up and one that finds nothing look the same to the caller, so extract_math
// goes on to its next form. Only std::runtime_error is absorbed; other exceptions pass through.
std::optional<common::Match> safe_search(const common::Regex& re, std::string_view text) {
    try {
        return re.search(text);
    } catch (const std::runtime_error& e) {
        // A pattern with ".*?" can pass the kit's match limit on a long message; that is "no match" here,
        // so understanding never fails on hostile text.
        common::logger(LOGGER).warn("pattern gave up on a {}-byte text: {}", text.size(), e.what());
        return std::nullopt;
    }
}

// Giving up drops the whole list, including matches already found. The mean form then has fewer
// than two numbers and gives no result.
std::vector<common::Match> safe_finditer(const common::Regex& re, std::string_view text) {
    try {
        return re.finditer(text);
    } catch (const std::runtime_error& e) {
        common::logger(LOGGER).warn("pattern gave up on a {}-byte text: {}", text.size(), e.what());
        return {};
    }
}

// Expects text that a \d pattern captured: a character other than a digit, '.' or '-' throws
// std::invalid_argument. "5" stays an integer, while "5." and "5.0" become floats because the
// point alone decides.
Json number_value(std::string_view text) {
    // \d matches every Unicode decimal digit, as the number reader does; bring them to ASCII first.
    std::string ascii;
    bool has_point = false;
    for (char32_t c : common::to_u32(text)) {
        if (c == U'.') {
            has_point = true;
            ascii += '.';
        } else if (c == U'-') {
            ascii += '-';
        } else {
            // ICU gives a character's decimal digit value, or -1 if it has none, so "๓.๕" is
            // rebuilt as "3.5".
            const int32_t d = u_charDigitValue(static_cast<UChar32>(c));
            if (d < 0 || d > 9) throw std::invalid_argument("not a number: " + std::string(text));
            ascii += static_cast<char>('0' + d);
        }
    }
    if (!has_point) {
        int64_t v = 0;
        const auto [p, ec] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), v);
        // from_chars reports 9223372036854775808, one past the int64 maximum, as out of range, and
        // the text goes on to strtod.
        if (ec == std::errc() && p == ascii.data() + ascii.size()) return v;
        // Longer than 64 bits: the value as a float rather than an error.
    }
    // Past the float range the value is infinite, as the number reader of the original gives.
    return std::strtod(ascii.c_str(), nullptr);
}

}  // namespace detail

namespace {

using detail::number_value;
using detail::safe_search;
namespace tb = tables;

const common::Regex& cached(std::string_view pattern) {
    // Each pattern compiles once per process; the regexes are immutable and shared between threads.
    struct Entry {
        std::string pattern;
        // Held by pointer so that a reference already handed out stays valid when the vector grows
        // and moves its entries.
        std::unique_ptr<common::Regex> re;
    };
    static std::mutex mu;
    // Allocated once and never deleted, so the regexes stay usable even while other static objects
    // are being destroyed at exit.
    static std::vector<Entry>* entries = new std::vector<Entry>();
    // The lock covers both lookup and compile, so two threads cannot add the same pattern twice.
    // The linear scan stays short: extract_math asks for at most 25 patterns (5 Thai words, 7
    // symbols, 13 fixed forms).
    std::lock_guard lock(mu);
    for (const auto& e : *entries)
        if (e.pattern == pattern) return *e.re;
    entries->push_back({std::string(pattern), std::make_unique<common::Regex>(pattern)});
    return *entries->back().re;
}

// Every form reports through these four keys; one without a plain pair of operands passes null for
// "a" or "b".
Json result(const Json& a, const Json& b, std::string_view operation, const std::string& expression) {
    Json r = Json::object();
    r["a"] = a;
    r["b"] = b;
    r["operation"] = operation;
    r["expression"] = expression;
    return r;
}

std::string_view symbol_operation(std::string_view symbol) {
    for (const auto& row : tb::SYMBOL_OPERATORS)
        if (row.symbol == symbol) return row.operation;
    return "";
}

// For patterns whose groups are left number, symbol, right number. The signs belong to the
// numbers: "-5 + 3" gives a = -5, b = 3, operation "add".
Json pair_result(const common::Match& m) {
    const std::string op = m.str(2);
    return result(number_value(m.str(1)), number_value(m.str(3)), symbol_operation(op),
                  m.str(1) + " " + op + " " + m.str(3));
}

}  // namespace

// The first form that matches decides the result, so the order of the blocks is part of the
// behaviour: narrower forms stand before those that would match a piece of the same text.
Json LanguageEngine::extract_math(std::string_view text) {
    const auto& P = tb::MATH_PATTERNS;
    for (const auto& row : tb::THAI_OPERATORS) {
        const std::string pattern = R"((\d+\.?\d*)\s*)" + std::string(row.word) + R"(\s*(\d+\.?\d*))";
        if (auto m = safe_search(cached(pattern), text))
            return result(number_value(m->str(1)), number_value(m->str(2)), row.operation,
                          m->str(1) + " " + std::string(row.word) + " " + m->str(2));
    }
    // Must precede the symbol loop, which would read "1/2 + 3/4" as "2 + 3". The four parts go
    // into n1, d1, n2 and d2, and a and b stay null.
    if (auto m = safe_search(cached(P.fraction), text)) {
        Json r = result(nullptr, nullptr, "fraction", m->str(0));
        r["n1"] = number_value(m->str(1));
        r["d1"] = number_value(m->str(2));
        r["n2"] = number_value(m->str(4));
        r["d2"] = number_value(m->str(5));
        // Both multiplication signs reach the reader of frac_op as "*"; the expression keeps the
        // sign the message used.
        r["frac_op"] = m->str(3) == "×" ? std::string("*") : m->str(3);
        return r;
    }
    // Must precede the symbol loop, whose numbers carry no sign: it would find "5 + 3" in "-5 + 3"
    // and lose the minus.
    if (auto m = safe_search(cached(P.negative_first), text)) return pair_result(*m);
    for (const auto& row : tb::SYMBOL_OPERATORS) {
        // Escaping matters because "+", "*" and "^" are regex operators.
        const std::string pattern =
            R"((\d+\.?\d*)\s*)" + common::regex_escape(row.symbol) + R"(\s*(\d+\.?\d*))";
        if (auto m = safe_search(cached(pattern), text))
            return result(number_value(m->str(1)), number_value(m->str(2)), row.operation,
                          m->str(1) + " " + std::string(row.symbol) + " " + m->str(2));
    }
    if (auto m = safe_search(cached(P.sqrt), text))
        return result(number_value(m->str(1)), nullptr, "sqrt", "√" + m->str(1));
    if (auto m = safe_search(cached(P.percent_of), text))
        return result(number_value(m->str(1)), number_value(m->str(2)), "percent_of",
                      m->str(1) + "% of " + m->str(2));
    if (auto m = safe_search(cached(P.mod), text))
        return result(number_value(m->str(1)), number_value(m->str(2)), "mod", m->str(1) + " mod " + m->str(2));
    // The pattern has one group per spelling: "factorial 5" fills group 1 and "5!" fills group 2,
    // so the one that took part is used.
    if (auto m = safe_search(cached(P.factorial), text)) {
        const std::string n = m->groups[1] ? m->str(1) : m->str(2);
        return result(number_value(n), nullptr, "factorial", n + "!");
    }
    const auto divisor_pair = [](const common::Match& m, std::string_view operation, std::string_view label) {
        return result(number_value(m.str(1)), number_value(m.str(2)), operation,
                      std::string(label) + "(" + m.str(1) + ", " + m.str(2) + ")");
    };
    // The joined form needs a connector between the numbers, as in "gcd(12, 18)"; the side form
    // takes numbers parted only by blanks, as in "gcd 12 18". The lcm pair works the same way.
    if (auto m = safe_search(cached(P.gcd_joined), text)) return divisor_pair(*m, "gcd", "ห.ร.ม.");
    if (auto m = safe_search(cached(P.gcd_side), text)) return divisor_pair(*m, "gcd", "ห.ร.ม.");
    if (auto m = safe_search(cached(P.lcm_joined), text)) return divisor_pair(*m, "lcm", "ค.ร.น.");
    if (auto m = safe_search(cached(P.lcm_side), text)) return divisor_pair(*m, "lcm", "ค.ร.น.");
    // Picks up what the symbol loop cannot: a negative right operand, as in "5 * -3", where a
    // digit does not directly follow the operator.
    if (auto m = safe_search(cached(P.signed_pair), text)) return pair_result(*m);
    if (auto m = safe_search(cached(P.percent_change), text))
        return result(number_value(m->str(1)), number_value(m->str(2)), "percent_change",
                      m->str(1) + " → " + m->str(2));
    if (auto m = safe_search(cached(P.mean), text)) {
        // Splits the captured run of digits, blanks and commas: "average of 3, 5, 10" yields the
        // three values 3, 5 and 10, all stored as floats.
        static const common::Regex number(R"(\d+\.?\d*)");
        Json numbers = Json::array();
        std::vector<std::string> shown;
        for (const auto& n : detail::safe_finditer(number, m->str(1))) {
            const Json v = number_value(n.str(0));
            const double d = v.get<double>();
            numbers.push_back(d);
            shown.push_back(common::float_text(d));
        }
        // A single number is not treated as a mean; control falls through to the empty object.
        if (numbers.size() >= 2) {
            Json r = result(nullptr, nullptr, "mean", "mean(" + common::join(shown, ", ") + ")");
            r["numbers"] = numbers;
            return r;
        }
    }
    return Json::object();
}

}  // namespace pipeline::brain::v2::language
