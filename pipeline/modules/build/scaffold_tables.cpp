// The template table and the two Python modules every generated project gets.
#include <array>
#include <string>
#include <string_view>

#include "common/text.h"
#include "pipeline/modules/build/scaffold.h"
#include "pipeline/modules/quality/security_scanner.h"

namespace pipeline::modules::build {

// One row per template, matched in choose_template by its key, which is the lower-case backend and
// frontend names joined by an underscore: FastAPI with React gives "fastapi_react". The generator
// makes each listed file empty, except docker-compose.yml, which it skips, and leaves a file that
// exists alone. It then fills requirements.txt and .gitignore only if they exist and are empty, so
// dropping either name here also drops its text. The .gitkeep entries are there because git tracks
// no empty folders.
const std::vector<ScaffoldTemplate> TEMPLATES = {
    {"fastapi_react",
     {"fastapi",
      {"app/__init__.py", "app/main.py", "app/config.py", "app/api/__init__.py", "app/api/routes/__init__.py",
       "app/api/deps.py", "app/models/__init__.py", "app/schemas/__init__.py", "app/services/__init__.py",
       "app/db/__init__.py", "app/db/session.py", "app/core/__init__.py", "app/core/security.py",
       "app/core/ai_safety.py", "tests/__init__.py", "tests/conftest.py", "tests/test_api/__init__.py",
       "requirements.txt", "Dockerfile", ".env.example"}},
     {"react",
      {"src/App.tsx", "src/index.tsx", "src/api/client.ts", "src/components/.gitkeep", "src/hooks/.gitkeep",
       "src/pages/.gitkeep", "src/store/.gitkeep", "src/types/.gitkeep", "src/utils/.gitkeep",
       "public/index.html", "package.json", "tsconfig.json", ".env.example"}},
     {"docker-compose.yml", "Makefile", ".gitignore", ".env.example"}},
};

namespace {

// What code of each backend stack imports (its tests use the framework's test client, which needs httpx).
struct StackRequirements {
    // Compared exactly, case included, with the framework of the chosen template part, so it is
    // spelled as in TEMPLATES: "fastapi", not "FastAPI".
    std::string_view framework;
    // Written to requirements.txt as it stands, so each package ends with a newline, the last one
    // too. The names carry no version bounds, so the generator's first pip run, which fetches
    // nothing, accepts whatever version the machine already has.
    std::string_view requirements;
};
// The size is part of the type and has to grow with the rows: a second row under size 1 does not
// compile.
constexpr std::array<StackRequirements, 1> STACK_REQUIREMENTS = {{
    {"fastapi", "fastapi\nuvicorn\npydantic\nhttpx\n"},
}};

// Then the files that hold secrets by their name, the very names the security scan reads.
constexpr std::array<std::string_view, 13> GITIGNORE_LINES = {
    ".venv/",         "venv/",        "__pycache__/", "*.pyc",
    ".pytest_cache/", ".mypy_cache/", ".coverage",    ".pipeline_coverage/",
    "node_modules/",  "dist/",        "build/",       "coverage/",
    "*.log",
};

// The PY delimiter is needed because the Python text itself holds a closing parenthesis followed
// by a quote (in the tag of _truncate_content), which would end a plain raw string. Each name
// between @ signs is filled in by ai_safety_module_source(); one left over would be a Python
// syntax error. The truncation note comes on top of the limit: a prompt of 300001 characters
// becomes its first 300000 plus the note. estimate_tokens gives 0 for empty text, 1 for 3
// characters and 2 for 10.
constexpr const char* kAiSafety = R"PY("""AI Safety — Context Overflow Protection

SAFETY: Auto-included by Anvilrun — context overflow + checkpoint protection

Limits that keep prompts and context files within what a model accepts,
and the helpers that enforce them.
"""

import logging

logger = logging.getLogger(__name__)

MAX_PROMPT_CHARS = @MAX_PROMPT_CHARS@
MAX_CONTEXT_FILE_CHARS = @MAX_CONTEXT_FILE_CHARS@
MAX_MEMORY_CONTEXT_CHARS = @MAX_MEMORY_CONTEXT_CHARS@
MAX_FILES_PER_REVIEW = @MAX_FILES_PER_REVIEW@
MAX_FILE_CHARS_REVIEW = @MAX_FILE_CHARS_REVIEW@
MAX_BRIEF_CHARS = @MAX_BRIEF_CHARS@
TOKEN_LIMIT = @TOKEN_LIMIT@


def _truncate_content(text: str, max_chars: int, label: str = "") -> str:
    """Return text when it fits in max_chars, else its head and a note."""
    if len(text) <= max_chars:
        return text
    tag = f" ({label})" if label else ""
    logger.warning(
        "Truncating content%s from %d to %d chars",
        tag,
        len(text),
        max_chars,
    )
    note = (
        f"\n... [TRUNCATED{tag} — {len(text)} chars total, "
        f"showing first {max_chars}]"
    )
    return text[:max_chars] + note


def estimate_tokens(text: str) -> int:
    """Rough token count: a quarter of the characters, at least 1."""
    if not text:
        return 0
    return max(1, len(text) // 4)


def guard_prompt(prompt: str) -> str:
    """Cut a prompt to MAX_PROMPT_CHARS before it is sent to a model."""
    return _truncate_content(prompt, MAX_PROMPT_CHARS, "prompt")
)PY";

// _write fills a .tmp file beside the state file and then renames it over the old one, so a crash
// halfway leaves the previous state readable. Loading goes key by key: {"tasks": [], "completed":
// ["a"]} keeps "completed" but leaves "tasks" an empty dict, and unknown keys are carried along.
// Broken JSON raises a subclass of ValueError, so it ends in the empty state with a warning.
// get_resume_point picks the next task from those saved but not completed, in string order: "t10"
// comes before "t2".
constexpr const char* kCheckpoint = R"PY("""Checkpoint / Resume — Task State Persistence

SAFETY: Auto-included by Anvilrun — context overflow + checkpoint protection

Records each task's state after it runs, so a restarted program can skip
what is done.
"""

import json
import logging
import os
from datetime import datetime
from typing import Any, Dict, List, Optional, Tuple, Union

logger = logging.getLogger(__name__)

CHECKPOINT_FILE = "@CHECKPOINT_FILE@"


def _empty_state() -> Dict[str, Any]:
    return {
        "tasks": {},
        "completed": [],
        "errors": [],
        "last_checkpoint_at": None,
    }


def _merged_state(loaded: Dict[str, Any]) -> Dict[str, Any]:
    """The loaded state over the empty one; wrong kinds stay empty."""
    state = _empty_state()
    for key, value in loaded.items():
        if key not in state:
            state[key] = value
            continue
        empty = state[key]
        kinds: Union[type, Tuple[type, ...]] = (
            (str, type(None)) if empty is None else type(empty)
        )
        if isinstance(value, kinds):
            state[key] = value
        else:
            logger.warning("Checkpoint key %r has the wrong kind", key)
    return state


class CheckpointManager:
    """Keeps task states in a JSON file in a state directory."""

    def __init__(self, state_dir: str = ".") -> None:
        """Open (or start) the state file, creating state_dir when missing."""
        os.makedirs(state_dir, exist_ok=True)
        self.state_file = os.path.join(state_dir, CHECKPOINT_FILE)
        self.state = _empty_state()
        if os.path.exists(self.state_file):
            try:
                with open(self.state_file, encoding="utf-8") as f:
                    loaded = json.load(f)
                if not isinstance(loaded, dict):
                    raise ValueError("state is not a JSON object")
                self.state = _merged_state(loaded)
            except (OSError, ValueError) as e:
                logger.warning("Failed to load checkpoint: %s", e)
                self.state = _empty_state()

    def _write(self) -> None:
        self.state["last_checkpoint_at"] = datetime.now().isoformat()
        tmp = self.state_file + ".tmp"
        with open(tmp, "w", encoding="utf-8") as f:
            json.dump(self.state, f, indent=2, ensure_ascii=False)
        os.replace(tmp, self.state_file)

    def save(
        self,
        task_id: str,
        status: str,
        files_created: Optional[List[str]] = None,
        error: Optional[str] = None,
    ) -> None:
        """Record a task's status and write the file.

