#pragma once
// What the builder, deployer, monitor and rollback share: running one outside command in a folder with a bound
// and a caller-facing failure text, probing an HTTP status with curl, finding a project's frontend and backend
// folders, the pause they take between attempts, and the UTC stamps they write. Pure helpers; any thread.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/process.h"

namespace pipeline::modules::deploy {

// Pauses between probe attempts and cycles go through this, so tests can count them instead of waiting.
using Sleeper = std::function<void(double seconds)>;
// Sleeps each pause times `pause_scale()`.
Sleeper real_sleeper();
// VELK_DEPLOY_PAUSE_SCALE (default 1): what the deployer, monitor and rollback multiply their waits for a
// started service by; 0 skips them, for runs whose stand-in services have nothing to wait for. A negative
// or unreadable value counts as 1.
double pause_scale();

// Bytes kept of each output stream of a command; the rest is dropped.
inline constexpr std::size_t OUTPUT_CAP = 1024 * 1024;
// Commands whose own bound the design leaves open (git describe, df, zumo) wait at most this long.
inline constexpr double SHORT_COMMAND_TIMEOUT = 60.0;

struct CommandRun {
    bool ok = false;
    std::string out;    // standard output as captured
    std::string error;  // on failure: the time-out text, "Command not found: {program}" or the error output
    bool sandboxed = false;  // ran under bubblewrap
    std::vector<std::string> missing_bounds;  // the run's bounds that could not be set (common::ProcessResult)
};

// What a step is shown and given beyond its folder and form: the folder it may write (default its folder),
// files shown read-only at their own path, variables set for it and variables of this process passed on.
struct StepExtras {
    std::optional<std::filesystem::path> writable;
    std::vector<std::filesystem::path> readonly_files;
    std::map<std::string, std::string> extra_env;
    std::vector<std::string> pass_env;
};

// Runs `argv` without a shell in `cwd` (empty: none) in `form`: host for installs, builds and migrations,
// project for a project's tests and for reading its files, deploy for the deploy tools (each gets its own
// credential, common::deploy_tool_env), own for the system's fixed programs. A git command goes through
// common::run_git. `timeout_text` is the failure text of a run killed at `timeout_s`. A failed run that went
// without the network it may have needed says so after its error.
CommandRun run_command(const std::vector<std::string>& argv, const std::filesystem::path& cwd, double timeout_s,
                       common::Sandbox form, const std::string& timeout_text, const StepExtras& extras = {});

// The deploy tool a command starts: its program's name, past `sudo` and sudo's options.
std::string deploy_tool_of(const std::vector<std::string>& argv);

// The backend's own virtual environment, inside its folder: packages are installed there, never into the
// system's Python (which Debian refuses: "externally-managed-environment").
inline constexpr std::string_view BACKEND_VENV_DIR = ".venv";
// Makes the virtual environment at `venv` when it has no interpreter yet, with the interpreter the system
// runs Python with (common::python_interpreter()); it sees that interpreter's installed packages, so the
// tools the machine has (pip, pytest) stay usable in it. Answers the error, empty when it stands.
std::string ensure_virtual_env(const std::filesystem::path& venv, double timeout_s);
inline constexpr double VENV_TIMEOUT_S = 120.0;
// `argv` as run in the virtual environment at `venv` when it has an interpreter: python and python3 become
// its interpreter, pip, pip3, pytest and alembic that interpreter's module (`<venv>/bin/python -m pip ...`).
// Anything else, or without the environment, stays as it is.
std::vector<std::string> in_virtual_env(std::vector<std::string> argv, const std::filesystem::path& venv);

// "Command timed out after 300s" for 300.
std::string timed_out_text(double timeout_s, const std::string& prefix = "Command timed out after ");

// The first of frontend/, client/, web/ and the project folder itself that holds package.json.
std::optional<std::filesystem::path> find_frontend_dir(const std::filesystem::path& project);

// True when `dir` holds one of the Python project markers (requirements.txt, pyproject.toml, setup.py, Pipfile).
bool has_python_marker(const std::filesystem::path& dir);
// The folder of a project's Python backend: the project folder when it holds a marker, else its backend/
// when that does (the scaffold's layout), else the project folder, where a backend is still attempted.
std::filesystem::path backend_dir(const std::filesystem::path& project);

// One `curl` in silent mode writing only the HTTP status, bounded by `max_time_s`; nothing when it did not
// run or wrote no number.
std::optional<int> curl_status(const std::string& url, double max_time_s);

// "http://localhost:{port}".
std::string local_address(long port);

// The UTC time now as "YYYYMMDD-HHMMSS".
std::string utc_stamp_now();
// The UTC time now as ISO-8601 ("2026-03-01T14:05:09.250000+00:00").
std::string iso_utc_now();
// Appends `line` to a result's output of completed steps, one per line.
void add_output_line(std::string& output, const std::string& line);
// `x` in fixed notation with `decimals` decimals ("95.0" for 95 and 1).
std::string fixed_text(double x, int decimals);
// Milliseconds with no decimals, rounded as Python's format does.
std::string ms_text(double ms);
// The first 12 characters of a commit id, as messages name it; "(unknown)" for an empty one.
std::string short_commit(const std::string& sha);
// Milliseconds since `start` on the steady clock.
double elapsed_ms(std::chrono::steady_clock::time_point start);

}  // namespace pipeline::modules::deploy
