#pragma once
// Where each deployment step runs, declared rather than guessed from its command. A step whose own process
// runs code the project influences (the pull, which checks out the pulled commit with the project's
// configuration; the Netlify command line, which reads netlify.toml and runs its build plugins and function
// bundlers; any tool not declared below) runs sandboxed in the host form: the project writable, a private
// HOME and /tmp, its own network to the outside, and of its tool's login only its variables
// (common::deploy_tool_env) and the token of its login file (`TOOL_LOGIN_FILES`). A step that only
// tells one of the host's service managers to act on a fixed service (`HOST_SERVICE_MANAGERS`) runs in the
// deploy form, outside bubblewrap, because its job is to reach a service of the host that a sandbox cuts off.
// Pure helpers over common::run; any thread.

#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/modules/deploy/support.h"

namespace pipeline::modules::deploy {

// A tool of the host's whose deploy steps run outside bubblewrap, and why it cannot run inside.
struct HostServiceManager {
    std::string_view tool;  // the program's name (past sudo)
    std::string_view why;
};
// systemctl (through sudo), pm2 and docker.
std::span<const HostServiceManager> host_service_managers();

// The declared host service manager that `argv` starts (past sudo), or nothing.
std::optional<HostServiceManager> host_service_manager_of(const std::vector<std::string>& argv);

// The form a deploy step runs in: deploy for a declared host service manager, host for every other tool.
common::Sandbox deploy_step_form(const std::vector<std::string>& argv);

// Where a tool keeps its login on disk, relative to a base folder, and how its token is read from it.
enum class LoginBase {
    config_home,  // the user's configuration folder, ~/.config
    home,         // the home folder itself
};
struct ToolLoginFile {
    std::string_view tool;
    LoginBase base;
    std::string_view path;
    std::string_view variable;  // the variable the tool takes its token from
    // The token in the file's text; "" when it holds none or cannot be read.
    std::string (*token)(std::string_view text);
};
// The Netlify command line's login: ~/.config/netlify/config.json, then the ~/.netlify/config.json it still
// reads, each holding the logged-in user's token.
std::span<const ToolLoginFile> tool_login_files();

// What a sandboxed run of `tool` gets of its login on disk: the token of the first login file of
// tool_login_files() that holds one, as the tool's token variable (over this process's own value of it, which
// the run is otherwise passed). The file itself is not shown: the tool
// rewrites its configuration file at every start, which a read-only file refuses (and a writable one would
// let the project's code change the host's login), so the run keeps a configuration of its own in its
// private HOME. A missing or unreadable file gives nothing and is left as it is.
struct ToolLogin {
    std::map<std::string, std::string> env;
    std::filesystem::path source;  // the file the token came from
};
ToolLogin tool_login(const std::string& tool);

// Runs one deploy step in its declared form (deploy_step_form) in `cwd`: a host service manager with its own
// credential variables; any other tool sandboxed with `project` writable and its login (tool_login).
CommandRun run_deploy_step(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                           const std::filesystem::path& project, double timeout_s, const std::string& timeout_text);

// The git directory of the remote that `git pull` in `project` fetches from, when that remote is a folder
// of this machine (a path or a file:// address) outside the project: the folder itself for a bare
// repository, its .git for one with a work tree. Nothing for a network remote, a missing folder or one that
// is no git repository.
std::optional<std::filesystem::path> local_remote_git_dir(const std::filesystem::path& project);

// The deployment's `git pull --ff-only` in `project`: through common::run_git (whose gate refuses a
// configuration that could run a command) in the host form, with a local remote's git directory shown
// read-only. The remote is the repository's record, which only the system's own git writes (every other
// run is shown the project's .git read-only), so no install, build or test of the project chooses it. A remote that needs more than the project's .git/config and git's own variables (the host's
// ssh keys, a credential helper) is not reached.
CommandRun pull_deployed_code(const std::filesystem::path& project, double timeout_s, const std::string& timeout_text);

}  // namespace pipeline::modules::deploy
