/*
 * Turns a project folder into a build report by running each target's commands and noting what
 * they produced. The build entry point takes the caller's targets or detects them, sends each to
 * the backend or frontend routine, and times and collects the results. Both routines pass their
 * command lines through one helper, which splits, runs and reduces them to an ok flag and an error
 * text. A target succeeds when its error list is still empty after its steps, so whatever must
 * fail a build has to add an error. The methods are const: settings are merged once, in the
 * constructor.
 */
#include "pipeline/modules/deploy/builder.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "common/pyform.h"
#include "pipeline/modules/deploy/support.h"

namespace pipeline::modules::deploy {

namespace fs = std::filesystem;

namespace {

// The size check comes first because the subtraction is unsigned and would wrap for a name shorter
// than the tail.
bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

// The map is allocated once and not deleted, so the returned reference stays usable even while
// other static objects are being destroyed. Entries are filled by position; the backend leaves its
// build command and output folder unset.
const std::map<std::string, BuildTargetConfig>& BUILD_CONFIG() {
    static const auto* config = new std::map<std::string, BuildTargetConfig>{
        {"backend", {"python", "pip install -r requirements.txt", std::nullopt, "pytest --tb=short", std::nullopt}},
        {"frontend", {"node", "npm ci", "npm run build", "npm test -- --watchAll=false", "dist"}},
    };
    return *config;
}

// Each line brings its own leading newline, so the text ends without one. Artifacts are listed
// before errors under their target.
std::string BuildReport::summary() const {
    std::string text = "=== Build Report ===";
    for (const BuildResult& r : results) {
        text += "\n  [" + std::string(r.success ? "OK" : "FAIL") + "] " + r.target + " (" + ms_text(r.duration_ms) +
                "ms)";
        for (const std::string& a : r.artifacts) text += "\n         -> " + a;
        for (const std::string& e : r.errors) text += "\n         ERROR: " + e;
    }
    text += "\n  Total time: " + ms_text(total_duration_ms) + "ms";
    text += std::string("\n  Overall: ") + (success ? "SUCCESS" : "FAILED");
    return text;
}

// Starts from the defaults and lays the caller's entries over them. An entry replaces the default
// whole, not field by field, so an override must carry all its commands. Since nothing is removed,
// "backend" and "frontend" are always present, and the at() lookups in the build routines rely on
// that.
Builder::Builder(fs::path project_path, const std::map<std::string, BuildTargetConfig>& config,
                 double command_timeout_s)
    : project_(std::move(project_path)), config_(BUILD_CONFIG()), timeout_s_(command_timeout_s) {
    for (const auto& [name, entry] : config) config_[name] = entry;
}

struct Builder::Step {
    bool ok = false;
    std::string error;
};

// A line that cannot be split, or that splits to nothing, comes back as a failed step instead of
// an exception, so callers have only the flag to check.
Builder::Step Builder::run(const std::string& command_line, const fs::path& cwd, common::Sandbox form,
                           const fs::path& venv) const {
    std::vector<std::string> argv;
    try {
        argv = common::shell_split(command_line);
    } catch (const std::invalid_argument& e) {
        return {false, e.what()};
    }
    if (argv.empty()) return {false, "Empty command"};
    argv = in_virtual_env(std::move(argv), venv);
    const CommandRun r = run_command(argv, cwd, timeout_s_, form, timed_out_text(timeout_s_));
    return {r.ok, r.error};
}

// Falls back to the backend when no marker is found, so a detected list is never empty and a bare
// project still gets a result.
std::vector<std::string> Builder::detect_targets() const {
    std::vector<std::string> targets;
    if (has_python_marker(backend_dir(project_))) targets.push_back("backend");
    if (find_frontend_dir(project_)) targets.push_back("frontend");
    if (targets.empty()) targets.push_back("backend");
    return targets;
}

BuildReport Builder::build(std::optional<std::vector<std::string>> targets, bool skip_tests,
                           bool skip_install) const {
    const auto start = std::chrono::steady_clock::now();
    BuildReport report;
    // The conditional yields a temporary vector that the range-for keeps alive for the whole loop.
    for (const std::string& target : targets ? *targets : detect_targets()) {
        const auto target_start = std::chrono::steady_clock::now();
        BuildResult result;
        if (target == "backend") result = build_backend(skip_tests, skip_install);
        else if (target == "frontend") result = build_frontend(skip_tests, skip_install);
        else {
            // An unknown name fails only its own result; the remaining targets are still built.
            result.target = target;
            result.errors.push_back("Unknown build target: " + target);
        }
        result.duration_ms = elapsed_ms(target_start);
        report.results.push_back(std::move(result));
    }
    // With an explicitly empty target list this is true, as all_of holds for an empty range.
    report.success = std::all_of(report.results.begin(), report.results.end(),
                                 [](const BuildResult& r) { return r.success; });
    report.total_duration_ms = elapsed_ms(start);
    return report;
}

BuildResult Builder::build_backend(bool skip_tests, bool skip_install) const {
    BuildResult result;
    result.target = "backend";
    const BuildTargetConfig& cfg = config_.at("backend");
    const fs::path dir = backend_dir(project_);
    std::error_code ec;
    // The project's own virtual environment, made once beside its code: packages never go into the system's
    // Python. It sees the system's installed packages, so the tools the machine has stay usable in it.
    const fs::path venv = dir / BACKEND_VENV_DIR;
    // Must be read before the environment is ensured, since afterwards the interpreter would be
    // there either way and the "created" line could not be decided.
    const bool existed = fs::exists(venv / "bin" / "python", ec);
    // Making it takes its own time, whatever a step's time-out.
    if (const std::string why = ensure_virtual_env(venv, std::max(timeout_s_, VENV_TIMEOUT_S)); !why.empty()) {
        result.errors.push_back("Virtual environment not created at " +
                                fs::relative(venv, project_, ec).generic_string() + ": " + why);
        return result;
    }
    if (!existed) add_output_line(result.output, "Virtual environment created");
    if (!skip_install) {
        const Step install = run(cfg.install_cmd, dir, common::Sandbox::host, venv);
        if (!install.ok) {
            result.errors.push_back("Install failed: " + install.error);
            return result;
        }
        add_output_line(result.output, "Dependencies installed");
    }
    const bool django = fs::exists(dir / "manage.py", ec);
    // Alembic takes precedence: with both alembic.ini and manage.py present, only Alembic
    // migrates, while static files are still collected below. A migration or collection step shows
    // in the output only when it succeeds.
    if (fs::exists(dir / "alembic.ini", ec)) {
        if (run("alembic upgrade head", dir, common::Sandbox::host, venv).ok) add_output_line(result.output, "Alembic migrations applied");
    } else if (django) {
        if (run("python manage.py migrate --noinput", dir, common::Sandbox::host, venv).ok) {
            add_output_line(result.output, "Django migrations applied");
        }
    }
    if (django && run("python manage.py collectstatic --noinput", dir, common::Sandbox::host, venv).ok) {
        add_output_line(result.output, "Static files collected");
    }
    if (!skip_tests) {
        const Step tests = run(cfg.test_cmd, dir, common::Sandbox::project, venv);
        // Failed tests do not return early, so packages already in dist are still listed beside
        // the error.
        if (tests.ok) add_output_line(result.output, "Tests passed");
        else result.errors.push_back("Tests failed: " + tests.error);
    }
    result.success = result.errors.empty();
    const fs::path dist = dir / "dist";
    if (fs::is_directory(dist, ec)) {
        for (const auto& entry : fs::directory_iterator(dist, ec)) {
            const std::string name = entry.path().filename().string();
            if (entry.is_regular_file(ec) && (ends_with(name, ".whl") || ends_with(name, ".tar.gz"))) {
                result.artifacts.push_back(fs::relative(entry.path(), project_, ec).string());
            }
        }
        // Directory iteration has no specified order; sorting keeps reports comparable between
        // runs.
        std::sort(result.artifacts.begin(), result.artifacts.end());
    }
    return result;
}

BuildResult Builder::build_frontend(bool skip_tests, bool skip_install) const {
    BuildResult result;
    result.target = "frontend";
    const BuildTargetConfig& cfg = config_.at("frontend");
    const auto dir = find_frontend_dir(project_);
    // Reached when the caller names "frontend" explicitly, since detection adds it only if the
    // folder is found.
    if (!dir) {
        result.errors.push_back("No frontend directory found (no package.json)");
        return result;
    }
    if (!skip_install) {
        const Step install = run(cfg.install_cmd, *dir, common::Sandbox::host);
        if (!install.ok) {
            result.errors.push_back("npm install failed: " + install.error);
            return result;
        }
        add_output_line(result.output, "Dependencies installed");
    }
    // A test failure is recorded but the build still runs. If tests fail and the build then works,
    // the output says "Build completed", the list holds one error, and success is false.
    if (!skip_tests) {
        const Step tests = run(cfg.test_cmd, *dir, common::Sandbox::project);
        if (tests.ok) add_output_line(result.output, "Tests passed");
        else result.errors.push_back("Tests failed: " + tests.error);
    }
    if (cfg.build_cmd) {
        const Step build = run(*cfg.build_cmd, *dir, common::Sandbox::project);
        if (!build.ok) {
            result.errors.push_back("Build failed: " + build.error);
            // Returning here leaves the artifact list empty, so files from an earlier build are
            // not reported as this one's.
            return result;
        }
        add_output_line(result.output, "Build completed");
    }
    result.success = result.errors.empty();
    std::error_code ec;
    const fs::path out = *dir / cfg.output_dir.value_or("dist");
    if (fs::is_directory(out, ec)) {
        // Unlike the backend's flat search for two package suffixes, this takes every regular file
        // at any depth, with paths relative to the project.
        for (const auto& entry : fs::recursive_directory_iterator(out, ec)) {
            if (entry.is_regular_file(ec)) result.artifacts.push_back(fs::relative(entry.path(), project_, ec).string());
        }
        std::sort(result.artifacts.begin(), result.artifacts.end());
    }
    return result;
}

}  // namespace pipeline::modules::deploy
