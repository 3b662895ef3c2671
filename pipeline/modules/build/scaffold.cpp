#include "pipeline/modules/build/scaffold.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include "common/fs.h"
#include "common/log.h"
#include "common/process.h"
#include "common/process_git.h"
#include "common/project_file.h"
#include "common/pyform.h"
#include "common/text.h"

namespace pipeline::modules::build {

namespace fs = std::filesystem;

namespace {

spdlog::logger& slog() { return common::logger("pipeline.scaffold"); }

std::string framework_of(const common::Json& stack, const char* layer) {
    if (!stack.is_object()) return "";
    auto it = stack.find(layer);
    if (it == stack.end() || !it->is_object()) return "";
    return common::lower(common::json_text(*it, "framework"));
}

// Writes one file of the project without following a link out of it (a link at the path is replaced by
// the file). A path whose folder resolves outside the project (a linked folder) is skipped with a warning;
// answers whether the file was written.
bool write_file(const fs::path& project, const fs::path& path, const std::string& text) {
    try {
        common::write_project_file(project, path, text);
    } catch (const std::runtime_error& e) {
        slog().warn("Skipped {}: {}", path.string(), e.what());
        return false;
    }
    return true;
}

bool has_content(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec) && fs::file_size(path, ec) > 0 && !ec;
}

// Runs a setup program in `form`; a failure is a warning and the scaffold goes on. An install runs the
// project's manifests (and their scripts), so it runs in the sandbox's host form; git goes through the one
// git helper, which runs none of the project's configuration. The project folder is what the run may
// write: an install's lockfile and packages never go through a link out of it, and a working folder that
// resolves outside the project is not run at all. Answers whether it succeeded; an empty `message` warns of
// nothing (a question asked of the program).
bool run_step(common::Sandbox form, const std::vector<std::string>& argv, const fs::path& cwd, double timeout,
              const char* message, const fs::path& project = {}) {
    common::ProcessOptions options;
    options.timeout_s = timeout;
    if (!project.empty()) {
        std::error_code ec;
        const fs::path root = fs::canonical(project, ec), at = fs::canonical(cwd, ec);
        const fs::path rel = at.lexically_relative(root);
        if (ec || rel.empty() || *rel.begin() == "..") {
            if (*message) slog().warn(fmt::runtime(message), cwd.string() + " leads out of the project");
            return false;
        }
        options.writable = root;
    }
    common::ProcessResult r;
    if (argv.at(0) == "git") {
        r = common::run_git(form, cwd, {argv.begin() + 1, argv.end()}, options);
    } else {
        options.cwd = cwd;
        r = common::run(form, argv, options);
    }
    if (r.ok()) return true;
    if (!*message) return false;
    std::string why = r.missing ? argv[0] + " not found"
                      : r.timed_out ? "timed out after " + std::to_string(static_cast<int>(timeout)) + " s"
                                    : common::strip(r.err.empty() ? r.out : r.err);
    slog().warn(fmt::runtime(message), why);
    return false;
}

void draw(const fs::path& dir, const std::string& prefix, std::string& out) {
    std::vector<fs::directory_entry> entries;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (name == "node_modules" || name == ".git" || name == "__pycache__") continue;
        entries.push_back(e);
    }
    std::sort(entries.begin(), entries.end(), [](const fs::directory_entry& a, const fs::directory_entry& b) {
        const bool da = a.is_directory(), db = b.is_directory();
        if (da != db) return da;
        return a.path().filename().string() < b.path().filename().string();
    });
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const bool last = i + 1 == entries.size();
        out += "\n" + prefix + (last ? "└── " : "├── ") + entries[i].path().filename().string();
        if (entries[i].is_directory()) draw(entries[i].path(), prefix + (last ? "    " : "│   "), out);
    }
}

