#pragma once
// NodeManager: creates the simulated cognitive nodes, registers them on the ledger, routes each chain query
// to the best node of every shard, dispatches the computation (also to remote peers), and runs the
// proof-of-cognition tests.
//
// Envelopes addressed to simulated nodes are delivered in process (they have no listening port), so no
// traffic goes to local ports where nothing listens. Remote peers are called in parallel, each bounded by
// the transport's time-out, and their replies are keyed by the peer that was dialled.
// Thread-safe: one mutex guards the nodes, routes and counters; it is never held during a network call.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "velk/chain/ledger.h"
#include "velk/network/p2p.h"
#include "velk/network/transport.h"
#include "velk/node/cognitive_node.h"
#include "velk/node/cognitive_test.h"

namespace common {
class ObjectText;
}

namespace velk::node {

class NodeManager {
public:
    // `transport` may be shared with the API's peer tasks; when null the manager makes its own (10 s).
    explicit NodeManager(chain::Ledger& ledger, std::shared_ptr<network::HTTPTransport> transport = nullptr);
    ~NodeManager();

    std::vector<std::string> init_simulated_nodes(int count = 5);
    CognitiveNode register_node(const std::string& node_id, int shard_id = 0);
    std::optional<CognitiveNode> get_node(const std::string& node_id) const;
    std::vector<CognitiveNode> get_active_nodes(std::optional<int> shard_id = std::nullopt) const;
    std::vector<std::string> node_ids() const;

    // Loads a shard into a node; false when the node is unknown.
    bool load_shard(const std::string& node_id, Rows rows);
    std::vector<std::string> route_query(const std::string& query_id, const std::vector<int>& shard_ids = {0, 1, 2});
    // Result key -> vector: the node id for simulated nodes, "remote:" + peer id for remote peers.
    std::map<std::string, Vector> dispatch_compute(const std::string& query_id, const Vector& input,
                                                   uint64_t noise_seed = 0);
    // Forgets a finished query's route.
    void complete_query(const std::string& query_id);
    std::size_t route_count() const;

    // Computes with the best active simulated node (highest reputation); nothing when none is active.
    std::optional<std::pair<std::string, Vector>> compute_best(const Vector& input, uint64_t noise_seed = 0);

    void add_remote_peer(const network::RemotePeer& peer);
    void remove_remote_peer(const std::string& node_id);
    int discover_remote_peers(const std::string& bootstrap_url = {});
    std::vector<network::RemotePeer> get_remote_peers() const;
    std::vector<network::RemotePeer> get_alive_remote_peers() const;

    void set_reference_shards(const std::map<int, Rows>& shards);
    common::Json run_cognitive_tests(bool force = false);
    common::Json cross_validate_query(const Vector& input);
    common::Json p2p_topology() const;
    common::Json stats() const;
    // stats() written as text into an object the caller opened, from the same figures (no tree built).
    void write_stats(common::ObjectText& o) const;

    std::shared_ptr<network::HTTPTransport> transport() const { return transport_; }

private:
    chain::Ledger& ledger_;
    std::shared_ptr<network::HTTPTransport> transport_;

    mutable std::mutex mu_;  // guards nodes_, order_, routes_, remote_ids_, tester_, counters
    std::map<std::string, CognitiveNode> nodes_;
    std::vector<std::string> order_;  // creation order
    std::map<std::string, std::vector<std::string>> routes_;
    std::vector<std::string> remote_ids_;
    CognitiveTest tester_;
    int64_t p2p_messages_ = 0;
    int64_t remote_dispatches_ = 0;

    // In-process peer network of the simulated nodes: the host identity and one network per node.
    std::unique_ptr<network::P2PNetwork> host_;
    std::map<std::string, std::unique_ptr<network::P2PNetwork>> sim_networks_;

    void submit_registration(const std::string& node_id, int shard_id);
};

}  // namespace velk::node
