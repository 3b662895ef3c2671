/*
 * Defines the tables of folder names and extensions used by the audit statistics. Including the
 * header matters: its extern declarations give these constexpr arrays external linkage.
 */
#include "pipeline/modules/audit/auditor_tables.h"

namespace pipeline::modules::audit::tables {

constexpr std::array<std::string_view, 24> AUDIT_SKIP_DIRS = {
    ".claude", ".turbo", ".next", ".cache", "dist", "data", "output", "tmp",
    "projects", "node_modules", ".output", ".git", "archive", "egg-info", "coverage", "build",
    ".mypy_cache", "__pycache__", "venv", "out", ".env", ".venv", ".netlify", ".pytest_cache",
};

// Keys are lower case and keep their dot.
constexpr std::array<ExtensionLanguage, 5> AUDIT_EXT_MAP = {{
    {".py", "python"},
    {".js", "javascript"},
    {".jsx", "javascript"},
    {".ts", "typescript"},
    {".tsx", "typescript"},
}};

}  // namespace pipeline::modules::audit::tables
