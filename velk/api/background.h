#pragma once
// What keeps a node in the network once the API serves: chain synchronisation, registration with the
// bootstrap node (with peer discovery and task polling), the peer heartbeat watch, peer exchange, the
// transport health check and the master cache. Each is one pass that the server's timers run on its worker
// pool (never on the I/O loop, so a slow peer or a long download never stalls a request); each pass answers
// the delay, in seconds, before its next run. Every pass is best effort: failures are logged at debug level
// on "velk.background" and the next pass runs as usual.
//
// Threads: a pass may run on any worker thread; the timers never run two passes of one task at once.
// Passes of different tasks share the NodeState tables and the ledger, which guard themselves.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/outcome.h"
#include "velk/api/node_state.h"
#include "velk/chain/block.h"

namespace velk::orchestrator {
class VELKOrchestrator;
}
namespace velk::network {
class ChainSync;
}

namespace velk::api {

class Api;

// VELK_NODE_DELAY_SCALE (default 1; tests make it small): multiplies every start delay and interval.
double background_delay_scale();

// The network's brain figures, peer count and this node's balance as the master sees them (see the
// master cache in NodeState). Each step that fails leaves its fields unchanged.
void refresh_master_cache(const Api& api, NodeState& state);

// Replaces the live chain by a checked remote one (the blocks after genesis, in order). The default,
// adopt_by_append, appends them through the ledger's checked append when the live chain holds only
// genesis, and otherwise replaces the node's own start blocks through the ledger's checked replace_chain.
using AdoptChainFn = std::function<common::Outcome(velk::orchestrator::VELKOrchestrator&,
                                                   const std::vector<chain::Block>& blocks)>;
common::Outcome adopt_by_append(velk::orchestrator::VELKOrchestrator& o,
                                const std::vector<chain::Block>& blocks);

// One synchronisation pass against the peers `sync` knows; the caller chooses them (the node gives it only
// the bootstrap node, see api_startup.h). With a
// local height of at most 2 (a chain that is only this node's own start) the remote chain is fetched from
// genesis into a scratch ledger, where every block passes the same all-or-nothing checks as a pushed block
// (hashes recomputed, links, signatures, balances, supply), and then adopted, so the accounts end as the
// genesis allocation plus the remote chain's transactions. Above that, blocks are appended to the live
// ledger through the same checked append. Answers the synchroniser's report plus "first_sync" and
// "adopted" (blocks adopted, or the refusal).
common::Json sync_pass(velk::orchestrator::VELKOrchestrator& o, network::ChainSync& sync,
                       const AdoptChainFn& adopt = adopt_by_append);

// Registration with the bootstrap node, peer discovery from its reply, and task polling. The first pass
// registers (printing the result), later passes re-register with the current height. Answers the next
// delay: 10 s after a success, doubling per failure in a row up to 300 s (10, 20, 40, 80, 160, 300).
// run() is called by one thread at a time (the task's timer); the readers may be called from any thread.
class DiscoveryTask {
  public:
    DiscoveryTask(const Api& api, std::shared_ptr<NodeState> state);
    ~DiscoveryTask();  // wipes the identity's private key
    DiscoveryTask(const DiscoveryTask&) = delete;
    DiscoveryTask& operator=(const DiscoveryTask&) = delete;
    double run();
    int failures() const;
    std::string node_key() const;

  private:
    bool register_with_bootstrap(const std::string& boot, bool first);
    void poll_tasks(const std::string& boot);

    const Api& api_;
    std::shared_ptr<NodeState> state_;
    std::atomic<int> failures_{0};
    mutable std::mutex mu_;  // guards node_key_
    std::string node_key_;
    // Used only by run(), one pass at a time.
    bool started_ = false;
    std::string node_id_;
    std::string public_ip_;
    std::string wallet_;
    std::string private_key_;
    std::string public_key_hex_;
};

// Walks the registry: entries last seen more than 3,600 s ago are removed, those seen more than 300 s ago
// are pinged (GET /health, `ping_timeout` s) and refreshed when they answer. Hosts that may not be dialled
// are not pinged. Answers {"pinged", "recovered", "pruned"}.
common::Json heartbeat_monitor_pass(NodeState& state, double ping_timeout = 5.0);

// Sends this node's alive entries to up to three alive entries drawn at random and adds the new peers
// they answer with (hosts that may be dialled only). Answers how many peers were added.
std::size_t peer_exchange_pass(NodeState& state, double timeout = 5.0);

// The transport's health check; every fifth call also asks the bootstrap node for peers.
void transport_health_pass(velk::orchestrator::VELKOrchestrator& o, int64_t cycle);

}  // namespace velk::api
