/*
 * Keeps the local nodes and the list of remote peers, routes queries to nodes, collects their
 * results and runs the cognitive tests. A query is first routed, which stores the chosen node ids
 * under its id; dispatch then reads that route, computes locally and asks the healthy remote
 * peers; completion removes the route. One mutex guards the nodes, their creation order, routes,
 * peer ids, counters and tester. It is not recursive, so code that takes it again, such as the
 * host network's sender, has to run after it is released. Ledger submissions and remote compute
 * calls are also made without it.
 */
#include "velk/node/node_manager.h"

#include <algorithm>
#include <charconv>
#include <thread>

#include "common/log.h"
#include "common/num.h"
#include "common/report_text.h"
#include "common/thread.h"
#include "velk/config.h"
#include "velk/network/net_settings.h"

namespace velk::node {
namespace {
spdlog::logger& node_manager_log() { return common::logger("velk.node_manager"); }

// The figures the stats report of the local nodes, in creation order.
struct NodeFigures {
    std::map<int, int> shard_counts;  // every shard with a node, counting its active ones
    int active = 0;
    double rep_sum = 0.0;  // over the active nodes
    int64_t queries = 0;
};

// The caller must hold the manager's mutex. Each id in `order` must exist in `nodes`, otherwise
// at() throws.
NodeFigures node_figures(const std::vector<std::string>& order, const std::map<std::string, CognitiveNode>& nodes) {
    NodeFigures f;
    for (const auto& id : order) {
        const auto& n = nodes.at(id);
        // emplace() leaves an existing count alone, so a shard whose nodes are all inactive still
        // appears, with 0.
        f.shard_counts.emplace(n.shard_id, 0);
        if (n.is_active) {
            ++f.active;
            f.shard_counts[n.shard_id] += 1;
            f.rep_sum += n.reputation;
        }
        // Inactive nodes count here too, unlike in the reputation sum, so the total does not fall
        // when a node fails a test.
        f.queries += n.queries_processed;
    }
    return f;
}

// All peers are judged against the same `now`, so the count refers to one moment.
std::size_t healthy_count(const std::vector<network::RemotePeer>& peers, double now) {
    return static_cast<std::size_t>(
        std::count_if(peers.begin(), peers.end(), [now](const network::RemotePeer& p) { return p.is_healthy(now); }));
}
}  // namespace

NodeManager::NodeManager(chain::Ledger& ledger, std::shared_ptr<network::HTTPTransport> transport)
    : ledger_(ledger), transport_(std::move(transport)) {
    // A caller may share its own transport; only a null one is replaced by a private transport
    // with a time-out of 10.
    if (!transport_) {
        network::TransportOptions opt;
        opt.timeout = 10.0;
        transport_ = std::make_shared<network::HTTPTransport>(opt);
    }
    network::P2PNetwork::Options opt;
    // Simulated nodes have no port of their own: deliver their envelopes in process.
    opt.sender = [this](const network::PeerInfo& peer, const network::P2PMessage& msg) {
        network::P2PNetwork* target = nullptr;
        {
            // The lock covers the lookup only and is released before delivery. Because it is taken
            // here, host_->broadcast() must never be called while mu_ is held: the thread would
            // wait for itself.
            std::lock_guard<std::mutex> lock(mu_);
            auto it = sim_networks_.find(peer.node_id);
            if (it != sim_networks_.end()) target = it->second.get();
        }
        return target != nullptr && target->receive_message(msg, "node_mgr");
    };
    host_ = std::make_unique<network::P2PNetwork>(network::P2PNode("node_mgr", "localhost:8090"), opt);
}

NodeManager::~NodeManager() = default;

// A refusal by the ledger is only logged; the node stays registered in this manager. Both callers
// release mu_ before calling.
void NodeManager::submit_registration(const std::string& node_id, int shard_id) {
    chain::Transaction tx(chain::TxType::REGISTER_NODE, node_id, "network", 0,
                          {{"node_type", "cognitive"}, {"shard_id", shard_id}});
    auto r = ledger_.submit_tx(tx);
    if (!r.ok) node_manager_log().warn("registration of {} refused: {}", node_id, r.message);
}

std::vector<std::string> NodeManager::init_simulated_nodes(int count) {
    std::vector<std::string> ids;
    for (int i = 0; i < count; ++i) {
        char id[16];
        // Fits the largest index: 5 characters of prefix, 10 digits and the terminator make 16.
        std::snprintf(id, sizeof id, "node_%03d", i);
        // Spreads the nodes over three shards in turn: five nodes give shards 0, 1, 2, 0, 1.
        const int shard = i % 3;
        {
            std::lock_guard<std::mutex> lock(mu_);
            // An id enters order_ once, even when its node is replaced. Loops over order_ rely on
            // this to visit each node once, and on each id having an entry in nodes_.
            if (!nodes_.count(id)) order_.push_back(id);
            nodes_[id] = CognitiveNode(id, shard);
            network::P2PNetwork::Options opt;
            // Reports success without delivering anything, so a simulated node's own sends go
            // nowhere.
            opt.sender = [](const network::PeerInfo&, const network::P2PMessage&) { return true; };
            auto net = std::make_unique<network::P2PNetwork>(
                network::P2PNode(id, "localhost:" + std::to_string(9000 + i)), opt);
            // Each side is given the other's address and public key before the network is stored
            // in sim_networks_, where the host's sender finds it.
            net->add_peer(network::PeerInfo("node_mgr", "localhost:8090", host_->node().public_key()));
            host_->add_peer(network::PeerInfo(id, net->node().address, net->node().public_key()));
            sim_networks_[id] = std::move(net);
        }
        submit_registration(id, shard);
        ids.push_back(id);
    }
    return ids;
}

// Replaces a node of the same id with a fresh one. The returned node is a copy, so changing it
// does not affect the manager. No simulated network is created, so dispatch computes on a new id
// without sending it a message.
CognitiveNode NodeManager::register_node(const std::string& node_id, int shard_id) {
    CognitiveNode n(node_id, shard_id);
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (!nodes_.count(node_id)) order_.push_back(node_id);
        nodes_[node_id] = n;
    }
    submit_registration(node_id, shard_id);
    return n;
}

