// The peer cache file and discovery through the bootstrap node.
#include <mutex>

#include "common/fs.h"
#include "common/http_client.h"
#include "common/log.h"
#include "common/text.h"
#include "velk/network/net_settings.h"
#include "velk/network/transport.h"
#include "velk/network/transport_core.h"
#include "velk/network/transport_json.h"

namespace velk::network {

using common::Json;

namespace {

// Moves the peer table between memory and the JSON cache file, and fills it from a bootstrap
// node's reply. Entries from either source go through peer_from_entry, then replace the row with
// the same node id or join the end of the table. Loading marks peers as not seen yet, while
// discovery stamps them with the current time. Saving copies the table under mu_, merges the copy
// with the file under a process-wide lock, and takes mu_ again to clear the removals it has
// written.
spdlog::logger& transport_cache_log() { return common::logger("velk.transport"); }

// Every instance in the process writes the cache under this lock, so read-merge-write never interleaves.
std::mutex& cache_write_mutex() {
    // Allocated once and not freed, so the mutex still exists if a transport saves its cache while
    // static objects are being destroyed.
    static std::mutex* m = new std::mutex;
    return *m;
}

// Latency, failure count, validator flag and shard are not stored, so a peer read back from the
// file starts with the defaults for them.
Json cache_entry(const RemotePeer& p) {
    Json e = Json::object();
    e["node_id"] = p.node_id;
    e["host"] = p.host;
    e["port"] = p.port;
    e["version"] = p.version;
    e["chain_height"] = p.chain_height;
    e["last_seen"] = p.last_seen;
    return e;
}

}  // namespace

namespace detail {

std::optional<RemotePeer> peer_from_entry(const Json& entry, double last_seen) {
    if (!entry.is_object()) return std::nullopt;
    RemotePeer p;
    // Entries without an id share the name "unknown", so in the table a later one replaces an
    // earlier one.
    p.node_id = json_str(entry, "node_id", "unknown");
    p.host = common::strip(json_str(entry, "host", ""));
    if (p.host.empty() || !valid_host(p.host)) return std::nullopt;
    int64_t port = json_int(entry, "port", 8090);
    // Checked on the 64-bit value before the cast: 4294967297 is refused here instead of narrowing
    // to port 1. An out-of-range number drops the entry, whereas a missing port or one of the
    // wrong kind becomes 8090.
    if (port < 1 || port > 65535) return std::nullopt;
    p.port = static_cast<int>(port);
    p.version = json_str(entry, "version", "1.0.0");
    p.chain_height = std::max<int64_t>(0, json_int(entry, "chain_height", 0));
    p.last_seen = last_seen;
    return p;
}

void TransportCore::load_cache() {
    try {
        std::error_code ec;
        if (!std::filesystem::exists(cache_path, ec))
            throw std::runtime_error("no file " + cache_path.string());
        Json data = common::read_json_or(cache_path, Json());
        // The null fallback is not a list either, so without usable content the load ends in the
        // catch below and the table stays as it was.
        if (!data.is_array()) throw std::runtime_error("peer cache is not a list");
        int count = 0;
        // Taken after the file has been read, so the disk access does not hold up other users of
        // the table.
        std::lock_guard<std::mutex> lock(mu_);
        for (const auto& entry : data) {
            auto peer = peer_from_entry(entry, 0.0);  // not alive until it answers
            if (!peer) continue;
            long i = find_peer(peers_, peer->node_id);
            if (i >= 0)
                peers_[i] = *peer;
            else
                peers_.push_back(*peer);
            // Counts accepted entries, not rows: two entries with the same id are logged as 2 but
            // fill one row.
            ++count;
        }
        // Every transport loads the cache when made (chain sync makes one per pass): not console news.
        transport_cache_log().debug("Loaded {} cached peers from {}", count, cache_path.string());
    } catch (const std::exception& e) {
        transport_cache_log().debug("No cached peers loaded: {}", e.what());
    }
}

void TransportCore::save_cache() {
    std::vector<RemotePeer> mine;
    std::set<std::string> removed;
    {
        // The file work below uses these copies, so mu_ is free during disk access. The two
        // mutexes are not held together in this method, which keeps it free of any lock order.
        std::lock_guard<std::mutex> lock(mu_);
        mine = peers_;
        removed = removed_;
    }
    try {
        std::lock_guard<std::mutex> lock(cache_write_mutex());
        // What other instances (or an earlier run) wrote stays, unless this table removed it or knows it
        // fresher.
        Json on_disk = common::read_json_or(cache_path, Json::array());
        if (!on_disk.is_array()) on_disk = Json::array();
        // One flag per row of `mine`, set once the file's entry for that id has been handled. With
        // A and B in the file and B and C in the table, the first loop writes A and B and the last
        // one adds just C.
        std::vector<char> written(mine.size(), 0);
        Json out = Json::array();
        for (const auto& entry : on_disk) {
            // A time in the future cannot be true; such an entry would otherwise win every later merge.
            double seen = json_double(entry, "last_seen", 0.0);
            auto theirs = peer_from_entry(entry, seen > now() ? 0.0 : seen);
            if (!theirs || removed.count(theirs->node_id)) continue;
            long i = find_peer(mine, theirs->node_id);
            if (i < 0) {
                out.push_back(cache_entry(*theirs));
            } else if (!written[i]) {
                written[i] = 1;
                // The side with the later last_seen supplies the whole entry, and a tie goes to
                // the table. With 100 on disk and 250 in the table, the table's host, port and
                // height are written. A fresher disk entry reaches the file but does not change
                // the table in memory.
                out.push_back(cache_entry(theirs->last_seen > mine[i].last_seen ? *theirs : mine[i]));
            }
        }
        for (std::size_t i = 0; i < mine.size(); ++i) {
            if (!written[i]) out.push_back(cache_entry(mine[i]));
        }
        common::write_json_atomic(cache_path, out, 2);
    } catch (const std::exception& e) {
        transport_cache_log().debug("Peer cache not written: {}", e.what());
        // Returns with removed_ unchanged, so the next save still leaves those ids out of the
        // merge.
        return;
    }
    std::lock_guard<std::mutex> lock(mu_);
    // Clears the ids this write has dealt with; an id that first entered removed_ after the copy
    // was taken waits for the next save.
    for (const auto& id : removed) removed_.erase(id);
}

}  // namespace detail

RemotePeer HTTPTransport::bootstrap_peer_for(const std::string& bootstrap_url) {
    UrlParts url = parse_url(bootstrap_url);
    std::string host = url.host;
    if (host.empty()) {
        std::string fallback = default_bootstrap_url();
        if (!fallback.empty()) host = parse_url(fallback).host;
    }
    if (host.empty()) throw std::invalid_argument("bootstrap URL names no host: " + bootstrap_url);
    if (!valid_host(host))
        throw std::invalid_argument("bootstrap URL has an unusable host: " + bootstrap_url);
    RemotePeer boot;
    boot.node_id = "bootstrap";
    boot.host = host;
    boot.port = url.port ? *url.port : (url.scheme == "https" ? 443 : 8090);
    return boot;
}

std::vector<RemotePeer> HTTPTransport::discover_from_bootstrap(const std::string& bootstrap_url) {
    try {
        RemotePeer boot = bootstrap_peer_for(bootstrap_url);
        const std::string host = boot.host;
        // Asked before the request, so a refused host is not contacted; the reason text ends up in
        // the debug log.
        std::string refusal = dial_refusal(host);
        if (!refusal.empty()) throw std::runtime_error(refusal);

        std::string base = bootstrap_url;
        while (!base.empty() && base.back() == '/') base.pop_back();
        common::HttpResponse resp =
            common::http_get(base + "/network/bootstrap/peers", core_->options.bootstrap_timeout);
        if (!resp.error.empty()) throw std::runtime_error(resp.error);
        if (resp.status < 200 || resp.status >= 300) {
            throw std::runtime_error("HTTP status " + std::to_string(resp.status));
        }
        Json reply = common::parse_json(resp.body);
        if (!reply.is_object()) throw std::runtime_error("bootstrap reply is not an object");

        // The listed peers get this time too, though they have not been contacted: they count as
        // alive for the next 300 s, and any last_seen in their entries is ignored.
        const double now = core_->now();
        std::vector<RemotePeer> added;
        boot.chain_height = std::max<int64_t>(0, json_int(reply, "chain_height", 0));
        boot.last_seen = now;
        added.push_back(boot);

        if (reply.contains("peers") && reply["peers"].is_array()) {
            for (const auto& entry : reply["peers"]) {
                auto peer = detail::peer_from_entry(entry, now);
                if (!peer) continue;  // no host, or one that cannot be a host
                std::string why = dial_refusal(peer->host);
                if (!why.empty()) {
                    transport_cache_log().debug("Bootstrap peer {} skipped: {}", peer->node_id, why);
                    continue;
                }
                added.push_back(*peer);
            }
        }
        {
            // One lock covers the whole batch, so a reader of the table sees the discovered peers
            // together.
            std::lock_guard<std::mutex> lock(core_->mu_);
            for (const auto& p : added) {
                long i = detail::find_peer(core_->peers_, p.node_id);
                if (i >= 0)
                    core_->peers_[i] = p;
                else
                    core_->peers_.push_back(p);
                // A peer that had been removed and is found again loses its removal mark, so the
                // merge compares it with its file entry again.
                core_->removed_.erase(p.node_id);
            }
        }
        // Must stay outside the block above: save_cache locks mu_ itself, and a std::mutex cannot
        // be locked twice by one thread.
        core_->save_cache();
        return added;
    } catch (const std::exception& e) {
        transport_cache_log().debug("Bootstrap discovery: {}", e.what());
        // The request, the status check and the parsing come before the table update, so a failure
        // in one of them leaves table and cache file unchanged.
        return {};
    }
}

}  // namespace velk::network
