#pragma once
// The linter's tool table: per language, its tools in the order they run.

#include <array>
#include <string_view>

namespace pipeline::modules::quality::tables {

struct LanguageTools {
    std::string_view language;
    std::array<std::string_view, 4> tools;  // unused slots are empty
};

extern const std::array<LanguageTools, 2> LINT_TOOLS;

// The formatters whose failed run fix mode counts as fixed (they rewrite what they complained about).
extern const std::array<std::string_view, 4> LINT_FIXERS;

// Patterns prettier is told to leave out: caches and coverage data other tools write into a project.
extern const std::array<std::string_view, 5> PRETTIER_IGNORED;

// The names of the files and folders the pipeline itself keeps at a project's top (its state, its document
// digests, its coverage data). They are the pipeline's, not the project's: every linter, formatter, scan
// and file count leaves them out.
extern const std::array<std::string_view, 3> PIPELINE_OWN_FILES;

// Files of a project whose text the scaffold writes word for word, and the tools that leave them out since
// their findings there could never be mended: (tool, file relative to the project).
struct FixedTextFile {
    std::string_view tool;
    std::string_view file;
};
extern const std::array<FixedTextFile, 1> FIXED_TEXT_FILES;

// The line by which each text-reporting tool names one finding (eslint reports JSON instead). Every other
// line of its output (progress, totals, notes) is no finding.
struct FindingPattern {
    std::string_view tool;
    std::string_view pattern;
};
extern const std::array<FindingPattern, 5> LINT_FINDING_LINES;

// The documented exit statuses by which each tool says it found something (0 is always a clean run); any
// other status is a crash or a refused configuration.
struct FindingExits {
    std::string_view tool;
    std::array<int, 2> exits;  // unused slots are 0
};
extern const std::array<FindingExits, 6> LINT_FINDING_EXITS;

// A line by which a tool says the project holds no file of its kind: a clean run, not a failure.
extern const std::array<FindingPattern, 3> NOTHING_TO_CHECK;

// Lines eslint prints above the reason it crashed.
extern const std::array<std::string_view, 2> ESLINT_BANNER_LINES;

}  // namespace pipeline::modules::quality::tables