// Returns a snapshot taken under the lock; later computations and tests do not show in it.
std::optional<CognitiveNode> NodeManager::get_node(const std::string& node_id) const {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = nodes_.find(node_id);
    if (it == nodes_.end()) return std::nullopt;
    return it->second;
}

// Copies the matching nodes, their shards included, in creation order; without a shard id the
// active nodes of all shards are returned.
std::vector<CognitiveNode> NodeManager::get_active_nodes(std::optional<int> shard_id) const {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<CognitiveNode> out;
    for (const auto& id : order_) {
        const auto& n = nodes_.at(id);
        if (n.is_active && (!shard_id || n.shard_id == *shard_id)) out.push_back(n);
    }
    return out;
}

std::vector<std::string> NodeManager::node_ids() const {
    std::lock_guard<std::mutex> lock(mu_);
    return order_;
}

bool NodeManager::load_shard(const std::string& node_id, Rows rows) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = nodes_.find(node_id);
    if (it == nodes_.end()) return false;
    it->second.load_shard(std::move(rows));
    return true;
}

// Picks one node per requested shard, the active one with the highest reputation. A shard with no
// active node adds nothing, so the result can be shorter than shard_ids and its positions need not
// line up with it.
std::vector<std::string> NodeManager::route_query(const std::string& query_id, const std::vector<int>& shard_ids) {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<std::string> chosen;
    for (int shard : shard_ids) {
        const CognitiveNode* best = nullptr;
        for (const auto& id : order_) {
            const auto& n = nodes_.at(id);
            if (!n.is_active || n.shard_id != shard) continue;
            // The strict comparison lets the earliest created node win a tie: of two nodes at 0.5
            // the first one stays.
            if (!best || n.reputation > best->reputation) best = &n;
        }
        if (best) chosen.push_back(best->node_id);
    }
    // Overwrites an earlier route of the same query id. The entry, even an empty one, stays until
    // complete_query() is called.
    routes_[query_id] = chosen;
    return chosen;
}

void NodeManager::complete_query(const std::string& query_id) {
    std::lock_guard<std::mutex> lock(mu_);
    routes_.erase(query_id);
}

std::size_t NodeManager::route_count() const {
    std::lock_guard<std::mutex> lock(mu_);
    return routes_.size();
}

