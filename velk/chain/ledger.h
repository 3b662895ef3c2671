#pragma once
// The ledger: every account's balance and locked amount in micro-kerit, the block list, and the queue of
// pending transactions. It guards one invariant above all: the sum of balances and locked amounts equals
// the fixed total supply, exactly, after every block.
//
// A block is all or nothing: its transactions are validated in order against a running copy of the
// accounts, the copy must pass the supply invariant, the block and the accounts it changed are stored
// (one retry), and only then does the copy replace the live state. Any failure leaves the ledger as it was.
// Submissions are validated against the running state of the pending queue, so several pending spends
// cannot together overspend.
//
// With a chain store attached, only a window of the newest blocks stays in memory (a setting); older
// blocks are read back from the store, and their transactions are remembered in a filter of a fixed
// size (ledger_window.h), each hit confirmed in the store before a transaction is refused as already
// applied, so memory stays flat however long the chain grows. Without a store every block stays in memory.
//
// Threads: every public member may be called from any thread. One non-reentrant mutex guards all state;
// reads take it and return copies. The figures of stats() (and the height, block and pending counts) are
// a small snapshot republished by every change under a mutex of their own, so they never wait behind a
// block being applied or stored. Never call a public member from inside with_lock's function (it would
// deadlock); use the LockedLedger handle there instead.

#include <array>
#include <cstdint>
#include <deque>
#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include <tsl/ordered_map.h>

#include "common/clock.h"
#include "common/json.h"
#include "common/outcome.h"
#include "velk/chain/block.h"
#include "velk/chain/ledger_window.h"
#include "velk/chain/transaction.h"

namespace velk::persistence {
class VELKPersistence;
}

namespace velk::chain {

// (ok, message) outcomes; the messages are the texts callers show (HTTP 400 details).
using Outcome = common::Outcome;

// Raised when balances plus locked amounts would differ from the total supply. Its message is
// "SUPPLY INVARIANT VIOLATED: <total> != <supply> (diff=<total - supply>)". The ledger is unchanged.
class SupplyInvariantError : public std::runtime_error {
public:
    SupplyInvariantError(int64_t total, int64_t supply);
    int64_t total;
    int64_t supply;
};

// Raised when the chain store cannot be restored safely (a gap in the block indexes, a broken prev_hash
// link, a block that does not decode, blocks without accounts). The store is left as it was.
class ChainRestoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Senders that skip the signature and nonce checks; debited only by the node's own logic.
inline constexpr std::array<std::string_view, 7> SYSTEM_ACCOUNTS = {
    "ecosystem", "holders_pool", "query_escrow", "architect", "distribution", "treasury", "node_rewards",
};
bool is_system_account(std::string_view address);

// Where a submission comes from. kLocal: the node's own logic (payouts, rewards, bonuses, the operator's
// guarded routes). kRemote: a request body or a peer; it may move coin only out of a wallet account
// ("velk_" + 40 hex) that signed it.
enum class Origin { kLocal, kRemote };

// Whether a transaction from outside input may change its sender: a wallet sender that signed it with its
// own key, for every kind. (true, "OK") or the refusal.
Outcome authorise_remote(const Transaction& tx);

struct Account {
    std::string address;
    int64_t balance = 0;            // micro-kerit
    std::string account_type = "user";
    int64_t nonce = 0;              // applied transactions of this account as sender
    int64_t locked = 0;             // micro-kerit held for open queries and stakes
    double created_at = 0;          // epoch seconds
    int64_t reputation = 500;       // 0..1000

