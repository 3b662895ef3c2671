// The deploy steps' declarations: which tools are the host's service managers, and where a sandboxed tool
// keeps its login.
#include <array>

#include "pipeline/modules/deploy/deploy_steps.h"

namespace pipeline::modules::deploy {

namespace {

// Each tells a service of this host to act on a service the deployment names; none runs the project's code
// in its own process.
constexpr std::array<HostServiceManager, 3> HOST_SERVICE_MANAGERS = {{
    {"systemctl",
     "runs through sudo, which must gain privileges (bubblewrap sets no_new_privs), and reaches systemd over "
     "the host's /run"},
    {"pm2", "tells the host's pm2 daemon, which runs the deployed app on this host, to restart it"},
    {"docker",
     "talks to the host's docker daemon over its socket; the daemon builds, pushes and runs the containers"},
}};

constexpr std::array<ToolLoginFile, 2> TOOL_LOGIN_FILES = {{
    {"netlify", LoginBase::config_home, "netlify"},
    {"netlify", LoginBase::home, ".netlify/config.json"},
}};

}  // namespace

std::span<const HostServiceManager> host_service_managers() { return HOST_SERVICE_MANAGERS; }

std::span<const ToolLoginFile> tool_login_files() { return TOOL_LOGIN_FILES; }

}  // namespace pipeline::modules::deploy
