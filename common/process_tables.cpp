// The launcher's literal vocabulary: which variables of this process a child may get, and the settings the
// docs mark secret.
#include "common/process_tables.h"

#include <algorithm>

#include "common/library_reads_table.h"

namespace common::process_detail {

// Every child gets these from this process (a sandbox form its own HOME and TMPDIR instead); "LC_*" is a
// prefix.
constexpr std::array<std::string_view, 7> BASE_ENV_NAMES_ARRAY = {
    "PATH", "LANG", "LC_*", "TZ", "TERM", "HOME", "TMPDIR",
};
const std::span<const std::string_view> BASE_ENV_NAMES = BASE_ENV_NAMES_ARRAY;

// The forms that reach the host's network (host, deploy, own) get its proxy settings too.
constexpr std::array<std::string_view, 7> PROXY_ENV_NAMES_ARRAY = {
    "http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY",
};
const std::span<const std::string_view> PROXY_ENV_NAMES = PROXY_ENV_NAMES_ARRAY;

// The one list of secrets, from their declarations: the settings declared `.secret()`, then
// the names kept from other programs (common/library_reads_table.h).
constexpr std::size_t SECRET_COUNT =
    static_cast<std::size_t>(std::ranges::count_if(SETTINGS, marked_secret)) + std::size(KEPT_FROM_PROGRAMS);
constexpr std::array<std::string_view, SECRET_COUNT> SECRET_ENV_NAMES_ARRAY = [] {
    std::array<std::string_view, SECRET_COUNT> out{};
    std::size_t n = 0;
    for (const Setting& s : SETTINGS)
        if (marked_secret(s)) out[n++] = s.name;
    for (const Setting& s : KEPT_FROM_PROGRAMS) out[n++] = s.name;
    return out;
}();
const std::span<const std::string_view> SECRET_ENV_NAMES = SECRET_ENV_NAMES_ARRAY;

// What the system's own long-running programs read (docs/settings.md's rows; a test compares them): the
// node's prefixes, then each other name.
constexpr std::array<std::string_view, 36> SYSTEM_SETTING_NAMES_ARRAY = {
    "VELK_*",
    "YARLO_*",
    "BRAIN_*",
    "APPDATA",
    "WALLET",
    "container",
    "JWT_SECRET",
    "AGENT_SECRET",
    "PLOVEX_OWNER_WALLET",
    "COGNITIVE_ENABLED",
    "RERUDI2_TIER",
    "OPENAI_API_KEY",
    "OPENAI_TRANSCRIPTION_URL",
    "ABACUS_HMAC_KEY",
    "CHROMADB_URL",
    "ANTHROPIC_API_KEY",
    "ANTHROPIC_BASE_URL",
    "OPENAI_BASE_URL",
    "CLAUDECODE",
    "ZUMO_TOKEN",
    "GITHUB_TOKEN",
    "DATABASE_URL",
    "SUPABASE_URL",
    "SUPABASE_SERVICE_KEY",
    "LINE_NOTIFY_TOKEN",
    "SMTP_USER",
    "SMTP_PASS",
    "POSTMORTEM_STORAGE",
    "http_proxy",
    "https_proxy",
    "HTTPS_PROXY",
    "all_proxy",
    "ALL_PROXY",
    "no_proxy",
    "NO_PROXY",
    "TZ",
};
const std::span<const std::string_view> SYSTEM_SETTING_NAMES = SYSTEM_SETTING_NAMES_ARRAY;

// The coding assistant's own login: the only variables beside the allowlist it gets.
constexpr std::array<std::string_view, 6> ASSISTANT_LOGIN_NAMES_ARRAY = {
    "ANTHROPIC_API_KEY",  "ANTHROPIC_AUTH_TOKEN", "CLAUDE_CODE_OAUTH_TOKEN",
    "ANTHROPIC_BASE_URL", "CLAUDE_CONFIG_DIR",    "ANTHROPIC_MODEL",
};
const std::span<const std::string_view> ASSISTANT_LOGIN_NAMES = ASSISTANT_LOGIN_NAMES_ARRAY;

// A desktop helper (a browser, the clipboard, the opener) needs the session it draws on and talks to.
constexpr std::array<std::string_view, 6> DESKTOP_SESSION_NAMES_ARRAY = {
    "DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS", "XDG_*", "BROWSER",
};
const std::span<const std::string_view> DESKTOP_SESSION_NAMES = DESKTOP_SESSION_NAMES_ARRAY;

// Each deploy tool's own credential and settings, by program name: a deploy-form run of the tool gets these.
constexpr std::array<DeployToolEnv, 4> DEPLOY_TOOL_ENV_ARRAY = {{
    {"netlify", {"NETLIFY_AUTH_TOKEN", "NETLIFY_SITE_ID", "NETLIFY_API_URL"}},
    {"docker", {"DOCKER_HOST", "DOCKER_CONFIG", "DOCKER_CONTEXT", "DOCKER_CERT_PATH", "DOCKER_TLS_VERIFY"}},
    {"pm2", {"PM2_HOME"}},
    {"systemctl", {}},
}};
const std::span<const DeployToolEnv> DEPLOY_TOOL_ENV = DEPLOY_TOOL_ENV_ARRAY;

}  // namespace common::process_detail
