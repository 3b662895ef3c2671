#pragma once
// The API's node-level tables beside the frame: the peer registry, the master cache (the network's brain
// figures as this node last saw them), the seen-transaction cache, and the small lookups routes and
// background tasks share (node wallet, persistent node id, the master test, earnings).
//
// One NodeState per process (the node program makes one; tests make their own over a TempRoot). Every
// member may be called from any thread: each table guards itself.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "common/clock.h"
#include "common/json.h"
#include "velk/api/file_watch.h"
#include "velk/api/peer_registry.h"

namespace velk::orchestrator {
class VELKOrchestrator;
}

namespace velk::api {

// The master cache's initial value: {"brain_nodes": 0, "brain_attested": 0, "brain_queries": 0,
// "brain_consensus": 0.0, "brain_regions": 0, "master_peers": 0, "master_balance": 0.0}.
common::Json initial_master_cache();

struct NodeStateOptions {
    std::filesystem::path data_dir;    // empty: the node data folder
    std::filesystem::path config_dir;  // empty: the per-user configuration folder
    common::Clock clock = common::system_clock();
};

// Blocking JSON exchanges with the "VELK-Node/<version>" user agent; nothing on any failure (no answer,
// an error status, a body that is not JSON). Only http and https URLs are fetched.
std::optional<common::Json> http_get_json(const std::string& url, double timeout_s = 15.0);
std::optional<common::Json> http_post_json(const std::string& url, const common::Json& body,
                                           double timeout_s = 15.0);
// The text of the public IP-echo service (5 s), stripped; else the address the host name resolves to;
// else "unknown".
std::string public_ip();

class NodeState {
  public:
    explicit NodeState(NodeStateOptions options = {});

    PeerRegistry& registry() { return registry_; }
    const PeerRegistry& registry() const { return registry_; }
    const std::filesystem::path& data_dir() const { return data_dir_; }
    const std::filesystem::path& config_dir() const { return config_dir_; }
    double now() const { return clock_(); }

    // WALLET when set; else the "wallet" of config.json in the configuration folder; else "". The file's
    // value is kept in memory and read again only when the file changes, so asking costs no file access
    // (a save by the tray still shows on the next call).
    std::string node_wallet() const;
    // True when node_wallet() would answer from memory alone: WALLET is set, or the configuration's watch has
    // nothing queued since the file was last read. Never touches the file system and never waits behind a
    // reader of the file (a busy reader answers false).
    bool node_wallet_current() const;
    // WALLET when set, else the wallet as config.json was last read; never touches the file system and never
    // waits behind a reader of the file. For the I/O thread, after node_wallet_current() answered true.
    std::string node_wallet_last_read() const;
    // The stripped content of node_id.txt in the configuration folder; else the legacy copy in the data
    // folder (copied over); else "velk-" + 16 hex of SHA-256 over 16 random bytes, written back.
    std::string persistent_node_id() const;

    // A copy of the master cache.
    common::Json master_cache() const;
    // The master cache as compact JSON text (non-ASCII raw), kept beside it so a report need not copy it.
    std::string master_cache_text() const;
    // Sets the fields of `fields` in the cache (others unchanged).
    void update_master_cache(const common::Json& fields);

    // True when the hash was already seen; otherwise records it (and trims hashes older than an hour once
    // more than 50,000 are held).
    bool seen_tx(const std::string& tx_hash);

    // The earnings entry of a wallet from node_earnings.json ({} when none).
    common::Json earnings_of(const std::string& wallet) const;

    // Posts a transaction's dictionary form to /node/broadcast-tx of every alive peer of the orchestrator's
    // transport (3 s each, on the background pool, errors dropped); nothing when the hash was already seen.
    void broadcast_tx_to_peers(velk::orchestrator::VELKOrchestrator& orchestrator,
                               const common::Json& tx_dict);

    // Runs a task polled from the bootstrap node (set by the task-queue module); unset: tasks are not polled.
    using PolledTaskFn = std::function<void(const common::Json& task, const std::string& private_key)>;
    void set_polled_task_handler(PolledTaskFn fn);
    PolledTaskFn polled_task_handler() const;

  private:
    std::filesystem::path data_dir_;
    std::filesystem::path config_dir_;
    common::Clock clock_;
    PeerRegistry registry_;

    mutable std::mutex wallet_mu_;  // serialises asking wallet_watch_ and reading the file
    mutable FileWatch wallet_watch_;
    mutable std::mutex wallet_value_mu_;  // guards config_wallet_ (held only to copy it)
    mutable std::string config_wallet_;

    // Apart from the other tables, so the health report's copy of the text never waits behind a trim of
    // the seen-transaction cache.
    mutable std::mutex master_mu_;  // guards master_ and master_text_
    common::Json master_;
    std::string master_text_;

    mutable std::mutex mu_;  // guards seen_ and polled_
    std::unordered_map<std::string, double> seen_;
    PolledTaskFn polled_;
};

// The master test: the bootstrap address (VELK_BOOTSTRAP_URL, else the default) contains the master host
// name (a non-empty setting) and the orchestrator exists.
bool is_master_node(bool has_orchestrator);

}  // namespace velk::api
