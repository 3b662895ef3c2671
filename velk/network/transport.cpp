/*
 * Keeps a table of remote peers and exchanges JSON with them over HTTP. HTTPTransport is a handle
 * on a shared TransportCore, whose mutex guards the peers and the traffic counters. Exchanges with
 * a peer end up in TransportCore::request, which also books the outcome on that peer's entry. The
 * mutex is held to copy or update the table but not while a request is under way, so methods work
 * on copies of peers and find the entry again by node id afterwards.
 */
#include "velk/network/transport.h"

#include <atomic>
#include <chrono>

#include "common/http_client.h"
#include "common/log.h"
#include "common/num.h"
#include "common/report_text.h"
#include "common/settings.h"
#include "velk/network/net_settings.h"
#include "velk/network/transport_core.h"
#include "velk/network/transport_json.h"
#include "velk/network/worker_pool.h"

namespace velk::network {

using common::Json;
using detail::TransportCore;

namespace {

constexpr double ALIVE_WINDOW_S = 300.0;
// Counts failures in a row, because a successful reply sets the peer's count back to zero.
constexpr int UNHEALTHY_FAILURES = 5;
constexpr std::size_t MAX_PARALLEL_SENDS = 8;

spdlog::logger& transport_log() { return common::logger("velk.transport"); }

// The peers and counters the stats report, copied under the transport's lock.
struct TrafficSnapshot {
    std::vector<RemotePeer> peers;
    int64_t sent = 0, received = 0, errors = 0, tls = 0;
};

// The returned value is built before the lock guard is destroyed, so the peers and the counters of
// one report belong to the same moment.
TrafficSnapshot traffic_snapshot(const TransportCore& core) {
    std::lock_guard<std::mutex> lock(core.mu_);
    return {core.peers_, core.sent_, core.received_, core.errors_, core.tls_connections_};
}

}  // namespace

// ---- RemotePeer ----

bool RemotePeer::is_tls() const { return port == 443 || port == 8443 || is_network_host(host); }

std::string RemotePeer::base_url() const {
    return std::string(is_tls() ? "https" : "http") + "://" + url_host(host) + ":" + std::to_string(port);
}

// The comparison is strict: a peer last seen 299 s ago is alive, one last seen exactly 300 s ago
// is not.
bool RemotePeer::is_alive(double now) const { return now - last_seen < ALIVE_WINDOW_S; }

// Needs a recent reply as well as a low failure count: four failures in a row are still tolerated,
// the fifth takes the peer out of broadcasts until it answers again.
bool RemotePeer::is_healthy(double now) const { return is_alive(now) && failures < UNHEALTHY_FAILURES; }

// ---- core ----

namespace detail {

// Returns the position, or -1 when the id is unknown. For the shared table the caller must hold
// the mutex for the search and for as long as it uses the index, since an insertion or removal can
// move the entries.
long find_peer(const std::vector<RemotePeer>& peers, const std::string& node_id) {
    for (std::size_t i = 0; i < peers.size(); ++i) {
        if (peers[i].node_id == node_id) return static_cast<long>(i);
    }
    return -1;
}

// The cache path is computed from the member `options`, not from the moved-from parameter, which
// relies on `options` being declared before `cache_path` in the class.
TransportCore::TransportCore(TransportOptions opts)
    : options(std::move(opts)),
      cache_path(options.cache_file ? *options.cache_file : common::node_data_dir() / PEER_CACHE_FILE) {
    if (!options.verify_tls) {
        // The house HTTP client always verifies certificates and host names; there is no switch to honour.
        transport_log().warn(
            "TLS verification cannot be switched off; peers' certificates are still verified");
    }
}

std::vector<RemotePeer> TransportCore::snapshot() const {
    std::lock_guard<std::mutex> lock(mu_);
    return peers_;
}

// Sends one request and returns the parsed reply, or nullopt when the host is refused, the
// exchange fails, the status is not accepted or a 2xx body is not JSON. Each of these outcomes is
// booked once, at the end. A timeout of zero or less falls back to the general one in the options.
std::optional<Json> TransportCore::request(const RemotePeer& peer, const std::string& method,
                                           const std::string& path, const Json& data, double timeout,
                                           bool refusal_answers) {
    const std::string url = peer.base_url() + path;
    const bool tls = peer.is_tls();
    std::optional<Json> reply;
    // A non-empty text here skips the sending altogether, yet the attempt is still booked below as
    // an error and as a failure of the peer.
    std::string error = dial_refusal(peer.host);
    const auto started = std::chrono::steady_clock::now();
    if (error.empty()) {
        common::HttpRequest req;
        req.method = method;
        req.url = url;
        req.timeout_s = timeout > 0 ? timeout : options.timeout;
        // Null and an empty object mean "no body", so neither a body nor a Content-Type is set. An
        // empty array is still sent, because only objects are tested for emptiness.
        const bool has_body = !data.is_null() && !(data.is_object() && data.empty());
        if (has_body) {
            req.body = common::dumps(data);
            req.headers["Content-Type"] = "application/json";
        }
        common::HttpResponse resp = common::http_request(req);
        if (!resp.error.empty()) {
            error = resp.error;
        } else if (refusal_answers && resp.status >= 400 && resp.status < 500) {
            // A refusal counts as an answer even if its body is not JSON. A 409 with a plain-text
            // body becomes {"detail": "HTTP 409"}, and the peer's failure count is reset like
            // after a success.
            try {
                reply = common::parse_json(resp.body);
            } catch (const std::exception&) {
                reply = Json{{"detail", "HTTP " + std::to_string(resp.status)}};
            }
        } else if (resp.status < 200 || resp.status >= 300) {
            error = "HTTP status " + std::to_string(resp.status);
        } else {
            // With a 2xx status the body has to be JSON; otherwise the request counts as failed.
            try {
                reply = common::parse_json(resp.body);
            } catch (const std::exception& e) {
                error = std::string("reply is not JSON: ") + e.what();
            }
        }
    }
    const double elapsed_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    {
        // The peer is looked up again by id because the table may have changed while the request
        // ran. If it has been removed meanwhile, or was never added, only the counters move.
        std::lock_guard<std::mutex> lock(mu_);
        long i = find_peer(peers_, peer.node_id);
        if (reply) {
            ++received_;
            // Counts replies received over TLS, so failed attempts do not show up here.
            if (tls) ++tls_connections_;
            if (i >= 0) {
                peers_[i].last_seen = now();
                peers_[i].latency_ms = elapsed_ms;
                peers_[i].failures = 0;
            }
        } else {
            ++errors_;
            if (i >= 0) ++peers_[i].failures;
        }
    }
    if (!reply) transport_log().debug("Request to {} ({}) failed: {}", peer.node_id, url, error);
    return reply;
}

// Any JSON reply means the peer is up, whatever its shape. The height comes from the nested form
// first, then from the top level: {"chain": {"chain_height": 42}} gives 42 and {"chain_height": 7}
// gives 7. A reply without a height stores 0 over the earlier value.
bool TransportCore::ping(const RemotePeer& peer) {
    auto reply = request(peer, "GET", "/health", Json(), options.ping_timeout);
    if (!reply) return false;
    int64_t height = 0;
    if (reply->is_object()) {
        const Json* chain = reply->contains("chain") ? &(*reply)["chain"] : nullptr;
        if (chain && chain->is_object() && chain->contains("chain_height")) {
            height = json_int((*chain)["chain_height"], 0);
        } else {
            height = json_int(reply->value("chain_height", Json(0)), 0);
        }
    }
    // request() has taken and released this same non-recursive mutex, so it can only be locked
    // here after that call has returned.
    std::lock_guard<std::mutex> lock(mu_);
    long i = find_peer(peers_, peer.node_id);
    if (i >= 0) peers_[i].chain_height = height;
    return true;
}

// Copies the healthy peers under the lock, then posts to them without it, since request() locks
// the mutex itself. All targets count as sent beforehand: with three healthy peers of which one
// times out, sent_ grows by 3 and the result is 2. The result says how many answered, not how many
// accepted the block.
int TransportCore::broadcast_block(const Json& block_dict) {
    std::vector<RemotePeer> targets;
    {
        std::lock_guard<std::mutex> lock(mu_);
        for (const auto& p : peers_) {
            if (p.is_healthy(now())) targets.push_back(p);
        }
        sent_ += static_cast<int64_t>(targets.size());
    }
    // Atomic because the jobs given to fan_out may finish on different threads at the same time.
    std::atomic<int> answered{0};
    fan_out(targets.size(), MAX_PARALLEL_SENDS, [&](std::size_t i) {
        // A peer that refuses a block (it already has it, or it is behind) is up: the refusal is an answer.
        if (request(targets[i], "POST", "/node/block", block_dict, options.broadcast_timeout, true)) ++answered;
    });
    return answered.load();
}

}  // namespace detail

// ---- HTTPTransport ----

HTTPTransport::HTTPTransport(TransportOptions options)
    : core_(std::make_shared<TransportCore>(std::move(options))) {
    core_->load_cache();
}

// Fills an options object in a lambda called on the spot and delegates to the other constructor,
// so the cache is loaded there. Options not named here keep their defaults.
HTTPTransport::HTTPTransport(double timeout, std::optional<std::filesystem::path> cache_file, bool verify_tls)
    : HTTPTransport([&] {
          TransportOptions o;
          o.timeout = timeout;
          o.cache_file = std::move(cache_file);
          o.verify_tls = verify_tls;
          return o;
      }()) {}

// A known node id has its whole entry replaced, including failures, last-seen time and height;
// otherwise the peer is appended. This keeps ids unique in the table, which find_peer relies on by
// returning the first match.
void HTTPTransport::add_peer(const RemotePeer& peer) {
    {
        std::lock_guard<std::mutex> lock(core_->mu_);
        long i = detail::find_peer(core_->peers_, peer.node_id);
        if (i >= 0)
            core_->peers_[i] = peer;
        else
            core_->peers_.push_back(peer);
        // Undoes the mark that remove_peer leaves, so a removed peer can be added again.
        core_->removed_.erase(peer.node_id);
    }
    core_->save_cache();
}

void HTTPTransport::remove_peer(const std::string& node_id) {
    {
        std::lock_guard<std::mutex> lock(core_->mu_);
        long i = detail::find_peer(core_->peers_, node_id);
        if (i >= 0) core_->peers_.erase(core_->peers_.begin() + i);
        // The id is marked as removed even when the table held no such peer.
        core_->removed_.insert(node_id);
    }
    core_->save_cache();
}

std::optional<RemotePeer> HTTPTransport::get_peer(const std::string& node_id) const {
    std::lock_guard<std::mutex> lock(core_->mu_);
    long i = detail::find_peer(core_->peers_, node_id);
    if (i < 0) return std::nullopt;
    return core_->peers_[i];
}

std::vector<RemotePeer> HTTPTransport::peers() const { return core_->snapshot(); }

// Filters by is_healthy, which is stricter than is_alive: a peer seen a minute ago but with five
// failures since is left out.
std::vector<RemotePeer> HTTPTransport::get_alive_peers() const {
    std::vector<RemotePeer> out;
    const double now = core_->now();
    for (const auto& p : core_->snapshot()) {
        if (p.is_healthy(now)) out.push_back(p);
    }
    return out;
}

// The strict comparison keeps the first of several equal heights: with 7, 9 and 9 the second peer
// is chosen. Returns nullopt when no peer is healthy.
std::optional<RemotePeer> HTTPTransport::get_best_peer() const {
    std::optional<RemotePeer> best;
    for (const auto& p : get_alive_peers()) {
        if (!best || p.chain_height > best->chain_height) best = p;
    }
    return best;
}

// Lifts the failure count to the limit at once, while the maximum keeps a count that is already
// higher. The last-seen time is untouched, so the peer may still be alive without being healthy;
// its next successful reply clears the mark.
void HTTPTransport::mark_failed(const std::string& node_id) {
    std::lock_guard<std::mutex> lock(core_->mu_);
    long i = detail::find_peer(core_->peers_, node_id);
    if (i >= 0) core_->peers_[i].failures = std::max(core_->peers_[i].failures, UNHEALTHY_FAILURES);
}

// Does not raise the sent counter, unlike post() and broadcast_block(), whereas its replies do
// count as received. The received total can therefore exceed the sent one.
std::optional<Json> HTTPTransport::get(const RemotePeer& peer, const std::string& path,
                                       double timeout) const {
    return core_->request(peer, "GET", path, Json(), timeout);
}

std::optional<Json> HTTPTransport::post(const RemotePeer& peer, const std::string& path, const Json& data,
                                        double timeout) const {
    {
        // Counted before the request goes out, so a post that fails is included. The lock must be
        // released before request(), which takes it again.
        std::lock_guard<std::mutex> lock(core_->mu_);
        ++core_->sent_;
    }
    return core_->request(peer, "POST", path, data, timeout);
}

bool HTTPTransport::ping(const RemotePeer& peer) const { return core_->ping(peer); }

// The two empty-handed results differ: nullopt means that the request failed or the reply was
// malformed, while an empty vector means that the peer answered with no blocks, either by an empty
// list or by leaving "blocks" out.
std::optional<std::vector<Json>> HTTPTransport::fetch_blocks(const RemotePeer& peer, int64_t from_height,
                                                             int limit) const {
    auto reply = get(
        peer, "/chain/sync?from_height=" + std::to_string(from_height) + "&limit=" + std::to_string(limit),
        core_->options.fetch_timeout);
    if (!reply || !reply->is_object()) return std::nullopt;
    if (!reply->contains("blocks")) return std::vector<Json>{};
    const Json& blocks = (*reply)["blocks"];
    if (!blocks.is_array()) {
        transport_log().debug("Blocks from {} are not a list", peer.node_id);
        return std::nullopt;
    }
    return std::vector<Json>(blocks.begin(), blocks.end());
}

std::optional<Json> HTTPTransport::send_compute(const RemotePeer& peer, const std::string& query_id,
                                                const Json& input_vector, int64_t noise_seed) const {
    Json body = Json::object();
    body["query_id"] = query_id;
    body["input_vector"] = input_vector;
    body["noise_seed"] = noise_seed;
    return post(peer, "/node/compute", body, core_->options.compute_timeout);
}

int HTTPTransport::broadcast_block(const Json& block_dict) const {
    return core_->broadcast_block(block_dict);
}

// The result is only what the pool's post() returns for the job; the number of peers that answered
// is dropped.
bool HTTPTransport::broadcast_block_async(const Json& block_dict) const {
    // The job owns the table and its own copy of the block, so it outlives both this handle and the caller.
    auto core = core_;
    return get_background_pool().post([core, block = block_dict] { core->broadcast_block(block); });
}

// Stricter than fetch_blocks: a reply without a "peers" list gives nullopt, and only a list that
// is present but empty gives an empty vector.
std::optional<std::vector<Json>> HTTPTransport::request_peers(const RemotePeer& peer) const {
    auto reply = get(peer, "/node/peers", core_->options.peers_timeout);
    if (!reply || !reply->is_object() || !reply->contains("peers") || !(*reply)["peers"].is_array()) {
        return std::nullopt;
    }
    const Json& list = (*reply)["peers"];
    return std::vector<Json>(list.begin(), list.end());
}

// Pings only the peers outside the alive window, so one that was marked failed but seen recently
// is not tried here. A successful ping refreshes the last-seen time inside request(), which is
// what brings the peer back.
int HTTPTransport::reconnect_offline_peers() {
    std::vector<RemotePeer> offline;
    const double now = core_->now();
    for (const auto& p : core_->snapshot()) {
        if (!p.is_alive(now)) offline.push_back(p);
    }
    // Not vector<bool>, which packs its elements into shared words: parallel jobs writing
    // neighbouring flags would then race. Each job writes its own char.
    std::vector<char> back(offline.size(), 0);
    fan_out(offline.size(), MAX_PARALLEL_SENDS, [&](std::size_t i) { back[i] = core_->ping(offline[i]); });
    int count = 0;
    for (std::size_t i = 0; i < offline.size(); ++i) {
        if (!back[i]) continue;
        ++count;
        // Read again from the table because offline[i] was copied before the ping and holds the
        // old height. If the peer has been removed meanwhile, 0 is logged.
        auto now_peer = get_peer(offline[i].node_id);
        transport_log().info("Peer {} back online (chain={})", offline[i].node_id,
                             now_peer ? now_peer->chain_height : 0);
    }
    if (count > 0) core_->save_cache();
    return count;
}

// Pings every peer in the snapshot, whatever its state. Reconnected peers are also counted as
// alive: of five peers, three answering and one of those previously outside the window, the result
// is alive 3, reconnected 1, dead 2.
Json HTTPTransport::health_check_all() {
    const std::vector<RemotePeer> all = core_->snapshot();
    const double now = core_->now();
    std::vector<char> ok(all.size(), 0);
    fan_out(all.size(), MAX_PARALLEL_SENDS, [&](std::size_t i) { ok[i] = core_->ping(all[i]); });
    int alive = 0, reconnected = 0, dead = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (!ok[i]) {
            ++dead;
            continue;
        }
        ++alive;
        // Tests the copy and the time taken before the pings. The table's own entry has a fresh
        // last-seen time by now and would no longer show that the peer had been away.
        if (!all[i].is_alive(now)) {
            ++reconnected;
            auto now_peer = get_peer(all[i].node_id);
            transport_log().info("Peer {} reconnected (chain={})", all[i].node_id,
                                 now_peer ? now_peer->chain_height : 0);
        }
    }
    if (reconnected > 0) core_->save_cache();
    Json out = Json::object();
    out["alive"] = alive;
    out["reconnected"] = reconnected;
    out["dead"] = dead;
    return out;
}