// Runs the routed local nodes one after another, then asks the healthy remote peers in parallel.
// Local results are keyed by node id and remote ones by "remote:" plus the peer id. The route is
// only read, so the caller still has to complete the query.
std::map<std::string, Vector> NodeManager::dispatch_compute(const std::string& query_id, const Vector& input,
                                                            uint64_t noise_seed) {
    std::map<std::string, Vector> results;
    std::vector<std::string> route;
    {
        std::lock_guard<std::mutex> lock(mu_);
        // Works on a copy, so the route may be replaced or completed meanwhile. An unknown query
        // id leaves it empty, and the remote peers are still asked.
        if (auto it = routes_.find(query_id); it != routes_.end()) route = it->second;
    }
    for (const auto& id : route) {
        bool notify = false;
        {
            std::lock_guard<std::mutex> lock(mu_);
            auto it = nodes_.find(id);
            // Checked again because a cognitive test may have deactivated the node since the query
            // was routed.
            if (it == nodes_.end() || !it->second.is_active) continue;
            notify = sim_networks_.count(id) > 0;
            // Counts one message per node to be notified, before the send and whatever its
            // outcome.
            if (notify) ++p2p_messages_;
        }
        if (notify) {
            // Carries only the length of the input; the values reach the node through the direct
            // call below.
            auto msg = host_->node().create_message(
                network::MessageType::QUERY,
                {{"query_id", query_id}, {"vector_len", input.size()}, {"target", id}});
            host_->broadcast(msg);
        }
        std::lock_guard<std::mutex> lock(mu_);
        // Looked up again because the mutex was released for the broadcast, so the earlier
        // iterator must not be relied on. The lock ends with each pass of the loop, which lets
        // other callers in between nodes.
        auto it = nodes_.find(id);
        if (it != nodes_.end()) results[id] = it->second.compute_with_noise(input, noise_seed);
    }

    // Remote peers in parallel; each call is bounded by the transport's own time-out.
    std::vector<network::RemotePeer> peers = get_alive_remote_peers();
    if (peers.empty()) return results;
    // Sized before the threads start and not resized afterwards: each worker writes only its own
    // slot, so no lock is needed.
    std::vector<std::optional<common::Json>> replies(peers.size());
    std::vector<std::string> errors(peers.size());
    common::Json vec = common::Json::array();
    for (double v : input) vec.push_back(v);
    std::vector<std::thread> workers;
    auto transport = transport_;
    for (std::size_t i = 0; i < peers.size(); ++i) {
        // `i` is captured by value because the loop changes it. The other locals are captured by
        // reference, so each worker has to be joined before they go out of scope.
        workers.push_back(common::start_thread("velk-compute", [&, i, transport] {
            try {
                replies[i] = transport->send_compute(peers[i], query_id, vec, static_cast<int64_t>(noise_seed));
            } catch (const std::exception& e) {
                // Keeps the failure with its peer, so the other peers' replies are still used.
                errors[i] = e.what();
            }
        }));
    }
    // The replies may be read only after this; joining makes the workers' writes visible here.
    for (auto& w : workers) w.join();
    for (std::size_t i = 0; i < peers.size(); ++i) {
        const auto& peer = peers[i];
        const auto& reply = replies[i];
        if (!reply || !reply->is_object() || reply->value("status", "") != "ok") {
            node_manager_log().warn("Remote dispatch to {} failed: {}", peer.node_id,
                                    errors[i].empty() ? std::string("no valid reply") : errors[i]);
            continue;
        }
        // Stays empty when an "ok" reply has no result array; the peer still gets an entry and
        // counts as a dispatch.
        Vector out;
        if (reply->contains("result") && (*reply)["result"].is_array()) {
            for (const auto& v : (*reply)["result"]) {
                if (v.is_number()) out.push_back(v.get<double>());
            }
        }
        // Keyed by the peer that was dialled, never by the id the reply claims.
        results["remote:" + peer.node_id] = out;
        {
            std::lock_guard<std::mutex> lock(mu_);
            ++remote_dispatches_;
        }
        std::string ms = reply->contains("compute_ms") ? common::dumps((*reply)["compute_ms"]) : "?";
        node_manager_log().info("Remote compute OK: {} ({}ms)", peer.node_id, ms);
    }
    return results;
}

