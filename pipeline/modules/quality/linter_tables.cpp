#include "pipeline/modules/quality/linter_tables.h"

namespace pipeline::modules::quality::tables {

constexpr std::array<LanguageTools, 2> LINT_TOOLS = {{
    {"python", {"black", "isort", "flake8", "mypy"}},
    {"javascript", {"eslint", "prettier", "", ""}},
}};

constexpr std::array<std::string_view, 4> LINT_FIXERS = {"black", "isort", "eslint", "prettier"};

constexpr std::array<std::string_view, 4> PRETTIER_IGNORED = {"!**/.mypy_cache/**", "!**/.pytest_cache/**",
                                                              "!**/.coverage", "!**/.coverage.json"};

}  // namespace pipeline::modules::quality::tables
