/*
 * Turns a request to move a project to a new version into an ordered list of steps and, outside a
 * dry run, carries them out. `migrate` passes the findings of `check_compatibility` to
 * `create_plan`, then hands the plan to `execute`, which works through the steps and stops at the
 * first failure. File edits go through `update_dependency` or the text changes of a step, and end
 * in `write_back`; commands go through `run_command`. A step's `action` string is what links
 * planning to execution. Target files are named from the project root, while installs and tests
 * run in `work_dir`, so the two must not be mixed.
 */
#include "pipeline/modules/maintain/migrator.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "common/fs.h"
#include "common/json.h"
#include "common/process.h"
#include "common/process_git.h"
#include "common/project_file.h"
#include "common/pyform.h"
#include "common/text.h"
#include "pipeline/brain/memory/memory_tool.h"
#include "pipeline/modules/deploy/support.h"

namespace pipeline::modules::maintain {

namespace fs = std::filesystem;

namespace {

// One row per change that a Python release brings. `release` is compared with the versions of the
// migration by `compare_versions`, so it has to be a dotted number.
struct ReleaseChange {
    const char* release;
    const char* category;
    const char* description;
    const char* migration_path;
};

// `check_compatibility` walks the rows in this order, and each match becomes a breaking issue with
// its own step, so the order here is also the order of those steps in the plan.
const ReleaseChange PYTHON_RELEASE_CHANGES[] = {
    {"3.12", "syntax", "distutils module removed", "Replace distutils with setuptools"},
    {"3.13", "api_change", "Various deprecated functions removed", "Check deprecation warnings in 3.12"},
};

// `text` is searched for as a plain substring, not as a regular expression, and `framework` has to
// equal the migration's name exactly.
struct DeprecationPattern {
    const char* framework;
    const char* text;
    const char* description;
};

const DeprecationPattern FRAMEWORK_PATTERNS[] = {
    {"fastapi", "from starlette.responses", "Direct starlette import may break"},
    {"fastapi", "app.on_event", "on_event deprecated, use lifespan"},
    {"django", "url(r'", "url() deprecated, use path()"},
    {"django", "django.utils.encoding", "encoding utils moved"},
};

// Reads the leading digits of each dot-separated part and ignores the rest of the part: "3.12rc1"
// gives 3 and 12, and a part with no leading digit, as in "3.x", counts as 0. An empty string
// gives no parts.
std::vector<long> version_parts(const std::string& v) {
    std::vector<long> parts;
    std::istringstream in(v);
    for (std::string part; std::getline(in, part, '.');) {
        std::size_t digits = 0;
        while (digits < part.size() && std::isdigit(static_cast<unsigned char>(part[digits]))) ++digits;
        // Nine digits are at most 999999999, which fits even a 32-bit long, so `std::stol` cannot
        // throw for a range error on an overlong part.
        parts.push_back(digits ? std::stol(part.substr(0, std::min<std::size_t>(digits, 9))) : 0);
    }
    return parts;
}

// `std::getline` drops the newline, and a newline at the end of the text adds no empty last line.
// Empty lines in between are kept, so an index plus one is the line number in the file.
std::vector<std::string> text_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The counterpart of `text_lines`: each line gets its newline back, so a text that lacked a final
// newline gains one, and an empty text stays empty.
std::string joined_lines(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    return out;
}

// A requirements line names exactly `name` when the name is followed by the end, a blank, an extras list,
// an environment marker or a version operator; "django" must not match "django-cors-headers".
bool names_requirement(const std::string& line, const std::string& name) {
    const std::string text = common::lstrip(line);
    // `rfind` with position 0 can match at the start alone, which makes this a prefix test that
    // does not search the rest of the line. The strip before it lets an indented requirement match
    // too.
    if (name.empty() || text.rfind(name, 0) != 0) return false;
    if (text.size() == name.size()) return true;
    // The length check above guarantees that this character exists. For the name "django",
    // "django[argon2]>=4" has '[' here and matches, while "djangox" has 'x' and does not.
    const char next = text[name.size()];
    return next == ' ' || next == '\t' || next == '[' || next == ';' || next == '=' || next == '<' || next == '>' ||
           next == '!' || next == '~';
}

// The text before the first '=', without blanks around it. A line with no '=' gives an empty key,
// which equals neither of the names looked for.
std::string key_of(const std::string& line) {
    const std::size_t eq = line.find('=');
    return eq == std::string::npos ? "" : common::strip(line.substr(0, eq));
}

// Expects a line that has a '='. The value must open with a quote that occurs again later, so
// `">=3.9"` passes, while a bare `>=3.9` or an unclosed quote does not. What follows the closing
// quote is not examined.
bool quoted_value(const std::string& line) {
    const std::string value = common::strip(line.substr(line.find('=') + 1));
    return value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.find(value.front(), 1) != std::string::npos;
}

// Three outcomes in two fields: `text` set means success, no text with an error means the file
// could not be understood, and neither means that there was nothing to update. Callers have to
// look at `text` first.
struct Rewrite {
    std::optional<std::string> text;
    std::string error;  // without text: "malformed ..." for a broken file, empty when it has no requirement
};

// Sets the project's Python requirement to `spec`: `requires-python` in [project], else `python_requires`.
Rewrite rewrite_pyproject(const std::string& text, const std::string& spec) {
    // The file is edited line by line rather than parsed and written anew, so comments, order and
    // spacing outside the one changed line survive.
    std::vector<std::string> lines = text_lines(text);
    std::string section;
    int requires_at = -1;
    int python_requires_at = -1;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string line = common::strip(lines[i]);
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            const std::string malformed = "malformed section header on line " + std::to_string(i + 1);
            const std::size_t close = line.rfind(']');
            // The shortest header accepted is "[x]", whose bracket closes at index 2; "[]" closes
            // at 1 and is refused, as is a header with no closing bracket. Returning here, before
            // a line has been changed, leaves the caller nothing to write.
            if (close == std::string::npos || close < 2) return {std::nullopt, malformed};
            const std::string after = common::strip(line.substr(close + 1));
            if (!after.empty() && after[0] != '#') return {std::nullopt, malformed};
            // Stripping brackets and blanks from both ends reduces "[project]" and "[ project ]"
            // to the same name, and handles the double brackets of an array of tables as well.
            section = common::strip(line.substr(0, close + 1), "[] ");
            continue;
        }
        const std::string key = key_of(line);
        // The first match wins. `requires-python` counts inside [project] alone, since a tool's
        // own table may use the same key for something else; `python_requires` is accepted in
        // whichever section it stands.
        if (key == "requires-python" && section == "project" && requires_at < 0) requires_at = static_cast<int>(i);
        if (key == "python_requires" && python_requires_at < 0) python_requires_at = static_cast<int>(i);
    }
    // -1 stands for not found, so index 0 is a valid hit and the tests have to compare with zero
    // rather than rely on truth.
    const int at = requires_at >= 0 ? requires_at : python_requires_at;
    if (at < 0) return {std::nullopt, ""};
    // A value in another form is reported instead of overwritten, because replacing one line of it
    // could leave the rest of the value behind as broken text.
    if (!quoted_value(lines[at])) return {std::nullopt, "malformed value on line " + std::to_string(at + 1)};
    const std::string indent = lines[at].substr(0, lines[at].find_first_not_of(" \t"));
    // The line is rebuilt from its indentation, its own key and the new value. With the spec
    // ">=3.11", `requires-python = ">=3.9"` becomes `requires-python = ">=3.11"`.
    lines[at] = indent + key_of(lines[at]) + " = \"" + spec + "\"";
    return {joined_lines(lines), ""};
}

