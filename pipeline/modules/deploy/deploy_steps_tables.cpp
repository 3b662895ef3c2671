// The deploy steps' declarations: which tools are the host's service managers, and where a sandboxed tool
// keeps its login and its token.
#include "pipeline/modules/deploy/deploy_steps.h"

#include <array>
#include <stdexcept>

#include "common/json.h"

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

// The Netlify login: {"userId": id, "users": {id: {"auth": {"token": ...}}}}.
std::string netlify_token(std::string_view text) {
    common::Json login;
    try {
        login = common::parse_json(text);
    } catch (const std::invalid_argument&) {
        return "";
    }
    const std::string user = common::json_text(login, "userId");
    if (user.empty() || !login.contains("users") || !login["users"].is_object()) return "";
    const common::Json& users = login["users"];
    if (!users.contains(user) || !users[user].is_object() || !users[user].contains("auth")) return "";
    return common::json_text(users[user]["auth"], "token");
}

constexpr std::array<ToolLoginFile, 2> TOOL_LOGIN_FILES = {{
    {"netlify", LoginBase::config_home, "netlify/config.json", "NETLIFY_AUTH_TOKEN", netlify_token},
    {"netlify", LoginBase::home, ".netlify/config.json", "NETLIFY_AUTH_TOKEN", netlify_token},
}};

}  // namespace

std::span<const HostServiceManager> host_service_managers() { return HOST_SERVICE_MANAGERS; }

std::span<const ToolLoginFile> tool_login_files() { return TOOL_LOGIN_FILES; }

}  // namespace pipeline::modules::deploy