    int64_t available() const { return balance - locked; }
    double balance_kerit() const;   // display only
    // Keys in order: "address", "balance", "locked", "available", "account_type", "nonce", "reputation",
    // "created_at".
    common::Json to_dict() const;
};

// Accounts by address, in creation order.
using AccountMap = tsl::ordered_map<std::string, Account>;

// VELK_CHAIN_WINDOW_BLOCKS: how many of the newest blocks the ledger keeps in memory when a chain store is
// attached; older ones are read from the store. 0 keeps every block. Default 1000.
int64_t chain_window_blocks();

struct LedgerOptions {
    // Blocks kept in memory with a chain store (see chain_window_blocks); at least 1 counts, 0 is all.
    int64_t window_blocks = chain_window_blocks();
    // The fingerprint remembered for each transaction of a block that left the window. Empty:
    // default_tx_fingerprint. A coarse one lets tests force collisions.
    std::function<uint64_t(std::string_view tx_hash)> fingerprint;
    // Bytes of the filter those fingerprints are kept in (fixed; a small one lets tests fill it).
    std::size_t old_tx_filter_bytes = OLD_TX_FILTER_BYTES;
    // Blocks read from the store at a time while restoring.
    int64_t restore_batch_blocks = 500;
};

class Ledger;

// The ledger's internal operations, valid only inside with_lock's function (the lock is held). Lets the
// consensus engine, the block receiver and chain sync run their check-then-apply in one critical section.
class LockedLedger {
public:
    int64_t chain_height() const;
    int64_t block_count() const;
    const Block& last_block() const;
    const AccountMap& accounts() const;
    const std::deque<Transaction>& pending() const;
    // True when a transaction of this hash waits in the pending queue.
    bool is_pending(const std::string& tx_hash) const;
    // Validation of one transaction against the running state of the pending queue (as submit_tx does).
    Outcome validate_tx(const Transaction& tx, Origin origin = Origin::kLocal) const;
    // A candidate block: index = last index + 1, prev_hash = last hash, the first MAX_TX_PER_BLOCK pending
    // transactions that validate in order against a running copy, the given validator; not applied, and
    // they stay pending. Pending transactions that no longer validate are dropped (logged). Nothing when
    // no pending transaction remains.
    std::optional<Block> build_candidate(const std::string& validator);
    // Appends a block all or nothing (see Ledger::append_block).
    Outcome append_block(const Block& block);
    Outcome append_block(Block&& block);
    // Throws SupplyInvariantError when the live state breaks the invariant.
    void check_supply_invariant() const;

private:
    friend class Ledger;
    explicit LockedLedger(Ledger& ledger) : ledger_(ledger) {}
    Ledger& ledger_;
};

class Ledger {
public:
    // With a store holding more than one block the ledger restores from it (throws ChainRestoreError when
    // the stored chain is broken); otherwise it builds genesis. `data_dir` empty means DATA_DIR (created
    // if missing). The store is borrowed and must outlive the ledger. `clock` stamps new accounts. The
    // restore reads the store in batches, so at most the window and one batch are in memory at once.
    explicit Ledger(std::filesystem::path data_dir = {}, persistence::VELKPersistence* persistence = nullptr,
                    common::Clock clock = common::system_clock(), LedgerOptions options = {});
    Ledger(const Ledger&) = delete;
    Ledger& operator=(const Ledger&) = delete;

    // ---- reads: copies taken under the lock (the counts and stats() from the snapshot) ----
    std::optional<Account> get_account(const std::string& address) const;
    int64_t get_balance(const std::string& address) const;  // 0 when unknown
    int64_t chain_height() const;                            // blocks - 1
    int64_t block_count() const;
    std::size_t pending_count() const;
    std::vector<Transaction> pending_transactions() const;
    // Blocks older than the window come from the chain store (read outside the lock); a store that has
    // lost one throws std::runtime_error.
    std::optional<Block> get_block(int64_t index) const;
    Block get_latest_block() const;
    std::vector<Block> get_blocks(int64_t start = 0, int64_t limit = 10) const;
    // Map address -> account dictionary, in creation order.
    common::Json get_all_accounts() const;
    // True when the transaction hash is in an applied block. Throws std::runtime_error when an old
    // transaction's fingerprint matches and the store cannot be read to confirm it.
    bool has_transaction(const std::string& tx_hash) const;
    // Blocks held in memory now, and the bytes of the filter of older transactions (0 until a block
    // leaves the window, then fixed).
    std::size_t blocks_in_memory() const;
    std::size_t fingerprint_bytes() const;
    int64_t total_supply() const;
    // {"chain_height", "total_blocks", "total_transactions", "pending_transactions", "accounts",
    //  "total_supply", "total_supply_kerit", "supply_check"}. Constant time, from the snapshot.
    common::Json stats() const;
    // "Ledger(height=3 accounts=6 supply=1,000,000,000 Kerit)".
    std::string str() const;

    // ---- changes ----
    // Returns the existing account unchanged, or creates one with balance 0 (stored when there is a store).
    Account create_account(const std::string& address, const std::string& account_type = "user");
    // Validates against the running state of the pending queue; on success queues the transaction and
    // returns (true, "TX " + first 12 of tx_hash + " accepted"); on failure (false, reason), nothing queued.
    Outcome submit_tx(const Transaction& tx, Origin origin = Origin::kLocal);
    // The validation submit_tx would run, without queueing.
    Outcome validate_tx(const Transaction& tx, Origin origin = Origin::kLocal) const;
    // Closes a block without votes from the first MAX_TX_PER_BLOCK pending transactions that still
    // validate. Nothing when none are pending, or when the block could not be stored (printed).
    // Throws SupplyInvariantError (nothing changed).
    std::optional<Block> produce_block(const std::string& validator);
    // Appends a finished block (consensus commit, a block from a peer, chain sync), all or nothing:
    // its index must be the next one and its prev_hash the last hash (checked again under the lock), the
    // block and transaction hashes must recompute, no transaction may already be in the chain, and each
    // transaction must validate in order against a running copy. The copy must pass the supply invariant
    // (else SupplyInvariantError, nothing changed); the block and changed accounts are stored (one retry)
    // before the block stands. Pending copies of its transactions are dropped. Returns (true,
    // "Block #<index> appended") or (false, reason). Validator signatures are the caller's check.
    Outcome append_block(const Block& block);
    // The same for a block the caller no longer needs: it is moved into the chain instead of copied when
    // it stands, and left as it was when it is refused.
    Outcome append_block(Block&& block);
    // Replaces every block after genesis by `blocks` (the chain from index 1, in order), all or nothing:
    // they are applied from the genesis allocation on a scratch ledger with exactly the checks of
    // append_block, the result must pass the supply invariant (else SupplyInvariantError), and the store is
    // rewritten in one transaction before the live state is swapped. Pending transactions that no longer
    // validate are dropped. For a node whose own start blocks stand in the way of the network's chain.
    // Returns (true, "Chain replaced at height <h>") or (false, reason), nothing changed on refusal.
    Outcome replace_chain(const std::vector<Block>& blocks);
    // Throws SupplyInvariantError when the live state breaks the invariant.
    void check_supply_invariant() const;

