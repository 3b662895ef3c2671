/*
 * Runs outside commands for the deploy stages and turns their results into a success flag plus a
 * text fit to show. Command runs go through one function, which picks credentials by sandbox form
 * and words the failure; the status probe calls the process layer directly because it needs only a
 * number. For a Python backend, the environment has to be made first, since the rewriting of a
 * command into it leaves the command unchanged while no interpreter is there. The remaining
 * helpers find project folders and format times, numbers and output lines, and keep no state
 * between calls.
 */
#include "pipeline/modules/deploy/support.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <thread>

#include "common/process.h"
#include "common/process_git.h"
#include "common/pyform.h"
#include "common/settings.h"
#include "common/text.h"

namespace pipeline::modules::deploy {

namespace fs = std::filesystem;

// NaN, infinity and negative values become 1, while 0 passes through and turns pauses off.
double pause_scale() {
    const double scale = common::setting_number("VELK_DEPLOY_PAUSE_SCALE");
    return std::isfinite(scale) && scale >= 0 ? scale : 1.0;
}

Sleeper real_sleeper() {
    // The scale is read at each pause, not when the sleeper is made, so a changed setting affects
    // a sleeper already handed out.
    return [](double seconds) {
        seconds *= pause_scale();
        if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    };
}

// %g drops trailing zeros: 300 gives "300s" and 0.5 gives "0.5s".
std::string timed_out_text(double timeout_s, const std::string& prefix) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", timeout_s);
    return prefix + buf + "s";
}

// Only the file name counts, so "/usr/bin/sudo -n /usr/bin/rsync" gives "rsync". The answer is
// empty for an empty command or one with nothing after sudo's options. `run_command` picks the
// credentials to pass on by this name.
std::string deploy_tool_of(const std::vector<std::string>& argv) {
    std::size_t i = 0;
    if (i < argv.size() && fs::path(argv[i]).filename() == "sudo") {
        ++i;
        while (i < argv.size() && argv[i].starts_with("-")) ++i;
    }
    return i < argv.size() ? fs::path(argv[i]).filename().string() : std::string();
}

std::string ensure_virtual_env(const fs::path& venv, double timeout_s) {
    std::error_code ec;
    // An existing interpreter ends the work here, so repeated calls are cheap. With `ec`, a path
    // that can't be examined counts as absent instead of throwing.
    if (fs::exists(venv / "bin" / "python", ec)) return "";
    // Reached only when no interpreter was found through the link; creating the environment would
    // write into whatever folder it points to.
    if (fs::is_symlink(venv, ec)) return venv.string() + " is a link";
    // No pip of its own: the interpreter's installed pip runs in it and installs into it.
    const CommandRun made = run_command({common::python_interpreter(), "-m", "venv", "--system-site-packages",
                                         "--without-pip", venv.string()},
                                        venv.parent_path(), timeout_s, common::Sandbox::host, timed_out_text(timeout_s));
    if (!made.ok) return made.error.empty() ? "python -m venv failed" : made.error;
    // A zero exit code alone is not enough: `in_virtual_env` looks for this same file and would
    // otherwise quietly run the command outside the environment.
    if (!fs::exists(venv / "bin" / "python", ec)) return "python -m venv made no interpreter";
    return "";
}

// Only bare names in the first position are rewritten: {"pip3", "install", "x"} becomes
// {"<venv>/bin/python", "-m", "pip", "install", "x"}, while "/usr/bin/python3" stays as given.
// Going through -m matters because `ensure_virtual_env` creates the environment without pip, so it
// has no pip program of its own.
std::vector<std::string> in_virtual_env(std::vector<std::string> argv, const fs::path& venv) {
    std::error_code ec;
    if (argv.empty() || venv.empty() || !fs::exists(venv / "bin" / "python", ec)) return argv;
    const std::string python = (venv / "bin" / "python").string();
    if (argv[0] == "python" || argv[0] == "python3") {
        argv[0] = python;
    } else if (argv[0] == "pip" || argv[0] == "pip3" || argv[0] == "pytest" || argv[0] == "alembic") {
        // Copied before the erase, which destroys the element it is read from.
        const std::string module = argv[0] == "pip3" ? "pip" : argv[0];
        argv.erase(argv.begin());
        argv.insert(argv.begin(), {python, "-m", module});
    }
    return argv;
}

