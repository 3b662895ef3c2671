/*
 * Holds the data that steers the linter: the tools per language, the files they leave alone, and
 * how their exit statuses and lines are read. The header has to come first, because its extern
 * declarations give these constexpr arrays external linkage; without them other sources could not
 * link to them.
 */
#include "pipeline/modules/quality/linter_tables.h"

namespace pipeline::modules::quality::tables {

// The order within a row must match the commands commands_for builds, which are paired with it by
// index.
constexpr std::array<LanguageTools, 2> LINT_TOOLS = {{
    {"python", {"black", "isort", "flake8", "mypy"}},
    {"javascript", {"eslint", "prettier", "", ""}},
}};

constexpr std::array<std::string_view, 4> LINT_FIXERS = {"black", "isort", "eslint", "prettier"};

constexpr std::array<std::string_view, 5> PRETTIER_IGNORED = {"!**/.mypy_cache/**", "!**/.pytest_cache/**",
                                                              "!**/.coverage", "!**/.coverage.json", "!**/.venv/**"};

constexpr std::array<std::string_view, 3> PIPELINE_OWN_FILES = {".pipeline_state.json", ".pipeline_docs.json",
                                                                ".pipeline_coverage"};

constexpr std::array<FixedTextFile, 1> FIXED_TEXT_FILES = {{
    {"prettier", "CLAUDE.md"},
}};

// The patterns meet lines already stripped of outer blanks. prettier's lookahead drops its closing
// "Code style issues" line, which names no file.
constexpr std::array<FindingPattern, 5> LINT_FINDING_LINES = {{
    {"black", R"(^(?:would reformat |reformatted |error: cannot format ))"},
    {"isort", R"(^(?:ERROR: .*Imports are incorrectly sorted|Fixing ))"},
    {"flake8", R"(^.+:\d+:\d+: [A-Z]+[0-9]+)"},
    {"mypy", R"(^.+:\d+(?::\d+)?: error: )"},
    {"prettier", R"(^\[warn\] (?!Code style issues)\S)"},
}};

// black: 1 would reformat, 123 a file it cannot parse; isort, flake8, mypy, prettier: 1; eslint: 1.
constexpr std::array<FindingExits, 6> LINT_FINDING_EXITS = {{
    {"black", {1, 123}},
    {"isort", {1, 0}},
    {"flake8", {1, 0}},
    {"mypy", {1, 0}},
    {"eslint", {1, 0}},
    {"prettier", {1, 0}},
}};

// These are searched as plain text, not as regular expressions, so "[i]" stands for itself.
constexpr std::array<FindingPattern, 3> NOTHING_TO_CHECK = {{
    {"mypy", "There are no .py[i] files in directory"},
    {"eslint", "No files matching the pattern"},
    {"prettier", "No files matching the pattern were found"},
}};

constexpr std::array<std::string_view, 2> ESLINT_BANNER_LINES = {"Oops! Something went wrong!", "ESLint: "};

}  // namespace pipeline::modules::quality::tables