    // Runs fn(LockedLedger&) under the ledger's lock and returns its result.
    template <class F>
    decltype(auto) with_lock(F&& fn) {
        std::lock_guard<std::mutex> lock(mu_);
        LockedLedger view(*this);
        return std::forward<F>(fn)(view);
    }

    // Writes {"total_supply", "accounts", "blocks"} as indented JSON (non-ASCII kept) into the data folder.
    void save(const std::string& filename = "ledger.json") const;

    persistence::VELKPersistence* persistence() const { return persistence_; }
    const std::filesystem::path& data_dir() const { return data_dir_; }

private:
    friend class LockedLedger;

    void build_genesis();
    // Reads the store in batches; `evict` false keeps every block in memory.
    void restore(bool evict);
    Outcome validate_locked(const Transaction& tx, Origin origin) const;
    std::optional<Block> build_candidate_locked(const std::string& validator);
    // `owned` is null or the block itself, then moved into the chain when it stands instead of copied.
    Outcome append_locked(const Block& block, Block* owned = nullptr);
    void rebuild_pending_view_locked();
    int64_t supply_sum_locked() const;
    bool store_block_locked(const Block& block, const AccountMap& changed);
    // Copies the running figures into the snapshot; called by every change before it releases mu_.
    void publish_locked();
    int64_t block_total_locked() const { return first_index_ + static_cast<int64_t>(blocks_.size()); }
    // Whether a transaction of this hash is applied: the window's exact hashes, then the fingerprints of
    // older ones, a hit confirmed in the store (throws std::runtime_error when it cannot be read).
    bool in_chain_locked(const std::string& tx_hash) const;
    // The same for a pending transaction: one the store cannot confirm stays pending (its block's append
    // asks again and refuses it then).
    bool pending_in_chain_locked(const std::string& tx_hash) const;
    // Moves the oldest blocks past the window out of memory, their hashes into fingerprints.
    void evict_locked();
    // Blocks [start, start + count) read from the store, each decoded and at its index.
    std::vector<Block> stored_blocks(int64_t start, int64_t count) const;
    // Blocks from `start`, at most `limit`, from memory and (outside the lock) the store.
    std::vector<Block> read_range(int64_t start, int64_t limit) const;

    // What stats() and the counts report, as of the last change.
    struct Totals {
        int64_t blocks = 0;
        int64_t transactions = 0;
        int64_t pending = 0;
        int64_t accounts = 0;
        int64_t total_supply = 0;
        bool supply_ok = true;
    };

    std::filesystem::path data_dir_;
    persistence::VELKPersistence* persistence_;
    common::Clock clock_;
    int64_t total_supply_ = 0;

    mutable std::mutex totals_mu_;  // guards totals_ only; taken after mu_, never before it
    Totals totals_;

    // Guards everything below. Not reentrant: no member takes it while holding it.
    mutable std::mutex mu_;
    AccountMap accounts_;
    // The window: the newest blocks, from index first_index_ (every block when nothing is evicted).
    std::deque<Block> blocks_;
    int64_t first_index_ = 0;
    // True when blocks leave memory: a store holds every block and the window is bounded.
    bool evicting_ = false;
    int64_t window_blocks_ = 0;
    int64_t restore_batch_blocks_ = 500;
    std::function<uint64_t(std::string_view)> fingerprint_;
    FingerprintFilter old_tx_filter_;  // transactions of blocks before first_index_
    std::deque<Transaction> pending_;  // arrival order; blocks take from the front
    // Hashes of the window's applied transactions (nothing is applied twice), viewing the hashes of the
    // blocks in blocks_ (a deque keeps its elements in place; a block's view is erased before it leaves),
    // and copies of the pending ones.
    std::unordered_set<std::string_view> chain_tx_hashes_;
    std::unordered_set<std::string> pending_hashes_;
    // Accounts changed by the pending queue applied in order over accounts_: the state submissions are
    // validated against. Holds only the accounts the queue touches.
    AccountMap pending_view_;
    // Running figures, moved by each change so stats() never walks the chain or the accounts: the
    // transactions in applied blocks, and the sum of every account's balance and locked amount.
    int64_t transaction_total_ = 0;
    __int128 supply_sum_ = 0;
    // Moved before the store's chain is rewritten, so a read of old blocks outside the lock can tell it
    // may have read the other chain, and reads again.
    std::atomic<uint64_t> chain_generation_{0};
};

}  // namespace velk::chain