Json HTTPTransport::stats() const {
    const double now = core_->now();
    Json list = Json::array();
    int healthy = 0;
    const TrafficSnapshot t = traffic_snapshot(*core_);
    const std::vector<RemotePeer>& all = t.peers;
    for (const auto& p : all) {
        if (p.is_healthy(now)) ++healthy;
        Json e = Json::object();
        e["node_id"] = p.node_id;
        e["host"] = p.host;
        e["port"] = p.port;
        e["chain_height"] = p.chain_height;
        e["latency_ms"] = common::py_round(p.latency_ms, 1);
        e["failures"] = p.failures;
        e["alive"] = p.is_alive(now);
        list.push_back(std::move(e));
    }
    Json out = Json::object();
    out["total_peers"] = all.size();
    // Counts healthy peers, whereas the "alive" flag of each entry looks only at the last-seen
    // time. The total can thus be lower than the number of entries marked alive.
    out["alive_peers"] = healthy;
    out["peers"] = std::move(list);
    out["sent"] = t.sent;
    out["received"] = t.received;
    out["errors"] = t.errors;
    out["tls_connections"] = t.tls;
    return out;
}

// Writes the same fields as stats() straight into the given text writer, without building a Json
// value first. A field added to one of the two has to be added to the other to keep the reports
// equal.
void HTTPTransport::write_stats(common::ObjectText& o) const {
    const double now = core_->now();
    int healthy = 0;
    const TrafficSnapshot t = traffic_snapshot(*core_);
    const std::vector<RemotePeer>& all = t.peers;
    for (const auto& p : all) healthy += p.is_healthy(now) ? 1 : 0;
    o.field("total_peers", all.size()).field("alive_peers", healthy);
    o.array("peers", [&](common::ArrayText& list) {
        for (const auto& p : all) {
            list.object([&](common::ObjectText& e) {
                e.field("node_id", p.node_id)
                    .field("host", p.host)
                    .field("port", p.port)
                    .field("chain_height", p.chain_height)
                    .field("latency_ms", common::py_round(p.latency_ms, 1))
                    .field("failures", p.failures)
                    .field("alive", p.is_alive(now));
            });
        }
    });
    o.field("sent", t.sent).field("received", t.received).field("errors", t.errors).field("tls_connections", t.tls);
}

std::filesystem::path HTTPTransport::cache_file() const { return core_->cache_path; }

double HTTPTransport::timeout() const { return core_->options.timeout; }

}  // namespace velk::network
