/*
 * Finds program starts that bypass the launcher by matching regexes against source text, not by
 * parsing C++. check_process_starts reads each product file and hands it to scan_file, which has
 * code_of make two blanked copies, one without string contents and one with them, runs each rule
 * on the copy it needs and appends what it finds to one shared list. Blanking keeps the length and
 * the newlines, so an offset in either copy is also an offset in the file, and line_at can turn it
 * into a line number.
 */
#include "common/launcher_scan.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <sstream>
#include <string_view>

#include "common/regex.h"

namespace common::launcher_scan {
namespace {

namespace fs = std::filesystem;

// The launcher's own files, the only ones that may start a program by the system's calls.
constexpr std::array<std::string_view, 2> LAUNCHER_FILES = {"common/process.cpp", "common/process_spawn.cpp"};

struct StartPattern {
    const char* regex;
    const char* what;
};

// Every way of starting a program this code base could reach for (the system calls and their libc and
// library wrappers).
constexpr std::array<StartPattern, 12> START_PATTERNS = {{
    {R"re(\bposix_spawnp?\s*\()re", "posix_spawn outside the launcher"},
    {R"re(#\s*include\s*<spawn\.h>)re", "<spawn.h> outside the launcher"},
    {R"re(\bpopen\s*\()re", "popen outside the launcher"},
    {R"re((?<![\w.>])(?:std::|::)?system\s*\()re", "system() outside the launcher"},
    {R"re(\b(?:execv|execve|execvp|execvpe|execl|execlp|execle|fexecve|execveat)\s*\()re",
     "exec outside the launcher"},
    {R"re((?<![\w.>])(?:::)?v?fork\s*\(\s*\))re", "fork outside the launcher"},
    {R"re((?<![\w.>])(?:::)?clone3?\s*\(|\b(?:SYS|__NR)_(?:clone3?|execve|execveat|fork|vfork)\b)re",
     "clone outside the launcher"},
    {R"re(boost::process|boost/process|\bbp::child\b)re", "boost::process outside the launcher"},
    {R"re(\bwordexp\s*\()re", "wordexp (runs a shell) outside the launcher"},
    // Any system call by number (syscall(59) is execve): only the launcher makes raw ones.
    {R"re((?<![\w.>])(?:::)?syscall\b)re", "a raw system call outside the launcher"},
    {R"re(\b(?:asm|__asm__|__asm)\b\s*(?:(?:volatile|__volatile__|goto|inline)\s*)*\()re",
     "an inline instruction outside the launcher"},
    {R"re(\b(?:g_spawn_\w+|g_subprocess_\w+|g_app_info_launch\w*|archive_(?:read_support|read_append|write_add)_filter_program\w*)\b)re",
     "a library call that starts a program outside the launcher"},
}};

std::string scan_slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Lines count from 1: in "a\nb", offset 2 has one newline before it and gives 2.
std::size_t line_at(const std::string& text, std::size_t offset) {
    return 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + static_cast<long>(offset), '\n'));
}

// The argument texts of the call whose '(' is at `open`, split at its top-level commas; empty when the
// parenthesis does not close.
std::vector<std::string> call_arguments(const std::string& code, std::size_t open) {
    std::vector<std::string> args;
    int depth = 0;
    std::string current;
    for (std::size_t i = open; i < code.size(); ++i) {
        const char c = code[i];
        if (c == '(' || c == '{' || c == '[') {
            // The bracket that takes the depth from 0 to 1 is the call's own and is dropped;
            // deeper ones stay in the argument. `(a, {b, c})` gives "a" and " {b, c}", since the
            // inner comma is at depth 2.
            if (depth++ == 0) continue;
        } else if (c == ')' || c == '}' || c == ']') {
            if (--depth == 0) {
                args.push_back(current);
                return args;
            }
        } else if (c == ',' && depth == 1) {
            args.push_back(current);
            current.clear();
            continue;
        }
        current += c;
    }
    return {};
}

