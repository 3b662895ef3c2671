// The settings drift check's own tables: what libraries read on our calls, which files hand the whole
// environment on, and the defaults the code computes rather than states.
#include <array>

#include "common/settings_doc_reads.h"

namespace common::settings_doc {

std::span<const LibraryRead> library_reads() {
    static const std::array<LibraryRead, 9> READS = {{
        // libstdc++ tries these in order before /tmp.
        {"temp_directory_path", "the standard library", {"TMPDIR", "TMP", "TEMP", "TEMPDIR"}},
        // The C library reads TZ on the first conversion to local time.
        {"localtime_r", "the C library", {"TZ"}},
        {"localtime", "the C library", {"TZ"}},
        {"mktime", "the C library", {"TZ"}},
        // Every easy handle follows the proxy variables (the upper-case HTTP_PROXY is ignored by libcurl).
        {"curl_easy_init",
         "libcurl",
         {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}},
        // GTK opens the display and finds the user's folders.
        {"gtk_init_check", "GTK", {"DISPLAY", "WAYLAND_DISPLAY", "HOME"}},
        {"gtk_init", "GTK", {"DISPLAY", "WAYLAND_DISPLAY", "HOME"}},
        // A library opened by its bare name is searched along LD_LIBRARY_PATH first.
        {"dlopen", "the dynamic loader", {"LD_LIBRARY_PATH"}},
        {"dlmopen", "the dynamic loader", {"LD_LIBRARY_PATH"}},
    }};
    return READS;
}

std::span<const WholeEnvironmentReader> whole_environment_readers() {
    static const std::array<WholeEnvironmentReader, 2> READERS = {{
        {"common/process_env.cpp",
         "a child's environment is chosen from ours by an allowlist of names and prefixes, so every name is read"},
        {"common/process_git.cpp",
         "git over a project starts from the allowlisted environment and drops git's own GIT_* overrides"},
    }};
    return READERS;
}

std::span<const ComputedDefault> computed_defaults() {
    // The expression is the code's own fallback; "" marks a read that applies none itself while the
    // program takes the stated default elsewhere (a file, a detection, the limiter's own caps).
    static const std::array<ComputedDefault, 32> DEFAULTS = {{
        {"VELK_ROOT", "common/settings.cpp", "root", "the repository root above the program"},
        {"VELK_HOME", "common/settings.cpp", "velk_root() / \"velk\"", "$VELK_ROOT/velk"},
        {"HOME", "common/settings.cpp", "fs::path(pw->pw_dir)", "the password database's home"},
        {"APPDATA", "common/settings.cpp", "home_dir() / \".velk\"", "—"},
        {"YARLO_DATA_HOME", "pipeline/ai_client/hybrid_provider.cpp", "common::home_dir() / \"yarlo-data\"", "~/yarlo-data"},
        {"YARLO_DATA_HOME", "pipeline/projects/project_registry.cpp", "common::home_dir() / \"yarlo-data\"", "~/yarlo-data"},
        {"POSTMORTEM_STORAGE", "pipeline/orchestrator/postmortem.cpp", "toolkit_data_dir() / \"postmortems.jsonl\"", "$VELK_ROOT/data/postmortems.jsonl"},
        {"YARLO_DATA_DIR", "tools/interaction_bridge.cpp", "common::velk_root()", "$VELK_ROOT"},
        {"RERUDI2_TIER", "pipeline/brain/v2/compose/hardware_profile.cpp", "", "detected from the machine"},
        {"BRAIN_OWNER_USER_ID", "pipeline/brain/v2/hub/chat.cpp", "the initial value of owner_user_id", "—"},
        {"OPENAI_API_KEY", "pipeline/brain/v2/hub/perception_audio.cpp", "the initial value of api_key", "the `OPENAI_API_KEY=` line of `~/ai_brain/.env`"},
        {"PLOVEX_OWNER_WALLET", "auth/wallet_auth.cpp", "the initial value of owner_wallet", "the `owner_wallet` of `$VELK_ROOT/config/owner.json`"},
        {"JWT_SECRET", "auth/wallet_auth.cpp", "secret_from_dotenv(root)", "the `JWT_SECRET=` line of `$VELK_ROOT/.env`, else a random secret kept in `jwt_secret.key` of `$VELK_HOME/data`"},
        {"AGENT_SECRET", "auth/wallet_auth.cpp", "", "the first 32 characters of the JWT secret"},
        {"AGENT_SECRET", "auth/wallet_auth.cpp",
         "c.jwt_secret.substr(0, std::min<std::size_t>(32, c.jwt_secret.size()))",
         "the first 32 characters of the JWT secret"},
        {"ABACUS_HMAC_KEY", "pipeline/brain/abacus/config.cpp", "", "a random key kept in `flash_hmac.key` of the abacus data folder"},
        {"VELK_BOOTSTRAP_URL", "velk/api/api_settings.cpp", "default_bootstrap_url()", "VELK_DEFAULT_BOOTSTRAP_URL"},
        {"VELK_BOOTSTRAP_URL", "velk/brain/self_test.cpp", "network::default_bootstrap_url()", "VELK_DEFAULT_BOOTSTRAP_URL"},
        {"VELK_BOOTSTRAP_URL", "velk/network/updater.cpp", "default_bootstrap_url()", "VELK_DEFAULT_BOOTSTRAP_URL"},
        {"VELK_IDENTITY_SECRET", "velk/crypto/node_identity.cpp", "machine_id()", "the machine id"},
        {"VELK_TRAY_MODULE", "velk/tray/node_host.cpp", "(ec ? std::filesystem::path(\".\") : self.parent_path()) / \"velk_tray.so\"", "velk_tray.so"},
        {"VELK_JOIN_URL", "velk/tray/tray_config.cpp", "velk::api::web_site_url() + \"/join\"", "<web site>/join"},
        {"WALLET", "apps/velk_node/node_app.cpp", "", "the `wallet` of `~/.velk/config.json`"},
        {"WALLET", "velk/api/routes_root.cpp", "", "the `wallet` of `~/.velk/config.json`"},
        {"WALLET", "velk/tray/node_host.cpp", "", "the `wallet` of `~/.velk/config.json`"},
        {"WALLET", "velk/api/background.cpp", "*w", "the `wallet` of `~/.velk/config.json`"},
        {"WALLET", "velk/api/background.cpp", "", "the `wallet` of `~/.velk/config.json`"},
        {"WALLET", "velk/api/node_state.cpp", "", "the `wallet` of `~/.velk/config.json`"},
        {"WALLET", "velk/api/node_state.cpp", "config_wallet_", "the `wallet` of `~/.velk/config.json`"},
        {"VELK_MAX_CPU", "velk/brain/resource_limiter.cpp", "", "30"},
        {"VELK_MAX_RAM_MB", "velk/brain/resource_limiter.cpp", "", "512"},
        {"VELK_MAX_TASKS", "velk/brain/resource_limiter.cpp", "", "3"},
    }};
    return DEFAULTS;
}

CheckTables real_tables() { return {library_reads(), whole_environment_readers(), computed_defaults()}; }

}  // namespace common::settings_doc
