/*
 * Holds the fixed name lists and text blocks that the document builders draw on, kept as constant
 * data with no logic.
 */
#include "pipeline/modules/docs/docs_tables.h"

namespace pipeline::modules::docs {

const std::array<std::string_view, 11> DOC_TREE_SKIP = {
    "build",      ".venv", ".mypy_cache", ".tox", "node_modules", "__pycache__",
    "*.egg-info", "dist",  ".eggs",       ".git", "venv",
};

const std::array<std::string_view, 5> COMPONENT_SKIP = {
    ".venv", "node_modules", "__pycache__", ".git", "venv",
};

const std::array<std::string_view, 4> MAIN_ENTRY_CANDIDATES = {
    "main.py",
    "app.py",
    "server.py",
    "manage.py",
};

// The 33 blanks equal the width of "Client -> API Gateway -> Backend ", so both continuation
// arrows stand under the arrow to Database.
const std::array<std::string_view, 3> DATA_FLOW_LINES = {
    "Client -> API Gateway -> Backend -> Database",
    "                                 -> Cache",
    "                                 -> Memory (ChromaDB)",
};

const std::array<std::string_view, 4> CLAUDE_CODE_STYLE = {
    "- Use type hints for all function signatures",
    "- Follow existing patterns in the codebase",
    "- Write docstrings for all public functions",
    "- Keep functions under 30 lines",
};

}  // namespace pipeline::modules::docs
