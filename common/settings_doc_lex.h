#pragma once
// The settings drift check's view of a C++ source: comments and the inside of string and character literals
// blanked (keeping each string's value by position), so that parentheses, commas and quotes inside them
// never disturb the structure; calls are then followed by balanced brackets. It is no compiler.

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/settings_doc_reads.h"

namespace common::settings_doc::scan_detail {

bool ident_char(char c);
std::string trim(std::string_view s);

struct Literal {
    std::size_t begin;  // the opening quote in `code`
    std::size_t end;    // one past the closing quote
    std::string value;
};

struct Source {
    std::string rel;
    std::string original;  // the file as written
    std::string code;  // comments and literal contents blanked, same length and lines as the file
    std::vector<Literal> literals;
    std::vector<std::size_t> line_starts;
    std::vector<std::string> includes;  // the project headers named by #include "..."

    std::size_t line_of(std::size_t pos) const {
        return static_cast<std::size_t>(std::upper_bound(line_starts.begin(), line_starts.end(), pos) -
                                        line_starts.begin());
    }
    std::vector<const Literal*> literals_in(std::size_t b, std::size_t e) const {
        std::vector<const Literal*> out;
        auto it = std::lower_bound(literals.begin(), literals.end(), b,
                                   [](const Literal& l, std::size_t v) { return l.begin < v; });
        for (; it != literals.end() && it->begin < e; ++it) out.push_back(&*it);
        return out;
    }
    const Literal* literal_at(std::size_t quote) const {
        auto in = literals_in(quote, quote + 1);
        return in.empty() ? nullptr : in.front();
    }
};

Source lex(std::string rel, const std::string& text);

using Span = std::pair<std::size_t, std::size_t>;  // [begin, end) in code

// The arguments of the call whose '(' is at `open`, split at the top level; nullopt when it never closes.
// In a parameter list (`angles`) the commas of `std::map<K, V>` do not split either.
std::optional<std::vector<Span>> arguments(const std::string& code, std::size_t open,
                                           std::size_t* close = nullptr, bool angles = false);

// The identifiers of a piece of code, without the noise of types and casts.
std::vector<std::string> identifiers(std::string_view text);

// "const std::string& name", "std::string_view name = {}": a parameter in a declaration, not an argument.
bool is_parameter_declaration(const std::string& arg);

struct Function {
    std::string name;
    std::vector<std::string> params;
    std::size_t begin = 0;
};

// The function defined at the left margin that holds `pos` (the house formats every function head there).
std::optional<Function> enclosing_function(const Source& s, std::size_t pos);

// A literal text, number or switch written between b and e; nullopt for anything else.
std::optional<DefaultValue> literal_value(const Source& s, std::size_t b, std::size_t e);

// ---- defaults (settings_doc_defaults.cpp) ----

// The value of the expression between b and e: a literal, a cast or constructor of one, a constant or field
// with its initial value (this file, the headers it includes, then every source), or arithmetic of these.
std::optional<DefaultValue> evaluate(const std::vector<Source>& all, const Source& s, std::size_t b, std::size_t e);

// What the read whose reader name starts at `name_pos` and whose argument list closes at `close` falls back to
// (see Fallback); `default_arg` is the reader's own default argument, if it takes one.
Fallback fallback_of_read(const std::vector<Source>& all, const Source& s, std::size_t name_pos, std::size_t close,
                          std::optional<Span> default_arg);

}  // namespace common::settings_doc::scan_detail
