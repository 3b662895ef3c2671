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
#include "common/settings_doc_lex.h"

namespace common::settings_doc {
namespace scan_detail {

struct Reader {
    int name_arg = 0;
    int default_arg = -1;
};

class Scanner {
  public:
    Scanner(std::vector<Source> sources, const CheckTables& tables)
        : sources_(std::move(sources)), tables_(tables) {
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
                    reads_.push_back({n, s.rel, 0, {}, true, true});
            }
        }
        for (const auto& c : calls_) {
            for (const auto& lib : tables_.library) {
                if (c.name != lib.call) continue;
                const Source& s = sources_[c.file];
                for (const auto& n : lib.names)
                    reads_.push_back({std::string(n), s.rel, s.line_of(c.name_pos), {}, true});
            }
        }
        whole_environment();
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
        std::optional<Span> default_arg;
        if (r.default_arg >= 0 && static_cast<int>(args->size()) > r.default_arg)
            default_arg = (*args)[static_cast<std::size_t>(r.default_arg)];
        const Fallback fallback = fallback_of_read(sources_, s, c.name_pos, close, default_arg);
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

    // Code that reads the whole environment (`environ`) reads names the check cannot list; only the files of
    // whole_environment_readers() may, and each of those must still do so.
    void whole_environment() {
        static const Regex ENVIRON(R"re((?<![\w.>:])(?:__|_)?environ\b)re");
        std::set<std::string> seen;
        for (const auto& s : sources_) {
            for (const auto& m : ENVIRON.finditer(s.code)) {
                seen.insert(s.rel);
                bool known = false;
                for (const auto& w : tables_.whole_environment) known = known || w.file == s.rel;
                if (!known)
                    problems_.push_back(s.rel + ":" + std::to_string(s.line_of(m.start())) +
                                        ": reads the whole environment through `" + m.str() +
                                        "`, whose names the check cannot follow; read each setting by its name, or "
                                        "list the file in whole_environment_readers() (common/settings_doc_tables.cpp)"
                                        " with the reason");
            }
        }
        for (const auto& w : tables_.whole_environment) {
            if (!seen.count(std::string(w.file)))
                problems_.push_back("whole_environment_readers() (common/settings_doc_tables.cpp) lists " +
                                    std::string(w.file) + ", which no longer reads `environ`: remove the entry");
        }
    }

    std::vector<Source> sources_;
    CheckTables tables_;
    std::vector<Call> calls_;
    std::map<std::string, Reader> readers_;
    std::vector<Read> reads_;
    std::vector<std::string> problems_;
};

}  // namespace scan_detail

std::vector<Read> find_reads(const std::vector<SourceFile>& files, std::vector<std::string>& problems,
                             const CheckTables& tables) {
    std::vector<scan_detail::Source> sources;
    for (const auto& f : files) sources.push_back(scan_detail::lex(f.rel, f.text));
    scan_detail::Scanner scanner(std::move(sources), tables);
    scanner.run();
    problems.insert(problems.end(), scanner.problems().begin(), scanner.problems().end());
    return scanner.reads();
}

}  // namespace common::settings_doc
