/*
 * Scans source text line by line for spots worth refactoring and gathers them in a report, without
 * parsing the language. RefactorEngine::refactor settles which patterns and files to use, reads
 * the files and hands their text to detect_refactors. That function splits the text into raw and
 * stripped lines that share the same indexes, then lets the selected detectors append suggestions
 * to one vector. The detectors share a set of compiled expressions, built on first use. Edits to
 * files come after the scan of the targets has finished, when auto_apply is set, so the line
 * numbers in the report describe the text as it was read.
 */
#include "pipeline/modules/maintain/refactor_engine.h"

#include <algorithm>
#include <map>
#include <stdexcept>
#include <unordered_map>

#include "common/fs.h"
#include "common/log.h"
#include "common/project_file.h"
#include "common/regex.h"
#include "common/text.h"
#include "pipeline/modules/maintain/refactor_engine_tables.h"
#include "pipeline/modules/quality/project_files.h"

namespace pipeline::modules::maintain {

namespace fs = std::filesystem;
using quality::strip_view;

namespace {

// A length above this is reported, so a function of exactly 30 lines passes and one of 31 does
// not.
constexpr int kMaxLines = 30;
constexpr int kMinDuplicateLines = 5;
// Compared with the number of joining operators rather than of conditions: three operators, hence
// four conditions, are enough for a report.
constexpr int kMaxConditions = 3;
constexpr std::size_t kMinNameLength = 3;
// Measured in leading whitespace characters beyond the enclosing definition, so a tab counts as
// one.
constexpr std::size_t kNestingDepth = 16;
constexpr std::size_t kMinBlockChars = 20;

// Group numbers matter to the callers: the function name is group 2 in def_line, where the async
// prefix takes group 1, but group 1 in signature, where that prefix is not captured. The parameter
// list in signature must close on the line it opens on, because the detectors match one line at a
// time.
struct Expressions {
    common::Regex def_line{R"re(^\s*(async\s+)?def\s+(\w+))re"};
    common::Regex signature{R"re(^\s*(?:async\s+)?def\s+(\w+)\s*\(([^)]*)\))re"};
    common::Regex constant{R"re(^[A-Z_]+\s*=)re"};
    common::Regex single_letter{R"re(\b([a-z])\s*=\s*)re"};
    common::Regex for_word{R"re(\bfor\b)re"};
    std::vector<common::Regex> config;
    Expressions() {
        // Keeps the order of CONFIG_KINDS, so that one index serves for the expression, its kind
        // text and the case in config_may_match.
        for (const auto& k : tables::CONFIG_KINDS) config.emplace_back(k.pattern);
    }
};

const Expressions& expressions() {
    // The static local is initialised once, even with several threads calling. The object is not
    // deleted, so the reference stays valid during static destruction at exit.
    static const Expressions* e = new Expressions();
    return *e;
}

// A line that drives an expression past its match limit is treated as not matching it.
std::optional<common::Match> search(const common::Regex& re, std::string_view line) {
    try {
        return re.search(line);
    } catch (const std::runtime_error&) {
        return std::nullopt;
    }
}

// Counts the whitespace before the first visible character in code points. It relies on strip_view
// returning a view into the same buffer, since the width comes from the distance between the two
// data pointers. A blank line has no visible character to measure to and yields its whole length.
std::size_t indentation(std::string_view line) {
    const std::string_view stripped = strip_view(line);
    if (stripped.empty()) return common::cp_length(line);
    return common::cp_length(line.substr(0, static_cast<std::size_t>(stripped.data() - line.data())));
}

bool has_non_ascii(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// Pure ASCII text has one byte per code point, so its byte size is the answer and the counting is
// skipped.
std::size_t text_length(std::string_view s) { return has_non_ascii(s) ? common::cp_length(s) : s.size(); }

// Expects line numbers that start at 1 with the end included, so callers convert from their
// zero-based indexes.
RefactorSuggestion make(std::string_view pattern, const std::string& file, std::size_t start, std::size_t end,
                        std::string description, std::string_view severity, double confidence) {
    RefactorSuggestion s;
    s.pattern = std::string(pattern);
    s.file = file;
    s.line_start = static_cast<int>(start);
    s.line_end = static_cast<int>(end);
    s.description = std::move(description);
    s.severity = std::string(severity);
    s.confidence = confidence;
    return s;
}

using Lines = std::vector<std::string_view>;

// Walks the lines once while remembering the latest definition. A function is taken to run until
// the line before the next definition, nested ones included, or to the end of the file. Blank and
// comment lines therefore count towards its length. The same pass reports deeply indented lines
// relative to that definition.
void detect_long_functions(const Lines& lines, const Lines& stripped, const std::string& file,
                           std::vector<RefactorSuggestion>& out) {
    const Expressions& ex = expressions();
    std::optional<std::size_t> start;  // index of the current function's definition line
    std::string name;
    std::size_t base = 0;
    auto close = [&](std::size_t last) {
        if (!start) return;
        const std::size_t length = last - *start + 1;
        if (length > static_cast<std::size_t>(kMaxLines))
            out.push_back(make("extract_function", file, *start + 1, last + 1,
                               "Function '" + name + "' is " + std::to_string(length) + " lines long (max: " +
                                   std::to_string(kMaxLines) + "). Consider extracting sub-functions.",
                               "improvement", 0.6));
    };
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        // The plain substring test spares the expression for lines that cannot hold a definition.
        if (line.find("def") != std::string_view::npos) {
            if (const auto m = search(ex.def_line, line)) {
                // The previous function has to be closed before start and name are overwritten.
                // The check on i keeps i - 1 from wrapping round on the first line.
                if (i > 0) close(i - 1);
                start = i;
                name = m->str(2);
                base = indentation(line);
            }
        }
        if (stripped[i].empty() || stripped[i].front() == '#') continue;
        // For a definition indented by 4, a line indented by 20 passes and one by 21 is reported.
        // Until a definition is met, base is 0 and the depth counts from the left margin.
        if (indentation(line) > base + kNestingDepth)
            out.push_back(make("extract_function", file, i + 1, i + 1,
                               "Deep nesting detected at line " + std::to_string(i + 1) +
                                   ". Consider extracting inner logic.",
                               "warning", 0.5));
    }
    // No later definition closes the last function, so it is done here. The check on an empty file
    // keeps the subtraction from wrapping round.
    if (!lines.empty()) close(lines.size() - 1);
}

// Slides a window of five lines over the text and looks up its joined content among the windows
// seen before. Stripped lines are compared, so copies at different indentation still match.
void detect_duplicates(const Lines& stripped, const std::string& file, std::vector<RefactorSuggestion>& out) {
    const std::size_t window = kMinDuplicateLines;
    // Fewer lines than one window cannot form a block.
    if (stripped.size() < window) return;
    std::unordered_map<std::string, std::size_t> first_seen;
    std::string block;
    for (std::size_t i = 0; i + window <= stripped.size(); ++i) {
        block.clear();
        for (std::size_t k = i; k < i + window; ++k) {
            // Blank lines add nothing to the block but still take a place in the window, so two
            // windows can match although their blank lines sit in different places.
            if (stripped[k].empty()) continue;
            if (!block.empty()) block += '\n';
            block.append(stripped[k]);
        }
        // A text has no more code points than bytes, so the byte test rejects short blocks first
        // and the costlier count runs for the rest.
        if (block.size() < kMinBlockChars || text_length(block) < kMinBlockChars) continue;
        // try_emplace leaves an existing entry alone, so later repeats are reported against the
        // first occurrence. The stored value is a line number starting at 1.
        const auto [it, inserted] = first_seen.try_emplace(block, i + 1);
        if (inserted) continue;
        out.push_back(make("remove_duplication", file, i + 1, i + window,
                           "Duplicate code block found (first at line " + std::to_string(it->second) +
                               ", repeated at line " + std::to_string(i + 1) + "). Extract to a shared function.",
                           "improvement", 0.7));
    }
}

void detect_conditionals(const Lines& stripped, const std::string& file, std::vector<RefactorSuggestion>& out) {
    for (std::size_t i = 0; i < stripped.size(); ++i) {
        const std::string_view s = stripped[i];
        if (s.find("if ") == std::string_view::npos) continue;  // "elif " holds "if " too
        // The spaces are part of the search text, so "or" inside a word such as "for" is not
        // counted. For "if a and b or c and d:" the count is 3 and the message speaks of 4
        // conditions.
        const std::size_t count = common::count_of(s, " and ") + common::count_of(s, " or ") +
                                  common::count_of(s, " && ") + common::count_of(s, " || ");
        if (count < static_cast<std::size_t>(kMaxConditions)) continue;
        out.push_back(make("simplify_conditional", file, i + 1, i + 1,
                           "Complex conditional with " + std::to_string(count + 1) + " conditions at line " +
                               std::to_string(i + 1) +
                               ". Consider extracting to a descriptive function or using early returns.",
                           "improvement", 0.6));
    }
}

void detect_type_hints(const Lines& lines, const std::string& file, std::vector<RefactorSuggestion>& out) {
    const Expressions& ex = expressions();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        if (line.find("def") == std::string_view::npos) continue;
        const auto m = search(ex.signature, line);
        if (!m) continue;
        const std::string name = m->str(1);
        // Names with two underscores at both ends, such as __init__, are exempt. The length test
        // stops "__" and "___" from passing with the same underscores counted at both ends.
        if (name.size() >= 4 && name.starts_with("__") && name.ends_with("__")) continue;
        std::vector<std::string> lacking;
        for (const auto& raw : common::split(m->str(2), ",")) {
            const std::string part(strip_view(raw));
            if (part.empty() || part == "self" || part == "cls") continue;
            const auto colon = part.find(':');
            const auto eq = part.find('=');
            // The order of colon and equals sign decides. "x" has neither and is listed whole; "x:
            // int = 3" has its colon first and counts as hinted; in "sep=':'" the colon belongs to
            // the default value, so "sep" is listed.
            if (colon == std::string::npos && eq == std::string::npos) {
                lacking.push_back(part);
            } else if (eq != std::string::npos && (colon == std::string::npos || colon > eq)) {
                lacking.emplace_back(strip_view(std::string_view(part).substr(0, eq)));
            }
        }
        std::vector<std::string> issues;
        if (!lacking.empty()) issues.push_back("params without type hints: " + common::join(lacking, ", "));
        // The arrow is looked for on the definition line itself. Missing parameter hints and a
        // missing return hint end up in one suggestion per definition.
        if (line.find("->") == std::string_view::npos) issues.emplace_back("missing return type hint");
        if (issues.empty()) continue;
        out.push_back(make("add_type_hints", file, i + 1, i + 1,
                           "Function '" + name + "' has " + common::join(issues, "; "), "info", 0.9));
    }
}

// Cheap tests that each expression cannot match without, so most lines skip the matcher.
bool config_may_match(std::size_t kind, std::string_view s) {
    switch (kind) {
        case 0: return s.find("http") != std::string_view::npos;
        case 1: return s.find(':') != std::string_view::npos;
        // Lines with non-ASCII characters go on to the matcher even if they hold no ASCII digit.
        case 2: return s.find_first_of("0123456789") != std::string_view::npos || has_non_ascii(s);
        default:
            return s.find("localhost") != std::string_view::npos || s.find("127.0.0.1") != std::string_view::npos ||
                   s.find("0.0.0.0") != std::string_view::npos;
    }
}

void detect_config(const Lines& stripped, const std::string& file, std::vector<RefactorSuggestion>& out) {
    const Expressions& ex = expressions();
    for (std::size_t i = 0; i < stripped.size(); ++i) {
        const std::string_view s = stripped[i];
        if (s.starts_with("#") || s.starts_with("\"\"\"") || s.starts_with("'''")) continue;
        // A line such as "TIMEOUT = 30" already gives its value a constant's name and is passed
        // over. The test on the first character is one the expression needs anyway, so other lines
        // skip the matcher.
        if (!s.empty() && (s.front() == '_' || (s.front() >= 'A' && s.front() <= 'Z')) && search(ex.constant, s))
            continue;
        for (std::size_t k = 0; k < ex.config.size(); ++k) {
            if (!config_may_match(k, s) || !search(ex.config[k], s)) continue;
            out.push_back(make("extract_config", file, i + 1, i + 1,
                               "Hardcoded " + std::string(tables::CONFIG_KINDS[k].kind) + " at line " +
                                   std::to_string(i + 1) + ". Extract to configuration.",
                               "info", 0.4));
            // One suggestion per line: the kind that comes first in the table wins.
            break;
        }
    }
}

void detect_naming(const Lines& lines, const std::string& file, std::vector<RefactorSuggestion>& out) {
    const Expressions& ex = expressions();
    const auto& allowed = tables::ALLOWED_SINGLE_LETTERS;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        const std::size_t n = i + 1;
        if (line.find('=') != std::string_view::npos) {
            // "not followed later in the line by the word for": one pass finds where the last "for" starts,
            // so a long line is not searched again after every assignment.
            std::size_t last_for = std::string_view::npos;
            if (line.find("for") != std::string_view::npos) {
                try {
                    for (const auto& m : ex.for_word.finditer(line)) last_for = m.start();
                } catch (const std::runtime_error&) {
                }
            }
            std::vector<common::Match> found;
            try {
                found = ex.single_letter.finditer(line);
            } catch (const std::runtime_error&) {
            }
            for (const auto& m : found) {
                // An assignment with the word "for" after it is skipped. In "x = [y for y in z]"
                // the match ends at 4 and "for" starts at 7, so x is not reported; a "for" before
                // the assignment does not excuse it.
                if (last_for != std::string_view::npos && last_for >= m.end()) continue;
                // The match offset indexes the view directly, so it has to be a byte offset. The
                // expression captures one letter from a to z, which fits a single char.
                const char letter = line[m.start(1)];
                if (std::find(allowed.begin(), allowed.end(), letter) != allowed.end()) continue;
                out.push_back(make("improve_naming", file, n, n,
                                   std::string("Single-letter variable '") + letter + "' at line " +
                                       std::to_string(n) + ". Use a descriptive name.",
                                   "info", 0.5));
            }
        }
        if (line.find("def") == std::string_view::npos) continue;
        const auto m = search(ex.def_line, line);
        if (!m) continue;
        const std::string name = m->str(2);
        // "go" is reported and "run" is not. A leading underscore exempts a name of whatever
        // length.
        if (common::cp_length(name) < kMinNameLength && !name.starts_with("_"))
            out.push_back(make("improve_naming", file, n, n,
                               "Short function name '" + name + "' at line " + std::to_string(n) +
                                   ". Use a more descriptive name.",
                               "info", 0.5));
    }
}