// "cannot write {file}: {error}" when the rewrite fails; empty when it succeeds. The file is the project's
// (model-written): a path out of it, or through a folder linked out of it, is refused.
std::string write_back(const fs::path& project, const fs::path& path, const std::string& shown,
                       const std::string& text) {
    try {
        common::write_project_file(project, path, text);
        return "";
    } catch (const std::exception& e) {
        return "cannot write " + shown + ": " + e.what();
    }
}

}  // namespace

int compare_versions(const std::string& a, const std::string& b) {
    // Empty versions are settled before the parts are compared: padded with zeros, an empty
    // version would otherwise come out equal to "0".
    if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? -1 : 1);
    std::vector<long> x = version_parts(a);
    std::vector<long> y = version_parts(b);
    const std::size_t n = std::max(x.size(), y.size());
    // Padding both sides to the same length makes "3.12" equal to "3.12.0" and keeps the loop
    // below within both vectors.
    x.resize(n, 0);
    y.resize(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
    }
    return 0;
}

std::string MigrationPlan::summary() const {
    int breaking = 0;
    // Adds a bool, which counts as 1 for a breaking issue and 0 for a warning.
    for (const CompatibilityIssue& issue : compatibility_issues) breaking += issue.severity == "breaking";
    std::string text = "=== Migration Plan: " + name + " ===\n  From: " + from_version + " -> To: " + to_version +
                       "\n  Effort: " + estimated_effort + " | Risk: " + risk_level +
                       "\n  Steps: " + std::to_string(steps.size()) +
                       "\n  Compatibility issues: " + std::to_string(compatibility_issues.size());
    if (breaking > 0) text += "\n  BREAKING CHANGES: " + std::to_string(breaking);
    text += "\n";
    for (const MigrationStep& step : steps) {
        text += std::string("\n  [") + (step.completed ? "x" : " ") + "] Step " + std::to_string(step.order) + ": " +
                step.description;
    }
    return text;
}

