#pragma once
// The scaffold of a new project: the directory tree of a fixed template (a backend and a frontend part), a
// context file for coding assistants `CLAUDE.md`, the project's own prompt-size guard and task checkpoint
// modules, a git repository, dependency installs when the dependency files have content, a verification of
// the result and a text drawing of the tree. The runner calls it once per build, before any code is written.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace pipeline::modules::build {

struct ProjectSpec {
    std::string name;  // the project directory's name
    std::string description;
    std::vector<std::string> features;
    std::vector<std::string> constraints;
    std::string target_dir;  // "" = the current directory
};

struct ArchOption {
    std::string name;
    std::string pattern;
    std::vector<std::string> layers;
    std::string rationale;
};

struct TaskPlan {
    std::vector<common::Json> tasks;
    std::vector<std::string> priority_order;
    double estimated_hours = 0.0;
};

struct SafetyDefaults {
    int64_t max_prompt_chars;
    int64_t max_context_file_chars;
    int64_t max_memory_context_chars;
    int64_t max_files_per_review;
    int64_t max_file_chars_review;
    int64_t max_brief_chars;
    bool checkpoint_after_each_task;
    bool auto_resume_on_restart;
    int64_t token_limit;
};
inline constexpr SafetyDefaults SAFETY_DEFAULTS{300000, 30000, 50000, 10, 20000, 10000, true, true, 50000};

struct TemplatePart {
    std::string framework;
    std::vector<std::string> files;  // relative to the part's folder
};

struct ScaffoldTemplate {
    std::string key;
    TemplatePart backend;   // files under backend/
    TemplatePart frontend;  // files under frontend/
    std::vector<std::string> root_files;
};

extern const std::vector<ScaffoldTemplate> TEMPLATES;

// The file the generated checkpoint module keeps its state in. It differs from the runner's own state file
// so a generated program run from the project directory never overwrites the runner's state.
inline constexpr std::string_view APP_CHECKPOINT_FILE = ".app_checkpoint.json";

// The two generated Python modules, with the safety defaults filled in.
std::string ai_safety_module_source();
std::string checkpoint_module_source();

// Where the project's Python code is imported from: backend/ is the root, so the code and its tests import
// `app.<module>` (never `backend.app.<module>`). Every prompt that writes code or tests states the rule
// (import_root_rule()), and the scaffold configures pytest and mypy to match (python_tool_configs()).
inline constexpr std::string_view PYTHON_IMPORT_ROOT = "backend";
std::string import_root_rule();
// (file name at the project's root, text): pytest's and mypy's configuration. Each is written only when
// the project has no file of that name; a project's own is never replaced.
std::vector<std::pair<std::string, std::string>> python_tool_configs();

// The names eslint looks for its configuration by; the scaffold writes the first, with
// eslint_config_source(), when the project has none of them.
extern const std::array<std::string_view, 4> ESLINT_CONFIG_FILES;
std::string eslint_config_source();

// The project's own Python environment, relative to its folder.
inline constexpr std::string_view PROJECT_VENV = ".venv";
// The requirements a backend framework's scaffold declares (what code of that stack imports), one a line;
// empty for a framework without a table entry.
std::string stack_requirements(const std::string& framework);
// The scaffold's .gitignore: the project's environment, caches, coverage data and build output.
std::string gitignore_text();
// The code prompt's rule that every third-party import is declared in the project's manifest.
std::string declare_imports_rule();

// The template for a stack map (layer -> {"framework": ...}): exact key, else the first key holding the
// backend framework, else the first template (with a warning). Throws std::runtime_error on an empty table.
const ScaffoldTemplate& choose_template(const common::Json& stack, const std::vector<ScaffoldTemplate>& templates);

// What the scaffold writes for a stack: per layer, the template part whose framework equals the stack's;
// where the stack names a framework no template has, the part of choose_template's template, and `stack`
// (the given map) then names that part's framework instead. Root files come from choose_template's
// template.
struct ScaffoldParts {
    const TemplatePart* backend;
    const TemplatePart* frontend;
    const std::vector<std::string>* root_files;
    common::Json stack;
};
ScaffoldParts choose_parts(const common::Json& stack, const std::vector<ScaffoldTemplate>& templates);

// "{directory name}/" and the tree below it, directories first, then by name, leaving out node_modules,
// .git and __pycache__.
std::string describe_tree(const std::filesystem::path& dir);

// The text of CLAUDE.md for these records (no final newline).
std::string claude_md_text(const ProjectSpec& spec, const ArchOption& arch, const common::Json& stack);

class ScaffoldGenerator {
  public:
    ScaffoldGenerator(ProjectSpec project_spec, ArchOption arch_option, common::Json stack, TaskPlan task_plan);

    // Blocking. Answers {"path", "files_created", "ready", "stack" (as scaffolded, see choose_parts),
    // ["structure_description" when ready]}. Throws
    // std::invalid_argument for a project name that is not one plain directory name, before anything is
    // created, and the file-system error when the tree or a generated file cannot be written.
    common::Json generate();

    const std::vector<std::string>& files_created() const { return files_created_; }

  private:
    std::filesystem::path project_dir() const;
    void note_file(const std::filesystem::path& path);
    bool verify(const std::filesystem::path& dir) const;

    ProjectSpec spec_;
    ArchOption arch_;
    common::Json stack_;
    TaskPlan plan_;
    std::vector<std::string> files_created_;
};

}  // namespace pipeline::modules::build
