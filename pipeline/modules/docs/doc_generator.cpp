/*
 * Builds a project's README, API list, architecture page, changelog and CLAUDE.md from what is
 * found in its folder. generate_all collects the project facts once and hands them to the README,
 * architecture and CLAUDE.md builders; the API list scans the Python sources itself and the
 * changelog asks git. The builders only return text, and generate_all alone writes it, through
 * write_document. A failure in one document is recorded in its result, and the remaining ones are
 * still made.
 */
#include "pipeline/modules/docs/doc_generator.h"

#include <algorithm>

#include "common/fs.h"
#include "common/log.h"
#include "common/process.h"
#include "common/process_git.h"
#include "common/regex.h"
#include "common/text.h"
#include "pipeline/modules/build/project_path.h"
#include "pipeline/modules/docs/doc_support.h"
#include "pipeline/modules/docs/docs_tables.h"
#include "pipeline/modules/quality/project_files.h"

namespace pipeline::modules::docs {

namespace {

// The lines of a Markdown section of `file`, from its `heading` line to the next "## " heading (without
// trailing blank lines); nothing when the file or the section is missing.
std::optional<std::string> existing_section(const fs::path& file, std::string_view heading) {
    const auto text = common::read_text(file);
    if (!text) return std::nullopt;
    std::vector<std::string> lines;
    bool inside = false;
    for (const auto& line : common::split(*text, "\n")) {
        // The whole line must equal the heading, so one with trailing blanks does not open the
        // section. The heading line itself is kept as the first line of the result.
        if (line == heading) {
            inside = true;
        } else if (inside && line.rfind("## ", 0) == 0) {
            // The blank in "## " matters: a "### " subheading does not match and stays inside the
            // section.
            break;
        }
        if (inside) lines.push_back(line);
    }
    while (!lines.empty() && common::strip(lines.back()).empty()) lines.pop_back();
    // A section that was found holds at least its heading, so an empty list means that the heading
    // never came up.
    if (lines.empty()) return std::nullopt;
    return common::join(lines, "\n");
}

// In seconds; it limits the git call made for the changelog.
constexpr double GIT_LOG_TIMEOUT = 30.0;

// Keeps the order in which items were first seen, which is the order the documents print them in.
void add_unique(std::vector<std::string>& list, const std::string& item) {
    if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
}

// Adds bare commands without a code fence. The README and CLAUDE.md builders both call it between
// opening and closing a bash block.
void install_lines(Lines& out, const ProjectFacts& f) {
    if (f.has_requirements) out.add("pip install -r requirements.txt");
    if (f.has_package_json) out.add("npm install");
}

// Groups a route by the segment after its first slash: "/users/{id}" splits into "", "users" and
// "{id}" and gives "users", and "/" gives an empty name. A path without a slash has just one part,
// so it must return early or at(1) would throw.
std::string route_group(const std::string& path) {
    if (path.find('/') == std::string::npos) return "General";
    return common::split(path, "/").at(1);
}

}  // namespace

std::string DocReport::summary() const {
    std::vector<std::string> lines{"=== Documentation Report ==="};
    for (const auto& r : results) {
        lines.push_back("  [" + std::string(r.success ? "OK" : "FAIL") + "] " + r.doc_type + " -> " +
                        r.file_path);
        for (const auto& e : r.errors) lines.push_back("         ERROR: " + e);
    }
    lines.push_back(success ? "  Overall: SUCCESS" : "  Overall: FAILED");
    return common::join(lines, "\n");
}

// The order here is also the order in which generate_all makes and reports the documents, whatever
// order the caller asked in.
const std::vector<std::string>& default_doc_types() {
    static const std::vector<std::string> types = {"readme", "api", "architecture", "changelog", "claude_md"};
    return types;
}

DocGenerator::DocGenerator(std::filesystem::path project_path, common::Clock clock)
    : project_(std::move(project_path)), clock_(std::move(clock)) {}

// Gathers the facts by looking at files only; no project code is run. A missing file just leaves
// its fields at their defaults, and the builders then drop the matching lines or sections.
ProjectFacts DocGenerator::analyze() const {
    ProjectFacts f;
    f.name = project_name(project_);
    if (exists_in(project_, "requirements.txt")) {
        f.has_requirements = true;
        f.technologies.push_back("Python");
    }
    if (exists_in(project_, "pyproject.toml")) {
        f.has_pyproject = true;
        f.python_version = pyproject_python_requires(project_).value_or("");
    }
    if (auto package = read_package_json(project_)) {
        f.has_package_json = true;
        f.technologies.push_back("Node.js");
        f.description = member_text(*package, "description");
        // A package file may hold anything under "engines", so it is searched only when it is an
        // object.
        if (auto engines = package->find("engines"); engines != package->end() && engines->is_object()) {
            f.node_version = member_text(*engines, "node");
        }
        // The first pair is spelled out because the list's element type is deduced from it; the
        // two short ones are then converted to that type.
        for (const auto& [dep, tech] : {std::pair{"react", "React"}, {"vue", "Vue"}, {"next", "Next.js"}}) {
            if (package_depends_on(*package, dep)) f.technologies.push_back(tech);
        }
    }
    for (const auto& rel : python_files(project_)) {
        const auto text = quality::read_project_text(project_ / rel);
        if (!text) continue;
        // The name counts anywhere in the text and in any case, even in a comment. Flask and
        // Django need an exact "from flask" or "from django". Many files can match, hence
        // add_unique.
        if (common::lower(*text).find("fastapi") != std::string::npos) add_unique(f.technologies, "FastAPI");
        if (text->find("from flask") != std::string::npos) add_unique(f.technologies, "Flask");
        if (text->find("from django") != std::string::npos) add_unique(f.technologies, "Django");
    }
    // The first candidate that exists wins, so the order of the table sets the priority.
    for (std::string_view entry : MAIN_ENTRY_CANDIDATES) {
        if (exists_in(project_, entry)) {
            f.main_entry = std::string(entry);
            break;
        }
    }
    // With an error code, is_directory returns false for a missing or unreadable tests folder
    // instead of throwing.
    std::error_code ec;
    f.has_pytest = exists_in(project_, "pytest.ini") || exists_in(project_, "conftest.py") ||
                   fs::is_directory(project_ / "tests", ec);
    // Only the names are kept; the example values never reach the documents.
    for (auto& [name, value] : env_example_vars(project_)) f.env_vars.push_back(name);
    return f;
}

// The README and CLAUDE.md ask for depth 2, the architecture page for 3. All of them share one
// skip list.
std::string DocGenerator::tree(int depth) const {
    return directory_tree(project_, depth, DOC_TREE_SKIP, false);
}

// Sections without facts are mostly left out whole, but Prerequisites, Installation and Usage keep
// their headings even when nothing was found for them.
std::string DocGenerator::readme(const ProjectFacts& f) const {
    Lines out;
    out.heading(1, f.name);
    if (!f.description.empty()) out.para(f.description);
    if (!f.technologies.empty()) {
        out.heading(2, "Tech Stack");
        for (const auto& t : f.technologies) out.add("- " + t);
        out.add("");
    }
    out.heading(2, "Prerequisites");
    if (!f.python_version.empty()) out.add("- Python " + f.python_version + "+");
    if (!f.node_version.empty()) out.add("- Node.js " + f.node_version + "+");
    out.add("");
    out.heading(2, "Installation");
    // The block stays open while install_lines adds its commands, and the para call after it
    // closes the fence.
    out.fence("bash").add("git clone <repository-url>").add("cd " + f.name);
    install_lines(out, f);
    out.para("```");
    out.heading(2, "Usage");
    if (!f.main_entry.empty()) out.fence("bash").add("python " + f.main_entry).para("```");
    const std::string t = tree(2);
    if (!t.empty()) out.heading(2, "Project Structure").fence().add(t).para("```");
    if (!f.env_vars.empty()) {
        out.heading(2, "Environment Variables");
        out.add("| Variable | Description |").add("|----------|-------------|");
        // The description cell is left blank, since only the variable's name is known here.
        for (const auto& v : f.env_vars) out.add("| `" + v + "` | |");
        out.add("");
    }
    // The link is relative, which works because the README is written to the project root, next to
    // LICENSE.
    if (exists_in(project_, "LICENSE")) {
        out.heading(2, "License").para("See [LICENSE](./LICENSE) for details.");
    }
    return out.text();
}

std::string DocGenerator::api_doc() const {
    // Matches the decorator text, not parsed Python: @router.get("/users/{id}") gives "get" and
    // "/users/{id}". The object must be called app or router, and the path must be a quoted string
    // right after the bracket.
    static const common::Regex route(R"re(@(?:app|router)\.(\w+)\(["']([^"']+)["'])re");
    struct Endpoint {
        std::string method, path;
    };
    std::vector<std::pair<std::string, std::vector<Endpoint>>> groups;  // kept sorted by group name
    for (const auto& rel : python_files(project_)) {
        const auto text = quality::read_project_text(project_ / rel);
        if (!text) continue;
        for (const auto& m : route.finditer(*text)) {
            const std::string path = m.str(2);
            const std::string group = route_group(path);
            // Finds the first group whose name is not smaller than this one. With "items" and
            // "users" present, "orders" lands on "users" and is inserted before it, while a second
            // "users" route reuses the group. Within a group, endpoints stay in the order they
            // were found.
            auto it = std::lower_bound(groups.begin(), groups.end(), group,
                                       [](const auto& g, const std::string& name) { return g.first < name; });
            // The iterator is replaced by the one insert returns, because inserting into a vector
            // can invalidate the old one that the next line would use.
            if (it == groups.end() || it->first != group) it = groups.insert(it, {group, {}});
            it->second.push_back({common::upper(m.str(1)), path});
        }
    }
    Lines out;
    out.heading(1, "API Documentation");
    out.para("Generated: " + utc_minute_text(clock_()) + " UTC");
    if (groups.empty()) {
        out.para("No API endpoints discovered.");
        return out.text();
    }
    for (const auto& [group, endpoints] : groups) {
        out.heading(2, group);
        for (const auto& e : endpoints) out.heading(3, "`" + e.method + " " + e.path + "`");
    }
    return out.text();
}