// How a template part's framework is shown in a stack map.
common::Json scaffolded_layer(const std::string& framework) {
    struct Shown {
        const char* framework;
        const char* name;
        const char* language;
    };
    static constexpr Shown SHOWN[] = {{"fastapi", "FastAPI", "python"}, {"react", "React", "typescript"}};
    std::string name = framework, language;
    for (const auto& s : SHOWN) {
        if (framework == s.framework) {
            name = s.name;
            language = s.language;
        }
    }
    return {{"framework", framework}, {"name", name}, {"language", language}, {"reasons", {"Scaffolded template"}}};
}

}  // namespace

ScaffoldParts choose_parts(const common::Json& stack, const std::vector<ScaffoldTemplate>& templates) {
    const ScaffoldTemplate& fallback = choose_template(stack, templates);
    ScaffoldParts parts{&fallback.backend, &fallback.frontend, &fallback.root_files,
                        stack.is_object() ? stack : common::Json::object()};
    std::vector<std::string> rewritten;
    const auto pick = [&](const char* layer, const TemplatePart ScaffoldTemplate::*member, const TemplatePart*& out) {
        const std::string wanted = framework_of(stack, layer);
        for (const auto& t : templates) {
            if (!wanted.empty() && common::lower((t.*member).framework) == wanted) {
                out = &(t.*member);
                return;
            }
        }
        // No template for the named framework: the fallback's part is what lands on disk, so the stack
        // the code prompts show says so.
        if (wanted != common::lower(out->framework)) {
            rewritten.push_back(std::string(layer) + " " + (wanted.empty() ? "(none)" : wanted) + " -> " + out->framework);
            parts.stack[layer] = scaffolded_layer(out->framework);
        }
    };
    pick("backend", &ScaffoldTemplate::backend, parts.backend);
    pick("frontend", &ScaffoldTemplate::frontend, parts.frontend);
    if (!rewritten.empty()) {
        slog().warn("No template part for the planned stack; the stack now names what was scaffolded: {}",
                    common::join(rewritten, ", "));
    }
    return parts;
}

const ScaffoldTemplate& choose_template(const common::Json& stack, const std::vector<ScaffoldTemplate>& templates) {
    const std::string backend = framework_of(stack, "backend");
    const std::string frontend = framework_of(stack, "frontend");
    std::string key = !backend.empty() && !frontend.empty() ? backend + "_" + frontend
                      : !backend.empty()                    ? backend
                                                            : frontend;
    if (templates.empty()) {
        throw std::runtime_error("No template found for stack: backend=" + backend + ", frontend=" + frontend +
                                 ". Available templates: ");
    }
    for (const auto& t : templates) {
        if (t.key == key) return t;
    }
    if (!backend.empty()) {
        for (const auto& t : templates) {
            if (t.key.find(backend) != std::string::npos) return t;
        }
    }
    slog().warn("No exact template match for backend={}, frontend={}. Falling back to '{}'.", backend, frontend,
                templates.front().key);
    return templates.front();
}

std::string claude_md_text(const ProjectSpec& spec, const ArchOption& arch, const common::Json& stack) {
    std::vector<std::string> lines = {"# " + spec.name, "", "> " + spec.description, "",
                                      "## Architecture", "- Pattern: " + arch.pattern, "- Option: " + arch.name,
                                      "- Layers: " + common::join(arch.layers, ", "), "", "## Stack", "```json"};
    common::DumpOptions json_options;
    json_options.indent = 2;
    json_options.ensure_ascii = true;
    lines.push_back(common::dumps(stack.is_null() ? common::Json::object() : stack, json_options));
    lines.insert(lines.end(), {"```", "", "## Features"});
    for (const auto& f : spec.features) lines.push_back("- " + f);
    lines.insert(lines.end(), {"", "## Constraints"});
    for (const auto& c : spec.constraints) lines.push_back("- " + c);
    const auto& d = SAFETY_DEFAULTS;
    lines.insert(lines.end(),
                 {"", "## Safety: Context Overflow + Checkpoint Protection", "",
                  "This project includes built-in guards against context overflow",
                  "and automatic checkpoint/resume capabilities.", "", "### Context Limits",
                  "- `MAX_PROMPT_CHARS`: " + common::grouped_int(d.max_prompt_chars),
                  "- `MAX_CONTEXT_FILE_CHARS`: " + common::grouped_int(d.max_context_file_chars),
                  "- `MAX_MEMORY_CONTEXT_CHARS`: " + common::grouped_int(d.max_memory_context_chars),
                  "- `TOKEN_LIMIT`: " + common::grouped_int(d.token_limit), "", "### Checkpoint/Resume",
                  "- Checkpoint saved after each task/stage completion", "- Auto-resume from last checkpoint on restart",
                  "- State persisted to `" + std::string(APP_CHECKPOINT_FILE) + "`", "",
                  "See `app/core/ai_safety.py` and `app/core/checkpoint.py` for details."});
    return common::join(lines, "\n");
}

