/*
 * Builds a compile-time table that gives each setting its environment name, its default as text,
 * the code that reads it and the words printed for it on the settings page. A second array cuts
 * that table into page sections by naming the setting each one starts with, so the order of rows
 * carries meaning. Nothing here touches the environment: a row only describes a read, and defaults
 * that depend on the machine are held as function addresses for the reading code to call. Because
 * the rows are constants, code can pick the right reader for a row's kind while compiling.
 */
#pragma once
// Every environment variable the product reads, declared once: one line each. docs/settings.md's tables are
// printed from these lines (`velk_node --settings`; common/settings_page_test.cpp holds the page to it).
// Adding a setting is adding its line here (and reprinting the page); reading it is common::setting*("NAME")
// from a file its readers name.
//
//   text|integer|number(name, default as text, readers), flag(name, default, readers)
//   .once()               read at the first use and kept for the life of the process
//   .clamped(lo, hi)      a number outside the range becomes the nearest bound
//   .valid(lo, hi)        a number outside the range gives the default
//   .true_words("a|b")    the words (any case) that make a flag true
//   .computed(fn, shown)  a default computed at the read (common/settings_defaults.cpp); `shown` is the page's text
//   .note("...")          what the reader does while it is unset, shown in brackets beside the default
//   .help("...")          what the setting changes (the page's third column)
//   .secret()             a secret: the log masks it, the page marks it "*secret*"

#include "common/settings_defaults.h"

