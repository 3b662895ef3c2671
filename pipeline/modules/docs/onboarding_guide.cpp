/*
 * Builds a Markdown onboarding guide from what can be read in a project directory, without running
 * anything there. `generate` calls the wanted section methods, adds a title and a table of
 * contents and writes the result through `write_document`. Each section method first calls
 * `detect` for the project's languages and frameworks, then asks small helpers for lists that it
 * prints as bullets, tables or command blocks. The sections share no results, so any of them can
 * be built alone, at the price of scanning the project again.
 */
#include "pipeline/modules/docs/onboarding_guide.h"

#include <algorithm>

#include "common/fs.h"
#include "common/log.h"
#include "common/text.h"
#include "pipeline/modules/build/project_path.h"
#include "pipeline/modules/docs/doc_support.h"
#include "pipeline/modules/docs/docs_tables.h"
#include "pipeline/modules/quality/project_files.h"

namespace pipeline::modules::docs {

namespace {

// One line for a command block; the description is printed above the command as a shell comment.
struct Command {
    std::string command;
    std::string description;
};

// What the section methods need to know about a project. `node` is true exactly when `package` has
// a value, and code that reads `package` after testing `node` relies on that. `technologies` keeps
// the order of discovery, without repeats.
struct Detected {
    std::string name;
    bool python = false;
    bool node = false;
    bool requirements = false;
    std::optional<common::Json> package;
    std::vector<std::string> technologies;
    bool api = false;
    bool frontend = false;
};

// Checks the type of "scripts" first, since package.json is the project's own and may hold
// anything there. Whether the script's value makes sense is not looked at.
bool has_script(const common::Json& package, const char* name) {
    auto it = package.find("scripts");
    return it != package.end() && it->is_object() && it->contains(name);
}

Detected detect(const fs::path& root) {
    Detected d;
    d.name = project_name(root);
    d.requirements = exists_in(root, "requirements.txt");
    d.python = d.requirements || exists_in(root, "pyproject.toml");
    d.package = read_package_json(root);
    d.node = d.package.has_value();
    const auto add = [&](const char* tech) {
        if (std::find(d.technologies.begin(), d.technologies.end(), tech) == d.technologies.end()) {
            d.technologies.push_back(tech);
        }
    };
    // A file that cannot be read is skipped, so it merely adds no technology.
    for (const auto& rel : python_files(root)) {
        const auto text = quality::read_project_text(root / rel);
        if (!text) continue;
        // One file yields at most one framework, the first that matches in this order: a file
        // naming both FastAPI and Flask counts as FastAPI. The match is plain text, anywhere in
        // the file.
        const char* tech = text->find("FastAPI") != std::string::npos       ? "FastAPI"
                           : text->find("Flask") != std::string::npos       ? "Flask"
                           : text->find("from django") != std::string::npos ? "Django"
                                                                            : nullptr;
        if (tech) {
            add(tech);
            d.api = true;
        }
    }
    if (d.package) {
        // The first pair is spelled out because the list's element type is deduced from it; the
        // bare braces after it could not supply one. A project with both "react" and "next" gets
        // both entries.
        for (const auto& [dep, tech] :
             {std::pair{"react", "React"}, {"vue", "Vue.js"}, {"next", "Next.js"}}) {
            if (package_depends_on(*d.package, dep)) {
                add(tech);
                d.frontend = true;
            }
        }
    }
    return d;
}

// Never returns an empty list, so the heading above it always has a bullet. Versions the project
// does not state fall back to "3.10+" and "18+"; an "engines" entry such as {"node": ">=20"} gives
// "Node.js >=20".
std::vector<std::string> requirements(const fs::path& root, const Detected& d) {
    std::vector<std::string> out;
    if (d.python) out.push_back("Python " + pyproject_python_requires(root).value_or("3.10+"));
    if (d.node) {
        std::string node = "18+";
        if (auto e = d.package->find("engines"); e != d.package->end() && e->is_object()) {
            const std::string v = member_text(*e, "node");
            if (!v.empty()) node = v;
        }
        out.push_back("Node.js " + node);
    }
    if (exists_in(root, "docker-compose.yml") || exists_in(root, "docker-compose.yaml")) {
        out.push_back("Docker & Docker Compose");
    }
    if (exists_in(root, ".git")) out.push_back("Git");
    if (out.empty()) out.push_back("No specific requirements detected");
    return out;
}

// The combined case has to be tested before the single ones, or a project with both sides would be
// called a backend. The packaging files matter only when no framework was found.
std::string project_type(const fs::path& root, const Detected& d) {
    if (d.api && d.frontend) return "Full-stack Web Application";
    if (d.api) return "Backend API";
    if (d.frontend) return "Frontend Application";
    if (exists_in(root, "setup.py") || exists_in(root, "pyproject.toml")) return "Python Library/Package";
    return "Project";
}

// Any one of the three signs is enough. The error code keeps a missing or unreadable "tests" from
// throwing.
bool has_tests(const fs::path& root) {
    std::error_code ec;
    return exists_in(root, "pytest.ini") || exists_in(root, "conftest.py") ||
           fs::is_directory(root / "tests", ec);
}

// May return nothing, in which case the caller prints no command block. With main.py, app.py and a
// "dev" script the result is "python main.py" and "npm run dev".
std::vector<Command> run_commands(const fs::path& root, const Detected& d) {
    std::vector<Command> out;
    for (const char* entry : {"main.py", "app.py", "server.py"}) {
        if (exists_in(root, entry)) {
            out.push_back({std::string("python ") + entry, "Start the application"});
            // Stops at the first entry file, so a project is shown one way to start it even when
            // several of the names exist.
            break;
        }
    }
    if (exists_in(root, "manage.py"))
        out.push_back({"python manage.py runserver", "Start Django dev server"});
    if (d.package) {
        if (has_script(*d.package, "dev")) out.push_back({"npm run dev", "Start development server"});
        if (has_script(*d.package, "start")) out.push_back({"npm start", "Start the application"});
    }
    return out;
}

// Never empty: without tests or Node the placeholder is itself a shell comment, so the block stays
// valid to paste.
std::vector<Command> test_commands(const fs::path& root, const Detected& d) {
    std::vector<Command> out;
    if (has_tests(root)) {
        out.push_back({"pytest", "Run all tests"});
        out.push_back({"pytest --cov", "Run tests with coverage"});
    }
    if (d.node) out.push_back({"npm test", "Run frontend tests"});
    if (out.empty()) out.push_back({"# No test framework detected", "Setup testing"});
    return out;
}

// Looks for the table headers of the tools as text in pyproject.toml, without parsing it. The
// default rules are used just when no tool was recognised; they are never mixed with detected
// ones.
std::vector<std::string> style_rules(const fs::path& root) {
    std::vector<std::string> out;
    if (const auto py = quality::read_project_text(root / "pyproject.toml")) {
        if (py->find("[tool.black]") != std::string::npos) out.push_back("Python formatting: Black");
        if (py->find("[tool.isort]") != std::string::npos) out.push_back("Import sorting: isort");
        if (py->find("[tool.mypy]") != std::string::npos) out.push_back("Type checking: mypy (strict)");
    }
    if (exists_in(root, ".eslintrc.json") || exists_in(root, ".eslintrc.js"))
        out.push_back("JavaScript linting: ESLint");
    if (exists_in(root, ".prettierrc")) out.push_back("Code formatting: Prettier");
    if (out.empty()) out.assign(DEFAULT_STYLE_RULES.begin(), DEFAULT_STYLE_RULES.end());
    return out;
}

// Lists the directory's own source files, not those in its subdirectories. A directory that cannot
// be opened gives an empty list.
std::vector<std::string> key_files(const fs::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        // A separate error code per entry: a failed check skips that entry, whereas putting the
        // error into `ec` would end the loop.
        std::error_code e2;
        if (!it->is_regular_file(e2)) continue;
        const std::string name = it->path().filename().string();
        // This file is already used for the component's description, through `package_purpose`.
        if (name == "__init__.py") continue;
        const std::string ext = it->path().extension().string();
        if (ext == ".py" || ext == ".js" || ext == ".ts") out.push_back(name);
    }
    // The order of a directory listing is unspecified; sorting makes repeated runs give the same
    // text.
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

OnboardingGuide::OnboardingGuide(std::filesystem::path project_path, common::Clock clock)
    : project_(std::move(project_path)), clock_(std::move(clock)) {}

// Steps that do not apply are left out, so the text depends on the files found. The last value
// returned, 1, is the section's place in the guide.
OnboardingSection OnboardingGuide::setup_section() const {
    const Detected d = detect(project_);
    Lines out;
    out.heading(2, "Environment Setup").heading(3, "System Requirements");
    for (const auto& r : requirements(project_, d)) out.add("- " + r);
    out.add("");
    out.heading(3, "Step 1: Clone the Repository");
    // A code block is opened by `fence` and closed by `para("```")`, which also adds the empty
    // line before the next element. Each `fence` in these methods needs its closing partner, or
    // the rest of the guide would be shown as code.
    out.fence("bash").add("git clone <repository-url>").add("cd " + d.name).para("```");
    if (d.python) {
        out.heading(3, "Step 2: Python Environment").fence("bash");
        out.add("# Create virtual environment").add("python -m venv .venv");
        out.add("source .venv/bin/activate  # macOS/Linux")
            .add("# .venv\\Scripts\\activate  # Windows")
            .add("");
        // Without requirements.txt, `python` can be true only because of pyproject.toml, so the
        // project itself is installed.
        out.add("# Install dependencies")
            .add(d.requirements ? "pip install -r requirements.txt" : "pip install -e .");
        out.para("```");
    }
    if (d.node) {
        // Numbered after the Python step when there is one: step 3 for a project with both, step 2
        // for Node alone.
        out.heading(3, std::string("Step ") + (d.python ? "3" : "2") + ": Node.js Dependencies");
        out.fence("bash").add("npm install").para("```");
    }
    if (exists_in(project_, ".env.example")) {
        out.heading(3, "Environment Variables");
        out.fence("bash").add("cp .env.example .env").add("# Edit .env with your values").para("```");
        const auto vars = env_example_vars(project_);
        // The copy command is shown for any .env.example; the table needs at least one variable.
        // The example value serves as the description, so "PORT=8000" becomes the row "| `PORT` |
        // 8000 |".
        if (!vars.empty()) {
            out.para("**Required variables:**");
            out.add("| Variable | Description |").add("|----------|-------------|");
            for (const auto& [name, value] : vars) out.add("| `" + name + "` | " + value + " |");
            out.add("");
        }
    }
    // One migration command is shown; alembic.ini takes precedence when manage.py exists as well.
    const bool alembic = exists_in(project_, "alembic.ini");
    if (alembic || exists_in(project_, "manage.py")) {
        out.heading(3, "Database Setup").fence("bash");
        out.add(alembic ? "alembic upgrade head" : "python manage.py migrate").para("```");
    }
    out.heading(3, "Verify Setup").fence("bash");
    if (d.python) out.add("# Run tests").add("pytest");
    if (d.node) out.add("npm test");
    out.para("```");
    return {"Environment Setup", out.text(), 1};
}

// Goes from the general to the particular: type, technologies, tree, components, then known files.
// Parts with nothing to show lose their heading too, except the type and the tree.
OnboardingSection OnboardingGuide::architecture_section() const {
    const Detected d = detect(project_);
    Lines out;
    out.heading(2, "Architecture Overview");
    out.para("**Project type:** " + project_type(project_, d));
    if (!d.technologies.empty()) {
        out.heading(3, "Tech Stack");
        for (const auto& t : d.technologies) out.add("- " + t);
        out.add("");
    }
    out.heading(3, "Directory Structure").fence();
    out.add(directory_tree(project_, 2, ONBOARDING_TREE_SKIP, true, "/")).para("```");

    struct Component {
        std::string name;
        std::optional<std::string> description;
        std::vector<std::string> files;
    };
    std::vector<Component> components;
    for (const auto& name : top_directories(project_, COMPONENT_SKIP)) {
        Component c{name, package_purpose(project_ / name), key_files(project_ / name)};
        // A directory counts as a component when it has a description or at least one source file;
        // a folder of images, say, is left out here but can still appear in the tree.
        if (c.description || !c.files.empty()) components.push_back(std::move(c));
    }
    if (!components.empty()) {
        out.heading(3, "Key Components");
        for (const auto& c : components) {
            out.heading(4, "`" + c.name + "/`");
            if (c.description) out.para(*c.description);
            if (!c.files.empty()) {
                out.add("Key files:");
                for (const auto& f : c.files) out.add("- `" + f + "`");
                out.add("");
            }
        }
    }
    // Collects the rows before writing the heading, so a table without a single existing file
    // leaves no trace. The parameter is generic because the two tables have different lengths and
    // so different types.
    const auto listed = [&](const auto& table, const char* heading) {
        std::vector<std::string> rows;
        for (const FileNote& n : table) {
            if (exists_in(project_, n.file))
                rows.push_back("- `" + std::string(n.file) + "`: " + std::string(n.description));
        }
        if (rows.empty()) return;
        out.heading(3, heading);
        for (auto& r : rows) out.add(std::move(r));
        out.add("");
    };
    listed(ONBOARDING_ENTRY_POINTS, "Entry Points");
    listed(ONBOARDING_CONFIG_FILES, "Configuration");
    return {"Architecture Overview", out.text(), 2};
}

// Combines fixed texts from the tables, such as the cycle and the Git conventions, with commands
// and rules derived from the project.
OnboardingSection OnboardingGuide::workflow_section() const {
    const Detected d = detect(project_);
    Lines out;
    out.heading(2, "Development Workflow").heading(3, "Development Cycle").fence();
    for (std::string_view step : DEVELOPMENT_CYCLE) out.add(std::string(step));
    out.para("```");
    out.heading(3, "Running Locally");
    // Without a known way to start the project, the heading is left with no block under it.
    if (const auto run = run_commands(project_, d); !run.empty()) {
        out.fence("bash");
        for (const auto& c : run) out.add("# " + c.description).add(c.command).add("");
        out.para("```");
    }
    out.heading(3, "Testing").fence("bash");
    for (const auto& c : test_commands(project_, d)) out.add("# " + c.description).add(c.command);
    out.para("```");
    out.heading(3, "Code Style");
    for (const auto& rule : style_rules(project_)) out.add("- " + rule);
    out.add("");
    out.heading(3, "Git Conventions");
    for (std::string_view line : GIT_CONVENTIONS) out.add(std::string(line));
    out.add("");
    out.heading(3, "Useful Commands");
    out.add("| Command | Description |").add("|---------|-------------|");
    // Depends on requirements.txt itself, not on `python`, so a project with just pyproject.toml
    // gets no Python rows here.
    if (d.requirements) {
        out.add("| `pytest` | Run all tests |").add("| `pytest -x` | Run tests, stop on first failure |");
        out.add("| `black .` | Format code |").add("| `mypy .` | Type checking |");
    }
    if (d.node) {
        out.add("| `npm test` | Run tests |").add("| `npm run build` | Build for production |");
        out.add("| `npm run dev` | Start dev server |");
    }
    out.add("");
    return {"Development Workflow", out.text(), 3};
}

// Failing to write does not throw: the returned result then has `success` false and a message in
// `errors`, while `full_guide` still holds the finished text. Errors raised while the sections are
// being built are outside the `try` and reach the caller.
OnboardingResult OnboardingGuide::generate(const std::string& output_path,
                                           const std::vector<std::string>& include_sections) const {
    OnboardingResult result;
    // Names other than the three asked for below are ignored, and a name given twice adds its
    // section once. An empty list gives a guide with a title and an empty table of contents.
    const auto wanted = [&](std::string_view s) {
        return std::find(include_sections.begin(), include_sections.end(), s) != include_sections.end();
    };
    if (wanted("setup")) result.sections.push_back(setup_section());
    if (wanted("architecture")) result.sections.push_back(architecture_section());
    if (wanted("workflow")) result.sections.push_back(workflow_section());
    // The position in the guide comes from `order`, not from the order in `include_sections`; the
    // contents list and the bodies below both follow it.
    std::stable_sort(result.sections.begin(), result.sections.end(),
                     [](const auto& a, const auto& b) { return a.order < b.order; });

    const std::string name = project_name(project_);
    Lines out;
    out.heading(1, name + " - Onboarding Guide");
    out.para("> Welcome to " + name + "! This guide will help you get set up and productive.");
    out.para("> Generated: " + utc_date_text(clock_()));
    out.heading(2, "Table of Contents");
    for (const auto& s : result.sections) {
        // Builds the anchor the way Markdown viewers commonly derive it from a heading:
        // "Environment Setup" links to "#environment-setup". This works while a section's title
        // equals the text of its level 2 heading.
        out.add("- [" + s.title + "](#" + common::replace_all(common::lower(s.title), " ", "-") + ")");
    }
    out.add("");
    for (const auto& s : result.sections) out.para("---").add(s.content);
    result.full_guide = out.text();

    try {
        // Has to come before the directories are created, or a path leading out of the project
        // would leave new folders there. The exception is caught below and becomes an entry in
        // `errors`.
        const auto target = build::inside_project(project_, output_path);
        if (!target) throw std::runtime_error(build::outside_project_note(output_path));
        std::error_code ec;
        fs::create_directories(target->parent_path(), ec);
        const DocumentWrite written =
            write_document(project_, fs::path(output_path).lexically_normal().string(), result.full_guide);
        if (!written.note.empty()) common::logger("pipeline.modules.docs").warn("{}", written.note);
        // May differ from `output_path`: when a user has changed the guide, the new text goes
        // beside it and this is the name to look for.
        result.file = written.path;
    } catch (const std::exception& e) {
        result.errors.push_back(std::string("Could not write guide: ") + e.what());
        result.success = false;
    }
    return result;
}

}  // namespace pipeline::modules::docs
