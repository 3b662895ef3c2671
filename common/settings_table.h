#pragma once
// Every environment variable the product reads, declared once: one line each. docs/settings.md has a row for
// each with the same default, readers and "read once" label (common/settings_page_test.cpp checks both ways).
// Adding a setting is adding its line here (and its row there); reading it is common::setting*("NAME").
//
//   text|integer|number(name, default as text, readers), flag(name, default, readers)
//   .once()               read at the first use and kept for the life of the process
//   .clamped(lo, hi)      a number outside the range becomes the nearest bound
//   .valid(lo, hi)        a number outside the range gives the default
//   .true_words("a|b")    the words (any case) that make a flag true
//   .computed(fn, shown)  a default computed at the read (common/settings_defaults.cpp); `shown` is the page's text

#include "common/settings_defaults.h"

namespace common {

inline constexpr Setting SETTINGS[] = {
    // Roots and paths
    text("VELK_ROOT", "", "common/settings").computed(&default_velk_root, "the repository root above the program (the nearest folder holding `CMakeLists.txt` and `common/`, or the sources its build tree names), else the program's folder"),
    text("VELK_HOME", "", "common/settings").computed(&default_velk_home, "`$VELK_ROOT/velk`"),
    text("HOME", "", "common/settings, common/process_sandbox, pipeline/runner/stage_modules, pipeline/orchestrator/service_manager").computed(&default_home, "the password database's home"),
    text("APPDATA", "", "common/settings"),
    text("PATH", "/usr/local/bin:/usr/bin:/bin", "common/process, common/process_sandbox, tools/parsers/dwg_converter, tools/interaction_bridge_retro"),
    text("LANG", "", "common/process_sandbox"),
    text("VELK_PYTHON3", "/usr/bin/python3", "common/process"),
    text("VELK_CHILD_ENV", "", "common/process_env"),
    text("VELK_BWRAP", "bwrap", "common/process_sandbox"),
    text("VELK_SANDBOX_UID", "65000-65499", "common/process_bounds, common/process_users"),
    integer("VELK_SANDBOX_DISK_MB", "2048", "common/process_bounds, pipeline/projects").clamped(1),
    text("VELK_SANDBOX_NET", "slirp4netns", "common/process_net"),
    text("GIT_AUTHOR_NAME", "", "common/process_git"),
    text("GIT_AUTHOR_EMAIL", "", "common/process_git"),
    text("GIT_COMMITTER_NAME", "", "common/process_git"),
    text("GIT_COMMITTER_EMAIL", "", "common/process_git"),
    // The node
    integer("VELK_PORT", "8090", "common/node_port").valid(0, 65535),
    text("VELK_HOST", "0.0.0.0", "apps/velk_node"),
    text("VELK_NODE_ID", "", "apps/velk_node"),
    text("WALLET", "", "apps/velk_node, velk/api, velk/tray"),
    integer("VELK_MAX_TASKS", "3", "apps/velk_node, velk/brain/resource_limiter"),
    number("VELK_NODE_DELAY_SCALE", "1.0", "apps/velk_node, velk/api/background"),
    text("VELK_CONTAINER_MARKER", "/.dockerenv", "apps/velk_node"),
    text("container", "", "apps/velk_node, velk/network/updater"),
    integer("VELK_IO_THREADS", "0", "velk/api/server").clamped(0),
    integer("VELK_MAX_CONNECTIONS_PER_IP", "128", "velk/api/server").clamped(0),
    integer("VELK_RATE_LIMIT_CLIENTS", "100000", "velk/api").clamped(1).once(),
    text("VELK_TRUSTED_PROXIES", "127.0.0.1,::1", "velk/api").once(),
    text("VELK_PUBLIC_HOST", "", "velk/api").once(),
    text("VELK_ORCHESTRATOR_ADDRESSES", "", "velk/api").once(),
    text("VELK_INTERNAL_KEY", "", "velk/api").once(),
    text("VELK_MASTER_HOST", "", "velk/api"),
    text("VELK_WEB_SITE_URL", "https://velk.network", "velk/api").once(),
    text("VELK_IP_ECHO_URL", "https://api.ipify.org", "velk/api"),
    text("VELK_BOOTSTRAP_URL", "", "apps/velk_node, velk/api, velk/brain/self_test, velk/network").computed(&default_bootstrap_url_setting, "`VELK_DEFAULT_BOOTSTRAP_URL`"),
    text("VELK_DEFAULT_BOOTSTRAP_URL", "", "velk/api, velk/network"),
    // Peers and updates
    flag("VELK_ALLOW_LOCAL_PEERS", false, "velk/network"),
    text("VELK_NETWORK_DOMAIN", "", "velk/network"),
    text("VELK_RELEASE_PUBLIC_KEY", "", "velk/network/updater"),
    text("VELK_DOCKER", "", "velk/network/updater"),
    // Coin and wallets
    text("VELK_WALLET_KEY_FILE", "", "velk/chain, common/process_sandbox").once(),
    integer("VELK_WELCOME_MAX_TOTAL", "1000", "velk/chain").once(),
    integer("VELK_WELCOME_MAX_PER_HOUR", "20", "velk/chain").once(),
    integer("VELK_CHAIN_WINDOW_BLOCKS", "1000", "velk/chain").clamped(0),
    text("JWT_SECRET", "", "auth").once(),
    text("AGENT_SECRET", "", "auth").once(),
    text("PLOVEX_OWNER_WALLET", "", "auth").once(),
    text("VELK_IDENTITY_SECRET", "", "velk/crypto"),
    // The node's brain
    text("VELK_BRAIN_ROLE", "thinking", "apps/velk_node"),
    integer("VELK_BRAIN_MAX_NODES", "10000", "velk/brain").valid(1),
    number("VELK_MAX_CPU", "30", "velk/brain/resource_limiter"),
    integer("VELK_MAX_RAM_MB", "512", "velk/brain/resource_limiter"),
    integer("VELK_TASK_TIMEOUT_MS", "30000", "velk/brain/resource_limiter"),
    flag("VELK_IDLE_ONLY", false, "velk/brain/resource_limiter").true_words("1|true"),
    text("VELK_SCHEDULE_START", "", "velk/brain/resource_limiter"),
    text("VELK_SCHEDULE_END", "", "velk/brain/resource_limiter"),
    text("VELK_ADAPTIVE", "1", "velk/brain"),
    text("VELK_FRAGMENT_KEY_INFO", "velk-fragment-v1", "velk/brain"),
    // Desktop tray
    text("VELK_TRAY_MODULE", "", "velk/tray").computed(&default_tray_module, "`velk_tray.so` beside the program"),
    text("VELK_TRAY_INDICATOR_LIB", "libayatana-appindicator3.so.1", "velk/tray"),
    flag("VELK_TRAY_SHOW_MENU", false, "velk/tray"),
    text("VELK_WALLET_SALT", "velk-wallet1", "velk/tray"),
    text("VELK_JOIN_URL", "", "velk/tray").computed(&default_join_url, "`$VELK_WEB_SITE_URL/join`"),
    // The brain engine
    text("BRAIN_NO_CN_BUILD", "", "pipeline/brain/v2/hub"),
    flag("BRAIN_SELF_THINKING", false, "pipeline/brain/v2/hub").true_words("true"),
    flag("BRAIN_STUDY_GROUP", false, "pipeline/brain/v2/hub").true_words("true"),
    text("BRAIN_OWNER_USER_ID", "", "pipeline/brain/v2/hub"),
    flag("COGNITIVE_ENABLED", true, "pipeline/brain/v2/hub").true_words("true"),
    flag("BRAIN_COMPRESSED_INDEX", false, "pipeline/brain/v2/hub/knowledge_memory").true_words("true"),
    text("RERUDI2_TIER", "", "pipeline/brain/v2/compose/hardware_profile").once(),
    text("OPENAI_API_KEY", "", "pipeline/brain/v2/hub/perception_audio"),
    text("OPENAI_TRANSCRIPTION_URL", "https://api.openai.com/v1/audio/transcriptions", "pipeline/brain/v2/hub/perception_audio"),
    text("ABACUS_HMAC_KEY", "", "pipeline/brain/abacus"),
    // Web research, study, vision and documents
    text("CHROMADB_URL", "http://127.0.0.1:7711", "tools/web_research, pipeline/brain/memory"),
    text("VELK_DUCKDUCKGO_URL", "https://html.duckduckgo.com/html/", "tools/web_research, pipeline/brain/v2/study").once(),
    text("VELK_DUCKDUCKGO_NEWS_URL", "https://duckduckgo.com/news.js", "pipeline/brain/v2/study").once(),
    text("VELK_GOOGLE_SEARCH_URL", "https://www.google.com/search", "pipeline/brain/v2/study").once(),
    text("VELK_WIKIPEDIA_URL", "https://{lang}.wikipedia.org", "tools/web_research").once(),
    text("VELK_WIKIPEDIA_CONTACT", "velk-node@localhost", "tools/web_research").once(),
    integer("VELK_WEB_MAX_PAGE_BYTES", "2097152", "tools/web_research, pipeline/brain/v2/study").valid(1).once(),
    flag("VELK_ALLOW_LOCAL_FETCH", false, "pipeline/brain/v2/study"),
    text("ANTHROPIC_BASE_URL", "https://api.anthropic.com", "tools/vision_providers_cloud"),
    text("OPENAI_BASE_URL", "https://api.openai.com", "tools/vision_providers_cloud"),
    number("VELK_VISION_CLOUD_TIMEOUT_S", "120", "tools/vision_providers_cloud"),
    integer("VELK_VISION_MAX_PIXELS", "100000000", "tools/vision_providers").valid(1),
    text("VELK_CHROMIUM_PATH", "chromium", "tools/browser_automation"),
    number("VELK_BROWSER_START_TIMEOUT_S", "30", "tools/browser_automation"),
    text("VELK_DWG_ONLINE_CONVERTER_URL", "https://cloudconvert.com/dwg-to-dxf", "tools/parsers"),
    text("VELK_ODA_DOWNLOAD_URL", "https://www.opendesign.com/guestfiles/oda_file_converter", "tools/parsers"),
    text("YARLO_DATA_DIR", "", "tools/interaction_bridge").computed(&default_yarlo_data_dir, "`$VELK_ROOT`"),
    // The software-building pipeline
    text("VELK_CHAT_SERVICE_URL", "", "pipeline/ai_client"),
    text("CLAUDECODE", "", "pipeline/ai_client"),
    text("VELK_LOCAL_LLM_URL", "http://127.0.0.1:8000", "pipeline/ai_client"),
    text("YARLO_DATA_HOME", "", "common, pipeline/ai_client, pipeline/projects").computed(&default_yarlo_data_home, "`~/yarlo-data`"),
    text("ZUMO_TOKEN", "", "pipeline/brain/memory"),
    number("VELK_ZUMO_TIMEOUT", "30", "pipeline/brain/memory").valid(1e-9),
    number("VELK_BRAIN_TIMEOUT", "120", "pipeline/modules/intake"),
    number("VELK_QUALITY_TOOL_TIMEOUT_S", "300", "pipeline/modules/quality"),
    number("VELK_QUALITY_PROBE_TIMEOUT_S", "30", "pipeline/modules/quality"),
    number("VELK_QUALITY_INDEX_TIMEOUT_S", "15", "pipeline/modules/quality/tool_report"),
    text("DATABASE_URL", "", "pipeline/modules/quality"),
    text("SUPABASE_URL", "", "pipeline/modules/quality"),
    text("SUPABASE_SERVICE_KEY", "", "pipeline/modules/quality"),
    number("VELK_DEPLOY_PAUSE_SCALE", "1", "pipeline/modules/deploy"),
    text("VELK_LINE_NOTIFY_URL", "https://notify-api.line.me/api/notify", "pipeline/modules/deploy/monitor").once(),
    text("LINE_NOTIFY_TOKEN", "", "pipeline/modules/deploy/monitor"),
    text("SMTP_USER", "", "pipeline/modules/deploy/monitor"),
    text("SMTP_PASS", "", "pipeline/modules/deploy/monitor"),
    text("POSTMORTEM_STORAGE", "", "pipeline/orchestrator/postmortem").computed(&default_postmortem_storage, "`$VELK_ROOT/data/postmortems.jsonl`"),
};

}  // namespace common