namespace common {

// Row order matters: a row put just above `VELK_PORT` lands under "Roots and paths", and a new
// first row of a section needs its name in SETTING_SECTIONS too. Defaults are text even for
// numbers. The range rules differ: 0 in `VELK_SANDBOX_DISK_MB`, clamped(1), becomes 1, while 0 in
// `VELK_WEB_MAX_PAGE_BYTES`, valid(1), gives 2097152. Rows with computed() leave the default
// empty, since the path or address is known only at run time. With true_words("true"), "1" counts
// as false, so it turns `COGNITIVE_ENABLED` off although that flag defaults to true.
inline constexpr Setting SETTINGS[] = {
    // Roots and paths
    text("VELK_ROOT", "", "common/settings").computed(&default_velk_root, "the repository root above the program (the nearest folder holding `CMakeLists.txt` and `common/`, or the sources its build tree names), else the program's folder").help("the installation root: `data/`, `config/`, `.env`, the toolkit's JSON Lines files"),
    text("VELK_HOME", "", "common/settings").computed(&default_velk_home, "`$VELK_ROOT/velk`").help("the node package folder; its `data/` is the node's data folder"),
    text("HOME", "", "common/settings, common/process_sandbox, pipeline/runner/stage_modules, pipeline/orchestrator/service_manager").computed(&default_home, "the password database's home").help("per-user folders `~/.velk`, `~/ai_brain`, `~/yarlo-data`; where `claude` and a user's `yarlo-api` service unit (the deploy stage's target) are looked for; copied into sandboxed runs, whose code and project forms put a private empty folder in the real one's place"),
    text("APPDATA", "", "common/settings").note("the per-user folder is `~/.velk`").help("on Windows the per-user folder becomes `%APPDATA%/VELK`"),
    text("PATH", "/usr/local/bin:/usr/bin:/bin", "common/process, common/process_sandbox, tools/parsers/dwg_converter, tools/interaction_bridge_retro").help("where outside programs are found; copied into sandboxed runs; where the DWG converter looks for a converter"),
    text("LANG", "", "common/process_sandbox").help("copied into the environment of sandboxed runs (with `PATH` and `HOME`); the code executor's restricted runs get `en_US.UTF-8` instead"),
    text("VELK_PYTHON3", "/usr/bin/python3", "common/process").help("the Python the build stages, the code executor and the tests run, and the one that makes a backend's virtual environment"),
    text("VELK_CHILD_ENV", "", "common/process_env").note("none").help("names of this process's variables every program it starts also gets beside the allowlist (PATH, LANG, LC_*, TZ, TERM, HOME, TMPDIR and what a tool names), separated by commas; a trailing `*` names a prefix (`npm_config_*, SSL_CERT_FILE`): for an operator's tool settings, never for a secret"),
    text("VELK_BWRAP", "bwrap", "common/process_sandbox").help("the sandbox program for code the system did not write; `off` runs such code as this user, unisolated"),
    text("VELK_SANDBOX_UID", "65000-65499", "common/process_bounds, common/process_users").help("the unprivileged users a root process runs sandboxed runs as: a range `A-B` gives each run a uid of its own that no account has and nothing runs as (held by a lock in /run/velk-sandbox-users; runs over one project share one, which owns the project folder while they last), one number makes every run that user (its group from the password database, else the same number); so the kernel counts each run's tasks apart and root's files stay out of reach; `off` keeps root (the code form's result then names the missing \"processes\" bound)"),
    integer("VELK_SANDBOX_DISK_MB", "2048", "common/process_bounds, pipeline/projects").clamped(1).help("how many MiB a sandboxed run may add to the folders it writes on disk (the project folder, the host form's /tmp and private HOME) before it is ended; also the most a revision snapshot (or its restore) may take on disk"),
    text("VELK_SANDBOX_NET", "slirp4netns", "common/process_net").help("the user-mode network program that gives the host form's own network namespace its way to the outside (this machine's loopback switched off); `off` or a program that is missing leaves the form without network, and its result names \"network\" among its missing bounds"),
    text("GIT_AUTHOR_NAME", "", "common/process_git").note("the `user.name` of the user's global git configuration").help("the author name of the commits git makes for the pipeline"),
    text("GIT_AUTHOR_EMAIL", "", "common/process_git").note("the global `user.email`").help("the author e-mail of those commits"),
    text("GIT_COMMITTER_NAME", "", "common/process_git").note("the global `user.name`").help("the committer name of those commits"),
    text("GIT_COMMITTER_EMAIL", "", "common/process_git").note("the global `user.email`").help("the committer e-mail of those commits"),
    // The node
    integer("VELK_PORT", "8090", "common/node_port").required_within(0, 65535).help("the HTTP port, 0 for a free port the system chooses (the banner and the registrations then state the bound one)"),
    text("VELK_HOST", "0.0.0.0", "apps/velk_node").help("the listening address"),
    text("VELK_NODE_ID", "", "apps/velk_node").note("the id in `~/.velk/node_id.txt`, else in `$VELK_HOME/data/node_id.txt`, else a new random one").help("the node id; a set value is also written to `~/.velk/node_id.txt`, so it replaces the stored id for good"),
    text("WALLET", "", "apps/velk_node, velk/api, velk/tray").note("the `wallet` of `~/.velk/config.json`, else the node id").help("the operator's wallet that node rewards go to"),
    integer("VELK_MAX_TASKS", "3", "apps/velk_node, velk/brain/resource_limiter").help("compute tasks run at once"),
    number("VELK_NODE_DELAY_SCALE", "1.0", "apps/velk_node, velk/api/background").valid(1e-6).help("multiplies the start-up and background delays (tests shorten them)"),
    text("VELK_CONTAINER_MARKER", "/.dockerenv", "apps/velk_node").help("the file whose presence means \"in a container\" (headless, no tray)"),
    text("container", "", "apps/velk_node, velk/network/updater").help("set by container runtimes: any non-empty value makes the node headless (no tray); only \"docker\" also means never self-updated"),
    integer("VELK_IO_THREADS", "0", "velk/api/server").clamped(0).note("the smaller of 4 and the hardware threads").help("the server's I/O loops"),
    integer("VELK_MAX_CONNECTIONS_PER_IP", "128", "velk/api/server").clamped(0).note("four times that for a trusted proxy").help("open connections per client address, never more (0: no cap); at the cap the oldest one without a whole request (whatever part it has sent) is closed for the new one, else the new one is refused"),
    integer("VELK_RATE_LIMIT_CLIENTS", "100000", "velk/api").clamped(1).once().help("client addresses each rate limiter tells apart; past it new ones share a bucket"),
    text("VELK_TRUSTED_PROXIES", "127.0.0.1,::1", "velk/api").once().help("proxies whose forwarded-for header is believed, for requests to `VELK_PUBLIC_HOST` only"),
    text("VELK_PUBLIC_HOST", "", "velk/api").once().help("the node's public name behind a tunnel (`host` or `host:port`): only requests a trusted proxy relays for this Host have their forwarding headers believed, and only these may be tunnelled clients; empty: none are"),
    text("VELK_PROXY_KIND", "forwarding", "velk/api").once().help("what the trusted proxies are: `forwarding` (the right-most X-Forwarded-For entry no trusted proxy wrote names the client) or `tunnel` (the tunnel's edge, which writes CF-Connecting-IP itself: that field names the client first, and only then may a client be tunnelled)"),
    text("VELK_ORCHESTRATOR_ADDRESSES", "", "velk/api").once().help("addresses or networks (comma-separated) of the orchestrators that may submit tasks without `VELK_INTERNAL_KEY`; empty: none"),
    text("VELK_INTERNAL_KEY", "", "velk/api").once().secret().help("the key of the node's internal routes"),
    text("VELK_MASTER_HOST", "", "velk/api").help("the master node's host for operator routes"),
    text("VELK_WEB_SITE_URL", "https://velk.network", "velk/api").once().help("the web site; where set to an https address, the dashboard shows its navigation in a sandboxed frame"),
    text("VELK_IP_ECHO_URL", "https://api.ipify.org", "velk/api").help("the service that tells the node its public address"),
    text("VELK_BOOTSTRAP_URL", "", "apps/velk_node, velk/api, velk/brain/self_test, velk/network").computed(&default_bootstrap_url_setting, "`VELK_DEFAULT_BOOTSTRAP_URL`").help("the bootstrap node (a set http address also means \"not a desktop\"); the brain's self-test reports it"),
    text("VELK_DEFAULT_BOOTSTRAP_URL", "", "velk/api, velk/network").note("no built-in address").help("the bootstrap node when `VELK_BOOTSTRAP_URL` is unset"),
    // Peers and updates
    flag("VELK_ALLOW_LOCAL_PEERS", false, "velk/network").help("dial loopback, link-local and unspecified peer addresses (tests)"),
    text("VELK_NETWORK_DOMAIN", "", "velk/network").help("the network's own domain for peer host checks"),
    text("VELK_RELEASE_PUBLIC_KEY", "", "velk/network/updater").help("hex Ed25519 key that signs releases; without it nothing is installed"),
    text("VELK_DOCKER", "", "velk/network/updater").help("\"1\": a container, never self-updated; \"0\": not one, even with /.dockerenv"),
    // Coin and wallets
    text("VELK_WALLET_KEY_FILE", "", "velk/chain, common/process_sandbox").once().help("a file with the node's own wallet key in Base64; queries by that wallet are charged and signed; sandboxed runs never see the file"),
    integer("VELK_WELCOME_MAX_TOTAL", "1000", "velk/chain").once().help("the most welcome credit ever given"),
    integer("VELK_WELCOME_MAX_PER_HOUR", "20", "velk/chain").once().help("welcome credits per hour (wallet creation's bonus counts too)"),
    integer("VELK_CHAIN_WINDOW_BLOCKS", "1000", "velk/chain").clamped(0).help("newest blocks the ledger keeps in memory; 0 keeps all"),
    text("JWT_SECRET", "", "auth").once().note("the `JWT_SECRET=` line of `$VELK_ROOT/.env`, else a random secret kept in `jwt_secret.key` of `$VELK_HOME/data` (made at first start, mode 0600)").secret().help("signs login tokens"),
    text("AGENT_SECRET", "", "auth").once().note("the first 32 characters of the JWT secret").secret().help("the agent login's key"),
    text("PLOVEX_OWNER_WALLET", "", "auth").once().note("the `owner_wallet` of `$VELK_ROOT/config/owner.json`").help("the owner wallet of the answer engine's paid routes (an empty value keeps the file's)"),
    text("VELK_IDENTITY_SECRET", "", "velk/crypto").note("the machine id (`/etc/machine-id`, else `/var/lib/dbus/machine-id`, else a hash of the host name)").secret().help("binds the identity file's key to a secret"),
    // The node's brain
    text("VELK_BRAIN_ROLE", "thinking", "apps/velk_node").help("the role this node offers"),
    integer("VELK_BRAIN_MAX_NODES", "10000", "velk/brain").valid(1).help("nodes the brain registry holds"),
    number("VELK_MAX_CPU", "30", "velk/brain/resource_limiter").note("%").help("CPU share brain work may use (percent)"),
    integer("VELK_MAX_RAM_MB", "512", "velk/brain/resource_limiter").note("MB").help("memory brain work may use, in MB"),
    integer("VELK_TASK_TIMEOUT_MS", "30000", "velk/brain/resource_limiter").note("30 s").help("one brain task's time limit, in milliseconds"),
    flag("VELK_IDLE_ONLY", false, "velk/brain/resource_limiter").true_words("1|true").help("\"1\" or \"true\" (any case): brain work only while the machine is idle"),
    text("VELK_SCHEDULE_START", "", "velk/brain/resource_limiter").help("the hours brain work may run (\"HH:MM\")"),
    text("VELK_SCHEDULE_END", "", "velk/brain/resource_limiter").help("the hours brain work may run (\"HH:MM\")"),
    text("VELK_ADAPTIVE", "1", "velk/brain").help("\"0\" turns the adaptive load control off"),
    text("VELK_FRAGMENT_KEY_INFO", "velk-fragment-v1", "velk/brain").secret().help("the key-derivation label of sealed brain fragments"),
    // Desktop tray
    text("VELK_TRAY_MODULE", "", "velk/tray").computed(&default_tray_module, "`velk_tray.so` beside the program").help("the tray module to load"),
    text("VELK_TRAY_INDICATOR_LIB", "libayatana-appindicator3.so.1", "velk/tray").help("the indicator library"),
    flag("VELK_TRAY_SHOW_MENU", false, "velk/tray").help("opens the menu at start (tests)"),
    text("VELK_WALLET_SALT", "velk-wallet1", "velk/tray").help("the salt of `~/.velk/wallet.enc`'s key stream"),
    text("VELK_JOIN_URL", "", "velk/tray").computed(&default_join_url, "`$VELK_WEB_SITE_URL/join`").help("the join page"),
    // The brain engine
    text("BRAIN_NO_CN_BUILD", "", "pipeline/brain/v2/hub").help("\"1\" skips the adapter's delayed composition build and other heavy builds"),
    flag("BRAIN_SELF_THINKING", false, "pipeline/brain/v2/hub").true_words("true").help("only \"true\" (any case) starts the self-thinking loop; \"1\", \"yes\" and \"on\" do not"),
    flag("BRAIN_STUDY_GROUP", false, "pipeline/brain/v2/hub").true_words("true").help("only \"true\" (any case) starts the study group (web searches); \"1\", \"yes\" and \"on\" do not"),
    text("BRAIN_OWNER_USER_ID", "", "pipeline/brain/v2/hub").note("nobody").help("the user whose command phrases force an answer (session \"chat:<user>\")"),
    flag("COGNITIVE_ENABLED", true, "pipeline/brain/v2/hub").true_words("true").help("anything but \"true\" (any case) turns the cognitive layer off"),
    flag("BRAIN_COMPRESSED_INDEX", false, "pipeline/brain/v2/hub/knowledge_memory").true_words("true").help("\"true\": search the compressed keyword index on disk instead of loading entries"),
    text("RERUDI2_TIER", "", "pipeline/brain/v2/compose/hardware_profile").once().note("detected from the machine").help("forces the hardware tier of the composition engine"),
    text("OPENAI_API_KEY", "", "pipeline/brain/v2/hub/perception_audio").note("the `OPENAI_API_KEY=` line of `~/ai_brain/.env`").secret().help("cloud transcription of recordings (the environment first, then that line); the GPT-4o vision provider (tools/vision_providers_cloud) takes its key only from that file, never from the environment"),
    text("OPENAI_TRANSCRIPTION_URL", "https://api.openai.com/v1/audio/transcriptions", "pipeline/brain/v2/hub/perception_audio").help("the transcription service's address"),
    text("ABACUS_HMAC_KEY", "", "pipeline/brain/abacus").note("a random key kept in `flash_hmac.key` of the abacus data folder (made at first start, mode 0600)").secret().help("the key that signs flash answer records"),
    // Web research, study, vision and documents
    text("CHROMADB_URL", "http://127.0.0.1:7711", "tools/web_research, pipeline/brain/memory").help("the vector-memory service (web answers, pipeline memories and, through the memory-service client, the cognition kit's memory adapter)"),
    text("VELK_DUCKDUCKGO_URL", "https://html.duckduckgo.com/html/", "tools/web_research, pipeline/brain/v2/study").once().help("the search results page"),
    text("VELK_DUCKDUCKGO_NEWS_URL", "https://duckduckgo.com/news.js", "pipeline/brain/v2/study").once().help("the study group's news feed"),
    text("VELK_GOOGLE_SEARCH_URL", "https://www.google.com/search", "pipeline/brain/v2/study").once().help("the study group's second search"),
    text("VELK_WIKIPEDIA_URL", "https://{lang}.wikipedia.org", "tools/web_research").once().help("the encyclopedia"),
    text("VELK_WIKIPEDIA_CONTACT", "velk-node@localhost", "tools/web_research").once().help("the contact in the encyclopedia's user agent"),
    integer("VELK_WEB_MAX_PAGE_BYTES", "2097152", "tools/web_research, pipeline/brain/v2/study").valid(1).once().note("2 MiB").help("a longer page is cut there (0 or less keeps the default)"),
    flag("VELK_ALLOW_LOCAL_FETCH", false, "pipeline/brain/v2/study").help("lets the study group fetch articles from loopback (tests)"),
    text("ANTHROPIC_BASE_URL", "https://api.anthropic.com", "tools/vision_providers_cloud").help("the Claude service's address; an `ANTHROPIC_BASE_URL=` line of `~/ai_brain/.env` wins over the environment"),
    text("OPENAI_BASE_URL", "https://api.openai.com", "tools/vision_providers_cloud").help("the GPT-4o vision service's address; an `OPENAI_BASE_URL=` line of `~/ai_brain/.env` wins over the environment"),
    number("VELK_VISION_CLOUD_TIMEOUT_S", "120", "tools/vision_providers_cloud").help("one cloud vision call's limit"),
    integer("VELK_VISION_MAX_PIXELS", "100000000", "tools/vision_providers").valid(1).help("larger images are refused"),
    text("VELK_CHROMIUM_PATH", "chromium", "tools/browser_automation").help("the browser the automation starts"),
    number("VELK_BROWSER_START_TIMEOUT_S", "30", "tools/browser_automation").help("how long the browser may take to start"),
    text("VELK_DWG_ONLINE_CONVERTER_URL", "https://cloudconvert.com/dwg-to-dxf", "tools/parsers").help("where DWG drawings are sent when no converter is installed"),
    text("VELK_ODA_DOWNLOAD_URL", "https://www.opendesign.com/guestfiles/oda_file_converter", "tools/parsers").help("named in the message when no converter is installed"),
    text("YARLO_DATA_DIR", "", "tools/interaction_bridge").computed(&default_yarlo_data_dir, "`$VELK_ROOT`").help("the folder of the agent prompt files `agents/<id>.md`: a capture naming an agent with such a file also gives an agent-annotated training pair (captures and pairs go to `~/ai_brain/training_data` whatever this says)"),
    // The software-building pipeline
    text("VELK_CHAT_SERVICE_URL", "", "pipeline/ai_client").help("the chat service the language-model client falls back to; unset, it is never asked (every local port may be a project's own service)"),
    text("CLAUDECODE", "", "pipeline/ai_client").help("set inside the coding-assistant tool; dropped from the tool's environment"),
    text("VELK_LOCAL_LLM_URL", "http://127.0.0.1:8000", "pipeline/ai_client").help("the local model server"),
    text("YARLO_DATA_HOME", "", "common, pipeline/ai_client, pipeline/projects").computed(&default_yarlo_data_home, "`~/yarlo-data`").help("the data home: the hybrid provider's package, shared components, the projects registry and the revisions; its projects/ folders are the projects every form keeps apart"),
    text("ZUMO_TOKEN", "", "pipeline/brain/memory").secret().help("sent by the brain hub's memory search"),
    number("VELK_ZUMO_TIMEOUT", "30", "pipeline/brain/memory").valid(1e-9).help("seconds the memory program `zumo` may take"),
    number("VELK_BRAIN_TIMEOUT", "120", "pipeline/modules/intake").help("seconds the brief parser's chat program `brain` may take"),
    number("VELK_TEST_TASK_DEADLINE_S", "600", "pipeline/modules/build/test_generator, pipeline/runner").valid(1e-9).help("seconds one task's whole test work may take (the compile check, the coverage run and the test runs together, collection included); when it passes, the file or test that held the run is named"),
    number("VELK_TEST_RUN_DEADLINE_S", "3600", "pipeline/runner").valid(1e-9).help("seconds from a run's start within which all of its tasks' test work must end; a task tested after it runs no test and says so"),
    number("VELK_QUALITY_TOOL_TIMEOUT_S", "300", "pipeline/modules/quality").help("one outside quality tool's limit"),
    number("VELK_QUALITY_PROBE_TIMEOUT_S", "30", "pipeline/modules/quality").help("one endpoint probe's limit"),
    number("VELK_QUALITY_INDEX_TIMEOUT_S", "15", "pipeline/modules/quality/tool_report").help("the connect and read time-out of each pip or npm call to a package index in the quality and audit stages (one retry), so an index that does not answer costs seconds"),
    text("DATABASE_URL", "", "pipeline/modules/quality").secret().help("the database whose queries the performance analyzer times"),
    text("SUPABASE_URL", "", "pipeline/modules/quality").help("the Supabase project whose queries are timed when `DATABASE_URL` is unset or `psql` gives no timing"),
    text("SUPABASE_SERVICE_KEY", "", "pipeline/modules/quality").secret().help("the Supabase key"),
    number("VELK_DEPLOY_PAUSE_SCALE", "1", "pipeline/modules/deploy").help("multiplies the deployer's, monitor's and rollback's waits for a started service (0 skips them)"),
    text("VELK_LINE_NOTIFY_URL", "https://notify-api.line.me/api/notify", "pipeline/modules/deploy/monitor").once().help("where LINE alerts go"),
    text("LINE_NOTIFY_TOKEN", "", "pipeline/modules/deploy/monitor").secret().help("the LINE alert token"),
    text("SMTP_USER", "", "pipeline/modules/deploy/monitor").help("the e-mail alert login's user; changes nothing today: the monitor's e-mail channel has no host, so no e-mail alert is sent"),
    text("SMTP_PASS", "", "pipeline/modules/deploy/monitor").secret().help("the e-mail alert login's password; changes nothing today (the e-mail channel has no host)"),
    text("POSTMORTEM_STORAGE", "", "pipeline/orchestrator/postmortem").computed(&default_postmortem_storage, "`$VELK_ROOT/data/postmortems.jsonl`").help("the postmortem log file itself (JSON Lines), not a folder; its folder is made when missing"),
};

// The page's headings, each with the first setting of its section.
inline constexpr SettingSection SETTING_SECTIONS[] = {
    {"VELK_ROOT", "Roots and paths (common/settings, every program)"},
    {"VELK_PORT", "The node (apps/velk_node, velk/api)"},
    {"VELK_ALLOW_LOCAL_PEERS", "Peers and updates (velk/network)"},
    {"VELK_WALLET_KEY_FILE", "Coin and wallets (velk/chain, auth)"},
    {"VELK_BRAIN_ROLE", "The node's brain (velk/brain)"},
    {"VELK_TRAY_MODULE", "Desktop tray (velk/tray)"},
    {"BRAIN_NO_CN_BUILD", "The brain engine (pipeline/brain/v2, pipeline/brain/abacus)"},
    {"CHROMADB_URL", "Web research, study, vision and documents (tools/, v2/study)"},
    {"VELK_CHAT_SERVICE_URL", "The software-building pipeline (pipeline/)"},
};

}  // namespace common