bool selected(const std::vector<std::string>& patterns, std::string_view name) {
    return std::find(patterns.begin(), patterns.end(), name) != patterns.end();
}

}  // namespace

common::Json RefactorSuggestion::to_dict() const {
    return {{"pattern", pattern},         {"file", file},         {"line_start", line_start},
            {"line_end", line_end},       {"description", description}, {"severity", severity},
            {"code_before", code_before}, {"code_after", code_after},   {"confidence", confidence}};
}

// The counts per pattern come out in alphabetical order, because they are gathered in a std::map.
// The line on applied changes is left out when there are none.
std::string RefactorReport::summary() const {
    std::vector<std::string> lines = {"=== Refactor Report ===", "  Files scanned: " + std::to_string(files_scanned),
                                      "  Patterns checked: " + common::join(patterns_checked, ", "),
                                      "  Suggestions: " + std::to_string(suggestions.size())};
    if (applied > 0) lines.push_back("  Applied: " + std::to_string(applied));
    std::map<std::string, int> per_pattern;
    for (const auto& s : suggestions) ++per_pattern[s.pattern];
    for (const auto& [pattern, count] : per_pattern)
        lines.push_back("    - " + pattern + ": " + std::to_string(count));
    return common::join(lines, "\n");
}

common::Json RefactorReport::to_dict() const {
    common::Json list = common::Json::array();
    for (const auto& s : suggestions) list.push_back(s.to_dict());
    return {{"suggestions", list}, {"patterns_checked", patterns_checked}, {"files_scanned", files_scanned},
            {"applied", applied}};
}

