/*
 * Holds the node-level state that routes and background tasks share, and the JSON-over-HTTP
 * helpers beside it. The wallet, the master cache and the seen hashes sit behind separate mutexes,
 * so slow work on one does not hold up readers of another. Lookups that read files fall back to an
 * empty or new value instead of failing. An outgoing transaction passes through the seen-hash
 * table first and is then posted to peers from the background pool.
 */
#include "velk/api/node_state.h"

#include <netdb.h>
#include <unistd.h>

#include <vector>

#include "common/fs.h"
#include "common/hash.h"
#include "common/http_client.h"
#include "common/log.h"
#include "common/random.h"
#include "common/settings.h"
#include "common/text.h"
#include "velk/api/api_settings.h"
#include "velk/network/transport.h"
#include "velk/network/worker_pool.h"
#include "velk/node/node_manager.h"
#include "velk/orchestrator/orchestrator.h"

namespace velk::api {

using common::Json;

namespace {
constexpr std::size_t SEEN_TX_LIMIT = 50000;
constexpr double SEEN_TX_MAX_AGE_S = 3600.0;
constexpr double TX_BROADCAST_TIMEOUT_S = 3.0;

// Compact, non-ASCII raw: the text json_response gives.
std::string report_text(const Json& value) {
    common::DumpOptions o;
    o.ensure_ascii = false;
    o.compact = true;
    return common::dumps(value, o);
}

// Turns an error status and an unparsable body alike into nothing, without logging. A parsed reply
// may be any kind of JSON value, so callers must check its shape.
std::optional<Json> parse_reply(const common::HttpResponse& r) {
    if (!r.ok()) return std::nullopt;
    try {
        return common::parse_json(r.body);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}
}  // namespace

Json initial_master_cache() {
    Json m = Json::object();
    m["brain_nodes"] = 0;
    m["brain_attested"] = 0;
    m["brain_queries"] = 0;
    m["brain_consensus"] = 0.0;
    m["brain_regions"] = 0;
    m["master_peers"] = 0;
    m["master_balance"] = 0.0;
    return m;
}

std::optional<Json> http_get_json(const std::string& url, double timeout_s) {
    return parse_reply(common::http_get(url, timeout_s));
}

std::optional<Json> http_post_json(const std::string& url, const Json& body, double timeout_s) {
    return parse_reply(common::http_post_json(url, common::dumps(body), timeout_s));
}

std::string public_ip() {
    common::HttpResponse r = common::http_get(ip_echo_url(), 5.0);
    if (r.ok()) {
        std::string ip = common::strip(r.body);
        if (!ip.empty()) return ip;
    }
    // Zeroed, and offered to gethostname one byte short, so the name stays terminated even when it
    // is cut.
    char name[256] = {};
    if (::gethostname(name, sizeof(name) - 1) == 0) {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        addrinfo* res = nullptr;
        if (::getaddrinfo(name, nullptr, &hints, &res) == 0 && res) {
            char text[64] = {};
            // The numeric flag asks for the address in digits, with no reverse lookup of a name.
            if (::getnameinfo(res->ai_addr, res->ai_addrlen, text, sizeof(text), nullptr, 0,
                              NI_NUMERICHOST) == 0) {
                ::freeaddrinfo(res);
                return text;
            }
            ::freeaddrinfo(res);
        }
    }
    return "unknown";
}

// Members are initialised in the order the class declares them. The folders and the clock must
// stay ahead of the registry and the watch built from them, and master_ ahead of its text.
NodeState::NodeState(NodeStateOptions options)
    : data_dir_(options.data_dir.empty() ? common::node_data_dir() : options.data_dir),
      config_dir_(options.config_dir.empty() ? common::user_config_dir() : options.config_dir),
      clock_(options.clock),
      registry_(data_dir_ / PEER_REGISTRY_FILE, clock_),
      wallet_watch_(config_dir_ / "config.json", clock_),
      master_(initial_master_cache()),
      master_text_(report_text(master_)) {}

namespace {
// A missing file, broken JSON, a document that is not an object and a wallet that is not a string
// all give "". The caller stores that too, so removing the wallet from the file clears the
// remembered one.
std::string read_config_wallet(const std::filesystem::path& file) {
    auto text = common::read_text(file);
    if (!text) return "";
    try {
        Json cfg = common::parse_json(*text);
        if (cfg.is_object() && cfg.contains("wallet") && cfg["wallet"].is_string()) return cfg["wallet"];
    } catch (const std::exception&) {
        // An unreadable configuration counts as no wallet.
    }
    return "";
}
}  // namespace

std::string NodeState::node_wallet() const {
    if (auto w = common::setting("WALLET"); !w.empty()) return w;
    // Held across both the question and the read, so a second caller waits for the new value
    // instead of returning the old one.
    std::lock_guard lock(wallet_mu_);
    if (wallet_watch_.changed()) {
        std::string read = read_config_wallet(config_dir_ / "config.json");
        // Taken only after the slow read, so node_wallet_last_read() never waits for the disk. It
        // must be released before the lock below, because the mutex is not recursive.
        std::lock_guard value(wallet_value_mu_);
        config_wallet_ = std::move(read);
    }
    std::lock_guard value(wallet_value_mu_);
    return config_wallet_;
}

bool NodeState::node_wallet_current() const {
    if (!common::setting("WALLET").empty()) return true;
    std::unique_lock lock(wallet_mu_, std::try_to_lock);
    // The watch may be asked only under the lock, so ownership is tested first.
    return lock.owns_lock() && wallet_watch_.settled();
}

// Until node_wallet() has read the file once, the remembered value is "".
std::string NodeState::node_wallet_last_read() const {
    if (auto w = common::setting("WALLET"); !w.empty()) return w;
    std::lock_guard value(wallet_value_mu_);
    return config_wallet_;
}

std::string NodeState::persistent_node_id() const {
    const auto own = config_dir_ / "node_id.txt";
    if (auto t = common::read_text(own)) {
        std::string id = common::strip(*t);
        if (!id.empty()) return id;
    }
    std::string id;
    // An older id is preferred to a new one, and is then written to the configuration folder,
    // where the next call finds it first.
    if (auto t = common::read_text(data_dir_ / "node_id.txt")) id = common::strip(*t);
    if (id.empty()) id = "velk-" + common::sha256_hex(common::random_bytes(16)).substr(0, 16);
    try {
        common::write_atomic(own, id);
    } catch (const std::exception&) {
        // The id still serves this run.
    }
    return id;
}

Json NodeState::master_cache() const {
    std::lock_guard lock(master_mu_);
    return master_;
}

std::string NodeState::master_cache_text() const {
    std::lock_guard lock(master_mu_);
    return master_text_;
}

void NodeState::update_master_cache(const Json& fields) {
    std::lock_guard lock(master_mu_);
    // Replaces values at the top level only: a nested object is swapped whole, not merged. The
    // text is rebuilt under the same lock, so a reader never sees it differ from the cache.
    for (auto it = fields.begin(); it != fields.end(); ++it) master_[it.key()] = it.value();
    master_text_ = report_text(master_);
}

// Looks up and records under one lock, so of two threads bringing the same hash only one gets
// false. A repeat does not renew the stored time.
bool NodeState::seen_tx(const std::string& tx_hash) {
    const double t = clock_();
    std::lock_guard lock(mu_);
    if (seen_.count(tx_hash)) return true;
    seen_[tx_hash] = t;
    // The count starts a trim, but age alone decides what goes, so the table can stay above the
    // limit while its hashes are recent. A hash stored at 1000 survives a trim at 4600, being
    // exactly 3600 s old, and goes at 4601.
    if (seen_.size() > SEEN_TX_LIMIT) {
        for (auto it = seen_.begin(); it != seen_.end();) {
            it = t - it->second > SEEN_TX_MAX_AGE_S ? seen_.erase(it) : std::next(it);
        }
    }
    return false;
}

Json NodeState::earnings_of(const std::string& wallet) const {
    Json all = common::read_json_or(data_dir_ / "node_earnings.json", Json::object());
    if (all.is_object() && all.contains(wallet) && all[wallet].is_object()) return all[wallet];
    return Json::object();
}

void NodeState::broadcast_tx_to_peers(velk::orchestrator::VELKOrchestrator& orchestrator,
                                      const Json& tx_dict) {
    if (!tx_dict.contains("tx_hash") || !tx_dict["tx_hash"].is_string()) return;
    if (seen_tx(tx_dict["tx_hash"])) return;
    if (!orchestrator.node_manager) return;
    std::shared_ptr<network::HTTPTransport> transport = orchestrator.node_manager->transport();
    if (!transport) return;
    std::vector<network::RemotePeer> peers = transport->get_alive_peers();
    if (peers.empty()) return;
    // The job runs after this call has returned, so it owns copies of the peers and the dictionary
    // and shares ownership of the transport.
    network::get_background_pool().post([transport, peers, tx_dict] {
        network::fan_out(peers.size(), 8, [&](std::size_t i) {
            transport->post(peers[i], "/node/broadcast-tx", tx_dict, TX_BROADCAST_TIMEOUT_S);
        });
    });
}

void NodeState::set_polled_task_handler(PolledTaskFn fn) {
    std::lock_guard lock(mu_);
    polled_ = std::move(fn);
}

// Hands out a copy, so the caller runs the handler without holding the lock.
NodeState::PolledTaskFn NodeState::polled_task_handler() const {
    std::lock_guard lock(mu_);
    return polled_;
}

bool is_master_node(bool has_orchestrator) {
    const std::string host = master_host();
    // The empty test matters because find("") gives 0, which would make any address match.
    return has_orchestrator && !host.empty() && bootstrap_url().find(host) != std::string::npos;
}

}  // namespace velk::api