std::string trimmed(std::string s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    // Blank input has to leave here: substr below would get npos as its start and throw.
    if (first == std::string::npos) return "";
    return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

bool is_launcher_file(const std::string& rel) {
    return std::find(LAUNCHER_FILES.begin(), LAUNCHER_FILES.end(), rel) != LAUNCHER_FILES.end();
}

void scan_file(const std::string& rel, const std::string& text, std::vector<std::string>& problems) {
    const std::string code = code_of(text, false);
    const std::string with_strings = code_of(text, true);
    const auto report = [&](std::size_t offset, const std::string& what) {
        problems.push_back(rel + ":" + std::to_string(line_at(code, offset)) + ": " + what);
    };
    // The exemptions differ in width. The start patterns spare just the two files in
    // LAUNCHER_FILES, while the form, git and internal spawn rules spare each path that begins
    // with common/process, so common/process.h is still searched for raw starts. The own-form rule
    // at the end spares no file.
    const bool launcher_family = rel.starts_with("common/process");
    if (!is_launcher_file(rel)) {
        // Compiled on first use and never deleted, so no destructor runs at exit. The order must
        // stay that of START_PATTERNS, as one index below picks both the regex and its message.
        static const std::vector<Regex>* compiled = [] {
            auto* out = new std::vector<Regex>();
            for (const auto& p : START_PATTERNS) out->emplace_back(p.regex);
            return out;
        }();
        for (std::size_t i = 0; i < START_PATTERNS.size(); ++i) {
            for (const auto& m : (*compiled)[i].finditer(code)) report(m.start(), START_PATTERNS[i].what);
        }
    }
    if (!launcher_family) {
        // The lookahead lets a comparison through: `o.sandbox = x` matches, `o.sandbox == x` does
        // not.
        static const Regex SETS_FORM(R"re(\.\s*sandbox\s*=(?!=))re");
        for (const auto& m : SETS_FORM.finditer(code))
            report(m.start(), "sets ProcessOptions::sandbox (the form is run()'s argument)");
        static const Regex NONE_FORM(R"re(\bSandbox::none\b)re");
        for (const auto& m : NONE_FORM.finditer(code))
            report(m.start(), "names Sandbox::none (every run names its form)");
        // git handed straight to the launcher: {"git", ...} as a run's or a detached start's argument vector.
        static const Regex GIT_RUN(R"re(\bcommon::(?:run|start_detached)\s*\(\s*[\w:]*Sandbox::\w+\s*,\s*\{\s*"git")re");
        // Searched with the strings kept, because the word git stands inside a literal that is
        // blanked in `code`.
        for (const auto& m : GIT_RUN.finditer(with_strings))
            report(m.start(), "runs git without common::run_git");
        // The launcher's own start, which every form's checks and sandbox lie above.
        static const Regex INTERNAL(R"re(\bprocess_detail::spawn\b|\bSpawnPlan\b|#\s*include\s*"common/process_spawn\.h")re");
        for (const auto& m : INTERNAL.finditer(with_strings))
            report(m.start(), "the launcher's internal spawn outside the launcher");
    }
    // A call that names the own form exactly and hands it a project path.
    static const Regex OWN_ARG(R"re(\b(?:common::)?Sandbox::own\b)re");
    static const Regex PROJECT_WORD(R"re(project)re", RE_IGNORECASE);
    for (const auto& m : OWN_ARG.finditer(code)) {
        // The nearest unclosed '(' before the form opens its call.
        int depth = 0;
        std::size_t open = std::string::npos;
        // Groups closed on the way back raise the depth and their openers lower it again. From the
        // form in `run_command({"df"}, path, 5, common::Sandbox::own)` the braces cancel out and
        // the walk ends at the parenthesis after run_command.
        for (std::size_t i = m.start(); i-- > 0;) {
            const char c = code[i];
            if (c == ')' || c == '}' || c == ']') ++depth;
            else if (c == '(' || c == '{' || c == '[') {
                if (depth == 0) {
                    // A form directly inside braces or square brackets is not itself an argument
                    // of a call, so the match is passed over.
                    open = c == '(' ? i : std::string::npos;
                    break;
                }
                --depth;
            } else if (c == ';') {
                break;
            }
        }
        if (open == std::string::npos) continue;
        const auto args = call_arguments(code, open);
        bool exact = false;
        // The argument must be the matched form and nothing else: `x ? Sandbox::own :
        // Sandbox::project` is not exact.
        for (const auto& a : args) exact = exact || trimmed(a) == trimmed(m.str());
        if (!exact) continue;
        for (const auto& a : args) {
            // The arguments come from `code`, so a quoted "project" does not count, but an
            // identifier such as project_path_ does. The first such argument is enough for one
            // report.
            if (trimmed(a) != trimmed(m.str()) && PROJECT_WORD.test(a)) {
                report(open, "the own form is handed a project path (" + trimmed(a).substr(0, 60) + ")");
                break;
            }
        }
    }
}

}  // namespace