std::string describe_tree(const fs::path& dir) {
    std::string out = dir.filename().string() + "/";
    draw(dir, "", out);
    return out;
}

ScaffoldGenerator::ScaffoldGenerator(ProjectSpec project_spec, ArchOption arch_option, common::Json stack,
                                     TaskPlan task_plan)
    : spec_(std::move(project_spec)), arch_(std::move(arch_option)), stack_(std::move(stack)),
      plan_(std::move(task_plan)) {}

fs::path ScaffoldGenerator::project_dir() const {
    const std::string& name = spec_.name;
    // The name comes from the brief's slug; anything but one plain directory name could put the tree (and
    // the later writes into it) somewhere else.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        fs::path(name).is_absolute()) {
        throw std::invalid_argument("Invalid project name '" + name +
                                    "': it must be a single directory name without '/'");
    }
    const fs::path base = fs::weakly_canonical(spec_.target_dir.empty() ? fs::current_path() : fs::path(spec_.target_dir));
    const fs::path dir = fs::weakly_canonical(base / name);
    const auto rel = dir.lexically_relative(base);
    if (rel.empty() || *rel.begin() == ".." || rel == ".") {
        throw std::invalid_argument("Project directory " + dir.string() + " lies outside " + base.string());
    }
    return dir;
}

void ScaffoldGenerator::note_file(const fs::path& path) {
    const std::string text = path.string();
    if (std::find(files_created_.begin(), files_created_.end(), text) == files_created_.end()) {
        files_created_.push_back(text);
    }
}

bool ScaffoldGenerator::verify(const fs::path& dir) const {
    if (!fs::is_directory(dir)) {
        slog().error("Project path does not exist: {}", dir.string());
        return false;
    }
    if (files_created_.empty()) {
        slog().error("No files were created during scaffolding");
        return false;
    }
    std::vector<std::string> missing;
    for (const auto& f : files_created_) {
        if (!fs::exists(f)) missing.push_back(f);
    }
    if (!missing.empty()) {
        slog().error("Missing files after scaffold: {}", common::join(missing, ", "));
        return false;
    }
    slog().info("Verification passed: {} files created", files_created_.size());
    return true;
}