std::string MigrationResult::summary() const {
    std::string text = "=== Migration Result: " + plan_name + " ===\n  Status: " + (success ? "SUCCESS" : "FAILED") +
                       "\n  Steps: " + std::to_string(steps_completed) + "/" + std::to_string(steps_total) +
                       "\n  Files modified: " + std::to_string(files_modified.size());
    for (const std::string& e : errors) text += "\n  ERROR: " + e;
    for (const std::string& w : warnings) text += "\n  WARNING: " + w;
    return text;
}

MigrationHelper::MigrationHelper(fs::path project_path, double command_timeout_s)
    : project_(std::move(project_path)), timeout_s_(command_timeout_s) {
    // The project as a whole, as the deployer and the rollback note theirs: its safety tag goes to the
    // project's repository from whichever of its folders the migration runs in.
    common::note_project_folder(project_);
}

bool MigrationHelper::is_python_project() const { return deploy::has_python_marker(deploy::backend_dir(project_)); }

fs::path MigrationHelper::work_dir() const { return is_python_project() ? deploy::backend_dir(project_) : project_; }

// Collects the Python sources of the whole project, not just of the backend folder, as absolute or
// relative paths in the manner of `project_`.
std::vector<fs::path> MigrationHelper::source_files() const {
    std::vector<fs::path> files;
    std::error_code ec;
    // The error-code forms of the constructor and of `increment` report trouble through `ec`
    // instead of throwing; the loop then ends and the files found so far are returned. A project
    // folder that does not exist gives an empty list.
    for (fs::recursive_directory_iterator it(project_, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (it->is_directory(ec) && (name == "__pycache__" || name == ".venv")) {
            // Keeps the walk from entering this folder; the iterator moves on to its next sibling.
            // A virtual environment holds installed packages, whose imports say nothing about the
            // project's own code.
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file(ec) && it->path().extension() == ".py") files.push_back(it->path());
    }
    // The order of directory iteration is unspecified. Sorting gives the same issues, and so the
    // same step numbers, on each run over the same files.
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<CompatibilityIssue> MigrationHelper::check_compatibility(const std::string& name,
                                                                     const std::string& from_version,
                                                                     const std::string& to_version) const {
    std::vector<CompatibilityIssue> issues;
    if (name == "python") {
        for (const ReleaseChange& change : PYTHON_RELEASE_CHANGES) {
            // A change matters when the move crosses its release: from < release <= to. From 3.11
            // to 3.12 crosses 3.12 but not 3.13. With no known starting version, each release up
            // to the target counts; an empty target is below them all and crosses none.
            if (compare_versions(to_version, change.release) >= 0 &&
                (from_version.empty() || compare_versions(from_version, change.release) < 0)) {
                issues.push_back({"breaking", change.category, change.description, "", 0, change.migration_path});
            }
        }
        for (const fs::path& file : source_files()) {
            const auto text = common::read_text(file);
            if (!text) continue;
            if (text->find("from distutils") != std::string::npos || text->find("import distutils") != std::string::npos) {
                // One issue per file, however many such imports it has, because each breaking
                // issue becomes one step that names one file.
                issues.push_back({"breaking", "dependency", "Uses distutils (removed in Python 3.12+)",
                                  fs::relative(file, project_).string(), 0, "Replace with setuptools equivalents"});
            }
        }
    } else if (name == "fastapi" || name == "flask" || name == "django") {
        for (const fs::path& file : source_files()) {
            const auto text = common::read_text(file);
            if (!text) continue;
            for (const DeprecationPattern& p : FRAMEWORK_PATTERNS) {
                // A file yields one warning for each pattern it contains. Warnings appear in the
                // plan's issue count but get no step and do not raise the effort.
                if (name == p.framework && text->find(p.text) != std::string::npos) {
                    issues.push_back({"warning", "api_change", p.description, fs::relative(file, project_).string(), 0, ""});
                }
            }
        }
    }
    return issues;
}

// The order of the steps carries meaning: the tag comes before the first edit, the dependency file
// changes before the install reads it, and the tests come last. A plan has four fixed steps plus
// one for each breaking issue.
MigrationPlan MigrationHelper::create_plan(const std::string& name, const std::string& from_version,
                                           const std::string& to_version,
                                           std::vector<CompatibilityIssue> issues) const {
    MigrationPlan plan;
    plan.name = name;
    plan.from_version = from_version;
    plan.to_version = to_version;
    plan.compatibility_issues = std::move(issues);
    const bool python = is_python_project();
    // The backend's files, named from the project root ("backend/requirements.txt" in the scaffold's layout).
    const fs::path backend_rel = fs::relative(deploy::backend_dir(project_), project_).lexically_normal();
    // The normal form turns "./requirements.txt" into "requirements.txt" when the backend is the
    // root itself, so that messages and `files_modified` show the short name.
    const auto in_backend = [&](const char* file) { return (backend_rel / file).lexically_normal().string(); };
    auto add = [&plan](MigrationStep step) {
        // Numbers a step by its place in the plan, starting at 1, so steps have to be added in the
        // order in which they are to run.
        step.order = static_cast<int>(plan.steps.size()) + 1;
        plan.steps.push_back(std::move(step));
    };
    MigrationStep tag;
    tag.description = "Create backup / safety git tag";
    tag.action = "run_command";
    // `execute` and `run_command` recognise the safety tag by the prefix "git tag pre-migration-".
    // A change of this text has to be made in those two places as well.
    tag.command = "git tag pre-migration-" + name + "-" + to_version;
    add(tag);
    MigrationStep update;
    update.action = "update_dependency";
    if (name == "python") {
        update.description = "Update Python version requirement to " + to_version;
        update.target_file = in_backend("pyproject.toml");
        update.notes = "Update python_requires to >=" + to_version;
    } else {
        update.description = "Update " + name + " dependency to " + to_version;
        update.target_file = python ? in_backend("requirements.txt") : "package.json";
    }
    add(update);
    int breaking = 0;
    for (const CompatibilityIssue& issue : plan.compatibility_issues) {
        if (issue.severity != "breaking") continue;
        ++breaking;
        MigrationStep fix;
        fix.description = "Fix breaking change: " + issue.description;
        // An issue without a file comes from the release table and has nothing to open. No
        // `code_changes` are filled in for either kind, so `execute` passes both on as warnings
        // that ask for manual work.
        fix.action = issue.file.empty() ? "manual" : "modify_code";
        fix.target_file = issue.file;
        fix.notes = issue.migration_path;
        add(fix);
    }
    MigrationStep install;
    install.description = "Install updated dependencies";
    install.action = "run_command";
    // The file is named without its folder, which is right because `execute` runs this command in
    // `work_dir`, next to the backend's requirements.
    install.command = python ? "pip install -r requirements.txt" : "npm install";
    add(install);
    MigrationStep tests;
    tests.description = "Run test suite to verify migration";
    tests.action = "run_command";
    tests.command = python ? "pytest" : "npm test";
    add(tests);
    // The bounds are inclusive: 3 breaking issues are still small, 4 to 10 are medium, 11 to 25
    // large, and 26 or more major. Each branch sets effort and risk together.
    if (breaking == 0) plan.estimated_effort = "trivial", plan.risk_level = "low";
    else if (breaking <= 3) plan.estimated_effort = "small", plan.risk_level = "low";
    else if (breaking <= 10) plan.estimated_effort = "medium", plan.risk_level = "medium";
    else if (breaking <= 25) plan.estimated_effort = "large", plan.risk_level = "high";
    else plan.estimated_effort = "major", plan.risk_level = "high";
    return plan;
}

MigrationHelper::CommandOutcome MigrationHelper::run_command(const std::string& command, const fs::path& cwd) const {
    std::vector<std::string> argv;
    // A command that cannot be split into arguments becomes a failed outcome with the reason in
    // `stderr_text`, so the caller handles it like a failed process.
    try {
        argv = common::shell_split(command);
    } catch (const std::invalid_argument& e) {
        return {false, "", e.what(), -1};
    }
    // The safety tag's name is one argument whatever the migration's name or version holds.
    if (command.rfind("git tag pre-migration-", 0) == 0) argv = {"git", "tag", command.substr(8)};
    if (argv.empty()) return {false, "", "empty command", -1};
    common::ProcessOptions options;
    options.cwd = cwd;
    options.timeout_s = timeout_s_;
    options.max_output = 1024 * 1024;
    // Migrations run the project's code against its database; the safety tag is git over the project.
    const common::ProcessResult r =
        argv.front() == "git" ? common::run_git(common::Sandbox::host, cwd, {argv.begin() + 1, argv.end()}, options)
                              : common::run(common::Sandbox::host, argv, options);
    // Checked before the exit status, so that a command stopped at its limit is reported as a
    // timeout. `%g` prints the limit without trailing zeros, 0.5 as "0.5" and 120 as "120".
    if (r.timed_out) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%g", timeout_s_);
        return {false, "", std::string("Timed out after ") + buf + "s", -1};
    }
    // The program could not be launched, so there is no exit code; -1 stands in for it, as in the
    // other early returns.
    if (!r.started) return {false, "", r.err, -1};
    return {r.ok(), r.out, r.err, r.exit_code};
}

// Chooses the way of updating by the file's name alone, so "backend/requirements.txt" is treated
// like one in the root. The file is written at the end of each branch, after parsing has
// succeeded, so an error before that leaves it as it was.
std::string MigrationHelper::update_dependency(const MigrationPlan& plan, const MigrationStep& step) const {
    const std::string& shown = step.target_file;
    const fs::path file = project_ / shown;
    const std::string kind = fs::path(shown).filename().string();
    const auto text = common::read_text(file);
    if (!text) return "cannot read " + shown;
    if (kind == "package.json") {
        common::Json doc;
        try {
            doc = common::parse_json(*text);
        } catch (const std::exception& e) {
            return "cannot parse " + shown + ": " + e.what();
        }
        if (!doc.is_object()) return "cannot parse " + shown + ": not a JSON object";
        for (const char* section : {"dependencies", "devDependencies"}) {
            auto it = doc.find(section);
            // Changes an entry that exists and never adds one: a package found in both sections is
            // set in both, and a package found in neither leaves the data unchanged, with the step
            // still counted as done.
            if (it != doc.end() && it->is_object() && it->contains(plan.name)) (*it)[plan.name] = "^" + plan.to_version;
        }
        // The whole document is serialised again, so its layout becomes two-space indentation
        // whatever it was before. Turning off `ensure_ascii` keeps other characters readable
        // instead of escaped.
        common::DumpOptions options;
        options.indent = 2;
        options.ensure_ascii = false;
        return write_back(project_, file, shown, common::dumps(doc, options) + "\n");
    }
    if (kind == "requirements.txt") {
        std::vector<std::string> lines = text_lines(*text);
        for (std::string& line : lines) {
            // Replaces the entire line: for django and 5.0, "  django[argon2]>=4" becomes
            // "django>=5.0". Lines that name other packages are written back as they were.
            if (names_requirement(line, plan.name)) line = plan.name + ">=" + plan.to_version;
        }
        return write_back(project_, file, shown, joined_lines(lines));
    }
    if (kind == "pyproject.toml") {
        const Rewrite rewritten = rewrite_pyproject(*text, ">=" + plan.to_version);
        // An empty error means that the file was readable but has no requirement to change, which
        // gets its own message. Unlike a package that is not listed in the other two files, this
        // fails the step.
        if (!rewritten.text) {
            return rewritten.error.empty() ? "no Python version requirement in pyproject.toml"
                                           : "cannot parse " + shown + ": " + rewritten.error;
        }
        return write_back(project_, file, shown, *rewritten.text);
    }
    return "cannot update " + shown;
}

void MigrationHelper::execute(MigrationPlan& plan, MigrationResult& result) const {
    // Starts out true, so a plan whose loop finishes is a success; the failure branch is the one
    // place below that clears it.
    result.success = true;
    const fs::path work = work_dir();
    for (MigrationStep& step : plan.steps) {
        bool done = false;
        std::string failure;  // why the step failed
        if (step.action == "run_command") {
            // A command step with nothing to run counts as done.
            if (step.command.empty()) {
                done = true;
            } else {
                // The safety tag is set at the repository's root; installs and tests run where the code is.
                const bool tag = step.command.rfind("git tag pre-migration-", 0) == 0;
                const CommandOutcome r = run_command(step.command, tag ? project_ : work);
                done = r.success;
                // Many tools write their complaint to standard output only; the reason must not be empty.
                failure = common::strip(r.stderr_text);
                if (failure.empty()) failure = common::strip(r.stdout_text);
                // An exit status is the last resort, used when a failed command printed nothing on
                // either stream. After a success `failure` may hold harmless output, but it is
                // read only when `done` is false.
                if (failure.empty() && !done) failure = "exit status " + std::to_string(r.returncode);
            }
        } else if (step.action == "update_dependency") {
            failure = update_dependency(plan, step);
            done = failure.empty();
            // The file is listed once it has been written back, even if its contents came out the
            // same.
            if (done) result.files_modified.push_back(step.target_file);
        } else if (step.action == "modify_code" && !step.code_changes.empty()) {
            const fs::path file = project_ / step.target_file;
            if (auto text = common::read_text(file)) {
                for (const auto& [from, to] : step.code_changes) {
                    // An empty search text would match at each position, so such a pair is
                    // skipped.
                    if (from.empty()) continue;
                    // The search goes on behind the inserted text. Changing "a" to "aa" would
                    // otherwise find its own result again and never end. Pairs are applied in the
                    // map's key order, each to the text left by the one before.
                    for (std::size_t at = text->find(from); at != std::string::npos; at = text->find(from, at + to.size())) {
                        text->replace(at, from.size(), to);
                    }
                }
                failure = write_back(project_, file, step.target_file, *text);
                done = failure.empty();
                if (done) result.files_modified.push_back(step.target_file);
            } else {
                failure = "cannot read " + step.target_file;
            }
        } else {
            // Reached by "manual" steps and by "modify_code" steps without changes. They count as
            // done so that the install and the tests still run, and the warning tells the user
            // what is left.
            result.warnings.push_back("Step " + std::to_string(step.order) +
                                      " requires manual action: " + step.description);
            done = true;
        }
        step.completed = done;
        if (!done) {
            // Later steps build on this one, so the run ends here. They keep `completed` false,
            // and `steps_completed` holds the number of steps before the failed one.
            result.errors.push_back("Step " + std::to_string(step.order) + " failed: " + step.description + " - " +
                                    failure);
            result.success = false;
            return;
        }
        ++result.steps_completed;
    }
}

// Runs the tests once more together with a check of the installed packages, and stops at the first
// command that fails, since the caller needs no more than a yes or no.
bool MigrationHelper::verify() const {
    const std::vector<std::string> commands =
        is_python_project() ? std::vector<std::string>{"pytest --tb=short -q", "pip check"}
                            : std::vector<std::string>{"npm test -- --watchAll=false", "npm ls --depth=0"};
    const fs::path work = work_dir();
    for (const std::string& c : commands) {
        if (!run_command(c, work).success) return false;
    }
    return true;
}

MigrationResult MigrationHelper::migrate(const std::string& name, const std::string& from_version,
                                         const std::string& to_version, bool dry_run) const {
    MigrationPlan plan = create_plan(name, from_version, to_version, check_compatibility(name, from_version, to_version));
    MigrationResult result;
    result.plan_name = name;
    // Set before the dry-run branch, so the total is known to the caller even when no step is run.
    result.steps_total = static_cast<int>(plan.steps.size());
    // Returns before a command runs, a file changes or a record is written; the plan's text
    // travels back as a warning. Callers get this mode by default and have to pass false to change
    // the project.
    if (dry_run) {
        result.success = true;
        result.warnings.push_back("[DRY RUN] " + plan.summary());
        return result;
    }
    execute(plan, result);
    // By now the steps have been carried out, so a failed check adds a warning and leaves
    // `success` as it is. After a failed step the check is skipped.
    if (result.success && !verify()) result.warnings.push_back("Post-migration verification found issues");
    // Reached by successes and failures alike. The count shows how far a failed run came, for
    // instance "Steps: 1/4" when the dependency update failed.
    pipeline::brain::memory::MemoryTool().addsrc(
        "migration", "Migration " + name + ": " + from_version + " -> " + to_version + " | " +
                         (result.success ? "Success" : "Failed") + " | Steps: " +
                         std::to_string(result.steps_completed) + "/" + std::to_string(result.steps_total));
    return result;
}

}  // namespace pipeline::modules::maintain
