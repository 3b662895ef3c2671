/*
 * Supplies the fixed wording and file names behind the onboarding guide as constant arrays. Their
 * order is the order in which the guide prints them, and list markers and step numbers are part of
 * the text itself. The element count is part of each array's type, so a new row needs a new count:
 * surplus rows do not compile, and missing ones leave empty entries at the end.
 */
#include "pipeline/modules/docs/docs_tables.h"

namespace pipeline::modules::docs {

const std::array<FileNote, 5> ONBOARDING_ENTRY_POINTS = {{
    {"main.py", "Main application entry point"},
    {"app.py", "Application entry point"},
    {"server.py", "Server entry point"},
    {"manage.py", "Django management"},
    {"cli.py", "CLI interface"},
}};

const std::array<FileNote, 10> ONBOARDING_CONFIG_FILES = {{
    {"pyproject.toml", "Python project configuration"},
    {"package.json", "Node.js project configuration"},
    {".env.example", "Environment variables template"},
    {"docker-compose.yml", "Docker services configuration"},
    {"docker-compose.yaml", "Docker services configuration"},
    {"Dockerfile", "Docker image definition"},
    {"alembic.ini", "Database migration configuration"},
    {"pytest.ini", "Test configuration"},
    {".eslintrc.json", "ESLint configuration"},
    {"tsconfig.json", "TypeScript configuration"},
}};

const std::array<std::string_view, 10> ONBOARDING_TREE_SKIP = {
    "build", ".venv",         ".mypy_cache", "node_modules", "__pycache__",
    "dist",  ".pytest_cache", ".eggs",       ".git",         "venv",
};

// Used when no formatter or checker settings are found; a project with Black and mypy tables in
// pyproject.toml gets lines about those instead.
const std::array<std::string_view, 3> DEFAULT_STYLE_RULES = {
    "Follow existing code patterns",
    "Use type hints for all function signatures (Python)",
    "Write docstrings for public functions",
};

// The numbers are typed into the strings, so a step put in the middle means renumbering those
// after it.
const std::array<std::string_view, 7> DEVELOPMENT_CYCLE = {
    "1. Create feature branch from main", "2. Write code + tests", "3. Run linting and tests locally",
    "4. Push and create Pull Request",    "5. Code review",        "6. Merge to main",
    "7. Auto-deploy (if configured)",
};

const std::array<std::string_view, 4> GIT_CONVENTIONS = {
    "- Branch naming: `feature/description`, `fix/description`, `chore/description`",
    "- Commit messages: Use conventional commits (feat:, fix:, chore:, docs:)",
    "- Always rebase before merging",
    "- Keep PRs focused and small",
};

}  // namespace pipeline::modules::docs
