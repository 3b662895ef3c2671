/*
 * Brings the local chain up to the height of the best reachable peer: blocks are fetched in
 * batches, checked with check_block_integrity and passed to the caller's apply function. Control
 * runs from sync_blocks, which takes the process-wide flag, to run_sync, which picks a peer
 * through find_best_peer and then loops over batches, changing peer when one stops helping. Totals
 * and the time of the last run sit in the instance under mu_, where periodic_sync and stats read
 * them. Peer heights and health belong to the transport.
 */
#include "velk/network/sync.h"

#include <atomic>
#include <chrono>
#include <map>
#include <set>

#include "common/log.h"
#include "common/num.h"
#include "velk/chain/block.h"
#include "velk/chain/ledger.h"
#include "velk/network/net_settings.h"
#include "velk/network/worker_pool.h"

namespace velk::network {

using common::Json;

namespace {

spdlog::logger& sync_log() { return common::logger("velk.sync"); }

// One synchronisation at a time in the whole process: the periodic task makes a fresh ChainSync per run, so
// a flag per instance would let two runs apply blocks side by side.
std::atomic<bool> g_sync_running{false};

TransportOptions sync_transport_options() {
    TransportOptions o;
    o.timeout = 15.0;
    return o;
}

}  // namespace

ChainSync::ChainSync(std::optional<HTTPTransport> transport, SyncOptions options)
    : transport_(transport ? std::move(*transport) : HTTPTransport(sync_transport_options())),
      options_(std::move(options)) {}

int ChainSync::discover_peers(const std::string& bootstrap_url) {
    // The argument wins over the configured address, and that wins over the default; an empty
    // string means "not set" at both levels.
    std::string url = !bootstrap_url.empty()            ? bootstrap_url
                      : !options_.bootstrap_url.empty() ? options_.bootstrap_url
                                                        : default_bootstrap_url();
    int count = static_cast<int>(transport_.discover_from_bootstrap(url).size());
    sync_log().info("Discovered {} peers from bootstrap", count);
    return count;
}

std::optional<RemotePeer> ChainSync::find_best_peer() {
    std::vector<RemotePeer> healthy = transport_.get_alive_peers();
    if (healthy.empty()) return std::nullopt;
    // The pings refresh the transport's own records, not the copies in `healthy`, so the choice
    // has to come from get_best_peer afterwards.
    fan_out(healthy.size(), 8, [&](std::size_t i) { transport_.ping(healthy[i]); });
    return transport_.get_best_peer();
}

// Turns a std::exception from run_sync into an "error" result, so callers read the outcome from
// `status`. mu_ is held only for the short updates: run_sync locks it itself at the end, and
// stats() can answer while a long run is under way.
Json ChainSync::sync_blocks(int64_t local_height, const ApplyBlockFn& apply_block_fn, int batch_size,
                            int max_batches) {
    bool expected = false;
    // Test and set happen in one step, so of two callers arriving together just one goes on; the
    // other leaves syncing_ and the counters untouched.
    if (!g_sync_running.compare_exchange_strong(expected, true)) return Json{{"status", "already_syncing"}};
    {
        std::lock_guard<std::mutex> lock(mu_);
        syncing_ = true;
    }
    Json result;
    try {
        result = run_sync(local_height, apply_block_fn, batch_size, max_batches);
    } catch (const std::exception& e) {
        sync_log().error("Sync error: {}", e.what());
        std::lock_guard<std::mutex> lock(mu_);
        ++errors_;
        result = Json{{"status", "error"}, {"error", e.what()}};
    }
    {
        // syncing_ is cleared before the process-wide flag is released. In the opposite order a
        // new run on this instance could set it to true and then have it overwritten with false
        // here.
        std::lock_guard<std::mutex> lock(mu_);
        syncing_ = false;
    }
    g_sync_running = false;
    return result;
}

Json ChainSync::run_sync(int64_t local_height, const ApplyBlockFn& apply, int batch_size, int max_batches) {
    const auto started = std::chrono::steady_clock::now();
    std::optional<RemotePeer> best = find_best_peer();
    // This return and the "up_to_date" one leave last_sync_ alone, so such a run does not make
    // periodic_sync wait for the interval.
    if (!best) return Json{{"status", "no_peers"}, {"blocks_synced", 0}};
    if (best->chain_height <= local_height) {
        return Json{
            {"status", "up_to_date"}, {"local_height", local_height}, {"peer_height", best->chain_height}};
    }
    // The target stays at the height of the first peer even when another takes over. If that was 9
    // and the replacement ends at 3, the run reports "partial" with local_height 3.
    const int64_t target = best->chain_height;
    // `reached` is the height the chain has got to; `next` the first index of the next batch. The first batch
    // starts at the local height itself, so the peer's copy of the local tip comes along (and is not
    // applied).
    int64_t reached = local_height;
    int64_t next = local_height;
    sync_log().info("Syncing from height {} to {} from peer {} ({})", local_height, target, best->node_id,
                    best->host);

    int64_t received = 0, applied = 0, errors = 0;
    int batches = 0;
    std::optional<BlockLink> previous;            // the last block that advanced the chain in this run
    std::map<std::string, int> without_progress;  // batches in a row that advanced nothing, per peer
    std::set<std::string> left;                   // peers given up on in this run

    // The healthy peer of highest height other than the current one and those given up on.
    auto next_peer = [&]() -> std::optional<RemotePeer> {
        std::optional<RemotePeer> pick;
        for (const auto& p : transport_.get_alive_peers()) {
            // `best` is captured by reference, so after a switch it is the new current peer that
            // is skipped.
            if (p.node_id == best->node_id || left.count(p.node_id)) continue;
            if (!pick || p.chain_height > pick->chain_height) pick = p;
        }
        return pick;
    };

    // `batches` counts fetches from all peers together. Example from height 0 with a peer at 4 and
    // batch size 3: the first batch brings 0, 1 and 2, the ledger takes 1 and 2, `next` becomes 3,
    // and the second batch brings 3 and 4, which ends the loop.
    while (reached < target && batches < max_batches) {
        auto blocks = transport_.fetch_blocks(*best, next, batch_size);
        ++batches;
        const int64_t before = next;
        if (blocks && !blocks->empty()) {
            for (const auto& raw : *blocks) {
                ++received;
                // `previous` moves only with a block that advances the chain. If block 1 was the
                // last one and block 2 is refused, block 3 fails too, because index 2 is expected.
                // Before the first advance there is no link to check here.
                BlockCheck check = check_block_integrity(raw, options_.rules, previous);
                if (!check.ok) {
                    sync_log().warn("Rejected block: {}", check.reason);
                    ++errors;
                    continue;
                }
                // Without an apply function a block that passes the check counts as applied, the
                // local tip included: a run from 0 to 3 counts four blocks.
                if (!apply) {
                    ++applied;
                    reached = std::max(reached, check.index);
                    next = check.index + 1;
                    previous = BlockLink{check.index, check.block_hash};
                    continue;
                }
                try {
                    // A false return, as for a block already held, is neither progress nor an
                    // error; an exception adds an error. In both cases `next` stays where it was.
                    if (apply(raw)) {
                        ++applied;
                        reached = std::max(reached, check.index);
                        next = check.index + 1;
                        previous = BlockLink{check.index, check.block_hash};
                    }
                } catch (const std::exception& e) {
                    sync_log().warn("Failed to apply block {}: {}", check.index, e.what());
                    ++errors;
                }
            }
        }
        // Progress is judged by `next`, not by blocks received, so a batch with nothing but the
        // held tip counts as none. Progress clears the count because only batches in a row matter.
        if (next > before) {
            without_progress[best->node_id] = 0;
            continue;
        }
        // Nothing advanced: an empty or missing batch, or every block refused. A peer that keeps serving
        // such batches is marked unhealthy and left instead of being asked again up to the attempt limit.
        const bool empty = !blocks || blocks->empty();
        // An empty batch changes the peer at once but leaves it eligible; refused blocks change it
        // only at the limit. With two empty peers and a limit of 3 the run alternates between them
        // and stops after six batches. A lone empty peer ends it after one.
        if (++without_progress[best->node_id] >= options_.max_batches_without_progress) {
            sync_log().warn("Peer {} served {} batches without progress; leaving it", best->node_id,
                            without_progress[best->node_id]);
            transport_.mark_failed(best->node_id);
            // Kept besides the unhealthy mark, so this run does not return to the peer whatever
            // the transport later makes of its health.
            left.insert(best->node_id);
        } else if (!empty) {
            continue;  // fetch again from the same height
        }
        if (auto other = next_peer()) {
            best = other;
            continue;
        }
        ++errors;
        break;
    }

    {
        std::lock_guard<std::mutex> lock(mu_);
        blocks_synced_ += applied;
        // Set for partial runs as well, so these also start the interval of periodic_sync.
        last_sync_ = options_.clock();
        errors_ += errors;
    }
    const double elapsed_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    Json out = Json::object();
    out["status"] = reached >= target ? "synced" : "partial";
    out["local_height"] = reached;
    out["target_height"] = target;
    out["peer"] = best->node_id;
    out["blocks_received"] = received;
    out["blocks_applied"] = applied;
    out["errors"] = errors;
    out["batches"] = batches;
    out["elapsed_ms"] = common::py_round(elapsed_ms, 1);
    return out;
}

std::optional<Json> ChainSync::detect_fork(int64_t local_height, const std::string& local_block_hash) {
    for (const auto& peer : transport_.get_alive_peers()) {
        // Caught per peer, so that one failing peer does not hide a fork that the next one would
        // show.
        try {
            auto blocks = transport_.fetch_blocks(peer, local_height, 1);
            if (!blocks || blocks->empty() || !(*blocks)[0].is_object()) continue;
            const Json& block = (*blocks)[0];
            if (!block.contains("block_hash") || !block["block_hash"].is_string()) continue;
            const std::string peer_hash = block["block_hash"].get<std::string>();
            if (peer_hash.empty() || peer_hash == local_block_hash) continue;
            // Pinging after the hash comparison means only peers that disagree cost a ping. `peer`
            // is a copy from before it, so the height is read again by id; the copy's height
            // serves only when the record is gone.
            if (!transport_.ping(peer)) continue;
            auto fresh = transport_.get_peer(peer.node_id);
            const int64_t peer_height = fresh ? fresh->chain_height : peer.chain_height;
            if (peer_height <= local_height) continue;
            Json report = Json::object();
            report["status"] = "fork_detected";
            report["local_height"] = local_height;
            report["local_hash"] = local_block_hash;
            report["peer_height"] = peer_height;
            report["peer_hash"] = peer_hash;
            report["peer_id"] = peer.node_id;
            report["resolution"] = "peer_chain_longer";
            return report;
        } catch (const std::exception& e) {
            sync_log().debug("Fork check error with {}: {}", peer.node_id, e.what());
        }
    }
    return std::nullopt;
}

Json ChainSync::resolve_fork(int64_t fork_point, const ApplyBlockFn& apply_block_fn) {
    sync_log().warn("Resolving fork from height {}", fork_point);
    return sync_blocks(fork_point, apply_block_fn);
}

std::optional<Json> ChainSync::periodic_sync(int64_t local_height, const ApplyBlockFn& apply_block_fn,
                                             double interval) {
    {
        std::lock_guard<std::mutex> lock(mu_);
        // last_sync_ starts at 0, so with the default clock the first call runs. The lock must end
        // with this block: sync_blocks locks mu_ again, and std::mutex is not recursive.
        if (options_.clock() - last_sync_ < interval) return std::nullopt;
    }
    return sync_blocks(local_height, apply_block_fn);
}

Json ChainSync::stats() const {
    Json out = Json::object();
    {
        std::lock_guard<std::mutex> lock(mu_);
        out["syncing"] = syncing_;
        out["last_sync"] = last_sync_;
        out["blocks_synced"] = blocks_synced_;
        out["errors"] = errors_;
    }
    out["transport"] = transport_.stats();
    return out;
}

ApplyBlockFn ledger_apply_fn(chain::Ledger& ledger) {
    return [&ledger](const Json& block_dict) {
        chain::Block block = chain::Block::from_dict(block_dict);
        // Copied out because `block` is moved into the ledger before the warning needs its index.
        // An exception from from_dict passes through to run_sync, which counts it as an error.
        const int64_t index = block.index;
        if (index <= ledger.chain_height()) return false;  // already held
        common::Outcome outcome = ledger.append_block(std::move(block));
        if (!outcome.ok) sync_log().warn("Block {} not applied: {}", index, outcome.message);
        return outcome.ok;
    };
}

}  // namespace velk::network
