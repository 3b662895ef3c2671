/*
 * Implements the tray's view of the node: serving the API, describing the node for registration,
 * and passing update requests to the updater. It also loads the tray module and hands it the host
 * object. The first serve settles the node's id and public key, which registration_body reads
 * later, so a body built before that carries empty strings for both. Serving holds one mutex for
 * its whole duration, while the identity has its own, so registration does not wait for the server
 * to stop.
 */
#include "velk/tray/node_host.h"

#include <dlfcn.h>
#include <stdlib.h>

#include "common/hash.h"
#include "common/log.h"
#include "common/settings.h"
#include "velk/api/api.h"
#include "velk/api/node_state.h"
#include "velk/api/server.h"
#include "velk/crypto/node_identity.h"
#include "velk/network/updater.h"
#include "velk/version.h"

namespace velk::tray {

NodeHost::NodeHost(NodeHostHooks hooks) : hooks_(std::move(hooks)) {}

std::string NodeHost::version() const { return std::string(velk::VERSION); }

void NodeHost::set_wallet(const std::string& wallet) {
    // Once, before the server and poll threads exist: nothing reads the environment concurrently.
    ::setenv("WALLET", wallet.c_str(), 1);
    if (hooks_.wallet_set) hooks_.wallet_set(wallet);
}

// Loads or creates the key pair and publishes the id and public key together. The file work is
// done before the lock is taken, so readers are not held up by it. If the keys cannot be had, the
// id is still stored and the public key stays empty.
void NodeHost::settle_identity() {
    const std::string id = hooks_.state->persistent_node_id();
    std::string public_hex;
    try {
        velk::crypto::NodeKeys keys = velk::crypto::load_or_create_identity(common::node_data_dir(), id);
        public_hex = common::to_hex(keys.public_key);
    } catch (const std::exception& e) {
        common::console(std::string("Warning: Ed25519 identity unavailable: ") + e.what());
    }
    std::lock_guard lock(id_mu_);
    node_id_ = id;
    public_key_hex_ = public_hex;
}

// Blocks until the server stops; a second caller waits on the mutex until then.
void NodeHost::serve(int port, ServeControl& control) {
    std::lock_guard serving(serve_mu_);
    velk::api::Api& api = hooks_.setup_api();
    api.set_node_wallet(common::setting("WALLET"));
    velk::api::ServerOptions options;
    options.host = hooks_.host;
    options.port = static_cast<uint16_t>(port);
    std::unique_ptr<velk::api::Server> server;
    if (!served_once_) {
        // Before the server and its background tasks start, so the identity file is never made by two
        // threads at once.
        settle_identity();
        server = velk::api::make_api_server(api, options);
    } else {
        // Serving again after a stop: the same routes and orchestrator, so the start hooks do not run twice.
        options.body_limit = velk::api::Api::MAX_BODY_SIZE;
        server = std::make_unique<velk::api::Server>(
            options, [&api](velk::api::Request& r) { return api.handle(r); },
            [&api](velk::api::Request& r) { return api.security_filter(r); });
        // A new server starts without the periodic tasks, so they are registered on it again.
        for (const auto& t : api.periodic_tasks()) server->every(t.name, t.first_delay_s, t.task);
    }
    // Set before start, so if start throws, the next call still takes the branch for serving
    // again.
    served_once_ = true;
    server->start();
    velk::api::Server* raw = server.get();
    // The callback holds a plain pointer to a server owned by this call, hence the detach before
    // the server is destroyed. When attach answers false, the wait is skipped and the server goes
    // away on return.
    if (control.attach([raw] { raw->stop(); })) {
        common::logger("velk.api").info("serving on {}:{}", options.host, server->port());
        server->wait();
        control.detach();
    }
}

void NodeHost::run_headless() { hooks_.run_headless(); }

common::Json NodeHost::registration_body(int port, long long chain_height, const std::string& wallet) {
    std::string id, public_hex;
    {
        // Both values are copied under one lock so that they belong together; the public address
        // is looked up after it is released.
        std::lock_guard lock(id_mu_);
        id = node_id_;
        public_hex = public_key_hex_;
    }
    common::Json b = common::Json::object();
    b["node_id"] = id;
    b["host"] = velk::api::public_ip();
    b["port"] = port;
    b["version"] = version();
    b["chain_height"] = chain_height;
    b["wallet"] = wallet;
    b["ed25519_pubkey"] = public_hex;
    return b;
}

void NodeHost::cleanup_old_files() { velk::network::get_updater().cleanup_old_files(); }

UpdateCheck NodeHost::check_update() {
    velk::network::UpdateInfo info = velk::network::get_updater().check_update();
    return UpdateCheck{info.update_available, info.latest};
}

common::Json NodeHost::perform_update() { return velk::network::get_updater().perform_update(); }

void NodeHost::restart_node() { velk::network::get_updater().restart_node(); }

std::filesystem::path tray_module_path() {
    return common::setting("VELK_TRAY_MODULE");
}

int run_tray_module(TrayHost& host, const std::filesystem::path& module, std::string* why) {
    std::error_code ec;
    // With the error code, a path that cannot be examined counts as absent instead of throwing.
    if (!std::filesystem::exists(module, ec)) {
        if (why) *why = "no tray module at " + module.string();
        return TRAY_NOT_AVAILABLE;
    }
    // Never closed: the module's threads and toolkit state live until the process ends.
    void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        if (why) *why = ::dlerror();
        return TRAY_NOT_AVAILABLE;
    }
    using Entry = int (*)(TrayHost*, int);
    auto entry = reinterpret_cast<Entry>(::dlsym(handle, "velk_tray_main"));
    if (!entry) {
        if (why) *why = "the tray module has no entry";
        return TRAY_NOT_AVAILABLE;
    }
    return entry(&host, TRAY_ABI_VERSION);
}

}  // namespace velk::tray
