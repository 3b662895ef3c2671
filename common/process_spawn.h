#pragma once
// Internal to common/process: starting the child. Not for use outside common/.

#include <sys/types.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "common/process.h"

namespace common::process_detail {

// Everything the child needs, prepared before it starts so that nothing between fork and exec allocates.
struct SpawnPlan {
    std::string program;  // resolved path
    std::vector<std::string> args;
    std::vector<std::string> env;  // "NAME=value"
    std::string cwd;               // empty: this process's
    ResourceLimits limits;
    bool drop_capabilities = false;  // empty the bounding, ambient and inheritable sets before exec (root)
    int last_capability = 40;
    std::vector<int> drop_capability;  // capabilities taken out of the bounding set before exec (root)
    // Start the program under a reaper of its own (a child subreaper), which ends every descendant once the
    // program ends and then exits with the program's status; a SIGTERM to the reaper ends the program too.
    // For runs without bubblewrap, where no namespace ends the descendants.
    bool reap_descendants = false;
    // With reap_descendants: the descendants are ended only when the run is (its time-out, a stop), and left
    // when the program ends on its own (a deploy tool's daemon, which must outlive the command that started it).
    bool reap_only_when_killed = false;
    int stdin_fd = -1, stdout_fd = -1, stderr_fd = -1;
    // Descriptors the child gets as 3, 4, ... in this order (bubblewrap's info and block descriptors); every
    // other descriptor is closed.
    std::vector<int> pass_fds;
};

// Why a child did not start, beyond its errno: the resource limit (RLIMIT_*) that could not be set, or -1.
struct SpawnFailure {
    int limit = -1;
};

// Starts the child in its own process group with the three descriptors as its standard streams and every
// other descriptor closed. Answers 0 and sets `pid`, or the errno that kept it from starting (and, when a
// limit was the cause, which one in `failure`).
int spawn(const SpawnPlan& plan, pid_t& pid, SpawnFailure* failure = nullptr);

// Kills every process that holds the write end of one of `pipes` (this process holds the read ends): what a
// run left behind in a new session, which escaped both its group and its reaper, still holds its output.
void kill_pipe_holders(std::initializer_list<int> pipes);

// The resolved path of `name` on `path_var` (a PATH value), or "" when there is none.
std::string find_on_path(const std::string& name, const char* path_var);

}  // namespace common::process_detail
