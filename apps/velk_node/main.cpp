// velk_node: the node program. The environment configures it; its one argument, `--settings` or
// `--threads`, prints the settings' or the threads' tables of docs/ from the declarations and exits, and any
// other argument is ignored.

#include <cxxabi.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string_view>
#include <typeinfo>

#include "apps/velk_node/node_app.h"
#include "apps/velk_node/registration.h"
#include "apps/velk_node/signals.h"
#include "common/hash.h"
#include "common/http_client.h"
#include "common/log.h"
#include "common/node_port.h"
#include "common/settings.h"
#include "common/thread_table.h"
#include "velk/api/api.h"
#include "velk/api/api_startup.h"
#include "velk/api/network_routes.h"
#include "velk/api/routes_contract.h"
#include "velk/api/routes_root.h"
#include "velk/api/server.h"
#include "velk/api/wallet_routes.h"
#include "velk/brain/attestation.h"
#include "velk/brain/self_test.h"
#include "velk/bridge/bridge.h"
#include "velk/crypto/node_identity.h"
#include "velk/network/sync.h"
#include "velk/tray/node_host.h"
#include "velk/vm/contract_vm.h"

namespace {

using namespace apps::velk_node;

void print(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

// Daemon threads (registration, heartbeats, self test, background sync) run until the process ends, so no path
// may return from main and run static destructors under them: every end flushes and ends the process here.
[[noreturn]] void finish(int status) {
    spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) { l->flush(); });
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}

// The wallet the desktop setup chose (WALLET at start covers the headless node).
std::mutex desktop_wallet_mu;
std::string desktop_wallet;  // guarded by desktop_wallet_mu

std::string leave_wallet(const NodeSettings& s) {
    if (!s.wallet.empty()) return s.wallet;
    std::lock_guard lock(desktop_wallet_mu);
    return desktop_wallet;
}

std::shared_ptr<velk::api::NodeState> node_state() {
    static auto* state = new std::shared_ptr<velk::api::NodeState>(std::make_shared<velk::api::NodeState>());
    return *state;
}

// Every route is bound once; the tray may serve the same API again after a stop.
velk::api::Api& node_api() {
    static std::once_flag once;
    velk::api::Api& api = velk::api::get_api();
    std::call_once(once, [&api] {
        auto state = node_state();
        velk::api::install_node_api(api, state);
        // Confident answers of the answer engine become verification tasks on this node's own queue.
        velk::bridge::install_answer_bridge();
        velk::api::bind_network_routes(api, state);
        velk::api::bind_wallet_routes(api, state);
        velk::api::bind_update_routes(api);
        velk::api::bind_contract_routes(api, std::make_shared<velk::vm::ContractVM>(velk::vm::DEFAULT_GAS_LIMIT));
        velk::api::bind_root_route(api, state);
    });
    return api;
}

// Runs on the signal thread, never in signal context: it may print, post and flush.
void leave(const NodeSettings& s) {
    print("\n");
    common::console("Graceful shutdown...");
    get_shutdown().set();
    const std::string wallet = leave_wallet(s);
    if (!wallet.empty() && !s.default_bootstrap_url.empty()) {
        common::Json notice = common::Json::object();
        notice["wallet"] = wallet;
        common::http_post_json(s.default_bootstrap_url + "/network/bootstrap/deregister",
                               common::dumps(notice), 3.0);
    }
    common::console("Shutdown complete.");
    finish(0);
}

