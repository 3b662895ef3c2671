#include "pipeline/modules/deploy/deploy_steps.h"

#include <cctype>

#include "common/fs.h"
#include "common/process.h"
#include "common/process_git.h"
#include "common/settings.h"
#include "common/text.h"

namespace pipeline::modules::deploy {

namespace fs = std::filesystem;

namespace {

// The folder a remote address names on this machine, as git reads it: a file:// address or a path (no
// "<scheme>://", no "<helper>::", no "host:path" with its colon before the first slash). Empty for any other.
fs::path local_remote_path(const std::string& url, const fs::path& project) {
    if (url.empty()) return {};
    std::size_t scheme = 0;
    while (scheme < url.size() &&
           (std::isalnum(static_cast<unsigned char>(url[scheme])) || url[scheme] == '+' || url[scheme] == '-' ||
            url[scheme] == '.')) {
        ++scheme;
    }
    if (scheme > 0 && url.compare(scheme, 2, "::") == 0) return {};  // a remote helper's address
    if (url.starts_with("file://")) {
        const std::string rest = url.substr(7);
        return rest.starts_with("/") ? fs::path(rest) : fs::path();
    }
    if (url.find("://") != std::string::npos) return {};
    const std::size_t colon = url.find(':'), slash = url.find('/');
    if (colon != std::string::npos && (slash == std::string::npos || colon < slash)) return {};  // host:path
    const fs::path p(url);
    return (p.is_absolute() ? p : project / p).lexically_normal();
}

bool looks_like_git_dir(const fs::path& dir) {
    std::error_code ec;
    return fs::is_regular_file(dir / "HEAD", ec) && fs::is_directory(dir / "objects", ec) &&
           fs::is_directory(dir / "refs", ec);
}

bool inside_or_at(const fs::path& inner, const fs::path& outer) {
    const fs::path rel = inner.lexically_relative(outer);
    return !rel.empty() && *rel.begin() != "..";
}

}  // namespace

std::optional<HostServiceManager> host_service_manager_of(const std::vector<std::string>& argv) {
    const std::string tool = deploy_tool_of(argv);
    for (const HostServiceManager& m : host_service_managers()) {
        if (m.tool == tool) return m;
    }
    return std::nullopt;
}

common::Sandbox deploy_step_form(const std::vector<std::string>& argv) {
    return host_service_manager_of(argv) ? common::Sandbox::deploy : common::Sandbox::host;
}

ToolLogin tool_login(const std::string& tool) {
    ToolLogin login;
    const fs::path home = common::home_dir();
    if (home.empty() || !home.is_absolute()) return login;
    for (const ToolLoginFile& f : tool_login_files()) {
        if (f.tool != tool) continue;
        const fs::path p = (f.base == LoginBase::config_home ? home / ".config" : home) / std::string(f.path);
        const std::optional<std::string> text = common::read_text(p);
        if (!text) continue;
        // A damaged login gives no token and is the tool's to mend: it stays as it is.
        const std::string token = f.token(*text);
        if (token.empty()) continue;
        login.env[std::string(f.variable)] = token;
        login.source = p;
        break;
    }
    return login;
}

CommandRun run_deploy_step(const std::vector<std::string>& argv, const fs::path& cwd, const fs::path& project,
                           double timeout_s, const std::string& timeout_text) {
    const common::Sandbox form = deploy_step_form(argv);
    StepExtras extras;
    if (form == common::Sandbox::host) {
        const std::string tool = deploy_tool_of(argv);
        extras.writable = project;
        extras.pass_env = common::deploy_tool_env(tool);
        extras.extra_env = tool_login(tool).env;
    }
    return run_command(argv, cwd, timeout_s, form, timeout_text, extras);
}

std::optional<fs::path> local_remote_git_dir(const fs::path& project) {
    common::ProcessOptions options;
    options.timeout_s = SHORT_COMMAND_TIMEOUT;
    options.max_output = 64 * 1024;
    // The address of the remote the pull would use (the branch's, else origin), as git resolves it.
    const common::ProcessResult r = common::run_git(common::Sandbox::project, project, {"ls-remote", "--get-url"}, options);
    if (!r.ok()) return std::nullopt;
    const std::string url = common::strip(r.out);
    if (url.find('\n') != std::string::npos) return std::nullopt;
    const fs::path abs_project = fs::absolute(project).lexically_normal();
    const fs::path path = local_remote_path(url, abs_project);
    if (path.empty()) return std::nullopt;
    // The places git itself tries for a local repository, in its order.
    for (const char* suffix : {"/.git", "", ".git/.git", ".git"}) {
        const fs::path dir = fs::path(path.string() + suffix).lexically_normal();
        std::error_code ec;
        if (!fs::is_directory(dir, ec) || !looks_like_git_dir(dir)) continue;
        // A remote inside the project is already there for the pull.
        if (inside_or_at(dir, abs_project)) return std::nullopt;
        return dir;
    }
    return std::nullopt;
}

CommandRun pull_deployed_code(const fs::path& project, double timeout_s, const std::string& timeout_text) {
    StepExtras extras;
    extras.writable = project;
    extras.pass_env = common::deploy_tool_env("git");
    if (const auto remote = local_remote_git_dir(project)) extras.readonly_files.push_back(*remote);
    return run_command({"git", "pull", "--ff-only"}, project, timeout_s, common::Sandbox::host, timeout_text, extras);
}

}  // namespace pipeline::modules::deploy