// Needs no route and ignores shards: the active node with the highest reputation answers, the
// earliest created on a tie. The lock is held through the computation, so `best` stays valid and
// the counters change on the stored node.
std::optional<std::pair<std::string, Vector>> NodeManager::compute_best(const Vector& input, uint64_t noise_seed) {
    std::lock_guard<std::mutex> lock(mu_);
    CognitiveNode* best = nullptr;
    for (const auto& id : order_) {
        auto& n = nodes_.at(id);
        if (n.is_active && (!best || n.reputation > best->reputation)) best = &n;
    }
    if (!best) return std::nullopt;
    return std::make_pair(best->node_id, best->compute_with_noise(input, noise_seed));
}

void NodeManager::add_remote_peer(const network::RemotePeer& peer) {
    // The transport keeps the peer's details; this class keeps only the id, in the order of first
    // addition.
    transport_->add_peer(peer);
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (std::find(remote_ids_.begin(), remote_ids_.end(), peer.node_id) == remote_ids_.end()) {
            remote_ids_.push_back(peer.node_id);
        }
    }
    node_manager_log().info("Added remote peer: {} ({}:{})", peer.node_id, peer.host, peer.port);
}

void NodeManager::remove_remote_peer(const std::string& node_id) {
    transport_->remove_peer(node_id);
    std::lock_guard<std::mutex> lock(mu_);
    // Erasing an id that is not listed changes nothing.
    remote_ids_.erase(std::remove(remote_ids_.begin(), remote_ids_.end(), node_id), remote_ids_.end());
}

int NodeManager::discover_remote_peers(const std::string& bootstrap_url) {
    // An empty argument selects the configured default; if that is empty as well, nothing is
    // contacted and 0 is returned.
    std::string url = bootstrap_url.empty() ? network::default_bootstrap_url() : bootstrap_url;
    if (url.empty()) return 0;
    std::vector<network::RemotePeer> found;
    try {
        found = transport_->discover_from_bootstrap(url);
    } catch (const std::exception& e) {
        node_manager_log().warn("peer discovery through {} failed: {}", url, e.what());
        return 0;
    }
    std::lock_guard<std::mutex> lock(mu_);
    for (const auto& p : found) {
        if (std::find(remote_ids_.begin(), remote_ids_.end(), p.node_id) == remote_ids_.end()) {
            remote_ids_.push_back(p.node_id);
        }
    }
    // Counts the peers the bootstrap returned, including those already listed, so it is not the
    // number of new ones.
    return static_cast<int>(found.size());
}

std::vector<network::RemotePeer> NodeManager::get_remote_peers() const {
    std::vector<std::string> ids;
    {
        std::lock_guard<std::mutex> lock(mu_);
        // Copies the ids so that the transport is queried without holding mu_. This method takes
        // the lock itself and must not be called by code that already holds it.
        ids = remote_ids_;
    }
    std::vector<network::RemotePeer> out;
    for (const auto& id : ids) {
        // An id the transport no longer knows is left out, so the result can be shorter than the
        // id list.
        if (auto p = transport_->get_peer(id)) out.push_back(*p);
    }
    return out;
}

std::vector<network::RemotePeer> NodeManager::get_alive_remote_peers() const {
    std::vector<network::RemotePeer> out;
    const double now = common::now();
    for (const auto& p : get_remote_peers()) {
        if (p.is_healthy(now)) out.push_back(p);
    }
    return out;
}

void NodeManager::set_reference_shards(const std::map<int, Rows>& shards) {
    std::lock_guard<std::mutex> lock(mu_);
    // Replaces the references of the given shards only; other shards keep theirs.
    for (const auto& [id, rows] : shards) tester_.set_reference_matrix(id, rows);
}

// Tests the active nodes that are due and deactivates those that fail. `force` skips the waiting
// interval but does not bring inactive nodes back into the test. The verdicts are gathered under
// the lock and sent to the ledger after it is released.
common::Json NodeManager::run_cognitive_tests(bool force) {
    int tested = 0, passed = 0, failed = 0;
    common::Json failed_nodes = common::Json::array();
    std::vector<std::pair<std::string, common::Json>> results;
    {
        std::lock_guard<std::mutex> lock(mu_);
        const double now = common::now();
        for (const auto& id : order_) {
            auto& n = nodes_.at(id);
            if (!n.is_active) continue;
            if (!force && now - n.last_cognitive_test < static_cast<double>(COGNITIVE_TEST_INTERVAL)) continue;
            auto [ok, score, details] = tester_.run_test(n);
            ++tested;
            results.emplace_back(id, common::Json{{"score", score}, {"passed", ok}});
            if (ok) {
                ++passed;
            } else {
                ++failed;
                // Takes the node out of routing and of later test runs. Registering the same id
                // again replaces it with a new, active node.
                n.is_active = false;
                failed_nodes.push_back(id);
            }
        }
    }
    for (const auto& [id, data] : results) {
        auto r = ledger_.submit_tx(chain::Transaction(chain::TxType::COGNITIVE_RESULT, id, "network", 0, data));
        // A refused transaction does not undo the verdict: the node's new reputation and state
        // stand.
        if (!r.ok) node_manager_log().warn("cognitive result of {} refused: {}", id, r.message);
    }
    return {{"tested", tested}, {"passed", passed}, {"failed", failed}, {"failed_nodes", failed_nodes}};
}