void run_headless(const NodeSettings& configured) {
    NodeSettings s = configured;
    const std::string node_id =
        settle_node_id(s.node_id_override, common::user_config_dir(), common::node_data_dir());
    std::string public_hex;
    try {
        velk::crypto::NodeKeys keys = velk::crypto::load_or_create_identity(common::node_data_dir(), node_id);
        public_hex = common::to_hex(keys.public_key);
    } catch (const std::exception& e) {
        common::console(std::string("Warning: Ed25519 identity unavailable: ") + e.what());
    }
    // One synchronisation pass that fetches but does not apply: it fills the transport's peer cache, which
    // the API's own transport loads when the server is built below.
    if (!s.bootstrap_url.empty()) {
        try {
            velk::network::ChainSync sync;
            if (sync.discover_peers(s.bootstrap_url) > 0) sync.sync_blocks(0, nullptr);
        } catch (const std::exception& e) {
            common::logger("velk.node").debug("start-up synchronisation pass failed: {}", e.what());
        }
    }

    // The server binds before anything states its port: with VELK_PORT=0 the kernel picks it, and the
    // banner and both registrations must name the port the node really listens on.
    velk::api::Api& api = node_api();
    api.set_node_wallet(s.wallet.empty() ? node_id : s.wallet, s.wallet.empty());
    velk::api::ServerOptions options;
    options.host = s.host;
    options.port = static_cast<uint16_t>(s.port);
    auto server = velk::api::make_api_server(api, options);
    server->start();
    s.port = server->port();
    common::set_listening_port(s.port);
    common::logger("velk.api").info("serving on {}:{}", s.host, s.port);
    print(headless_banner(s, node_id));

    BackgroundContext ctx;
    ctx.settings = s;
    ctx.node_id = node_id;
    ctx.public_key_hex = public_hex;
    ctx.shutdown = &get_shutdown();
    ctx.console = [](std::string_view line) { common::console(line); };
    ctx.hooks.self_test = [] { return velk::brain::print_self_test(); };
    ctx.hooks.fingerprint = [](const std::string& salt) {
        return velk::brain::generate_fingerprint(salt).to_dict();
    };

    start_daemon("velk-bootstrap", [ctx] { run_bootstrap_registration(ctx); });
    start_daemon("velk-brain-reg", [ctx] { run_brain_registration(ctx); });
    start_daemon("velk-brain-hb", [ctx] { run_brain_heartbeat(ctx); });
    start_daemon("velk-selftest", [ctx] { run_self_test(ctx); });
    server->wait();
}

// The tray is a module beside the program, so the node runs where the desktop toolkits are missing: no
// module (or one that will not load) means headless; no display means the console wallet menu, then
// headless with that wallet.
void run_desktop(const NodeSettings& s) {
    velk::tray::NodeHostHooks hooks;
    hooks.setup_api = []() -> velk::api::Api& { return node_api(); };
    hooks.run_headless = [&s] {
        NodeSettings with_wallet = s;
        with_wallet.wallet = leave_wallet(s);
        run_headless(with_wallet);
    };
    hooks.wallet_set = [](const std::string& wallet) {
        std::lock_guard lock(desktop_wallet_mu);
        desktop_wallet = wallet;
    };
    hooks.state = node_state();
    hooks.host = s.host;
    static auto* host = new velk::tray::NodeHost(std::move(hooks));
    std::string why;
    const int rc = velk::tray::run_tray_module(*host, velk::tray::tray_module_path(), &why);
    if (rc == velk::tray::TRAY_NOT_AVAILABLE) {
        common::logger("velk.node").debug("tray module: {}", why);
        common::console("Tray not available — running in console mode");
        run_headless(s);
        return;
    }
    if (rc == velk::tray::TRAY_RUN_HEADLESS) {
        host->run_headless();
        return;
    }
    spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) { l->flush(); });
    std::fflush(stdout);
    // The tray's daemon threads may still run: no static destructor may race them.
    std::_Exit(rc);
}

std::string type_name(const std::exception& e) {
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> name(
        abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status), &std::free);
    return status == 0 && name ? name.get() : typeid(e).name();
}

}  // namespace

int main(int argc, char** argv) {
    // The pages' tables of settings and threads, printed from the declarations the program runs by.
    if (argc == 2 && (std::string_view(argv[1]) == "--settings" || std::string_view(argv[1]) == "--threads")) {
        const bool settings = std::string_view(argv[1]) == "--settings";
        std::fputs((settings ? common::settings_tables_markdown() : common::threads_markdown()).c_str(), stdout);
        return 0;
    }
    block_stop_signals();
    NodeSettings settings;
    try {
        settings = read_settings();
    } catch (const std::invalid_argument& e) {
        // A setting the node cannot honour stops it before it listens anywhere or tells a peer anything.
        std::fprintf(stderr, "[VELK] Cannot start: %s\n", e.what());
        finish(2);
    }
    start_signal_thread([settings](int) { leave(settings); });
    if (::chdir(settings.base_dir.c_str()) != 0) {
        common::logger("velk.node").warn("cannot change to {}", settings.base_dir.string());
    }
    // The container marker's path is a setting so the desktop mode can be tested inside a container.
    const bool headless = headless_mode(common::setting("VELK_CONTAINER_MARKER"));
    // The desktop node's port is the tray's to settle (config.json's, unless VELK_PORT is set), and the tray
    // states it once the node listens: this banner names no port the node may not take.
    print(start_banner(settings, headless));
    try {
        if (headless)
            run_headless(settings);
        else
            run_desktop(settings);
    } catch (const std::exception& e) {
        print(error_frame(type_name(e), e.what()));
        finish(1);
    }
    finish(0);
}
