/*
 * Gathers the node's start-up settings, chooses headless or desktop mode, fixes the node id and
 * builds the text blocks printed at start and on failure. read_settings fills one NodeSettings,
 * which the banner functions then take as plain input. headless_mode looks settings up itself, so
 * it does not need that struct. settle_node_id is the one function here that writes to disk. The
 * banner functions return strings and print nothing, so the caller decides where the text goes.
 */
#include "apps/velk_node/node_app.h"

#include <fstream>

#include "common/hash.h"
#include "common/node_port.h"
#include "common/random.h"
#include "common/settings.h"
#include "common/text.h"
#include "velk/api/api_settings.h"
#include "velk/version.h"

namespace apps::velk_node {

namespace {
const std::string RULE(52, '=');

// Stripping makes a file of blanks or a lone newline count as empty, so settle_node_id moves on to
// its next source. It also keeps an editor's trailing newline out of the id.
std::string read_id_file(const std::filesystem::path& file) {
    std::ifstream in(file);
    if (!in) return "";
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return common::strip(common::sanitize_utf8(text));
}
}  // namespace

NodeSettings read_settings() {
    NodeSettings s;
    s.base_dir = common::velk_root();
    s.port = common::configured_port();
    s.host = common::setting("VELK_HOST");
    s.bootstrap_url = velk::api::bootstrap_url();
    s.default_bootstrap_url = velk::api::default_bootstrap_url();
    s.version = std::string(velk::VERSION);
    s.wallet = common::setting("WALLET");
    s.brain_role = common::setting("VELK_BRAIN_ROLE");
    s.max_tasks = static_cast<int>(common::setting_int("VELK_MAX_TASKS"));
    s.node_id_override = common::setting("VELK_NODE_ID");
    s.ip_echo_url = velk::api::ip_echo_url();
    s.delay_scale = common::setting_number("VELK_NODE_DELAY_SCALE");
    return s;
}

bool headless_mode(const std::filesystem::path& container_marker) {
    // The error_code overload returns false when the path cannot be examined, where the plain
    // overload would throw and end the start.
    std::error_code ec;
    if (std::filesystem::exists(container_marker, ec)) return true;
    // An address the operator set, not the default one: the desktop's own bootstrap node may be plain http.
    if (common::setting_given("VELK_BOOTSTRAP_URL") && common::setting("VELK_BOOTSTRAP_URL").rfind("http://", 0) == 0) return true;
    return !common::setting("container").empty();
}

std::string settle_node_id(const std::string& override_id, const std::filesystem::path& config_dir,
                           const std::filesystem::path& legacy_dir) {
    std::string id = override_id;
    if (id.empty()) id = read_id_file(config_dir / "node_id.txt");
    if (id.empty()) id = read_id_file(legacy_dir / "node_id.txt");
    // The digest is cut to its first 16 hex digits, so a generated id has 5 + 16 = 21 characters.
    if (id.empty()) id = "velk-" + common::sha256_hex(common::random_bytes(16)).substr(0, 16);
    // Folder and file errors are both swallowed: the id is still returned, but without a written
    // file the next start may generate a different one.
    std::error_code ec;
    std::filesystem::create_directories(config_dir, ec);
    // Truncation matters when a shorter id replaces a longer one, as leftover characters would
    // otherwise join the new id.
    std::ofstream out(config_dir / "node_id.txt", std::ios::trunc);
    if (out) out << id;
    return id;
}

std::string start_banner(const NodeSettings& s, bool port_known) {
    std::string head = "\n" + RULE + "\n   VELK Node v" + s.version + "\n   Shared-brain peer node\n" + RULE;
    if (!port_known) {
        return head + "\n   API:       on the port the tray states once the node listens\n   Status:    Starting...\n" +
               RULE + "\n\n";
    }
    // Port 0: the kernel picks the port when the server binds, after this banner; the node's own banner
    // names it then, so no address is stated here that the node will not listen on.
    if (s.port == 0) {
        return head +
               "\n   API:       on a free port the system chooses (stated once bound)\n   Status:    "
               "Starting...\n" +
               RULE + "\n\n";
    }
    std::string port = std::to_string(s.port);
    return head + "\n   API:       http://localhost:" + port + "\n   Dashboard: http://localhost:" + port +
           "/" + "\n   Self-test: http://localhost:" + port +
           "/brain/self-test\n   Status:    Starting...\n" + RULE + "\n\n";
}

std::string headless_banner(const NodeSettings& s, const std::string& node_id) {
    std::string port = std::to_string(s.port);
    return RULE + "\n   VELK Node v" + s.version + "\n   Headless node\n" + RULE +
           "\n   Node ID:   " + node_id +
           "\n   Wallet:    " + (s.wallet.empty() ? "(not set; rewards go to the node id)" : s.wallet) +
           "\n   API:       http://localhost:" + port + "\n   Self-test: http://localhost:" + port +
           "/brain/self-test\n   Bootstrap: " +
           (s.bootstrap_url.empty() ? "(none configured)" : s.bootstrap_url) + "\n   Press Ctrl+C to stop\n" +
           RULE + "\n\n";
}

// The text opens with a newline so the frame starts on its own line even if earlier output stopped
// mid-line.
std::string error_frame(std::string_view type_name, std::string_view message) {
    return "\n" + RULE + "\n   VELK Node — ERROR\n" + RULE + "\n   " + std::string(type_name) + ": " +
           std::string(message) + "\n\n" + RULE + "\n   See log above for details\n";
}

}  // namespace apps::velk_node