// One pass with a small state machine. Blanks go into `out` while all lookups read `text`, so a
// blanked character can still be examined. Quotes and raw-string delimiters stay in the result.
std::string code_of(const std::string& text, bool keep_strings) {
    std::string out = text;
    enum { code, line_comment, block_comment, string, character, raw } state = code;
    std::string raw_end;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const char next = i + 1 < text.size() ? text[i + 1] : '\0';
        const auto blank = [&](std::size_t at) {
            if (text[at] != '\n') out[at] = ' ';
        };
        switch (state) {
            case code:
                if (c == '/' && next == '/') {
                    state = line_comment;
                    blank(i);
                } else if (c == '/' && next == '*') {
                    state = block_comment;
                    blank(i);
                    blank(++i);
                } else if (c == 'R' && next == '"' && (i == 0 || !(std::isalnum(static_cast<unsigned char>(text[i - 1])) || text[i - 1] == '_'))) {
                    const std::size_t paren = text.find('(', i + 2);
                    if (paren == std::string::npos) break;
                    // For an opener `R"x(` the end is `)x"`, so a `)"` within the text does not
                    // close it.
                    raw_end = ")" + text.substr(i + 2, paren - i - 2) + "\"";
                    state = raw;
                    i = paren;
                } else if (c == '"') {
                    state = string;
                } else if (c == '\'' && !(i > 0 && std::isxdigit(static_cast<unsigned char>(text[i - 1])))) {
                    // A quote after a hexadecimal digit is taken as a digit separator, so `1'000`
                    // opens no literal.
                    state = character;
                }
                break;
            case line_comment:
                if (c == '\n') state = code;
                else blank(i);
                break;
            case block_comment:
                if (c == '*' && next == '/') {
                    blank(i);
                    blank(++i);
                    state = code;
                } else {
                    blank(i);
                }
                break;
            case string:
            case character:
                if (c == '\\') {
                    if (!keep_strings) {
                        blank(i);
                        if (i + 1 < text.size()) blank(i + 1);
                    }
                    // Stepping over the escaped character keeps `\"` from ending the literal,
                    // whether or not the contents are kept.
                    ++i;
                } else if ((state == string && c == '"') || (state == character && c == '\'')) {
                    state = code;
                } else if (c == '\n') {
                    state = code;  // an unclosed literal ends at the line
                } else if (!keep_strings) {
                    blank(i);
                }
                break;
            case raw:
                if (text.compare(i, raw_end.size(), raw_end) == 0) {
                    i += raw_end.size() - 1;
                    state = code;
                } else if (!keep_strings) {
                    blank(i);
                }
                break;
        }
    }
    return out;
}

std::vector<std::string> check_process_starts(const build_export::Export& ex) {
    std::vector<std::string> problems;
    // Problems come out in the order of product_files, and within one file rule by rule, not by
    // line number.
    for (const auto& rel : ex.product_files()) scan_file(rel, scan_slurp(ex.source_root / rel), problems);
    return problems;
}

}  // namespace common::launcher_scan
