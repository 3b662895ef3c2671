// A reader of C++ good enough for one question: which environment variables do these sources read, with which
// literal defaults. It blanks comments and the inside of string and character literals (keeping each string's
// value by position), so that parentheses, commas and quotes inside them never disturb the structure, then
// follows calls by balanced brackets. It is no compiler: a reader call whose argument it cannot follow to a name
// is reported, never passed over.
#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "common/regex.h"
#include "common/settings_doc_reads.h"

namespace common::settings_doc {
namespace scan_detail {

bool ident_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

std::string trim(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return std::string(s.substr(b, e - b));
}

// ---- a source, lexed ----

struct Literal {
    std::size_t begin;  // the opening quote in `code`
    std::size_t end;    // one past the closing quote
    std::string value;
};

struct Source {
    std::string rel;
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

void blank(std::string& code, std::size_t b, std::size_t e) {
    for (std::size_t i = b; i < e && i < code.size(); ++i) {
        if (code[i] != '\n') code[i] = ' ';
    }
}

Source lex(std::string rel, const std::string& text) {
    Source s{std::move(rel), text, {}, {0}, {}};
    static const Regex INCLUDE(R"re(^\s*#\s*include\s*"([^"]+)")re", RE_MULTILINE);
    for (const auto& m : INCLUDE.finditer(text)) s.includes.push_back(m.str(1));
    const std::size_t n = text.size();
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
            const bool raw = i > 0 && text[i - 1] == 'R' &&
                             (i < 2 || !ident_char(text[i - 2]) ||
                              std::string_view("8LuU").find(text[i - 2]) != std::string_view::npos);
            std::size_t e = n;
            std::string value;
            if (raw) {
                const std::size_t open = text.find('(', i + 1);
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
                        value += d == 'n' ? '\n' : d == 't' ? '\t' : d;
                        j += 2;
                    } else {
                        value += text[j++];
                    }
                }
                e = std::min(n, j + 1);
            }
            blank(s.code, i + 1, e - 1);
            s.literals.push_back({i, e, std::move(value)});
            i = e;
        } else if (c == '\'' && !(i > 0 && ident_char(text[i - 1]))) {  // not a digit separator
            std::size_t j = i + 1;
            while (j < n && text[j] != '\'' && text[j] != '\n') j += text[j] == '\\' ? 2 : 1;
            blank(s.code, i, std::min(n, j + 1));
            i = j + 1;
        } else {
            ++i;
        }
    }
    return s;
}

// ---- calls and their arguments ----

using Span = std::pair<std::size_t, std::size_t>;  // [begin, end) in code

// The arguments of the call whose '(' is at `open`, split at the top level; nullopt when it never closes.
// In a parameter list (`angles`) the commas of `std::map<K, V>` do not split either.
std::optional<std::vector<Span>> arguments(const std::string& code, std::size_t open,
                                           std::size_t* close = nullptr, bool angles = false) {
    std::vector<Span> args;
    int depth = 0;
    std::size_t start = open + 1;
    for (std::size_t i = open; i < code.size(); ++i) {
        const char c = code[i];
        if (c == '(' || c == '[' || c == '{' || (angles && c == '<')) {
            ++depth;
        } else if (c == ')' || c == ']' || c == '}' || (angles && c == '>')) {
            if (--depth == 0) {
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
    static const std::set<std::string, std::less<>> NOISE = {
        "std",    "string", "string_view", "c_str", "data", "static_cast", "int64_t", "uint64_t", "int32_t",
        "size_t", "double", "int",         "long",  "char", "const",       "auto",    "common",   "move"};
    std::vector<std::string> out;
    for (std::size_t i = 0; i < text.size();) {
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
    static const Regex DECL(
        R"re(^(?:const\s+)?[A-Za-z_][\w:<>, ]*?(?:\s+|\s*[&*]+\s*)[A-Za-z_]\w*(?:\s*=.*)?$)re", RE_DOTALL);
    return arg.find('"') == std::string::npos && arg.find('(') == std::string::npos && DECL.test(arg);
}

struct Function {
    std::string name;
    std::vector<std::string> params;
    std::size_t begin = 0;
};

// The function defined at the left margin that holds `pos` (the house formats every function head there).
std::optional<Function> enclosing_function(const Source& s, std::size_t pos) {
    static const std::set<std::string> NOT_FUNCTIONS = {
        "namespace", "using", "extern", "struct", "class", "enum", "union", "typedef", "static_assert"};
    for (std::size_t line = s.line_of(pos); line-- > 0;) {
        const std::size_t ls = s.line_starts[line];
        if (ls >= s.code.size()) continue;
        const char c = s.code[ls];
        if (c == '}') return std::nullopt;
        if (!ident_char(c) && c != '~') continue;
        std::size_t w = ls;
        while (w < s.code.size() && ident_char(s.code[w])) ++w;
        if (NOT_FUNCTIONS.count(s.code.substr(ls, w - ls))) continue;
        const std::string head = s.code.substr(ls, pos - ls);
        const std::size_t paren = head.find('('), stop = head.find_first_of("{;=");
        if (paren == std::string::npos || (stop != std::string::npos && stop < paren)) continue;
        std::size_t e = paren;
        while (e > 0 && std::isspace(static_cast<unsigned char>(head[e - 1]))) --e;
        std::size_t b = e;
        while (b > 0 && ident_char(head[b - 1])) --b;
        Function f{head.substr(b, e - b), {}, ls};
        if (auto args = arguments(s.code, ls + paren, nullptr, true)) {
            for (const auto& [ab, ae] : *args) {
                std::string p = s.code.substr(ab, ae - ab);
                p = p.substr(0, p.find('='));
                const auto ids = identifiers(p);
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
        if (lits.size() != 1) return std::nullopt;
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
            if (c != '\'' && std::string_view("uUlLfF").find(c) == std::string_view::npos) digits += c;
        }
        v.str = digits;
        v.num = std::stod(digits);
        return v;
    }
    return std::nullopt;
}

struct Reader {
    int name_arg = 0;
    int default_arg = -1;
};

class Scanner {
  public:
    Scanner(std::vector<Source> sources) : sources_(std::move(sources)) {
        readers_ = {{"env", {0, -1}},          {"env_or", {0, 1}},   {"env_int", {0, 1}},
                    {"env_double", {0, 1}},    {"env_bool", {0, 1}}, {"getenv", {0, -1}},
                    {"secure_getenv", {0, -1}}};
        static const Regex CALL(R"re(\b([A-Za-z_]\w*)\s*\()re");
        for (std::size_t f = 0; f < sources_.size(); ++f) {
            for (const auto& m : CALL.finditer(sources_[f].code))
                calls_.push_back({f, m.str(1), m.start(1), m.end() - 1});
        }
    }

    void run() {
        // A function that hands its own parameter to a reader is a reader too; follow until no new one
        // appears.
        for (std::size_t before = 0; before != readers_.size();) {
            before = readers_.size();
            reads_.clear();
            problems_.clear();
            for (const auto& c : calls_) {
                if (readers_.count(c.name)) follow(c);
            }
        }
        static const std::vector<std::pair<std::string, std::vector<std::string>>> LIBRARY_READS = {
            {"temp_directory_path", {"TMPDIR"}},
            {"localtime_r", {"TZ"}},
            {"localtime", {"TZ"}},
            {"mktime", {"TZ"}},
            {"curl_easy_init",
             {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}},
        };
        // The list of secret settings (a table named SECRET_..._ENV_... or SECRET_..._SETTING...) the process
        // layer removes from the environment of code the system did not write acts on each of its names,
        // whether or not a reader of ours ever asks for it.
        static const Regex SECRET_TABLE(
            R"re(\b((?:[A-Z0-9_]*SECRET[A-Z0-9_]*(?:ENV|SETTING)|[A-Z0-9_]*(?:ENV|SETTING)[A-Z0-9_]*SECRET)[A-Z0-9_]*)\s*(?:\[[^\]]*\])?\s*=?\s*\{)re");
        for (const auto& s : sources_) {
            for (const auto& m : SECRET_TABLE.finditer(s.code)) {
                std::size_t close = 0;
                if (!arguments(s.code, m.end() - 1, &close)) continue;
                for (const auto& n : names_in(s.literals_in(m.end(), close)))
                    reads_.push_back({n, s.rel, 0, std::nullopt, true});
            }
        }
        for (const auto& c : calls_) {
            for (const auto& [call, names] : LIBRARY_READS) {
                if (c.name != call) continue;
                for (const auto& n : names)
                    reads_.push_back({n, sources_[c.file].rel, 0, std::nullopt, true});
            }
        }
    }

    const std::vector<Read>& reads() const { return reads_; }
    const std::vector<std::string>& problems() const { return problems_; }

  private:
    struct Call {
        std::size_t file;
        std::string name;
        std::size_t name_pos, open;
    };

    // What an argument names: variable names, or the index of the enclosing function's parameter it is.
    struct Named {
        std::vector<std::string> names;
        int param = -1;
    };

    void follow(const Call& c) {
        const Source& s = sources_[c.file];
        std::size_t close = 0;
        const auto args = arguments(s.code, c.open, &close);
        const Reader r = readers_.at(c.name);
        if (!args || static_cast<int>(args->size()) <= r.name_arg) return;
        const auto [b, e] = (*args)[static_cast<std::size_t>(r.name_arg)];
        const std::string arg = trim(std::string_view(s.code).substr(b, e - b));
        if (arg.empty() || is_parameter_declaration(arg)) return;
        const auto fn = enclosing_function(s, c.name_pos);
        const Named named = resolve(s, fn, b, e, c.name_pos);
        if (named.param >= 0) {
            int default_param = -1;
            if (r.default_arg >= 0 && static_cast<int>(args->size()) > r.default_arg) {
                const auto [db, de] = (*args)[static_cast<std::size_t>(r.default_arg)];
                const auto ids = identifiers(std::string_view(s.code).substr(db, de - db));
                for (std::size_t k = 0; ids.size() == 1 && k < fn->params.size(); ++k) {
                    if (fn->params[k] == ids[0]) default_param = static_cast<int>(k);
                }
            }
            if (!fn->name.empty()) readers_.emplace(fn->name, Reader{named.param, default_param});
            return;
        }
        if (named.names.empty()) {
            problems_.push_back(s.rel + ":" + std::to_string(s.line_of(c.name_pos)) +
                                ": cannot follow the argument `" + arg + "` of " + c.name +
                                "() to a variable name");
            return;
        }
        std::optional<DefaultValue> fallback;
        if (r.default_arg >= 0 && static_cast<int>(args->size()) > r.default_arg) {
            const auto [db, de] = (*args)[static_cast<std::size_t>(r.default_arg)];
            fallback = default_of(s, db, de);
        } else if (r.default_arg < 0) {
            fallback = value_or_after(s, close);
        }
        for (const auto& n : named.names)
            reads_.push_back({n, s.rel, s.line_of(c.name_pos), fallback, false});
    }

    Named resolve(const Source& s, const std::optional<Function>& fn, std::size_t b, std::size_t e,
                  std::size_t at) {
        Named out;
        const std::string text = s.code.substr(b, e - b);
        const auto lits = s.literals_in(b, e);
        if (!lits.empty()) {
            if (text.find('+') != std::string::npos) return out;  // a name put together at run time
            for (const auto* l : lits) out.names.push_back(l->value);
            return out;
        }
        const auto ids = identifiers(text);
        if (ids.empty()) return out;
        static const Regex MEMBER(R"re((?:\.|->)\s*([A-Za-z_]\w*))re");
        bool field = false;
        for (const auto& m : MEMBER.finditer(text))
            field = field || (m.str(1) != "c_str" && m.str(1) != "data");
        const std::string& key = ids.back();
        if (!field && ids.size() == 1) {
            for (std::size_t k = 0; fn && k < fn->params.size(); ++k) {
                if (fn->params[k] == key) {
                    out.param = static_cast<int>(k);
                    return out;
                }
            }
        }
        const std::size_t from = fn ? fn->begin : 0;
        if (!field) {
            if (auto looped = loop_names(s, from, at, key)) {
                out.names = *looped;
                return out;
            }
        }
        out.names = bindings(s, from, at, key, field);
        if (out.names.empty() && field) {
            if (auto looped = loop_names(s, from, at, ids.front())) out.names = *looped;
        }
        return out;
    }

    // `for (const char* name : {"A", "B"})` or `for (const auto& row : TABLE)`: the names the loop runs over.
    std::optional<std::vector<std::string>> loop_names(const Source& s, std::size_t from, std::size_t at,
                                                       const std::string& var) {
        static const Regex FOR(R"re(\bfor\s*\()re");
        std::optional<std::vector<std::string>> found;
        for (const auto& m : FOR.finditer(std::string_view(s.code).substr(from, at - from))) {
            std::size_t close = 0;
            const std::size_t open = from + m.end() - 1;
            if (!arguments(s.code, open, &close)) continue;
            const std::string head = s.code.substr(open + 1, close - open - 1);
            std::size_t colon = std::string::npos;
            for (std::size_t i = 0; i + 1 < head.size(); ++i) {
                if (head[i] == ':' && head[i + 1] != ':' && (i == 0 || head[i - 1] != ':')) colon = i;
            }
            if (colon == std::string::npos) continue;
            const auto left = identifiers(head.substr(0, colon));
            if (left.empty() || left.back() != var) continue;
            const std::string range = trim(head.substr(colon + 1));
            if (range.starts_with("{")) {
                found = names_in(s.literals_in(open + 1 + colon, close));
            } else if (const auto ids = identifiers(range); !ids.empty()) {
                found = table_names(ids.back());
            }
        }
        return found;
    }

    static std::vector<std::string> names_in(const std::vector<const Literal*>& lits) {
        static const Regex NAME(R"re(^[A-Za-z_][A-Za-z0-9_]*$)re");
        std::vector<std::string> out;
        for (const auto* l : lits) {
            if (NAME.test(l->value)) out.push_back(l->value);
        }
        return out;
    }

    std::vector<std::string> table_names(const std::string& table) {
        const Regex def("\\b" + table + R"re(\s*(?:\[[^\]]*\])?\s*(?:=\s*)?\{)re");
        for (const auto& s : sources_) {
            for (const auto& m : def.finditer(s.code)) {
                std::size_t close = 0;
                if (arguments(s.code, m.end() - 1, &close)) return names_in(s.literals_in(m.end(), close));
            }
        }
        return {};
    }

    // `key = "X"`, `key{"X"}`, `.key = "X"`: the literals bound to a constant or field, nearest first (the
    // function, then its file, then every source).
    std::vector<std::string> bindings(const Source& s, std::size_t from, std::size_t at,
                                      const std::string& key, bool field) {
        const Regex bind("(?<![\\w])" + key + R"re(\s*(?:=(?!=)|\{)\s*")re");
        auto in = [&](const Source& src, std::size_t b, std::size_t e) {
            std::vector<std::string> out;
            for (const auto& m : bind.finditer(std::string_view(src.code).substr(b, e - b))) {
                if (const Literal* l = src.literal_at(b + m.end() - 1)) out.push_back(l->value);
            }
            return out;
        };
        if (auto local = in(s, from, at); !local.empty()) return local;
        // Past the function only a constant (`TOKEN_VAR`) or a field (`cfg.token_env`) is looked up: a
        // local variable's name (`name`) is bound to all sorts of texts elsewhere.
        static const Regex CONSTANT(R"re(^(?:[A-Z][A-Z0-9_]*|k[A-Z]\w*)$)re");
        if (!field && !CONSTANT.test(key)) return {};
        if (auto file = in(s, 0, s.code.size()); !file.empty() && !field) return file;
        std::vector<std::string> all;
        for (const auto& src : sources_) {
            for (auto& n : in(src, 0, src.code.size())) all.push_back(std::move(n));
        }
        // A field name shared by unrelated types binds other texts too: only names in the form of settings
        // count, and any other text makes the argument one the check cannot follow.
        static const Regex SETTING(R"re(^[A-Z][A-Z0-9_]*$)re");
        for (const auto& n : all) {
            if (!SETTING.test(n)) return {};
        }
        return all;
    }

    std::optional<DefaultValue> default_of(const Source& s, std::size_t b, std::size_t e) {
        if (auto v = literal_value(s, b, e)) return v;
        const auto ids = identifiers(std::string_view(s.code).substr(b, e - b));
        const std::string t = trim(std::string_view(s.code).substr(b, e - b));
        if (ids.empty() || t.find_first_of("+-*/?") != std::string::npos) return std::nullopt;
        // A declaration's initial value (not an assignment through an object), in this file, then the files
        // it includes, then anywhere; the first one found decides, so another type's field of the same name
        // elsewhere does not.
        const Regex bind("(?<![\\w.>])" + ids.back() + R"re(\s*(?:=(?!=)|\{)\s*)re");
        std::vector<const Source*> order{&s};
        for (const auto& inc : s.includes) {
            for (const auto& src : sources_) {
                if (src.rel == inc) order.push_back(&src);
            }
        }
        for (const auto& src : sources_) order.push_back(&src);
        for (const Source* src : order) {
            for (const auto& m : bind.finditer(src->code)) {
                std::size_t stop = src->code.find_first_of(";,})", m.end());
                if (stop == std::string::npos) continue;
                return literal_value(*src, m.end(), stop);
            }
        }
        return std::nullopt;
    }

    // `parse(env("X")).value_or(DEFAULT)`: the fallback given right after the read.
    std::optional<DefaultValue> value_or_after(const Source& s, std::size_t close) {
        static const Regex VALUE_OR(R"re(^[\s)]{0,4}\.\s*value_or\s*\()re");
        const auto m = VALUE_OR.search(std::string_view(s.code).substr(close + 1, 64));
        if (!m) return std::nullopt;
        const std::size_t open = close + m->end();
        const auto args = arguments(s.code, open);
        if (!args || args->size() != 1) return std::nullopt;
        return default_of(s, (*args)[0].first, (*args)[0].second);
    }

    std::vector<Source> sources_;
    std::vector<Call> calls_;
    std::map<std::string, Reader> readers_;
    std::vector<Read> reads_;
    std::vector<std::string> problems_;
};

}  // namespace scan_detail

std::vector<Read> find_reads(const std::vector<SourceFile>& files, std::vector<std::string>& problems) {
    std::vector<scan_detail::Source> sources;
    for (const auto& f : files) sources.push_back(scan_detail::lex(f.rel, f.text));
    scan_detail::Scanner scanner(std::move(sources));
    scanner.run();
    problems.insert(problems.end(), scanner.problems().begin(), scanner.problems().end());
    return scanner.reads();
}

}  // namespace common::settings_doc