common::Json NodeManager::cross_validate_query(const Vector& input) {
    std::lock_guard<std::mutex> lock(mu_);
    // Pointers into nodes_, valid because the lock is held until the comparison is finished. The
    // computations count as queries of the nodes.
    std::vector<CognitiveNode*> active;
    for (const auto& id : order_) {
        auto& n = nodes_.at(id);
        if (n.is_active) active.push_back(&n);
    }
    return tester_.cross_validate(active, input);
}

common::Json NodeManager::p2p_topology() const { return host_->stats(); }

common::Json NodeManager::stats() const {
    // One copy of the remote peers serves both counts.
    const std::vector<network::RemotePeer> peers = get_remote_peers();
    const std::size_t alive = healthy_count(peers, common::now());
    std::lock_guard<std::mutex> lock(mu_);
    const NodeFigures f = node_figures(order_, nodes_);
    common::Json dist = common::Json::object();
    for (const auto& [shard, c] : f.shard_counts) dist[std::to_string(shard)] = c;
    // The average covers active nodes only: 0.55 and 0.45 give 0.5. With no active node the
    // divisor is 1 and the average 0.
    return {{"total_nodes", nodes_.size()},
            {"active_nodes", f.active},
            {"remote_peers", peers.size()},
            {"remote_alive", alive},
            {"remote_dispatches", remote_dispatches_},
            {"shard_distribution", dist},
            {"avg_reputation", common::py_round(f.rep_sum / std::max(1, f.active), 4)},
            {"total_queries_processed", f.queries},
            {"cognitive_test", tester_.stats()},
            {"p2p_network", {{"peers", host_->peer_count()}, {"total_messages", p2p_messages_}}},
            {"transport", transport_->stats()}};
}

// Writes the same keys in the same order as stats(); a change to one belongs in the other too. The
// remote peers are again fetched before the lock is taken.
void NodeManager::write_stats(common::ObjectText& o) const {
    const std::vector<network::RemotePeer> peers = get_remote_peers();
    const std::size_t alive = healthy_count(peers, common::now());
    std::lock_guard<std::mutex> lock(mu_);
    const NodeFigures f = node_figures(order_, nodes_);
    o.field("total_nodes", nodes_.size())
        .field("active_nodes", f.active)
        .field("remote_peers", peers.size())
        .field("remote_alive", alive)
        .field("remote_dispatches", remote_dispatches_);
    o.object("shard_distribution", [&](common::ObjectText& d) {
        char key[16];
        for (const auto& [shard, c] : f.shard_counts) {
            // Writes no terminator, so the key's length comes from the returned pointer. Sixteen
            // characters are enough for a 32-bit int, which needs at most 11 with its sign.
            const auto r = std::to_chars(key, key + sizeof key, shard);
            d.field(std::string_view(key, static_cast<std::size_t>(r.ptr - key)), c);
        }
    });
    o.field("avg_reputation", common::py_round(f.rep_sum / std::max(1, f.active), 4))
        .field("total_queries_processed", f.queries);
    // The tester has no lock of its own; mu_ is still held here and protects it.
    o.object("cognitive_test", [&](common::ObjectText& t) { tester_.write_stats(t); });
    o.object("p2p_network", [&](common::ObjectText& p) {
        p.field("peers", host_->peer_count()).field("total_messages", p2p_messages_);
    });
    // Runs with mu_ held, so the transport's report must not call back into this manager.
    o.object("transport", [&](common::ObjectText& t) { transport_->write_stats(t); });
}

}  // namespace velk::node
