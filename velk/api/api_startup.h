#pragma once
// The node API's start: binds the chain, account, transfer, token, trust, query and health routes, and
// installs the start hooks and background tasks. When the server starts, the first hook builds the node's
// single VELKOrchestrator on the node data folder (a node with an empty store first takes the bootstrap
// node's chain), initialises it, prints "VELK Chain initialized: <report>"
// and sends every finalised block to the transport's alive peers; the second refreshes the master cache and
// logs the launch of the background tasks (chain sync, discovery, heartbeat watch, peer exchange, transport
// health), which run on the server's worker pool. Chains are synchronised from the configured bootstrap
// node only (VELK_BOOTSTRAP_URL, else the default), the one source whose blocks may debit system accounts.
//
// Threads: call install_node_api once while setting up, before the server is made.

#include <filesystem>
#include <memory>

#include "velk/api/api.h"
#include "velk/api/background.h"
#include "velk/api/node_state.h"

namespace velk::api {

struct StartupOptions {
    std::filesystem::path data_dir;  // empty: the node data folder
    int num_nodes = 5;               // simulated cognitive nodes of the orchestrator
    bool background = true;          // install the periodic tasks
    double delay_scale = 0;          // 0: the VELK_NODE_DELAY_SCALE setting
    AdoptChainFn adopt = adopt_by_append;
    // With an empty store, synchronise from the bootstrap node before the node makes its own first blocks.
    bool sync_before_init = true;
};

void install_node_api(Api& api, std::shared_ptr<NodeState> state, StartupOptions options = {});

// The start hook on its own: builds, initialises and installs the orchestrator (also used by tests).
void start_orchestrator(Api& api, const StartupOptions& options);

}  // namespace velk::api
