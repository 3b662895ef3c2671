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
extern const std::array<std::string_view, 4> PRETTIER_IGNORED;

}  // namespace pipeline::modules::quality::tables