std::string DocGenerator::architecture(const ProjectFacts& f) const {
    Lines out;
    out.heading(1, "Architecture");
    out.para("Generated: " + utc_minute_text(clock_()) + " UTC");
    out.heading(2, "Overview");
    if (!f.technologies.empty()) out.para("This project uses: " + common::join(f.technologies, ", "));
    const std::string t = tree(3);
    if (!t.empty()) out.heading(2, "Directory Structure").fence().add(t).para("```");
    const auto components = top_directories(project_, COMPONENT_SKIP);
    if (!components.empty()) {
        out.heading(2, "Components");
        for (const auto& name : components) {
            out.heading(3, name);
            out.add("- **Path:** `" + name + "`");
            // A folder with no known purpose still gets its heading and path; only this line is
            // left out.
            if (auto purpose = package_purpose(project_ / name)) out.add("- **Purpose:** " + *purpose);
            out.add("");
        }
    }
    out.heading(2, "Data Flow").fence();
    // These lines come from a fixed table, so the section reads the same for every project.
    for (std::string_view line : DATA_FLOW_LINES) out.add(std::string(line));
    out.para("```");
    return out.text();
}

// Turns one-line git log output, newest first, into a changelog. For example, "a1b2c3d (HEAD ->
// main, tag: v1.0) Fix login" opens the section "v1.0" and adds "- Fix login (`a1b2c3d`)" to it.
// Commits above the first tag stay under Unreleased, and untagged ones below a tag join that tag's
// section.
std::string DocGenerator::changelog_from_log(const std::string& log_output) {
    static const common::Regex tag(R"re(tag: ([^\s,)]+))re");
    static const common::Regex groups(R"re(\([^)]*\)\s*)re");
    Lines out;
    out.heading(1, "Changelog");
    out.heading(2, "Unreleased");
    for (const auto& raw : common::split(log_output, "\n")) {
        std::string line = common::strip(raw);
        if (line.empty()) continue;
        // This must come before the commit is added, so that a tagged commit is listed under its
        // own tag. A commit with several tags opens a section for the first one only.
        if (auto m = tag.search(line)) {
            out.add("");
            out.heading(2, m->str(1));
        }
        // Without a blank, find gives npos: the whole line is then the commit id, the message is
        // empty and no entry is added.
        const std::size_t blank = line.find(' ');
        const std::string commit = line.substr(0, blank);
        const std::string message =
            blank == std::string::npos ? "" : common::strip(groups.sub(line.substr(blank + 1), ""));
        // Git lengthens its short ids in large repositories, so the id is cut to seven characters
        // to look the same everywhere.
        if (!message.empty()) out.add("- " + message + " (`" + common::cp_prefix(commit, 7) + "`)");
    }
    return out.text();
}

