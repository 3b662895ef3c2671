#pragma once
// The node program's settings, run-mode choice, node id and banners. Settings are read once at start;
// everything here is a plain function of its inputs, safe from any thread.

#include <filesystem>
#include <string>
#include <string_view>

namespace apps::velk_node {

struct NodeSettings {
    std::filesystem::path base_dir;     // the installation root (VELK_ROOT)
    int port = 8090;                    // VELK_PORT (common::configured_port); the bound port once listening
    std::string host = "0.0.0.0";       // VELK_HOST
    std::string bootstrap_url;          // VELK_BOOTSTRAP_URL, else the default bootstrap address
    std::string default_bootstrap_url;  // the network's default (leave notices go here)
    std::string version;
    std::string wallet;                   // WALLET
    std::string brain_role = "thinking";  // VELK_BRAIN_ROLE
    int max_tasks = 3;                    // VELK_MAX_TASKS
    std::string node_id_override;         // VELK_NODE_ID
    std::string ip_echo_url;
    // Multiplies every start-up delay and wait of the background threads (VELK_NODE_DELAY_SCALE, default 1),
    // so tests can run the registration sequence in milliseconds.
    double delay_scale = 1.0;
};

// Throws std::invalid_argument when a setting cannot be honoured (VELK_PORT outside its bounds).
NodeSettings read_settings();

// Headless when the container marker file exists, VELK_BOOTSTRAP_URL begins with "http://", or the
// `container` variable is non-empty.
bool headless_mode(const std::filesystem::path& container_marker = "/.dockerenv");

// The node id: the override, else config_dir/node_id.txt, else legacy_dir/node_id.txt (empty or unreadable
// files count as absent), else "velk-" + 16 hex of SHA-256 over random bytes. Whatever the source, it is
// written to config_dir/node_id.txt (the folder is created; a failure to write is ignored).
std::string settle_node_id(const std::string& override_id, const std::filesystem::path& config_dir,
                           const std::filesystem::path& legacy_dir);

// The start banner printed before either mode, and the headless node's banner (each ends in a newline).
std::string start_banner(const NodeSettings& s, bool port_known = true);
std::string headless_banner(const NodeSettings& s, const std::string& node_id);
// The framed block printed when an error escapes the chosen mode.
std::string error_frame(std::string_view type_name, std::string_view message);

}  // namespace apps::velk_node
