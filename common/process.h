#pragma once
// Runs an outside program with posix_spawn: an argument vector (never a shell), a time-out and captured
// output. Safe to call from any thread.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace common {

struct ProcessResult {
    int exit_code = -1;     // exit status; -1 when it could not start or was killed
    std::string out;        // captured standard output
    std::string err;        // captured standard error (or the reason it could not start)
    bool timed_out = false;  // killed after the time-out
    bool started = false;
    bool ok() const { return started && !timed_out && exit_code == 0; }
};

struct ProcessOptions {
    double timeout_s = 30.0;
    std::string stdin_data;
    std::optional<std::filesystem::path> cwd;
    std::map<std::string, std::string> extra_env;  // added to the inherited environment
    std::size_t max_output = 16 * 1024 * 1024;      // bytes kept of each stream
};

// argv[0] is looked up on PATH when it has no '/'.
ProcessResult run(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// Starts a program detached from this one: in a new session (setsid), standard input from /dev/null and
// no other inherited descriptors, not waited for. Answers its process id, or nothing with `error` set.
std::optional<int> start_detached(const std::vector<std::string>& argv, std::string* error = nullptr);

// True when `name` is an executable on PATH.
bool on_path(const std::string& name);

}  // namespace common