common::Json ScaffoldGenerator::generate() {
    slog().info("Generating scaffold for project '{}' with arch '{}'", spec_.name, arch_.name);
    const fs::path dir = project_dir();
    const ScaffoldParts parts = choose_parts(stack_, TEMPLATES);
    files_created_.clear();

    fs::create_directories(dir);
    const auto put = [&](const fs::path& path, const std::string& text) {
        if (write_file(dir, path, text)) note_file(path);
    };
    auto touch = [&](const fs::path& path) {
        if (fs::exists(path)) return;
        // A module the project wrote in place of a placeholder package (app/models.py for app/models/) stays
        // the one Python imports: the package is not made again beside it.
        if (path.filename() == "__init__.py" && fs::exists(path.parent_path().string() + ".py")) {
            slog().info("Kept {}.py: no placeholder package beside it", path.parent_path().string());
            return;
        }
        put(path, "");
    };
    for (const auto& f : *parts.root_files) {
        // An empty compose file would name a Docker stack the project does not have.
        if (f == "docker-compose.yml") continue;
        touch(dir / f);
    }
    for (const auto& f : parts.backend->files) touch(dir / "backend" / f);
    for (const auto& f : parts.frontend->files) touch(dir / "frontend" / f);

    // The packages the stack's own code imports, declared where the dependency check and the install read
    // them; the ignore list keeps the environment, caches and build output out of the repository.
    if (const std::string needs = stack_requirements(parts.backend->framework);
        !needs.empty() && fs::exists(dir / "backend/requirements.txt") && !has_content(dir / "backend/requirements.txt"))
        put(dir / "backend/requirements.txt", needs);
    if (fs::exists(dir / ".gitignore") && !has_content(dir / ".gitignore")) put(dir / ".gitignore", gitignore_text());
    put(dir / "CLAUDE.md", claude_md_text(spec_, arch_, parts.stack));
    // eslint runs only with a configuration file; a project's own is never replaced.
    if (std::none_of(ESLINT_CONFIG_FILES.begin(), ESLINT_CONFIG_FILES.end(),
                     [&](std::string_view f) { return fs::exists(dir / std::string(f)); }))
        put(dir / std::string(ESLINT_CONFIG_FILES.front()), eslint_config_source());
    // pytest and mypy read the project's code from one import root; a project's own configuration stays.
    for (const auto& [name, text] : python_tool_configs())
        if (!fs::exists(dir / name)) put(dir / name, text);
    const fs::path core = fs::is_directory(dir / "backend/app/core") ? dir / "backend/app/core" : dir / "app/core";
    put(core / "ai_safety.py", ai_safety_module_source());
    put(core / "checkpoint.py", checkpoint_module_source());

    run_step(common::Sandbox::host, {"git", "init"}, dir, 30, "Failed to initialize git repository: {}");
    if (has_content(dir / "backend/requirements.txt")) {
        // Into the project's own environment: the system's pip refuses to install into the system's Python
        // (and must not). It sees the system's packages, so what the machine has installed is not fetched.
        // pip runs as the environment's own (its Python, installing into it); the environment is made
        // without a copy of pip, which would take longer to make than the install usually takes.
        const fs::path venv = dir / std::string(PROJECT_VENV);
        if (!fs::exists(venv / "bin/python"))
            run_step(common::Sandbox::host,
                     {common::python_interpreter(), "-m", "venv", "--system-site-packages", "--without-pip", venv.string()},
                     dir, 120, "Failed to create the project's Python environment: {}", dir);
        const std::string python = (venv / "bin/python").string(), requirements = (dir / "backend/requirements.txt").string();
        // pip says whether every listed package is there already (nothing to fetch); else it installs them.
        if (!run_step(common::Sandbox::host,
                      {python, "-m", "pip", "install", "--disable-pip-version-check", "--no-input", "--no-index",
                       "--no-deps", "-r", requirements},
                      dir, 120, "", dir))
            run_step(common::Sandbox::host,
                     {python, "-m", "pip", "install", "--disable-pip-version-check", "--no-input", "-r", requirements},
                     dir, 300, "Failed to install backend deps: {}", dir);
    }
    if (has_content(dir / "frontend/package.json")) {
        run_step(common::Sandbox::host, {"npm", "install"}, dir / "frontend", 120, "Failed to install frontend deps: {}",
                 dir);
    }

    const bool ready = verify(dir);
    common::Json out = {
        {"path", dir.string()}, {"files_created", files_created_}, {"ready", ready}, {"stack", parts.stack}};
    if (ready) {
        out["structure_description"] = describe_tree(dir);
    } else {
        slog().warn("Scaffold generated but verification failed");
    }
    return out;
}

}  // namespace pipeline::modules::build
