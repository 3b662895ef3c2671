/*
 * Holds the refactor detectors' fixed data: patterns with their limits, the folders and file kinds
 * that bound a scan, and the texts counted as hard-coded.
 */
#include "pipeline/modules/maintain/refactor_engine_tables.h"

namespace pipeline::modules::maintain::tables {

// The header's extern declarations give these constexpr arrays external linkage, so it has to be
// included before them.
constexpr std::array<RefactorPattern, 6> REFACTOR_PATTERNS = {{
    {"extract_function", "Extract long code blocks into separate functions", "max_lines", 30},
    {"remove_duplication", "Remove duplicated code blocks", "min_duplicate_lines", 5},
    {"simplify_conditional", "Simplify complex conditional logic", "max_conditions", 3},
    {"add_type_hints", "Add missing type hints to function signatures", "", 0},
    {"extract_config", "Extract hardcoded values to configuration", "", 0},
    {"improve_naming", "Improve variable and function naming", "min_name_length", 3},
}};

constexpr std::array<std::string_view, 16> REFACTOR_SKIP_DIRS = {
    ".claude", "archive", "output", "out", ".next", "coverage", "build", "projects",
    ".venv", "node_modules", "__pycache__", ".netlify", "dist", ".git", "venv", "data",
};

constexpr std::array<std::string_view, 5> REFACTOR_EXTENSIONS = {".js", ".jsx", ".py", ".tsx", ".ts"};

constexpr std::array<ConfigKind, 4> CONFIG_KINDS = {{
    {"URL", R"re(https?://[^\s"']+)re"},
    {"port number", R"re(:\d{4,5}[/"'\s])re"},
    {"magic number", R"re((?<!["'])\b\d{3,}\b(?!["']))re"},
    {"hardcoded host", R"re((?:localhost|127\.0\.0\.1|0\.0\.0\.0))re"},
}};

constexpr std::array<char, 7> ALLOWED_SINGLE_LETTERS = {'i', 'j', 'k', 'x', 'y', 'e', 'f'};

}  // namespace pipeline::modules::maintain::tables
