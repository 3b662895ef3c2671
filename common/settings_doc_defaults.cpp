// What a read of the environment falls back to when the variable is unset, followed wherever the reader
// applies it. The forms followed are the ones the house writes; anything else that applies a fallback is
// reported as computed (with its code), never taken for "no default".
#include <cctype>
#include <cmath>
#include <cstdlib>

#include "common/regex.h"
#include "common/settings_doc_lex.h"

namespace common::settings_doc {

std::string DefaultValue::shown() const {
    return kind == text ? "\"" + str + "\"" : kind == boolean ? (flag ? "true" : "false") : str;
}

namespace scan_detail {
namespace {

using Sources = std::vector<Source>;

std::string collapsed(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            if (!out.empty() && out.back() != ' ') out += ' ';
        } else {
            out += c;
        }
    }
    return trim(out);
}

void trim_span(const std::string& code, std::size_t& b, std::size_t& e) {
    while (b < e && std::isspace(static_cast<unsigned char>(code[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(code[e - 1]))) --e;
}

// The end of an expression that starts at `from`: the first ';' or ',' at its own level, or the bracket that
// closes an enclosing one.
std::size_t expression_end(const std::string& code, std::size_t from) {
    int depth = 0;
    for (std::size_t i = from; i < code.size(); ++i) {
        const char c = code[i];
        if (c == '(' || c == '[' || c == '{') ++depth;
        if (c == ')' || c == ']' || c == '}') {
            if (depth == 0) return i;
            --depth;
        }
        if ((c == ';' || c == ',') && depth == 0) return i;
    }
    return code.size();
}

struct Binding {
    const Source* src = nullptr;
    std::size_t b = 0, e = 0;
};

// The initial value of a constant or field `key`: its declaration in `s`, then in the headers `s` includes,
// then anywhere; the first declaration found decides.
std::optional<Binding> binding_of(const Sources& all, const Source& s, const std::string& key) {
    const Regex bind("(?<![\\w.>:])" + key + R"re(\s*(=(?!=)|\{))re");
    static const Regex DECLARED(R"re((?:[\w>*&]\s*)$)re");
    static const Regex NOT_A_TYPE(R"re(\b(?:return|case|else|do)\s*$)re");
    std::vector<const Source*> order{&s};
    for (const auto& inc : s.includes) {
        for (const auto& src : all) {
            if (src.rel == inc) order.push_back(&src);
        }
    }
    for (const auto& src : all) order.push_back(&src);
    for (const Source* src : order) {
        for (const auto& m : bind.finditer(src->code)) {
            const std::size_t line_start = src->code.rfind('\n', m.start()) + 1;
            const std::string before = src->code.substr(line_start, m.start() - line_start);
            if (trim(before).empty() || !DECLARED.test(before) || NOT_A_TYPE.test(before)) continue;
            Binding out{src, m.end(), 0};
            if (m.str(1) == "{") {
                std::size_t close = 0;
                if (!arguments(src->code, m.end() - 1, &close)) continue;
                out.e = close;
            } else {
                out.e = expression_end(src->code, m.end());
            }
            return out;
        }
    }
    return std::nullopt;
}

class Evaluator {
  public:
    Evaluator(const Sources& all, const Source& s, std::size_t b, std::size_t e, int depth)
        : all_(all), s_(s), code_(s.code), i_(b), e_(e), depth_(depth) {}

    std::optional<double> run() {
        auto v = sum();
        skip();
        if (!v || i_ != e_) return std::nullopt;
        return v;
    }

  private:
    void skip() {
        while (i_ < e_ && std::isspace(static_cast<unsigned char>(code_[i_]))) ++i_;
    }
    std::optional<double> sum() {
        auto v = product();
        for (skip(); v && i_ < e_ && (code_[i_] == '+' || code_[i_] == '-'); skip()) {
            const char op = code_[i_++];
            auto r = product();
            if (!r) return std::nullopt;
            v = op == '+' ? *v + *r : *v - *r;
        }
        return v;
    }
    std::optional<double> product() {
        auto v = unary();
        for (skip(); v && i_ < e_ && (code_[i_] == '*' || code_[i_] == '/'); skip()) {
            const char op = code_[i_++];
            auto r = unary();
            if (!r || (op == '/' && *r == 0)) return std::nullopt;
            v = op == '*' ? *v * *r : *v / *r;
        }
        return v;
    }
    std::optional<double> unary() {
        skip();
        if (i_ < e_ && code_[i_] == '-') {
            ++i_;
            auto v = unary();
            return v ? std::optional<double>(-*v) : std::nullopt;
        }
        return primary();
    }
    std::optional<double> primary() {
        skip();
        if (i_ >= e_) return std::nullopt;
        const std::size_t start = i_;
        if (code_[i_] == '(') {
            std::size_t close = 0;
            if (!arguments(code_, i_, &close) || close >= e_) return std::nullopt;
            auto v = evaluate_span(i_ + 1, close);
            i_ = close + 1;
            return v;
        }
        // A number, or a name (a constant, a field, a cast or constructor around an expression).
        while (i_ < e_ && (ident_char(code_[i_]) || code_[i_] == '\'' || code_[i_] == '.' || code_[i_] == ':' ||
                           (code_[i_] == '>' && i_ > start && code_[i_ - 1] == '-') ||
                           (code_[i_] == '-' && i_ + 1 < e_ && code_[i_ + 1] == '>') ||
                           ((code_[i_] == '+' || code_[i_] == '-') && i_ > start &&
                            (code_[i_ - 1] == 'e' || code_[i_ - 1] == 'E') &&
                            std::isdigit(static_cast<unsigned char>(code_[start])))))
            ++i_;
        skip();
        if (i_ < e_ && (code_[i_] == '<' || code_[i_] == '(' || code_[i_] == '{')) {
            // static_cast<T>(x), std::size_t(x), T{x}: the value inside.
            std::size_t open = i_;
            if (code_[i_] == '<') {
                open = code_.find_first_of("({", i_);
                if (open == std::string::npos || open >= e_) return std::nullopt;
            }
            std::size_t close = 0;
            if (!arguments(code_, open, &close) || close >= e_) return std::nullopt;
            const auto args = arguments(code_, open);
            if (!args || args->size() != 1) return std::nullopt;
            auto v = evaluate_span((*args)[0].first, (*args)[0].second);
            i_ = close + 1;
            return v;
        }
        auto v = evaluate(all_, s_, start, i_);
        if (depth_ > 6 || !v || v->kind != DefaultValue::number) return std::nullopt;
        return v->num;
    }
    std::optional<double> evaluate_span(std::size_t b, std::size_t e) {
        auto v = evaluate(all_, s_, b, e);
        if (!v || v->kind != DefaultValue::number) return std::nullopt;
        return v->num;
    }

    const Sources& all_;
    const Source& s_;
    const std::string& code_;
    std::size_t i_, e_;
    int depth_;
};

thread_local int evaluation_depth = 0;

std::string number_text(double v) {
    if (std::fabs(v - std::round(v)) < 1e-9 && std::fabs(v) < 1e15) return std::to_string(std::llround(v));
    std::string t = std::to_string(v);
    while (!t.empty() && t.back() == '0') t.pop_back();
    return t;
}

}  // namespace

std::optional<DefaultValue> evaluate(const Sources& all, const Source& s, std::size_t b, std::size_t e) {
    trim_span(s.code, b, e);
    if (b >= e || evaluation_depth > 8) return std::nullopt;
    struct Depth {
        Depth() { ++evaluation_depth; }
        ~Depth() { --evaluation_depth; }
    } depth;
    if (auto v = literal_value(s, b, e)) return v;
    const std::string t = s.code.substr(b, e - b);
    if (t.find('"') != std::string::npos) {
        // A text in a cast or constructor (std::string("x"), std::string_view{"x"}): the text itself.
        const auto lits = s.literals_in(b, e);
        if (lits.size() == 1) {
            std::string shape = t;
            for (std::size_t k = lits.front()->begin - b + 1; k + 1 < lits.front()->end - b; ++k) shape[k] = ' ';
            static const Regex SHAPE(R"re(^[\w:]+\s*(?:<[^()]*>)?\s*[({]\s*"\s*"\s*[)}]$)re");
            if (SHAPE.test(shape)) return DefaultValue{DefaultValue::text, lits.front()->value, 0, false};
        }
        return std::nullopt;  // a text put together at run time
    }
    static const Regex NAME(R"re(^(?:[A-Za-z_]\w*\s*(?:::|\.|->)\s*)*([A-Za-z_]\w*)$)re");
    if (const auto m = NAME.search(t)) {
        const std::string key = m->str(1);
        if (key == "true" || key == "false" || key == "nullptr") return std::nullopt;
        const auto bound = binding_of(all, s, key);
        if (!bound) return std::nullopt;
        return evaluate(all, *bound->src, bound->b, bound->e);
    }
    Evaluator ev(all, s, b, e, evaluation_depth);
    const auto num = ev.run();
    if (!num) return std::nullopt;
    DefaultValue v;
    v.kind = DefaultValue::number;
    v.num = *num;
    v.str = number_text(*num);
    return v;
}

namespace {

Fallback fallback_from(const Sources& all, const Source& s, std::size_t b, std::size_t e) {
    trim_span(s.code, b, e);
    Fallback f;
    if (b >= e) return f;
    if (auto v = evaluate(all, s, b, e)) {
        f.kind = Fallback::known;
        f.value = *v;
    } else {
        f.kind = Fallback::computed;
        f.expression = collapsed(std::string_view(s.original).substr(b, e - b));
    }
    return f;
}

bool is_empty_text(const Fallback& f) {
    return f.kind == Fallback::known && f.value.kind == DefaultValue::text && f.value.str.empty();
}

// A regular expression for the variable `var`, which may be a field (`c.jwt_secret`, `o->url`).
std::string var_pattern(const std::string& var) {
    std::string out;
    for (std::size_t i = 0; i < var.size(); ++i) {
        if (var[i] == '.') {
            out += "\\s*\\.\\s*";
        } else if (var[i] == '-' && i + 1 < var.size() && var[i + 1] == '>') {
            out += "\\s*->\\s*";
            ++i;
        } else {
            out += var[i];
        }
    }
    return out;
}

// Does the condition `cond` hold when the variable `var` is unset (or empty)? `v.empty()`, `!v` and
// `!getenv(...)` do; `v`, `!v.empty()`, `v && *v` and `v && !v->empty()` hold when it is set.
bool holds_when_unset(const std::string& cond, const std::string& var) {
    const Regex negated_empty("!\\s*" + var_pattern(var) + R"re(\s*(?:\.|->)\s*empty\s*\(\s*\))re");
    const Regex empty("\\b" + var_pattern(var) + R"re(\s*(?:\.|->)\s*empty\s*\(\s*\))re");
    const Regex negated("!\\s*" + var_pattern(var) + R"re(\b(?!\s*(?:\.|->)))re");
    if (empty.test(cond)) return !negated_empty.test(cond);
    return negated.test(cond);
}

// The ':' of the conditional whose '?' is at `q`, and where its second branch ends.
std::optional<std::pair<std::size_t, std::size_t>> conditional_branches(const std::string& code, std::size_t q) {
    int depth = 0;
    std::size_t colon = std::string::npos;
    for (std::size_t i = q + 1; i < code.size(); ++i) {
        const char c = code[i];
        if (c == '(' || c == '[' || c == '{') ++depth;
        if (c == ')' || c == ']' || c == '}') {
            if (depth == 0) return colon == std::string::npos ? std::nullopt : std::optional(std::pair(colon, i));
            --depth;
        }
        if (depth == 0 && c == '?') return std::nullopt;  // nested conditionals: not followed
        if (depth == 0 && c == ':' && colon == std::string::npos) {
            if (i + 1 < code.size() && code[i + 1] == ':') {
                ++i;
                continue;
            }
            colon = i;
        }
        if (depth == 0 && (c == ';' || c == ',')) {
            return colon == std::string::npos ? std::nullopt : std::optional(std::pair(colon, i));
        }
    }
    return std::nullopt;
}

// The end of the function that holds `pos`: the next line that starts with '}'.
std::size_t function_end(const std::string& code, std::size_t pos) {
    const std::size_t at = code.find("\n}", pos);
    return at == std::string::npos ? code.size() : at + 1;
}

// The statement or block after an if's condition that closes at `close`.
std::pair<std::size_t, std::size_t> if_body(const std::string& code, std::size_t close) {
    std::size_t b = close + 1;
    while (b < code.size() && std::isspace(static_cast<unsigned char>(code[b]))) ++b;
    if (b < code.size() && code[b] == '{') {
        std::size_t end = 0;
        if (arguments(code, b, &end)) return {b + 1, end};
    }
    return {b, expression_end(code, b)};
}

// The first `return X;` at the function's own level between from and to.
std::optional<std::size_t> next_return(const std::string& code, std::size_t from, std::size_t to) {
    static const Regex RETURN(R"re(\breturn\b)re");
    int depth = 0;
    std::size_t i = from;
    for (const auto& m : RETURN.finditer(std::string_view(code).substr(from, to - from))) {
        const std::size_t at = from + m.start();
        for (; i < at; ++i) {
            if (code[i] == '{') ++depth;
            if (code[i] == '}') --depth;
        }
        if (depth == 0) return from + m.end();
    }
    return std::nullopt;
}

// Does the function hand the variable's value out (`return v;`, `return *v;`, `return fs::path(*v);`)?
bool returns_variable(const std::string& code, std::size_t from, std::size_t to, const std::string& var) {
    const Regex ret(R"re(\breturn\s+(?:[\w:]+\s*[({]\s*)*\*?\s*)re" + var_pattern(var) + R"re(\b)re");
    return ret.test(std::string_view(code).substr(from, to - from));
}

// The value applied after the read to the variable `var` that holds it, searched between from and to.
std::optional<Fallback> applied_after(const Sources& all, const Source& s, const std::string& var,
                                      std::size_t fn_begin, std::size_t from, std::size_t to) {
    const std::string& code = s.code;
    const Regex use("(?<![\\w.>:])" + var_pattern(var) + "\\b");
    int uses = 0;
    for (const auto& m : use.finditer(std::string_view(code).substr(from, to - from))) {
        if (++uses > 4) break;
        const std::size_t at = from + m.start();
        // The statement or condition this use is part of: back to its start, forward to a '?' or its end.
        std::size_t start = at;
        int depth = 0;
        while (start > from) {
            const char c = code[start - 1];
            if (c == ')' || c == ']') ++depth;
            if (c == '(' || c == '[') {
                if (depth == 0) break;
                --depth;
            }
            if (depth == 0 && (c == ';' || c == '{' || c == '}' || c == ',' || (c == '=' && code[start - 2] != '=' &&
                                                                               code[start - 2] != '!' &&
                                                                               code[start] != '=')))
                break;
            --start;
        }
        depth = 0;
        std::size_t i = at;
        for (; i < to; ++i) {
            const char c = code[i];
            if (c == '(' || c == '[') ++depth;
            if (c == ')' || c == ']') {
                if (depth == 0) break;
                --depth;
            }
            if (depth == 0 && (c == ';' || c == '?' || c == '{' || c == ',')) break;
        }
        const std::string cond = code.substr(start, i - start);
        if (i < to && code[i] == '?') {
            const auto branches = conditional_branches(code, i);
            if (!branches) return std::nullopt;
            const auto [colon, end] = *branches;
            return holds_when_unset(cond, var) ? fallback_from(all, s, i + 1, colon)
                                               : fallback_from(all, s, colon + 1, end);
        }
        // Part of an if's condition: `if (cond)` or the condition after an if's initialiser.
        if (start == 0 || (code[start - 1] != '(' && code[start - 1] != ';')) continue;
        std::size_t open = start - 1;
        if (code[open] == ';') {
            int d = 0;
            while (open > 0 && !(code[open] == '(' && d == 0)) {
                if (code[open] == ')') ++d;
                if (code[open] == '(' && d > 0) --d;
                --open;
            }
        }
        static const Regex IF(R"re(\bif\s*$)re");
        if (!IF.test(std::string_view(code).substr(open >= 8 ? open - 8 : 0, open >= 8 ? 8 : open))) continue;
        std::size_t close = 0;
        if (!arguments(code, open, &close) || close > to) continue;
        const std::string condition = code.substr(start, close - start);
        const auto [bb, be] = if_body(code, close);
        const std::string body = code.substr(bb, be - bb);
        if (holds_when_unset(condition, var)) {
            // `if (v.empty()) v = X;`, or in a getter whose other return hands the value out,
            // `if (!v) return X;`.
            const Regex assigned("^\\s*(?:" + var_pattern(var) + R"re(\s*=(?!=)|return\b))re");
            const auto m2 = assigned.search(body);
            if (!m2) return std::nullopt;
            if (m2->str().find("return") != std::string::npos && !returns_variable(code, fn_begin, to, var))
                return std::nullopt;
            return fallback_from(all, s, bb + m2->end(), expression_end(code, bb + m2->end()));
        }
        // Set: the value is used inside the body; unset, what the body would have replaced stays.
        static const Regex MEMBER(R"re((?:\.|->)\s*([A-Za-z_]\w*)\s*=(?!=))re");
        static const Regex LOCAL(R"re((?<![\w.>:])([A-Za-z_]\w*)\s*=(?!=))re");
        if (const auto mm = MEMBER.search(body)) {
            if (const auto bound = binding_of(all, s, mm->str(1)))
                return fallback_from(all, *bound->src, bound->b, bound->e);
            return Fallback{Fallback::computed, {}, "the initial value of " + mm->str(1)};
        }
        if (const auto ml = LOCAL.search(body); ml && ml->str(1) != var) {
            const Regex decl("(?<![\\w.>:])" + ml->str(1) + R"re(\s*(=(?!=)|\{))re");
            for (const auto& d : decl.finditer(std::string_view(code).substr(fn_begin, at - fn_begin))) {
                const std::size_t vb = fn_begin + d.end();
                const std::size_t ve = d.str(1) == "{" ? code.find('}', vb) : expression_end(code, vb);
                return fallback_from(all, s, vb, ve);
            }
        }
        if (returns_variable(body, 0, body.size(), var)) {
            if (const auto r = next_return(code, be + 1, to)) return fallback_from(all, s, *r, expression_end(code, *r));
        }
        return std::nullopt;
    }
    return std::nullopt;
}

struct Definition {
    const Source* src = nullptr;
    std::vector<std::string> params;
    std::size_t begin = 0, body = 0;
};

// The definition of the function `name` at the left margin of some source: its parameters and its body.
std::optional<Definition> definition_of(const Sources& all, const std::string& name) {
    const Regex head("(?m)^[A-Za-z_][^;\\n{}]*?(?<![\\w.>])" + name + R"re(\s*\()re");
    static const Regex AFTER(R"re(^\s*(?:const\s*|noexcept\s*|override\s*)*\{)re");
    for (const auto& src : all) {
        for (const auto& m : head.finditer(src.code)) {
            const std::size_t open = m.end() - 1;
            std::size_t close = 0;
            const auto params = arguments(src.code, open, &close, true);
            if (!params) continue;
            const auto body = AFTER.search(std::string_view(src.code).substr(close + 1, 64));
            if (!body) continue;
            Definition d{&src, {}, m.start(), close + 1 + body->end()};
            for (const auto& [pb, pe] : *params) {
                std::string text = src.code.substr(pb, pe - pb);
                const auto ids = identifiers(text.substr(0, text.find('=')));
                d.params.push_back(ids.empty() ? "" : ids.back());
            }
            return d;
        }
    }
    return std::nullopt;
}

}  // namespace

Fallback fallback_of_read(const Sources& all, const Source& s, std::size_t name_pos, std::size_t close,
                          std::optional<Span> default_arg) {
    const std::string& code = s.code;
    Fallback base;
    if (default_arg) base = fallback_from(all, s, default_arg->first, default_arg->second);
    // `parse(env("X")).value_or(DEFAULT)`: the fallback given right after the read.
    static const Regex VALUE_OR(R"re(^[\s)]{0,4}\.\s*value_or\s*\()re");
    if (const auto m = VALUE_OR.search(std::string_view(code).substr(close + 1, 64))) {
        const auto args = arguments(code, close + 1 + m->end() - 1);
        if (args && args->size() == 1) return fallback_from(all, s, (*args)[0].first, (*args)[0].second);
    }
    if (base.kind != Fallback::none && !is_empty_text(base)) return base;
    // Back to the start of the statement, noting the first bracket that encloses the read.
    std::size_t start = name_pos, enclosing = std::string::npos;
    int depth = 0;
    while (start > 0) {
        const char c = code[start - 1];
        if (c == ')') ++depth;
        if (c == '(') {
            if (depth == 0 && enclosing == std::string::npos) enclosing = start - 1;
            if (depth > 0) --depth;
        }
        if (depth == 0 && (c == ';' || c == '{' || c == '}')) break;
        --start;
    }
    // `is_true(env("X"), false)`: a wrapper's second argument.
    if (enclosing != std::string::npos) {
        static const Regex CALLEE(R"re(([A-Za-z_]\w*)\s*$)re");
        const auto callee = CALLEE.search(std::string_view(code).substr(start, enclosing - start));
        static const Regex KEYWORD(R"re(^(?:if|while|for|switch|return)$)re");
        if (callee && !KEYWORD.test(callee->str(1))) {
            const auto args = arguments(code, enclosing);
            if (args && args->size() == 2 && (*args)[0].first <= name_pos && name_pos < (*args)[0].second) {
                const Fallback f = fallback_from(all, s, (*args)[1].first, (*args)[1].second);
                if (f.kind == Fallback::known) return f;
            }
            // `find_on_path(name, std::getenv("PATH"))`: what the function of ours does with an unset value.
            std::size_t k = 0;
            while (args && k < args->size() && !((*args)[k].first <= name_pos && name_pos < (*args)[k].second)) ++k;
            const auto def = args && k < args->size() ? definition_of(all, callee->str(1)) : std::nullopt;
            if (def && k < def->params.size() && !def->params[k].empty()) {
                const std::string& dc = def->src->code;
                if (auto after = applied_after(all, *def->src, def->params[k], def->begin, def->body,
                                               function_end(dc, def->body)))
                    return *after;
            }
        }
    }
    // The variable that holds the value: `auto v = env("X")`, `const std::string s = strip(env_or("X", ""))`.
    // Only calls that take the read as their first argument may stand between the variable and the read.
    static const Regex BOUND(
        R"re((?<![\w.>:])((?:[A-Za-z_]\w*\s*(?:\.|->)\s*)*[A-Za-z_]\w*)\s*=(?!=)\s*(?:[\w:]+\s*\(\s*)*(?:\w+\s*::\s*)*$)re");
    const auto bound = BOUND.search(std::string_view(code).substr(start, name_pos - start));
    if (!bound) return base;
    std::string var;
    for (char ch : bound->str(1)) {
        if (!std::isspace(static_cast<unsigned char>(ch))) var += ch;
    }
    const auto fn = enclosing_function(s, name_pos);
    const std::size_t fn_begin = fn ? fn->begin : start;
    if (auto after = applied_after(all, s, var, fn_begin, close + 1, function_end(code, close)))
        return *after;
    return base;
}

}  // namespace scan_detail
}  // namespace common::settings_doc