std::string DocGenerator::changelog() const {
    common::ProcessOptions options;
    options.timeout_s = GIT_LOG_TIMEOUT;
    // --decorate is needed because git by default shows ref names only on a terminal, and without
    // them no tag sections could be made. At most the last 100 commits are read.
    const auto r = common::run_git(common::Sandbox::project, project_, {"log", "--oneline", "--decorate", "-100"}, options);
    // Commit messages can hold bytes that are not UTF-8, so the output is cleaned before it goes
    // into a document.
    const std::string output = common::strip(common::sanitize_utf8(r.out));
    // A failed git call and an empty log are treated alike: the document is still made, with a
    // short sentence in place of entries.
    if (r.ok() && !output.empty()) return changelog_from_log(output);
    Lines out;
    out.heading(1, "Changelog");
    out.para("No git history available.");
    return out.text();
}

// Copies the "## Stack" section out of the CLAUDE.md now on disk, so it has to run before
// generate_all writes the new text, or that section would be lost.
std::string DocGenerator::claude_md(const ProjectFacts& f) const {
    Lines out;
    out.heading(1, f.name + " - Project Instructions");
    out.para("> Auto-generated: " + utc_date_text(clock_()));
    out.heading(2, "Project Type");
    if (!f.technologies.empty()) out.add("- Stack: " + common::join(f.technologies, ", "));
    out.add("");
    // The stack the project was scaffolded with is known only to the file that recorded it.
    if (const auto stack = existing_section(project_ / "CLAUDE.md", "## Stack")) out.add(*stack).add("");
    out.heading(2, "Key Directories");
    const std::string t = tree(2);
    if (!t.empty()) out.fence().add(t).para("```");
    // The bash blocks are opened before it is known whether any command applies, so they can come
    // out empty.
    out.heading(2, "Build & Run").fence("bash");
    install_lines(out, f);
    if (!f.main_entry.empty()) out.add("python " + f.main_entry);
    out.para("```");
    out.heading(2, "Testing").fence("bash");
    if (f.has_pytest) out.add("pytest");
    if (f.has_package_json) out.add("npm test");
    out.para("```");
    out.heading(2, "Code Style");
    for (std::string_view rule : CLAUDE_CODE_STYLE) out.add(std::string(rule));
    out.add("");
    return out.text();
}