// The line views point into text, so text must stay alive until the return; the suggestions own
// their strings and may outlive it.
std::vector<RefactorSuggestion> detect_refactors(std::string_view text, const std::string& file,
                                                 const std::vector<std::string>& patterns, bool python) {
    Lines lines, stripped;
    quality::for_each_line(text, [&](std::string_view line, std::size_t) {
        lines.push_back(line);
        stripped.push_back(strip_view(line));
    });
    std::vector<RefactorSuggestion> out;
    // The loop follows the table rather than the caller's list. Suggestions are thus grouped in
    // table order, a name given twice runs once, and an unknown name has no effect.
    for (const auto& p : tables::REFACTOR_PATTERNS) {
        if (!selected(patterns, p.name)) continue;
        if (p.name == "extract_function") detect_long_functions(lines, stripped, file, out);
        else if (p.name == "remove_duplication") detect_duplicates(stripped, file, out);
        else if (p.name == "simplify_conditional") detect_conditionals(stripped, file, out);
        else if (p.name == "add_type_hints" && python) detect_type_hints(lines, file, out);
        else if (p.name == "extract_config") detect_config(stripped, file, out);
        else if (p.name == "improve_naming") detect_naming(lines, file, out);
    }
    return out;
}

RefactorEngine::RefactorEngine(fs::path project_path) : project_path_(std::move(project_path)) {}

