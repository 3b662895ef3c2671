#pragma once
// Chain synchronisation: brings the node's chain up to the height of the best peer. It discovers peers
// through the bootstrap node, pings them for their heights, downloads blocks in batches from the highest one,
// checks every block's integrity (hashes recomputed, transactions decoded and their signatures verified,
// validator signatures counted once per distinct signer and verified where the key is known, blocks of a
// batch linked) and hands accepted blocks to the caller's apply function, normally the ledger's
// all-or-nothing append.
//
// Threads: a ChainSync may be used from any thread. Only one synchronisation runs at a time in the whole
// process; a second caller gets {"status": "already_syncing"}.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "common/clock.h"
#include "common/json.h"
#include "velk/network/transport.h"

namespace velk::chain {
class Ledger;
}

namespace velk::network {

// Takes a block dictionary form; true when the block was appended. An error it throws counts as a sync error.
using ApplyBlockFn = std::function<bool(const common::Json& block_dict)>;
// The Ed25519 public key (raw 32 bytes) of a validator, when this node knows it.
using ValidatorKeyFn = std::function<std::optional<std::string>(const std::string& node_id)>;

// Senders whose transactions skip the signature check of the integrity check.
bool sync_skips_signature(std::string_view sender);

struct IntegrityRules {
    ValidatorKeyFn validator_key;              // none: no signer's key is known
    std::size_t min_validator_signatures = 1;  // distinct signers a non-genesis block must carry
};

// The previous block of a batch, which the next block must follow.
struct BlockLink {
    int64_t index = 0;
    std::string block_hash;
};

struct BlockCheck {
    bool ok = false;
    std::string reason;  // why the block was refused
    int64_t index = 0;
    std::string block_hash;  // the recomputed hash (valid only when ok)
};

// The integrity check of one block dictionary form; `previous` is the block it must follow, when known.
BlockCheck check_block_integrity(const common::Json& block, const IntegrityRules& rules,
                                 const std::optional<BlockLink>& previous = std::nullopt);

struct SyncOptions {
    std::string bootstrap_url;  // empty: the default bootstrap address (VELK_DEFAULT_BOOTSTRAP_URL)
    IntegrityRules rules;
    // Batches in a row from one peer that advance nothing before that peer is marked unhealthy and left.
    int max_batches_without_progress = 3;
    common::Clock clock = common::system_clock();
};

class ChainSync {
  public:
    // Without a transport, a new HTTPTransport with a 15 s time-out (sharing the node's peer cache file).
    explicit ChainSync(std::optional<HTTPTransport> transport = std::nullopt, SyncOptions options = {});

    // Peers found by the transport's bootstrap discovery; logs "Discovered <n> peers from bootstrap".
    int discover_peers(const std::string& bootstrap_url = {});
    // Pings every healthy peer and returns the healthy one of highest chain height, or nothing.
    std::optional<RemotePeer> find_best_peer();
    // {"status": "already_syncing" | "no_peers" | "up_to_date" | "synced" | "partial" | "error", ...}.
    common::Json sync_blocks(int64_t local_height, const ApplyBlockFn& apply_block_fn = nullptr,
                             int batch_size = 50, int max_batches = 100);
    // A fork report {"status": "fork_detected", ...} or nothing.
    std::optional<common::Json> detect_fork(int64_t local_height, const std::string& local_block_hash);
    common::Json resolve_fork(int64_t fork_point, const ApplyBlockFn& apply_block_fn = nullptr);
    // Nothing when the last completed sync was less than `interval` seconds ago; else sync_blocks.
    std::optional<common::Json> periodic_sync(int64_t local_height,
                                              const ApplyBlockFn& apply_block_fn = nullptr,
                                              double interval = 30.0);
    // {"syncing", "last_sync", "blocks_synced", "errors", "transport"}.
    common::Json stats() const;

    HTTPTransport& transport() { return transport_; }

  private:
    common::Json run_sync(int64_t local_height, const ApplyBlockFn& apply_block_fn, int batch_size,
                          int max_batches);

    HTTPTransport transport_;
    SyncOptions options_;

    mutable std::mutex mu_;  // guards syncing_, last_sync_, blocks_synced_, errors_
    bool syncing_ = false;
    double last_sync_ = 0.0;
    int64_t blocks_synced_ = 0;
    int64_t errors_ = 0;
};

// An apply function over the ledger's all-or-nothing append: blocks at or below the local height are not
// applied; a refusal is logged with the ledger's message. The ledger must outlive the function.
ApplyBlockFn ledger_apply_fn(chain::Ledger& ledger);

}  // namespace velk::network
