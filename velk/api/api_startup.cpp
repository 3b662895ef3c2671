#include "velk/api/api_startup.h"

#include <atomic>
#include <cstdio>

#include "common/clock.h"
#include "common/log.h"
#include "velk/api/api_settings.h"
#include "velk/api/brain_startup.h"
#include "velk/api/routes.h"
#include "velk/network/sync.h"
#include "velk/network/transport.h"
#include "velk/network/worker_pool.h"
#include "velk/orchestrator/orchestrator.h"

namespace velk::api {

using common::Json;
using velk::orchestrator::VELKOrchestrator;

namespace {

spdlog::logger& api_startup_log() { return common::logger("velk.background"); }

void print_line(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Each finalised block goes to the transport's alive peers from the background pool, so the request or
// round that finalised it never waits for peers.
void subscribe_block_broadcast(VELKOrchestrator& o) {
    auto transport = o.node_manager ? o.node_manager->transport() : nullptr;
    if (!transport || !o.consensus) return;
    o.consensus->on_block_finalized([transport](const Json& block) {
        network::get_background_pool().post([transport, block] {
            try {
                const int n = transport->broadcast_block(block);
                if (n > 0)
                    api_startup_log().info("Block #{} broadcast to {} peers", block.value("index", 0), n);
            } catch (const std::exception& e) {
                api_startup_log().debug("Block broadcast error: {}", e.what());
            }
        });
    });
}

// A synchroniser whose only peer is the configured bootstrap node, or nothing without one. Blocks that
// debit system accounts are taken only from the bootstrap node when pushed (the block intake's rule), so
// synchronised blocks come from there too: the same check for both roads into the chain.
std::unique_ptr<network::ChainSync> bootstrap_sync() {
    const std::string boot = bootstrap_url();
    if (boot.empty()) return nullptr;
    network::RemotePeer peer = network::HTTPTransport::bootstrap_peer_for(boot);
    peer.last_seen = common::now();
    network::TransportOptions to;
    to.timeout = 15.0;
    network::HTTPTransport transport(to);
    transport.add_peer(peer);
    network::SyncOptions so;
    so.bootstrap_url = boot;
    return std::make_unique<network::ChainSync>(std::move(transport), so);
}

int64_t blocks_synced(const Json& report) {
    if (report.value("first_sync", false)) {
        auto it = report.find("adopted");
        return it != report.end() && it->is_number_integer() ? it->get<int64_t>() : 0;
    }
    return report.value("blocks_applied", int64_t{0});
}

}  // namespace

void start_orchestrator(Api& api, const StartupOptions& options) {
    auto o = std::make_shared<VELKOrchestrator>(options.data_dir);
    // A node with an empty store first takes the network's chain, before its own start blocks exist, so
    // the common case never has to replace blocks; later passes replace them through the checked
    // replace_chain when they do stand in the way.
    if (options.sync_before_init && !o->persistence->has_data()) {
        try {
            if (auto sync = bootstrap_sync()) {
                Json r = sync_pass(*o, *sync, options.adopt ? options.adopt : AdoptChainFn(adopt_by_append));
                if (const int64_t n = blocks_synced(r); n > 0) {
                    common::console("Synced " + std::to_string(n) + " blocks → height " +
                                    std::to_string(o->ledger->chain_height()));
                }
            }
        } catch (const std::exception& e) {
            api_startup_log().debug("Start-up sync error: {}", e.what());
        }
    }
    Json report = o->initialize(options.num_nodes);
    common::DumpOptions dump;
    dump.ensure_ascii = false;
    print_line("VELK Chain initialized: " + common::dumps(report, dump));
    subscribe_block_broadcast(*o);
    api.set_orchestrator(std::move(o));
}

void install_node_api(Api& api, std::shared_ptr<NodeState> state, StartupOptions options) {
    bind_chain_routes(api, state);
    bind_transfer_routes(api, state);
    bind_query_routes(api, state);
    bind_brain_routes(api);
    api.on_start([options](Api& a) { start_orchestrator(a, options); });
    if (!options.background) return;

    const double scale = options.delay_scale > 0 ? options.delay_scale : background_delay_scale();
    // The line names the tasks as registered below, so it never leaves one out.
    api.on_start([](Api& a) {
        std::string names;
        for (const auto& task : a.periodic_tasks()) names += (names.empty() ? "" : ", ") + task.name;
        api_startup_log().info("Background tasks launched: {}", names);
    });

    api.every("master_cache", 0.0, [&api, state] {
        try {
            refresh_master_cache(api, *state);
        } catch (const std::exception&) {
        }
        return -1.0;  // once; the discovery task refreshes it from then on
    });

    auto sync_started = std::make_shared<std::atomic<bool>>(false);
    AdoptChainFn adopt = options.adopt ? options.adopt : AdoptChainFn(adopt_by_append);
    api.every("periodic_sync", 10.0 * scale, [&api, scale, sync_started, adopt] {
        if (!sync_started->exchange(true))
            api_startup_log().info("Periodic sync task started (interval=60s)");
        auto o = api.orchestrator();
        if (!o) return 60.0 * scale;
        try {
            auto sync = bootstrap_sync();
            if (!sync) return 60.0 * scale;
            Json report = sync_pass(*o, *sync, adopt);
            if (const int64_t n = blocks_synced(report); n > 0) {
                const int64_t h = o->ledger->chain_height();
                common::console("Synced " + std::to_string(n) + " blocks → height " + std::to_string(h));
                api_startup_log().info("Synced {} blocks → height {}", n, h);
            }
        } catch (const std::exception& e) {
            api_startup_log().debug("Periodic sync error: {}", e.what());
        }
        return 60.0 * scale;
    });

    // Nodes this node registered with its own brain stay active; remote registrations age out.
    api.every("brain_heartbeat", 60.0 * scale, [&api, scale] {
        try {
            refresh_own_brain_heartbeats(api);
        } catch (const std::exception&) {
        }
        return 60.0 * scale;
    });

    auto discovery = std::make_shared<DiscoveryTask>(api, state);
    api.every("auto_discover", 5.0 * scale, [discovery, scale] { return discovery->run() * scale; });

    auto monitor_started = std::make_shared<std::atomic<bool>>(false);
    api.every("heartbeat_monitor", 30.0 * scale, [state, scale, monitor_started] {
        if (!monitor_started->exchange(true))
            api_startup_log().info("Heartbeat monitor started (check every 60s)");
        try {
            heartbeat_monitor_pass(*state);
        } catch (const std::exception& e) {
            api_startup_log().debug("Heartbeat monitor error: {}", e.what());
        }
        return 60.0 * scale;
    });

    auto exchange_started = std::make_shared<std::atomic<bool>>(false);
    api.every("peer_exchange", 20.0 * scale, [&api, state, scale, exchange_started] {
        if (!exchange_started->exchange(true))
            api_startup_log().info("Peer exchange task started (interval=120s)");
        if (api.has_orchestrator()) {
            try {
                peer_exchange_pass(*state);
            } catch (const std::exception& e) {
                api_startup_log().debug("Peer exchange error: {}", e.what());
            }
        }
        return 120.0 * scale;
    });

    auto cycle = std::make_shared<std::atomic<int64_t>>(0);
    api.every("transport_health", 60.0 * scale, [&api, scale, cycle] {
        const int64_t n = ++*cycle;
        if (auto o = api.orchestrator()) {
            try {
                transport_health_pass(*o, n);
            } catch (const std::exception& e) {
                api_startup_log().debug("Transport health error: {}", e.what());
            }
        }
        return 60.0 * scale;
    });
}

}  // namespace velk::api
