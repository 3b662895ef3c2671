#pragma once
// What proves that a running process is one this program started: its id, the kernel's start time of that id
// (which a reused id does not share) and its command line, kept in a pid file when the program is started and
// checked against /proc before anything is done to it. A name found in a process listing proves nothing: any
// process may carry it. Free functions; any thread may call them.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace common {

struct ProcessRecord {
    int pid = 0;
    unsigned long long start_time = 0;  // field 22 of /proc/<pid>/stat, clock ticks after boot
    std::vector<std::string> argv;      // /proc/<pid>/cmdline
};

// The running process `pid` as /proc shows it now; nothing when it is gone, has ended (a zombie) or cannot be
// read.
std::optional<ProcessRecord> read_process(int pid);

// The process `pid` that this program has just started: the start returns while the new program is still
// being loaded, before the kernel shows its command line, so this waits (at most about two seconds) until
// the command line is there. Nothing when the process ended or never showed one.
std::optional<ProcessRecord> read_started_process(int pid);

// Writes `record` to `pid_file` (atomically, 0600); throws std::runtime_error when it cannot be written.
void write_pid_file(const std::filesystem::path& pid_file, const ProcessRecord& record);
// The record a pid file holds; nothing when it is missing or damaged.
std::optional<ProcessRecord> read_pid_file(const std::filesystem::path& pid_file);

// The process `pid_file` names when it still runs as it was recorded: the same id, start time and command
// line. Nothing otherwise (the process ended, its id was reused, it runs another command, no such file).
std::optional<ProcessRecord> proven_process(const std::filesystem::path& pid_file);

// Where the service manager keeps the pid file of the service `name` it started under the installation
// root `root` (the deployer checks the tunnel by the same file).
std::filesystem::path service_pid_file(const std::filesystem::path& root, const std::string& name);

}  // namespace common
