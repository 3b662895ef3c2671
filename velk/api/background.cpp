/*
 * Keeps a node's view of the network current through passes that a caller repeats. Discovery
 * registers with the bootstrap node, merges the peers it answers with into the registry, refreshes
 * the master cache and then polls for tasks. Other passes ping stale registry entries, swap peers
 * with a few live ones, check the transport and bring the ledger up to the remote chain. The peer
 * passes meet in the registry held by NodeState, and discovery must register before it polls,
 * since polling needs the node key from that reply. Replies from other nodes are type-checked
 * field by field before use.
 */
#include "velk/api/background.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "common/hash.h"
#include "common/http_client.h"
#include "common/log.h"
#include "common/node_port.h"
#include "common/random.h"
#include "common/settings.h"
#include "common/text.h"
#include "common/version.h"
#include "velk/api/api.h"
#include "velk/api/api_settings.h"
#include "velk/api/brain_startup.h"
#include "velk/brain/brain_orchestrator.h"
#include "velk/crypto/keys.h"
#include "velk/crypto/node_identity.h"
#include "velk/network/net_settings.h"
#include "velk/network/sync.h"
#include "velk/network/transport.h"
#include "velk/orchestrator/orchestrator.h"

namespace velk::api {

using common::Json;

namespace {

spdlog::logger& background_log() { return common::logger("velk.background"); }

constexpr double PING_AFTER_S = 300.0;
constexpr double PRUNE_AFTER_S = 3600.0;

// Walks nested maps along the path and gives the fallback as soon as a step is missing or is not a
// map, or when the final value is not a number. The contains check must come before the lookup,
// because operator[] on a const Json may not be used with an absent key.
double number_at(const Json& map, std::initializer_list<const char*> path, double fallback) {
    const Json* at = &map;
    for (const char* key : path) {
        if (!at->is_object() || !at->contains(key)) return fallback;
        at = &(*at)[key];
    }
    return at->is_number() ? at->get<double>() : fallback;
}

// A peer record for dialling a registry entry; nothing when its host may not be dialled.
std::optional<network::RemotePeer> dialable(const std::string& key, const Json& entry) {
    auto host = entry.find("host");
    if (host == entry.end() || !host->is_string()) return std::nullopt;
    const std::string h = *host;
    // dial_refusal answers with a reason, so an empty string means the host may be dialled. This
    // is asked at dial time as well as when a peer is learned, because a registry entry may carry
    // a host that is well formed and still not allowed.
    if (!network::valid_host(h) || !network::dial_refusal(h).empty()) return std::nullopt;
    network::RemotePeer p;
    p.node_id = key;
    p.host = h;
    p.port = static_cast<int>(entry_port(entry));
    return p;
}

// Adds a peer learned from another node under "<host>:<port>"; false when the key is known or the host
// is not one that can be put into a URL.
bool add_learned_peer(NodeState& state, const Json& peer, double now, bool keep_wallet) {
    if (!peer.is_object() || !peer.contains("host") || !peer["host"].is_string()) return false;
    const std::string host = common::strip(peer["host"].get<std::string>());
    if (host.empty() || !network::valid_host(host)) return false;
    const int64_t port = entry_port(peer);
    // The port becomes part of the registry key and of later URLs, so 0 or 65536 drops the whole
    // peer before an entry is built.
    if (port < 1 || port > 65535) return false;
    // Reads an optional text field; a value of another type counts as absent, so a peer that sends
    // a number as its version is stored with the fallback.
    auto str = [&](const char* k, const char* fallback) {
        return peer.contains(k) && peer[k].is_string() ? peer[k].get<std::string>() : std::string(fallback);
    };
    Json e = Json::object();
    e["node_id"] = str("node_id", "");
    e["host"] = host;
    e["port"] = port;
    e["version"] = str("version", "1.0.0");
    e["chain_height"] = peer.contains("chain_height") && peer["chain_height"].is_number_integer()
                            ? peer["chain_height"].get<int64_t>()
                            : 0;
    if (keep_wallet) e["wallet"] = str("wallet", "");
    // A peer's word on when it was last seen never lies in the future.
    e["last_seen"] = std::min(number_at(peer, {"last_seen"}, now), now);
    e["registered_at"] = std::min(number_at(peer, {"registered_at"}, now), now);
    // The key comes from host and port, not from node_id, so one node_id announced at two
    // addresses gives two entries. An entry already under the key is left as it is, and the caller
    // decides whether to refresh it.
    return state.registry().add_if_new(peer_address_key(host, port), std::move(e));
}

}  // namespace

double background_delay_scale() {
    return common::setting_number("VELK_NODE_DELAY_SCALE");
}

// Collects just the fields it could obtain and hands them over in one update at the end. A node
// that has an orchestrator and is the master reads its own brain, registry and ledger; any other
// node asks the bootstrap node over HTTP, or sends an empty set when no bootstrap URL is
// configured.
void refresh_master_cache(const Api& api, NodeState& state) {
    auto o = api.orchestrator();
    const std::string wallet = state.node_wallet();
    const std::string boot = bootstrap_url();
    Json fields = Json::object();
    if (o && is_master_node(true)) {
        if (o->brain) {
            const Json stats = o->brain->stats();
            fields["brain_nodes"] = static_cast<int64_t>(number_at(stats, {"signal_router", "active_nodes"}, 0));
            fields["brain_queries"] = static_cast<int64_t>(number_at(stats, {"queries_processed"}, 0));
            fields["brain_consensus"] = number_at(stats, {"verifier", "consensus_rate"}, 0.0);
            fields["brain_attested"] = static_cast<int64_t>(number_at(stats, {"attestation", "registered_nodes"}, 0));
            fields["brain_regions"] = static_cast<int64_t>(number_at(stats, {"geo_shard", "total_regions"}, 0));
        }
        fields["master_peers"] = state.registry().alive_count();
        if (!wallet.empty()) {
            // The ledger counts whole millionths, while the cache holds the balance in full units:
            // 2,500,000 in the ledger becomes 2.5 here. The bootstrap branch below stores the
            // reported balance without dividing.
            fields["master_balance"] = static_cast<double>(o->ledger->get_balance(wallet)) / 1e6;
        }
    } else if (!boot.empty()) {
        // The three requests are independent: when one gives no usable map its fields stay out of
        // the update, and the next request is still made.
        if (auto stats = http_get_json(boot + "/brain/stats", 15.0); stats && stats->is_object()) {
            fields["brain_nodes"] =
                static_cast<int64_t>(number_at(*stats, {"signal_router", "active_nodes"}, 0));
            fields["brain_queries"] = static_cast<int64_t>(number_at(*stats, {"queries_processed"}, 0));
            fields["brain_consensus"] = number_at(*stats, {"verifier", "consensus_rate"}, 0.0);
            fields["brain_attested"] =
                static_cast<int64_t>(number_at(*stats, {"attestation", "registered_nodes"}, 0));
            fields["brain_regions"] =
                static_cast<int64_t>(number_at(*stats, {"geo_shard", "total_regions"}, 0));
        }
        if (auto peers = http_get_json(boot + "/network/bootstrap/peers", 15.0);
            peers && peers->is_object() && (*peers)["peers"].is_array()) {
            fields["master_peers"] = (*peers)["peers"].size();
        }
        if (!wallet.empty()) {
            // The wallet is a path segment here, so a slash in it has to be encoded or it would
            // split the path.
            if (auto acc = http_get_json(boot + "/account/" + common::url_encode(wallet), 10.0);
                acc && acc->is_object()) {
                fields["master_balance"] = number_at(*acc, {"balance"}, 0.0);
            }
        }
    }
    state.update_master_cache(fields);
}

common::Outcome adopt_by_append(velk::orchestrator::VELKOrchestrator& o,
                                const std::vector<chain::Block>& blocks) {
    // A node that already closed its own start blocks takes the network's chain in their place.
    if (o.ledger->chain_height() > 0) return o.ledger->replace_chain(blocks);
    // With only genesis in place the blocks go in one at a time, in order. The first refusal ends
    // the loop and its outcome goes back to sync_pass, which puts the message into its report.
    for (const auto& b : blocks) {
        common::Outcome r = o.ledger->append_block(b);
        if (!r.ok) return r;
    }
    return {true, "adopted " + std::to_string(blocks.size()) + " blocks"};
}

// Picks one of two routes by local height. At 3 or more, new blocks go straight into the live
// ledger; at 0, 1 or 2 the remote chain is first rebuilt in a scratch ledger, and the live one is
// touched only by the adopt callback.
Json sync_pass(velk::orchestrator::VELKOrchestrator& o, network::ChainSync& sync, const AdoptChainFn& adopt) {
    chain::Ledger& ledger = *o.ledger;
    const int64_t h = ledger.chain_height();
    const bool first_sync = h <= 2;
    Json report;
    if (!first_sync) {
        report = sync.sync_blocks(h, network::ledger_apply_fn(ledger));
        report["first_sync"] = false;
        return report;
    }
    // The remote chain is checked in full before anything local changes: a scratch ledger from genesis,
    // without a store, takes each block through the checked append.
    chain::Ledger scratch(ledger.data_dir(), nullptr);
    // Holds the blocks the scratch ledger accepted, in order and without genesis. Its size is
    // therefore the height of the last block taken, which makes it comparable with h below.
    std::vector<chain::Block> taken;
    report = sync.sync_blocks(0, [&](const Json& dict) {
        chain::Block b = chain::Block::from_dict(dict);
        if (b.index == 0) return false;  // genesis is the same everywhere
        common::Outcome r = scratch.append_block(b);
        if (!r.ok) {
            background_log().warn("Block {} not adopted: {}", b.index, r.message);
            // A refused block is not added to the list, so what is handed to adopt is the part of
            // the remote chain that passed the checks.
            return false;
        }
        taken.push_back(std::move(b));
        return true;
    });
    report["first_sync"] = true;
    // A remote chain shorter than the local start is not taken; one as long or longer that ends elsewhere
    // replaces it.
    const bool differs = !taken.empty() && static_cast<int64_t>(taken.size()) >= h &&
                         ledger.get_latest_block().block_hash != taken.back().block_hash;
    // With a local height of 2, one accepted block is too short and the local chain stays. Two
    // blocks ending in the local tip's hash are the chain already held, and two ending in another
    // hash go on to adoption.
    if (!differs) {
        report["adopted"] = 0;
        return report;
    }
    scratch.check_supply_invariant();
    background_log().info("First sync: replacing local chain with remote (block {})", taken.front().index);
    common::Outcome r = adopt(o, taken);
    if (r.ok) {
        report["adopted"] = taken.size();
    } else {
        background_log().warn("First sync: remote chain of height {} not adopted: {}", taken.back().index,
                              r.message);
        // On success "adopted" is a number of blocks, on refusal it is the message text, so a
        // reader of the report has to check the type first.
        report["adopted"] = r.message;
    }
    return report;
}

DiscoveryTask::DiscoveryTask(const Api& api, std::shared_ptr<NodeState> state)
    : api_(api), state_(std::move(state)) {}

DiscoveryTask::~DiscoveryTask() { crypto::cleanse(private_key_); }

int DiscoveryTask::failures() const { return failures_; }

// Returns a copy made under the lock, since a running registration may replace or clear the key
// while another thread reads it.
std::string DiscoveryTask::node_key() const {
    std::lock_guard lock(mu_);
    return node_key_;
}

// Posts this node's identity, address and height, then takes the node key and the peer list from
// the reply. The flag marks the start-up call, which prints its result to the console and leaves
// the failure count alone; later calls drive the count that run() turns into a delay.
bool DiscoveryTask::register_with_bootstrap(const std::string& boot, bool first) {
    auto o = api_.orchestrator();
    Json body = Json::object();
    body["node_id"] = node_id_;
    body["host"] = public_ip_;
    body["port"] = common::listening_port();
    body["version"] = std::string(common::VELK_VERSION);
    // The orchestrator may not be set yet; the node then registers with height 0.
    body["chain_height"] = o ? o->ledger->chain_height() : 0;
    body["wallet"] = wallet_;
    body["ed25519_pubkey"] = public_key_hex_;
    common::HttpResponse r =
        common::http_post_json(boot + "/network/bootstrap/register", common::dumps(body), 20.0);
    Json reply;
    try {
        // A failed request, unreadable JSON and a reply that is not a map all leave through the
        // same catch, so they count alike as a failed registration.
        if (!r.ok()) throw std::runtime_error(r.error.empty() ? "HTTP " + std::to_string(r.status) : r.error);
        reply = common::parse_json(r.body);
        if (!reply.is_object()) throw std::runtime_error("reply is not a map");
    } catch (const std::exception& e) {
        if (first) {
            common::console(std::string("Bootstrap register: ") + e.what());
        } else {
            ++failures_;
            // The count goes on rising for the delay, but just the first three failures in a row
            // are logged, so a long outage does not fill the log.
            if (failures_ <= 3)
                background_log().debug("Bootstrap heartbeat failed ({}): {}", failures_, e.what());
        }
        return false;
    }
    // A later reply without a key keeps the one already held, so polling can go on; at start-up a
    // missing key clears it, and poll_tasks then does nothing.
    if (reply.contains("node_key") && reply["node_key"].is_string()) {
        std::lock_guard lock(mu_);
        node_key_ = reply["node_key"];
    } else if (first) {
        std::lock_guard lock(mu_);
        node_key_.clear();
    }
    if (!first) failures_ = 0;
    const double now = state_->now();
    bool listed = false;
    if (reply.contains("peers") && reply["peers"].is_array()) {
        listed = true;
        for (const auto& p : reply["peers"]) {
            // add_learned_peer stands first in the condition so that it runs for each peer. On the
            // start-up call nothing more happens to a known entry; on later calls an entry that
            // was not added goes on to the refresh below.
            if (add_learned_peer(*state_, p, now, true) || first || !p.is_object()) continue;
            // A known "<host>:<port>" entry: its last-seen time moves forward only.
            if (!p.contains("host") || !p["host"].is_string() || !p.contains("last_seen")) continue;
            // A time that is not a number becomes 0, which the max below ignores, and a time in
            // the future is cut to now, so a peer cannot be kept alive beyond the present by a
            // false claim.
            const double seen = std::min(number_at(p, {"last_seen"}, 0.0), now);
            state_->registry().update(peer_address_key(p["host"], entry_port(p)), [&](Json& e) {
                // With 1000 stored and 900 reported the entry keeps 1000; with 1100 reported it
                // moves to 1100.
                e["last_seen"] = std::max(entry_last_seen(e), seen);
                if (p.contains("chain_height") && p["chain_height"].is_number_integer()) {
                    e["chain_height"] = p["chain_height"];
                }
            });
        }
    }
    // Saved once after the whole list, not per peer, to write the registry a single time per
    // reply.
    if (listed) state_->registry().save();
    if (first) {
        // Counts the peers in the reply, including those that were known or refused, so the
        // printed number can exceed what the registry gained.
        const std::size_t n = listed ? reply["peers"].size() : 0;
        std::string height = "?";
        if (reply.contains("bootstrap_node") && reply["bootstrap_node"].is_object() &&
            reply["bootstrap_node"].contains("chain_height")) {
            height = reply["bootstrap_node"]["chain_height"].dump();
        }
        common::console("Registered with bootstrap — peers: " + std::to_string(n) + ", chain: " + height);
    }
    return true;
}

void DiscoveryTask::poll_tasks(const std::string& boot) {
    NodeState::PolledTaskFn handler = state_->polled_task_handler();
    // Without a processor installed the node takes no tasks: a claimed task would only expire.
    if (!handler || wallet_.empty() || node_key().empty()) return;
    auto reply = http_get_json(boot + "/tasks/poll?node_id=" + common::url_encode(node_id_) +
                                   "&wallet=" + common::url_encode(wallet_),
                               15.0);
    if (!reply || !reply->is_object() || !(*reply)["tasks"].is_array()) return;
    for (const auto& task : (*reply)["tasks"]) {
        // The catch sits inside the loop so that one task whose handler throws does not keep the
        // remaining tasks from being handled.
        try {
            handler(task, private_key_);
        } catch (const std::exception& e) {
            background_log().debug("Polled task error: {}", e.what());
        }
    }
}

double DiscoveryTask::run() {
    const std::string boot = bootstrap_url();
    try {
        if (!started_) {
            // Set before the setup work, so that work is attempted once; if a step of it throws,
            // the next pass takes the shorter branch.
            started_ = true;
            node_id_ = state_->persistent_node_id();
            public_ip_ = public_ip();
            // A failure to load the identity does not stop the pass: the key members stay empty
            // and the registration is sent with an empty public key.
            try {
                crypto::NodeKeys keys = crypto::load_or_create_identity(state_->data_dir(), node_id_);
                private_key_ = keys.private_key;
                public_key_hex_ = common::to_hex(keys.public_key);
                // The member now holds its own copy, so the local one is wiped here and the member
                // in the destructor.
                crypto::cleanse(keys.private_key);
            } catch (const std::exception& e) {
                background_log().debug("identity unavailable: {}", e.what());
            }
            // Read again on each pass, so a changed wallet is used from the next registration on.
            // Clearing the setting keeps the last wallet.
            if (auto w = common::setting("WALLET"); !w.empty()) wallet_ = w;
            if (!boot.empty()) register_with_bootstrap(boot, true);
            register_local_brain(api_, node_id_);
            background_log().info("Auto peer discovery + task polling started");
            failures_ = 0;
        } else {
            if (auto w = common::setting("WALLET"); !w.empty()) wallet_ = w;
            if (!boot.empty()) register_with_bootstrap(boot, false);
        }
        // Has its own try so that a failed refresh does not skip the task polling below.
        try {
            refresh_master_cache(api_, *state_);
        } catch (const std::exception&) {
        }
        if (!boot.empty()) poll_tasks(boot);
    } catch (const std::exception& e) {
        background_log().debug("Peer discovery error: {}", e.what());
    }
    // With no counted failure the delay is 10 s, with three it is 80 s, and with five 10 * 32 =
    // 320 is cut to 300. Capping the exponent at 5 keeps the power small however long the outage
    // lasts.
    return std::min(10.0 * std::pow(2.0, std::min(failures_.load(), 5)), 300.0);
}

Json heartbeat_monitor_pass(NodeState& state, double ping_timeout) {
    const double now = state.now();
    std::vector<std::string> expired;
    int64_t pinged = 0, recovered = 0;
    for (const auto& [key, entry] : state.registry().entries()) {
        const double age = now - entry_last_seen(entry);
        // An age of exactly 3600 s still gets a ping, 3601 s is removed without one, and 300 s or
        // less is left alone. Removals are gathered here and done after the loop.
        if (age > PRUNE_AFTER_S) {
            expired.push_back(key);
            continue;
        }
        if (age <= PING_AFTER_S) continue;
        auto peer = dialable(key, entry);
        if (!peer) continue;
        ++pinged;
        common::HttpResponse r = common::http_get(peer->base_url() + "/health", ping_timeout);
        if (r.ok()) {
            ++recovered;
            // Reads the clock again instead of using the pass's start time, because earlier pings
            // may have waited for their timeout.
            state.registry().update(key, [&](Json& e) { e["last_seen"] = state.now(); });
            state.registry().save();
            background_log().info("Peer {} recovered", key);
        } else {
            background_log().debug("Peer {} still offline ({}s)", key, static_cast<int64_t>(age));
        }
    }
    const std::size_t pruned = state.registry().erase_all(expired);
    if (pruned > 0) {
        state.registry().save();
        background_log().info("Pruned {} expired peers", pruned);
    }
    return Json{{"pinged", pinged}, {"recovered", recovered}, {"pruned", pruned}};
}

std::size_t peer_exchange_pass(NodeState& state, double timeout) {
    auto alive = state.registry().alive();
    if (alive.empty()) return 0;
    // Built from the full alive list before it is shuffled and cut, so the peers asked receive all
    // alive entries, not just the three drawn.
    Json own = Json::array();
    for (const auto& [key, e] : alive) {
        Json item = Json::object();
        for (const char* k : {"node_id", "host", "port", "version", "chain_height"}) {
            // A field the entry lacks is sent as null, so each item has the same five keys. The
            // wallet is not among them.
            item[k] = e.contains(k) ? e[k] : Json(nullptr);
        }
        own.push_back(std::move(item));
    }
    std::mt19937_64 rng(common::random_u64());
    std::shuffle(alive.begin(), alive.end(), rng);
    if (alive.size() > 3) alive.resize(3);
    const Json body = Json{{"peers", own}};
    std::size_t added_total = 0;
    for (const auto& [key, entry] : alive) {
        auto peer = dialable(key, entry);
        // An entry that may not be dialled uses up its place among the three; no other is drawn
        // for it.
        if (!peer) continue;
        auto reply = http_post_json(peer->base_url() + "/node/exchange-peers", body, timeout);
        if (!reply || !reply->is_object() || !(*reply)["peers"].is_array()) continue;
        std::size_t added = 0;
        // Passing false leaves the wallet out of entries learned this way, unlike those from the
        // bootstrap node.
        for (const auto& p : (*reply)["peers"])
            added += add_learned_peer(state, p, state.now(), false) ? 1 : 0;
        if (added > 0) {
            state.registry().save();
            const std::string id = entry.contains("node_id") && entry["node_id"].is_string()
                                       ? entry["node_id"].get<std::string>()
                                       : key;
            background_log().info("Peer exchange with {}: +{} new peers", id, added);
        }
        added_total += added;
    }
    return added_total;
}

void transport_health_pass(velk::orchestrator::VELKOrchestrator& o, int64_t cycle) {
    auto transport = o.node_manager ? o.node_manager->transport() : nullptr;
    if (!transport) return;
    Json h = transport->health_check_all();
    if (h.value("reconnected", 0) > 0) {
        background_log().info("Transport health: {} alive, {} reconnected, {} dead", h.value("alive", 0),
                              h.value("reconnected", 0), h.value("dead", 0));
    }
    // The cycle number comes from the caller; 0, 5 and 10 ask the bootstrap node, while 1 to 4 end
    // after the health check.
    if (cycle % 5 == 0) {
        const std::string boot = bootstrap_url();
        if (boot.empty()) return;
        const std::size_t found = transport->discover_from_bootstrap(boot).size();
        if (found > 0) background_log().info("Bootstrap rediscovery: {} peers", found);
    }
}

}  // namespace velk::api
