#pragma once
// The node's client side of the node-to-node protocol: JSON over HTTP to other nodes that serve the same API.
// HTTPTransport keeps a table of known remote nodes with their chain heights and health, persists it in the
// peer cache file (merged with what other instances wrote), discovers peers through the bootstrap node and
// offers the requests other modules need: health ping, block download, remote compute, block broadcast and
// peer lists.
//
// Thread-safety: every method may be called from any thread. The table and counters are guarded; network I/O
// never happens under the lock (the peer list is copied first). Copies of an HTTPTransport share one table.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/json.h"

namespace common {
class ObjectText;
}

namespace velk::network {

// One remote node as the transport knows it.
struct RemotePeer {
    std::string node_id;
    std::string host;
    int port = 8090;
    std::string version = "1.0.0";
    int64_t chain_height = 0;
    double last_seen = common::now();  // epoch seconds; now at creation
    double latency_ms = 0.0;
    int failures = 0;
    bool is_validator = false;
    int shard_id = 0;

    // https when the port is 443 or 8443 or the host lies under the network's own domain, else http.
    bool is_tls() const;
    // scheme + "://" + host (IPv6 in brackets) + ":" + port.
    std::string base_url() const;
    // Seen less than 300 s before `now`.
    bool is_alive(double now) const;
    // Alive and fewer than 5 failures.
    bool is_healthy(double now) const;
};

struct TransportOptions {
    double timeout = 10.0;                            // default per-request time-out, seconds
    std::optional<std::filesystem::path> cache_file;  // default: <node data dir>/discovered_peers.json
    bool verify_tls = true;
    common::Clock clock = common::system_clock();
    // Time-outs of the fixed requests, overridable so tests stay quick.
    double ping_timeout = 5.0;
    double fetch_timeout = 15.0;
    double broadcast_timeout = 5.0;
    double peers_timeout = 5.0;
    double bootstrap_timeout = 15.0;
    double compute_timeout = 10.0;
};

inline constexpr const char* PEER_CACHE_FILE = "discovered_peers.json";

namespace detail {
struct TransportCore;
}

class HTTPTransport {
  public:
    // Loads the peer cache; cached peers start with last_seen 0, so they count as not alive until they
    // answer.
    explicit HTTPTransport(TransportOptions options = {});
    HTTPTransport(double timeout, std::optional<std::filesystem::path> cache_file = std::nullopt,
                  bool verify_tls = true);

    // Adds or replaces (same node id) a peer and rewrites the cache. A new peer's last_seen is taken as
    // given.
    void add_peer(const RemotePeer& peer);
    void remove_peer(const std::string& node_id);
    std::optional<RemotePeer> get_peer(const std::string& node_id) const;
    std::vector<RemotePeer> peers() const;            // all, in table order
    std::vector<RemotePeer> get_alive_peers() const;  // the healthy peers, in table order
    // The healthy peer of highest chain height, the first in table order on a tie.
    std::optional<RemotePeer> get_best_peer() const;
    // Makes a peer unhealthy until its next successful request (a peer that keeps serving bad data).
    void mark_failed(const std::string& node_id);

    // One request: the parsed JSON reply, or nothing on any failure (connection, time-out, HTTP error status,
    // non-JSON body, a host that may not be dialled). Updates the peer's entry (by node id) and the counters.
    // timeout <= 0 means the transport's default.
    std::optional<common::Json> get(const RemotePeer& peer, const std::string& path,
                                    double timeout = 0) const;
    std::optional<common::Json> post(const RemotePeer& peer, const std::string& path,
                                     const common::Json& data, double timeout = 0) const;

    // GET /health; the peer's chain height becomes "chain"."chain_height", else "chain_height", else 0.
    bool ping(const RemotePeer& peer) const;
    // GET /chain/sync?from_height=..&limit=..: the reply's "blocks", or nothing.
    std::optional<std::vector<common::Json>> fetch_blocks(const RemotePeer& peer, int64_t from_height,
                                                          int limit = 50) const;
    // POST /node/compute with {"query_id", "input_vector", "noise_seed"}.
    std::optional<common::Json> send_compute(const RemotePeer& peer, const std::string& query_id,
                                             const common::Json& input_vector, int64_t noise_seed = 0) const;
    // POSTs the block to /node/block of every healthy peer in parallel; returns how many answered (a refusal
    // counts). Blocks at most about one broadcast time-out.
    int broadcast_block(const common::Json& block_dict) const;
    // The same broadcast queued on the background pool; returns at once (false when the queue was full).
    bool broadcast_block_async(const common::Json& block_dict) const;
    // GET /node/peers: the reply's "peers" list, or nothing.
    std::optional<std::vector<common::Json>> request_peers(const RemotePeer& peer) const;

    // Asks the bootstrap node for its peers; adds the bootstrap itself (id "bootstrap") first, then each
    // entry with a usable host. Returns the added peers, or an empty list on any error.
    std::vector<RemotePeer> discover_from_bootstrap(const std::string& bootstrap_url);
    // The peer "bootstrap" that discovery adds for a bootstrap URL: the URL's host (the default bootstrap
    // address's host when the URL has none) and port (else 443 for https, else 8090). Throws
    // std::invalid_argument for a URL that is not http(s) or names no usable host.
    static RemotePeer bootstrap_peer_for(const std::string& bootstrap_url);

    // Pings every peer that is not alive; returns how many came back.
    int reconnect_offline_peers();
    // Pings every peer: {"alive", "reconnected", "dead"}.
    common::Json health_check_all();

    common::Json stats() const;
    // stats() written as text into an object the caller opened, from the same figures (no tree built).
    void write_stats(common::ObjectText& o) const;
    std::filesystem::path cache_file() const;
    double timeout() const;

  private:
    std::shared_ptr<detail::TransportCore> core_;
};

}  // namespace velk::network