// Returns names relative to the project, the form in which refactor joins them to project_path_
// again.
std::vector<std::string> RefactorEngine::source_files() const {
    std::vector<std::string> out;
    for (const auto& rel : quality::project_files(project_path_, tables::REFACTOR_SKIP_DIRS)) {
        const std::string name = rel.filename().string();
        if (std::any_of(tables::REFACTOR_EXTENSIONS.begin(), tables::REFACTOR_EXTENSIONS.end(),
                        [&](std::string_view ext) { return name.ends_with(ext); }))
            out.push_back(quality::relative_text(rel));
    }
    return out;
}

// Leaving out patterns selects the whole table, and leaving out files selects what source_files
// finds. An empty list is different from a missing one: it selects nothing.
RefactorReport RefactorEngine::refactor(const std::optional<std::vector<std::string>>& patterns,
                                        const std::optional<std::vector<std::string>>& files,
                                        bool auto_apply) const {
    RefactorReport report;
    if (patterns) {
        report.patterns_checked = *patterns;
    } else {
        for (const auto& p : tables::REFACTOR_PATTERNS) report.patterns_checked.emplace_back(p.name);
    }
    std::vector<std::string> targets;
    if (files) {
        std::error_code ec;
        // If the project folder cannot be resolved, root stays empty and the loop below drops the
        // given names.
        const fs::path root = fs::canonical(project_path_, ec);
        for (const auto& f : *files) {
            // Given names are read only where they lead inside the project, whatever links they pass.
            const fs::path real = fs::canonical(project_path_ / f, ec);
            if (ec || root.empty()) continue;
            const fs::path inner = real.lexically_relative(root);
            // With root /p, the file /q/a.py becomes ../q/a.py and is dropped. Comparing the whole
            // first component lets a folder named "..x" inside the project through.
            if (inner.empty() || *inner.begin() == "..") continue;
            targets.push_back(f);
        }
    } else {
        targets = source_files();
    }
    // Counts the chosen targets before reading, so a file that then yields no text is included.
    report.files_scanned = static_cast<int>(targets.size());
    for (const auto& rel : targets) {
        const auto text = quality::read_project_text(project_path_ / rel);
        if (!text) continue;
        auto found = detect_refactors(*text, rel, report.patterns_checked, rel.ends_with(".py"));
        for (auto& s : found) report.suggestions.push_back(std::move(s));
    }
    if (auto_apply) {
        for (const auto& s : report.suggestions) {
            if (!s.code_after.empty() && s.confidence >= 0.8 && apply(s)) ++report.applied;
        }
    }
    return report;
}

// Finds code_before in the file as it is now, not by the suggestion's line numbers, and replaces
// its first occurrence. Reading the file afresh lets a suggestion build on edits made earlier in
// the same run. False means that nothing was applied.
bool RefactorEngine::apply(const RefactorSuggestion& suggestion) const {
    // An empty search string would be found at position 0, and code_after would be inserted at the
    // top of the file.
    if (suggestion.code_before.empty()) return false;
    const fs::path path = project_path_ / suggestion.file;
    const auto text = common::read_text(path);
    if (!text) return false;
    const auto at = text->find(suggestion.code_before);
    if (at == std::string::npos) return false;
    std::string changed = *text;
    changed.replace(at, suggestion.code_before.size(), suggestion.code_after);
    try {
        common::write_project_file(project_path_, suggestion.file, changed);  // never through a link out of it
    } catch (const std::exception& e) {
        // A failed write is logged and turned into false, so refactor carries on with the
        // remaining suggestions and does not count this one.
        common::logger("pipeline.modules.maintain.refactor").warn("Could not apply to {}: {}", suggestion.file, e.what());
        return false;
    }
    return true;
}

}  // namespace pipeline::modules::maintain