// Failures come back in the result, with `ok` false and `error` filled from the first source that
// applies: time-out, missing program, error output, then standard output. The error can still be
// empty when the command printed nothing, so callers that need a text supply their own, as
// `ensure_virtual_env` does.
CommandRun run_command(const std::vector<std::string>& argv, const fs::path& cwd, double timeout_s,
                       common::Sandbox form, const std::string& timeout_text, const StepExtras& extras) {
    common::ProcessOptions options;
    if (!cwd.empty()) options.cwd = cwd;
    options.timeout_s = timeout_s;
    options.max_output = OUTPUT_CAP;
    // Credentials are chosen by tool name and only in the deploy form. The caller's extra
    // variables are added to them, not put in their place, so this line must come before the
    // insert.
    if (form == common::Sandbox::deploy) options.pass_env = common::deploy_tool_env(deploy_tool_of(argv));
    options.pass_env.insert(options.pass_env.end(), extras.pass_env.begin(), extras.pass_env.end());
    options.writable = extras.writable;
    options.readonly_files = extras.readonly_files;
    options.extra_env = extras.extra_env;
    // `run_git` takes the arguments without the leading "git", hence the range from the second
    // element.
    const common::ProcessResult r =
        !argv.empty() && argv[0] == "git" ? common::run_git(form, cwd, {argv.begin() + 1, argv.end()}, options)
                                          : common::run(form, argv, options);
    CommandRun run;
    run.out = r.out;
    run.ok = r.ok();
    run.sandboxed = r.sandboxed;
    run.missing_bounds = r.missing_bounds;
    if (run.ok) return run;
    if (r.timed_out) run.error = timeout_text;
    else if (r.missing) run.error = "Command not found: " + (argv.empty() ? std::string() : argv[0]);
    else {
        // Some tools report failures on standard output, so that is used when the error stream
        // holds only blanks.
        run.error = common::strip(r.err);
        if (run.error.empty()) run.error = common::strip(r.out);
    }
    // A sandboxed step that found no user-mode network here ran without one, which may be why it failed.
    if (std::find(r.missing_bounds.begin(), r.missing_bounds.end(), "network") != r.missing_bounds.end()) {
        run.error += " (it ran without network: this machine gives its sandbox none)";
    }
    return run;
}

// Order decides: a package.json in frontend/ wins over one in the project folder itself, which is
// tried last.
std::optional<fs::path> find_frontend_dir(const fs::path& project) {
    for (const fs::path& dir : {project / "frontend", project / "client", project / "web", project}) {
        std::error_code ec;
        if (fs::is_regular_file(dir / "package.json", ec)) return dir;
    }
    return std::nullopt;
}

bool has_python_marker(const fs::path& dir) {
    std::error_code ec;
    for (const char* marker : {"requirements.txt", "pyproject.toml", "setup.py", "Pipfile"}) {
        if (fs::exists(dir / marker, ec)) return true;
    }
    return false;
}

fs::path backend_dir(const fs::path& project) {
    if (has_python_marker(project)) return project;
    if (has_python_marker(project / "backend")) return project / "backend";
    return project;
}

std::optional<int> curl_status(const std::string& url, double max_time_s) {
    char max_time[32];
    std::snprintf(max_time, sizeof max_time, "%g", max_time_s);
    common::ProcessOptions options;
    // Five seconds more than curl's own limit, so curl normally ends first and can still write its
    // status; the outer limit catches a curl that hangs.
    options.timeout_s = max_time_s + 5;
    options.max_output = 4096;
    const common::ProcessResult r =
        common::run(common::Sandbox::own, {"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", max_time, url}, options);
    // curl's exit code is not checked. Without an HTTP response curl writes "000", which comes
    // back as 0, so callers must tell 0 from an empty result.
    if (!r.started || r.timed_out) return std::nullopt;
    const std::string text = common::strip(r.out);
    // With at most three characters, all digits, the conversion below can neither throw nor
    // overflow.
    if (text.empty() || text.size() > 3) return std::nullopt;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    return std::stoi(text);
}

std::string local_address(long port) { return "http://localhost:" + std::to_string(port); }

std::string utc_stamp_now() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    // `gmtime_r` fills the local struct, where `gmtime` would share one buffer between threads.
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
    return buf;
}

std::string iso_utc_now() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return common::iso_utc(std::chrono::duration<double>(now).count());
}

// The separator goes before a line, not after it, so the output never gains a trailing line break
// from here.
void add_output_line(std::string& output, const std::string& line) {
    if (!output.empty()) output += '\n';
    output += line;
}

std::string fixed_text(double x, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, x);
    return buf;
}

// An exact half goes to the even neighbour: 2.5 gives "2" and 3.5 gives "4".
std::string ms_text(double ms) { return fixed_text(ms, 0); }

std::string short_commit(const std::string& sha) { return sha.empty() ? "(unknown)" : sha.substr(0, 12); }

// The steady clock ignores changes to the system time, so a clock adjustment can't make a duration
// negative.
double elapsed_ms(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace pipeline::modules::deploy