// Makes the requested documents in the fixed default order. Unknown type names are ignored, and a
// repeated one is made once.
DocReport DocGenerator::generate_all(const std::vector<std::string>& types,
                                     const std::string& output_dir) const {
    DocReport report;
    const ProjectFacts facts = analyze();
    const auto wanted = [&](std::string_view t) {
        return std::find(types.begin(), types.end(), t) != types.end();
    };
    // An empty folder name falls back to "docs", so the paths built below never start with a
    // slash.
    const std::string out_dir = output_dir.empty() ? "docs" : output_dir;
    // A folder outside the project is not created and not reported yet; the loop reports it for
    // the documents that belong there, and those in the project root are still written. A creation
    // error is dropped here too.
    if (const auto dir = build::inside_project(project_, out_dir)) {
        std::error_code ec;
        fs::create_directories(*dir, ec);
    }
    for (const auto& type : default_doc_types()) {
        if (!wanted(type)) continue;
        DocResult result;
        result.doc_type = type;
        // For these two the error note names the output folder, the value the caller chose,
        // instead of the full file path.
        const bool in_docs = type == "api" || type == "architecture";
        result.file_path = type == "readme"         ? "README.md"
                           : type == "api"          ? out_dir + "/API.md"
                           : type == "architecture" ? out_dir + "/ARCHITECTURE.md"
                           : type == "changelog"    ? "CHANGELOG.md"
                                                    : "CLAUDE.md";
        // One try block per document, so a builder or a write that throws costs only that
        // document.
        try {
            const auto target = build::inside_project(project_, result.file_path);
            if (!target)
                throw std::runtime_error(build::outside_project_note(in_docs ? out_dir : result.file_path));
            std::string content = type == "readme"         ? readme(facts)
                                  : type == "api"          ? api_doc()
                                  : type == "architecture" ? architecture(facts)
                                  : type == "changelog"    ? changelog()
                                                           : claude_md(facts);
            // The text may be placed beside a user's own document instead of over it. The note
            // then says so, and the result takes the path that was really written.
            const DocumentWrite written = write_document(project_, result.file_path, content);
            if (!written.note.empty()) {
                common::logger("pipeline.modules.docs").warn("{}", written.note);
                result.note = written.note;
                result.file_path = written.path;
            }
            // The content is moved only after the write has used it, and success is set last, so
            // an exception at any earlier step leaves the result marked as failed.
            result.content = std::move(content);
            result.success = true;
        } catch (const std::exception& e) {
            result.errors.push_back(e.what());
            common::logger("pipeline.modules.docs").warn("Documentation {} failed: {}", type, e.what());
        }
        // One failed document marks the whole report as failed, though its result is still listed
        // with its errors.
        if (!result.success) report.success = false;
        report.results.push_back(std::move(result));
    }
    return report;
}

}  // namespace pipeline::modules::docs
