// The settings drift check's lexer: a C++ source with comments and the inside of its literals blanked (each
// string's value kept by position), and the few structural questions the check asks of it.
#include <algorithm>
#include <cctype>
#include <set>

#include "common/regex.h"
#include "common/settings_doc_lex.h"

namespace common::settings_doc {
namespace scan_detail {

// The cast keeps bytes above 127 from reaching isalnum as negative values, for which its behaviour
// is undefined.
bool ident_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

std::string trim(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return std::string(s.substr(b, e - b));
}



// Overwrites in place and leaves newlines alone, so an offset or line number found in `code` holds
// for the original text too. An end past the text is tolerated.
void blank(std::string& code, std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e && i < code.size(); ++i) {
        if (code[i] != '\n') code[i] = ' ';
    }
}

Source lex(std::string rel, const std::string& text) {
    Source s{std::move(rel), text, text, {}, {0}, {}};
    // Runs on the raw text because the quoted path is itself a string literal, whose inside the
    // loop below blanks in `code`.
    static const Regex INCLUDE(R"re(^\s*#\s*include\s*"([^"]+)")re", RE_MULTILINE);
    for (const auto& m : INCLUDE.finditer(text)) s.includes.push_back(m.str(1));
    const std::size_t n = text.size();
    // Starts are pushed in ascending order, which the binary search in line_of() relies on.
    for (std::size_t i = 0; i < n; ++i) {
        if (text[i] == '\n') s.line_starts.push_back(i + 1);
    }
    std::size_t i = 0;
    while (i < n) {
        const char c = text[i];
        if (c == '/' && i + 1 < n && (text[i + 1] == '/' || text[i + 1] == '*')) {
            std::size_t e = text[i + 1] == '/' ? text.find('\n', i) : text.find("*/", i + 2);
            e = e == std::string::npos ? n : (text[i + 1] == '/' ? e : e + 2);
            blank(s.code, i, e);
            i = e;
        } else if (c == '"') {
            // The R counts as a raw prefix only when it stands alone or follows an encoding
            // prefix, as in `u8R"(...)"`. In `BAR"x"` it ends an identifier, so the string is an
            // ordinary one.
            const bool raw = i > 0 && text[i - 1] == 'R' &&
                             (i < 2 || !ident_char(text[i - 2]) ||
                              std::string_view("8LuU").find(text[i - 2]) != std::string_view::npos);
            std::size_t e = n;
            std::string value;
            if (raw) {
                const std::size_t open = text.find('(', i + 1);
                // The delimiter lies between the quote and the parenthesis: for `R"re(a)re"` the
                // closing text is `)re"` and the value is `a`. If either end is missing, the value
                // stays empty and the literal runs to the end of the text.
                const std::string close = ")" + text.substr(i + 1, open - i - 1) + "\"";
                const std::size_t at = open == std::string::npos ? std::string::npos : text.find(close, open);
                if (at != std::string::npos) {
                    value = text.substr(open + 1, at - open - 1);
                    e = at + close.size();
                }
            } else {
                std::size_t j = i + 1;
                while (j < n && text[j] != '"' && text[j] != '\n') {
                    if (text[j] == '\\' && j + 1 < n) {
                        const char d = text[j + 1];
                        // Only `\n` and `\t` are translated; any other escape gives the character
                        // after the backslash, so `\"` adds a quote without ending the string.
                        value += d == 'n' ? '\n' : d == 't' ? '\t' : d;
                        j += 2;
                    } else {
                        value += text[j++];
                    }
                }
                e = std::min(n, j + 1);
            }
            // The two quotes stay in `code`: literal_at(), literal_value() and the scanner's
            // binding search find strings by them.
            blank(s.code, i + 1, e - 1);
            s.literals.push_back({i, e, std::move(value)});
            i = e;
        } else if (c == '\'' && !(i > 0 && ident_char(text[i - 1]))) {  // not a digit separator
            // A backslash skips two characters, so `'\''` is read whole. That can carry `j` past
            // the end, hence the clamp below.
            std::size_t j = i + 1;
            while (j < n && text[j] != '\'' && text[j] != '\n') j += text[j] == '\\' ? 2 : 1;
            // Unlike strings, character literals lose their quotes too and are not recorded, so
            // `'"'` or `'('` leaves no trace in the structure.
            blank(s.code, i, std::min(n, j + 1));
            i = j + 1;
        } else {
            ++i;
        }
    }
    return s;
}

// ---- calls and their arguments ----


// The arguments of the call whose '(' is at `open`, split at the top level; nullopt when it never closes.
// In a parameter list (`angles`) the commas of `std::map<K, V>` do not split either.
std::optional<std::vector<Span>> arguments(const std::string& code, std::size_t open,
                                           std::size_t* close, bool angles) {
    std::vector<Span> args;
    int depth = 0;
    std::size_t start = open + 1;
    // Starts on the opening bracket itself, which brings the depth to 1. In `f(a, g(b, c))` only
    // the comma after `a` is at that depth, giving two spans. The scanner also passes the `{` of a
    // table.
    for (std::size_t i = open; i < code.size(); ++i) {
        const char c = code[i];
        if (c == '(' || c == '[' || c == '{' || (angles && c == '<')) {
            ++depth;
        } else if (c == ')' || c == ']' || c == '}' || (angles && c == '>')) {
            if (--depth == 0) {
                // `f()` gives an empty list rather than one blank argument, but a blank piece
                // after a comma is kept. Spans are untrimmed.
                if (!trim(std::string_view(code).substr(start, i - start)).empty() || !args.empty())
                    args.emplace_back(start, i);
                if (close) *close = i;
                return args;
            }
        } else if (c == ',' && depth == 1) {
            args.emplace_back(start, i);
            start = i + 1;
        }
    }
    return std::nullopt;
}

std::vector<std::string> identifiers(std::string_view text) {
    // With these dropped, `const std::string& name` leaves just `name`; callers depend on that
    // when they take the last identifier or require exactly one.
    static const std::set<std::string, std::less<>> NOISE = {
        "std",    "string", "string_view", "c_str", "data", "static_cast", "int64_t", "uint64_t", "int32_t",
        "size_t", "double", "int",         "long",  "char", "const",       "auto",    "common",   "move"};
    std::vector<std::string> out;
    for (std::size_t i = 0; i < text.size();) {
        // A token that starts with a digit is skipped whole further down, so `0x1F` does not yield
        // `x1F`.
        if (ident_char(text[i]) && !std::isdigit(static_cast<unsigned char>(text[i]))) {
            std::size_t j = i;
            while (j < text.size() && ident_char(text[j])) ++j;
            std::string id(text.substr(i, j - i));
            if (!NOISE.count(id)) out.push_back(std::move(id));
            i = j;
        } else if (ident_char(text[i])) {
            while (i < text.size() && ident_char(text[i])) ++i;
        } else {
            ++i;
        }
    }
    return out;
}

// "const std::string& name", "std::string_view name = {}": a parameter in a declaration, not an argument.
bool is_parameter_declaration(const std::string& arg) {
    // Needs a type, then a space, `&` or `*`, then a name: `const char* name` matches, a lone
    // `name` does not.
    static const Regex DECL(
        R"re(^(?:const\s+)?[A-Za-z_][\w:<>, ]*?(?:\s+|\s*[&*]+\s*)[A-Za-z_]\w*(?:\s*=.*)?$)re", RE_DOTALL);
    return arg.find('"') == std::string::npos && arg.find('(') == std::string::npos && DECL.test(arg);
}


// The function defined at the left margin that holds `pos` (the house formats every function head there).
std::optional<Function> enclosing_function(const Source& s, std::size_t pos) {
    static const std::set<std::string> NOT_FUNCTIONS = {
        "namespace", "using", "extern", "struct", "class", "enum", "union", "typedef", "static_assert"};
    // line_of() counts from 1, so the decrement in the condition makes the first pass look at the
    // line holding `pos`; the walk then goes upwards.
    for (std::size_t line = s.line_of(pos); line-- > 0;) {
        const std::size_t ls = s.line_starts[line];
        // A text ending in a newline has a last line start equal to its size, which must not be
        // indexed.
        if (ls >= s.code.size()) continue;
        const char c = s.code[ls];
        // A closing brace at the margin ends an earlier body, so `pos` lies outside any function.
        if (c == '}') return std::nullopt;
        if (!ident_char(c) && c != '~') continue;
        std::size_t w = ls;
        while (w < s.code.size() && ident_char(s.code[w])) ++w;
        if (NOT_FUNCTIONS.count(s.code.substr(ls, w - ls))) continue;
        const std::string head = s.code.substr(ls, pos - ls);
        const std::size_t paren = head.find('('), stop = head.find_first_of("{;=");
        // A brace, semicolon or `=` before the first parenthesis marks something other than a
        // function head, such as `int x = f(1);`.
        if (paren == std::string::npos || (stop != std::string::npos && stop < paren)) continue;
        std::size_t e = paren;
        while (e > 0 && std::isspace(static_cast<unsigned char>(head[e - 1]))) --e;
        std::size_t b = e;
        while (b > 0 && ident_char(head[b - 1])) --b;
        Function f{head.substr(b, e - b), {}, ls};
        if (auto args = arguments(s.code, ls + paren, nullptr, true)) {
            for (const auto& [ab, ae] : *args) {
                std::string p = s.code.substr(ab, ae - ab);
                // The default is cut off first, so that the last identifier of `int n = kMax` is
                // `n` and not `kMax`.
                p = p.substr(0, p.find('='));
                const auto ids = identifiers(p);
                // A parameter with no identifier left, such as a bare `int`, still takes a slot:
                // the scanner uses the index in `params` as the argument position in calls.
                f.params.push_back(ids.empty() ? "" : ids.back());
            }
        }
        return f;
    }
    return std::nullopt;
}

std::optional<DefaultValue> literal_value(const Source& s, std::size_t b, std::size_t e) {
    static const Regex NUMBER(R"re(^-?\d[\d']*(?:\.\d+)?(?:[eE][-+]?\d+)?[uUlLfF]*$)re");
    const std::string t = trim(std::string_view(s.code).substr(b, e - b));
    DefaultValue v;
    if (t.size() >= 2 && t.front() == '"' && t.back() == '"') {
        const auto lits = s.literals_in(b, e);
        // Adjacent strings such as `"a" "b"` also begin and end with a quote, but they are two
        // literals and are refused.
        if (lits.size() != 1) return std::nullopt;
        // The value comes from the recorded literal, since the text between the quotes in `code`
        // is blank.
        v.str = lits.front()->value;
        return v;
    }
    if (t == "true" || t == "false") {
        v.kind = DefaultValue::boolean;
        v.flag = t == "true";
        return v;
    }
    if (NUMBER.test(t)) {
        v.kind = DefaultValue::number;
        std::string digits;
        for (char c : t) {
            // `1'000u` becomes `1000`, both as text and for stod. Dropping every `f` is harmless
            // because NUMBER admits no hexadecimal digits.
            if (c != '\'' && std::string_view("uUlLfF").find(c) == std::string_view::npos) digits += c;
        }
        v.str = digits;
        v.num = std::stod(digits);
        return v;
    }
    return std::nullopt;
}

}  // namespace scan_detail
}  // namespace common::settings_doc