        The status is "in_progress", "completed" or "failed".
        """
        now = datetime.now().isoformat()
        self.state["tasks"][task_id] = {
            "status": status,
            "timestamp": now,
            "files_created": list(files_created or []),
            "error": error,
        }
        completed = self.state["completed"]
        if status == "completed" and task_id not in completed:
            completed.append(task_id)
        if error:
            self.state["errors"].append(
                {"task_id": task_id, "error": error, "timestamp": now}
            )
        self._write()
        logger.info("Checkpoint saved: task=%s status=%s", task_id, status)

    def get_resume_point(self) -> Dict[str, Any]:
        """The completed tasks, the first unfinished task, the last error."""
        completed = self.state["completed"]
        tasks = sorted(self.state["tasks"])
        pending = [t for t in tasks if t not in completed]
        errors = self.state["errors"]
        return {
            "completed_tasks": completed,
            "next_task_id": pending[0] if pending else None,
            "last_error": errors[-1] if errors else None,
        }

    def is_task_completed(self, task_id: str) -> bool:
        """True when the task was saved as completed."""
        return task_id in self.state["completed"]

    def clear(self) -> None:
        """Forget every task and write the empty state."""
        self.state = _empty_state()
        self._write()
)PY";

}  // namespace

// Works on a copy of the Python text, replacing one mark after another. The generator writes the
// result to ai_safety.py on every run, over whatever is there, so a lasting change to a limit
// belongs in SAFETY_DEFAULTS.
std::string ai_safety_module_source() {
    std::string s = kAiSafety;
    const auto& d = SAFETY_DEFAULTS;
    // Each name has to equal the text between the @ signs in kAiSafety. A new limit needs a row
    // here and a mark there; a row without a mark changes nothing.
    for (const auto& [name, value] :
         std::initializer_list<std::pair<const char*, int64_t>>{{"MAX_PROMPT_CHARS", d.max_prompt_chars},
                                                                {"MAX_CONTEXT_FILE_CHARS", d.max_context_file_chars},
                                                                {"MAX_MEMORY_CONTEXT_CHARS", d.max_memory_context_chars},
                                                                {"MAX_FILES_PER_REVIEW", d.max_files_per_review},
                                                                {"MAX_FILE_CHARS_REVIEW", d.max_file_chars_review},
                                                                {"MAX_BRIEF_CHARS", d.max_brief_chars},
                                                                {"TOKEN_LIMIT", d.token_limit}}) {
        // The @ signs keep the replacement off the constant's own name and its uses:
        // "MAX_PROMPT_CHARS = @MAX_PROMPT_CHARS@" becomes "MAX_PROMPT_CHARS = 300000". Without
        // them the left side would turn into a number as well.
        s = common::replace_all(s, std::string("@") + name + "@", std::to_string(value));
    }
    return s;
}

// The order matters, as the generator writes the first name. With .mjs, Node reads the file as an
// ES module whatever package.json says, which the `export default` in eslint_config_source()
// relies on. The extern declaration in the header gives this constexpr array external linkage, and
// the size there has to match.
constexpr std::array<std::string_view, 4> ESLINT_CONFIG_FILES = {"eslint.config.mjs", "eslint.config.js",
                                                                 "eslint.config.cjs", "eslint.config.ts"};

std::string eslint_config_source() {
    return "// eslint's configuration: its built-in checks over the project's JavaScript files, leaving out\n"
           "// installed packages and build output.\n"
           "export default [\n"
           "  {\n"
           "    ignores: [\"**/node_modules/\", \"**/dist/\", \"**/build/\", \"**/coverage/\"],\n"
           "  },\n"
           "];\n";
}

// The closing sentence about names matters because the scaffold creates app/models/__init__.py:
// Python prefers a package over a module of the same name beside it, so an app/models.py would not
// be the one imported.
std::string import_root_rule() {
    const std::string root(PYTHON_IMPORT_ROOT);
    return "Import root: the " + root + "/ folder is the root of every Python import, in the code and in its "
           "tests alike (pytest, mypy and coverage are configured so). Import the project's modules as "
           "`app.<module>` (for example `from app import store` or `from app.models import Item`), never as `" +
           root + ".app.<module>`. A module must not share its name with a package folder beside it (" + root +
           "/app/models/ and " + root + "/app/models.py): put it into that package or name it otherwise.";
}

// Both texts take the folder from PYTHON_IMPORT_ROOT, so pytest, mypy and import_root_rule() name
// the same root. The paths are relative to the project's folder, where the generator puts the
// files, and backend/tests is the tests folder of the template's backend part.
std::vector<std::pair<std::string, std::string>> python_tool_configs() {
    const std::string root(PYTHON_IMPORT_ROOT);
    return {
        {"pytest.ini", "# The project's code is imported from " + root + "/ (`app.<module>`), as mypy reads it.\n"
                       "[pytest]\npythonpath = " + root + "\ntestpaths = " + root + "/tests\n"},
        // Without namespace packages a test that imports by another root (`backend.app...`) is an import
        // error at its line, not a module found twice under two names, which stops every other check.
        {"mypy.ini", "# The project's code is imported from " + root + "/ (`app.<module>`), as pytest reads it.\n"
                     "[mypy]\nmypy_path = " + root + "\nnamespace_packages = False\n"},
    };
}

// The mark stands inside a Python string literal and the name goes in unescaped, so
// APP_CHECKPOINT_FILE must hold no quote or backslash. claude_md_text() reads the same constant,
// which keeps CLAUDE.md in step with the module.
std::string checkpoint_module_source() {
    return common::replace_all(kCheckpoint, "@CHECKPOINT_FILE@", APP_CHECKPOINT_FILE);
}

std::string stack_requirements(const std::string& framework) {
    for (const auto& r : STACK_REQUIREMENTS)
        if (r.framework == framework) return std::string(r.requirements);
    // Empty tells the generator to leave requirements.txt as it is; if that file has no content,
    // the Python environment and the pip install are skipped too.
    return "";
}

// The promise that an answer's list is added to the project's is what merge_requirements() does;
// if the merging changes, this text has to change with it.
std::string declare_imports_rule() {
    return "Dependencies: declare every third-party package the code imports (anything outside Python's "
           "standard library and the project's own modules) in " + std::string(PYTHON_IMPORT_ROOT) +
           "/requirements.txt, one name a line, or in the part's package.json for JavaScript; a requirements.txt "
           "in your answer is added to the project's, so list only the packages this task's code needs.";
}

// Patterns without a leading slash match at any depth, so "node_modules/" covers
// frontend/node_modules as well. The ".venv/" line has to follow PROJECT_VENV, or the environment
// the generator makes would show up in the repository.
std::string gitignore_text() {
    std::string out;
    for (const auto line : GITIGNORE_LINES) out += std::string(line) + "\n";
    // These come after the fixed lines, and in git the last matching pattern decides.
    for (const auto& line : quality::secret_file_ignore_lines()) out += line + "\n";
    return out;
}

}  // namespace pipeline::modules::build
