/*
 * Sets up a ledger from its store or from genesis, answers reads, queues transactions, closes
 * blocks and swaps in another chain. Public members take a mutex and work through the *_locked
 * members; LockedLedger reaches those same members for a caller that already holds mu_. A
 * transaction goes from submit_tx into pending_ and pending_view_, then through a candidate block
 * into append_locked, which makes it part of the chain. The counts, stats() and str() read the
 * copied figures in totals_ under totals_mu_, which is taken after mu_.
 */
#include "velk/chain/ledger.h"

#include <algorithm>
#include <string>

#include "common/fs.h"
#include "common/log.h"
#include "common/num.h"
#include "velk/chain/ledger_running.h"
#include "velk/config.h"
#include "velk/persistence/persistence.h"

namespace velk::chain {

namespace {

struct GenesisShare {
    std::string_view address;
    int64_t percent;
    std::string_view account_type;
};

// The percentages must add up to 100 (30 + 20 + 30 + 10 + 10), because total_supply_ is set to the
// full genesis supply and not to the sum of these shares; another total would break the invariant
// from the start. The order here is the creation order of the accounts.
constexpr std::array<GenesisShare, 5> GENESIS_ALLOCATION = {{
    {"treasury", 30, "treasury"},
    {"architect", 20, "architect"},
    {"node_rewards", 30, "treasury"},
    {"holders_pool", 10, "treasury"},
    {"ecosystem", 10, "treasury"},
}};

// For whole numbers as text, since a decimal point would be counted as a digit. 1234567 has 7
// digits, so commas fall where 6 and 3 remain, giving 1,234,567; the test i > 0 keeps a comma from
// leading a text such as 123.
std::string with_thousands(const std::string& text) {
    // Built forwards rather than by insert(): g++ 12 warns falsely (-Wrestrict) on string::insert at -O2.
    const bool negative = !text.empty() && text[0] == '-';
    const size_t first = negative ? 1 : 0;
    const size_t digits = text.size() - first;
    std::string out = negative ? "-" : "";
    for (size_t i = 0; i < digits; ++i) {
        if (i > 0 && (digits - i) % 3 == 0) out.push_back(',');
        out.push_back(text[first + i]);
    }
    return out;
}

common::Json accounts_json(const AccountMap& accounts) {
    common::Json out = common::Json::object();
    for (const auto& [address, account] : accounts) out[address] = account.to_dict();
    return out;
}

}  // namespace

SupplyInvariantError::SupplyInvariantError(int64_t total_, int64_t supply_)
    : std::runtime_error("SUPPLY INVARIANT VIOLATED: " + std::to_string(total_) + " != " + std::to_string(supply_) +
                         " (diff=" + std::to_string(total_ - supply_) + ")"),
      total(total_),
      supply(supply_) {}

bool is_system_account(std::string_view address) {
    return std::find(SYSTEM_ACCOUNTS.begin(), SYSTEM_ACCOUNTS.end(), address) != SYSTEM_ACCOUNTS.end();
}

double Account::balance_kerit() const {
    return static_cast<double>(balance) / static_cast<double>(UKERIT_PER_KERIT);
}

common::Json Account::to_dict() const {
    common::Json d = common::Json::object();
    d["address"] = address;
    d["balance"] = balance;
    d["locked"] = locked;
    d["available"] = available();
    d["account_type"] = account_type;
    d["nonce"] = nonce;
    d["reputation"] = reputation;
    d["created_at"] = created_at;
    return d;
}

// ---- LockedLedger: the lock is held by with_lock ----

int64_t LockedLedger::chain_height() const { return ledger_.block_total_locked() - 1; }
// Includes blocks that have left memory: with first_index_ at 500 and 1000 blocks in the window
// the count is 1500 and the height 1499.
int64_t LockedLedger::block_count() const { return ledger_.block_total_locked(); }
// This and the next two members give references into live state. They must not be kept after
// with_lock's function returns, when another thread may change what they point at.
const Block& LockedLedger::last_block() const { return ledger_.blocks_.back(); }
const AccountMap& LockedLedger::accounts() const { return ledger_.accounts_; }
const std::deque<Transaction>& LockedLedger::pending() const { return ledger_.pending_; }
bool LockedLedger::is_pending(const std::string& tx_hash) const { return ledger_.pending_hashes_.count(tx_hash) > 0; }
Outcome LockedLedger::validate_tx(const Transaction& tx, Origin origin) const {
    return ledger_.validate_locked(tx, origin);
}
std::optional<Block> LockedLedger::build_candidate(const std::string& validator) {
    return ledger_.build_candidate_locked(validator);
}
Outcome LockedLedger::append_block(const Block& block) { return ledger_.append_locked(block); }
Outcome LockedLedger::append_block(Block&& block) { return ledger_.append_locked(block, &block); }
// Does the check itself instead of calling Ledger::check_supply_invariant, which would take mu_ a
// second time and deadlock.
void LockedLedger::check_supply_invariant() const {
    int64_t total = ledger_.supply_sum_locked();
    if (total != ledger_.total_supply_) throw SupplyInvariantError(total, ledger_.total_supply_);
}

// ---- Ledger ----

Ledger::Ledger(std::filesystem::path data_dir, persistence::VELKPersistence* persistence, common::Clock clock,
               LedgerOptions options)
    : data_dir_(data_dir.empty() ? velk::DATA_DIR() : std::move(data_dir)),
      persistence_(persistence),
      clock_(clock ? std::move(clock) : common::system_clock()),
      evicting_(persistence != nullptr && options.window_blocks > 0),
      window_blocks_(options.window_blocks),
      restore_batch_blocks_(std::max<int64_t>(1, options.restore_batch_blocks)),
      fingerprint_(options.fingerprint ? std::move(options.fingerprint) : default_tx_fingerprint),
      old_tx_filter_(options.old_tx_filter_bytes) {
    common::ensure_dir(data_dir_);
    std::lock_guard<std::mutex> lock(mu_);
    bool stored = false;
    // A store that cannot be read must not pass for an empty one: the ledger would then build
    // genesis and save it into a store that may hold a chain. So construction fails instead.
    if (persistence_) {
        try {
            stored = persistence_->has_data();
        } catch (const std::exception& e) {
            common::console(std::string("Chain store refused: cannot read the chain: ") + e.what());
            throw ChainRestoreError(std::string("Chain store refused: cannot read the chain: ") + e.what());
        }
    }
    if (stored) restore(evicting_);
    else build_genesis();
    publish_locked();
}

void Ledger::build_genesis() {
    blocks_.clear();
    first_index_ = 0;
    old_tx_filter_.clear();
    accounts_.clear();
    blocks_.push_back(Block::genesis());
    const double now = clock_();
    for (const GenesisShare& share : GENESIS_ALLOCATION) {
        Account a;
        a.address = std::string(share.address);
        // Multiplied before dividing, as percent / 100 in whole numbers would be 0 for these
        // shares.
        a.balance = GENESIS_SUPPLY_UKERIT * share.percent / 100;
        a.account_type = std::string(share.account_type);
        a.created_at = now;
        accounts_[a.address] = a;
    }
    total_supply_ = GENESIS_SUPPLY_UKERIT;
    transaction_total_ = 0;
    static const AccountMap none;
    supply_sum_ = RunningAccounts(accounts_, none).exact_supply_sum();
    if (!persistence_) return;
    try {
        persistence_->save_block_and_accounts(blocks_.front().to_dict(), accounts_json(accounts_));
    } catch (const std::exception& e) {
        common::console(std::string("Genesis persistence error: ") + e.what());
        // The store lacks genesis, so it cannot stand in for the blocks in memory: keep them all.
        evicting_ = false;
    }
}

// Adds up accounts_ anew and does not use supply_sum_, so the invariant check compares the real
// accounts with the total even if the running figure has drifted.
int64_t Ledger::supply_sum_locked() const {
    static const AccountMap none;
    return RunningAccounts(accounts_, none).supply_sum();
}

std::optional<Account> Ledger::get_account(const std::string& address) const {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = accounts_.find(address);
    if (it == accounts_.end()) return std::nullopt;
    return it->second;
}

// Shows applied blocks, not the pending queue: a submitted transfer changes this figure once its
// block is appended. A result of 0 may mean an empty account or an unknown one.
int64_t Ledger::get_balance(const std::string& address) const {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = accounts_.find(address);
    return it == accounts_.end() ? 0 : it->second.balance;
}

int64_t Ledger::chain_height() const { return block_count() - 1; }

int64_t Ledger::block_count() const {
    std::lock_guard<std::mutex> lock(totals_mu_);
    return totals_.blocks;
}

std::size_t Ledger::pending_count() const {
    std::lock_guard<std::mutex> lock(totals_mu_);
    return static_cast<std::size_t>(totals_.pending);
}

std::vector<Transaction> Ledger::pending_transactions() const {
    std::lock_guard<std::mutex> lock(mu_);
    return {pending_.begin(), pending_.end()};
}

Block Ledger::get_latest_block() const {
    std::lock_guard<std::mutex> lock(mu_);
    return blocks_.back();
}

common::Json Ledger::get_all_accounts() const {
    std::lock_guard<std::mutex> lock(mu_);
    return accounts_json(accounts_);
}

int64_t Ledger::total_supply() const {
    std::lock_guard<std::mutex> lock(totals_mu_);
    return totals_.total_supply;
}

// The caller holds mu_, so the figures belong to one state. totals_mu_ is taken just for the copy,
// so readers wait for an assignment and not for a block. supply_sum_ is 128 bits wide and is
// brought into 64-bit range before it is compared with total_supply_.
void Ledger::publish_locked() {
    Totals t;
    t.blocks = block_total_locked();
    t.transactions = transaction_total_;
    t.pending = static_cast<int64_t>(pending_.size());
    t.accounts = static_cast<int64_t>(accounts_.size());
    t.total_supply = total_supply_;
    t.supply_ok = RunningAccounts::clamp_supply(supply_sum_) == total_supply_;
    std::lock_guard<std::mutex> lock(totals_mu_);
    totals_ = t;
}

// Copies the snapshot and releases the mutex before building the JSON, so the figures come from
// one change and a publisher is not held up.
common::Json Ledger::stats() const {
    Totals t;
    {
        std::lock_guard<std::mutex> lock(totals_mu_);
        t = totals_;
    }
    common::Json s = common::Json::object();
    s["chain_height"] = t.blocks - 1;
    s["total_blocks"] = t.blocks;
    s["total_transactions"] = t.transactions;
    s["pending_transactions"] = t.pending;
    s["accounts"] = t.accounts;
    s["total_supply"] = t.total_supply;
    s["total_supply_kerit"] = static_cast<double>(t.total_supply) / static_cast<double>(UKERIT_PER_KERIT);
    s["supply_check"] = t.supply_ok;
    return s;
}

std::string Ledger::str() const {
    Totals t;
    {
        std::lock_guard<std::mutex> lock(totals_mu_);
        t = totals_;
    }
    const double kerit = static_cast<double>(t.total_supply) / static_cast<double>(UKERIT_PER_KERIT);
    return "Ledger(height=" + std::to_string(t.blocks - 1) + " accounts=" + std::to_string(t.accounts) +
           " supply=" + with_thousands(common::fixed_text(kerit, 0)) + " Kerit)";
}

// An existing account is returned as it is, even when account_type differs. If the store fails,
// the error is printed and the new account still stands in memory.
Account Ledger::create_account(const std::string& address, const std::string& account_type) {
    std::lock_guard<std::mutex> lock(mu_);
    if (auto it = accounts_.find(address); it != accounts_.end()) return it->second;
    Account a;
    a.address = address;
    a.account_type = account_type;
    a.created_at = clock_();
    accounts_[address] = a;
    supply_sum_ += static_cast<__int128>(a.balance) + a.locked;
    publish_locked();
    if (persistence_) {
        // Stored at once so an account shown to a user survives a restart before it sees a block.
        try {
            persistence_->save_accounts(common::Json{{address, a.to_dict()}});
        } catch (const std::exception& e) {
            common::console(std::string("Persistence save error: ") + e.what());
        }
    }
    return a;
}

Outcome Ledger::validate_tx(const Transaction& tx, Origin origin) const {
    std::lock_guard<std::mutex> lock(mu_);
    return validate_locked(tx, origin);
}

// Nothing is written to the store here: a queued transaction lives in memory until a block takes
// it. Its effect goes into pending_view_ at once, and the next submission is checked against that:
// with 1,500,000 available, a second transfer of 1,000,000 is refused while the first one waits.
Outcome Ledger::submit_tx(const Transaction& tx, Origin origin) {
    std::lock_guard<std::mutex> lock(mu_);
    Outcome ok = validate_locked(tx, origin);
    if (!ok.ok) return ok;
    RunningAccounts(accounts_, pending_view_).apply(tx, clock_());
    pending_.push_back(tx);
    pending_hashes_.insert(tx.tx_hash);
    publish_locked();
    return {true, "TX " + tx.tx_hash.substr(0, 12) + " accepted"};
}

// Building and appending share one hold of mu_, so the candidate's index and prev_hash still fit
// when it is appended. A refused block is logged and gives nothing, just as an empty queue does,
// so a caller cannot tell the two apart from the result.
std::optional<Block> Ledger::produce_block(const std::string& validator) {
    std::lock_guard<std::mutex> lock(mu_);
    std::optional<Block> block = build_candidate_locked(validator);
    if (!block) return std::nullopt;
    Outcome ok = append_locked(*block);
    if (!ok.ok) {
        common::logger("velk.ledger").warn("produce_block: {}", ok.message);
        return std::nullopt;
    }
    return block;
}

Outcome Ledger::append_block(const Block& block) {
    std::lock_guard<std::mutex> lock(mu_);
    return append_locked(block);
}

Outcome Ledger::append_block(Block&& block) {
    std::lock_guard<std::mutex> lock(mu_);
    return append_locked(block, &block);
}

Outcome Ledger::replace_chain(const std::vector<Block>& blocks) {
    // Built and checked without the lock: nothing live is touched until the new chain is complete.
    Ledger scratch(data_dir_, nullptr, clock_);
    // The scratch ledger has built its own genesis, so blocks must start at index 1. It has no
    // store and hence evicts nothing, which is why scratch.blocks_ holds the whole chain when it
    // is written out below.
    for (const Block& block : blocks) {
        Outcome r = scratch.append_block(block);
        if (!r.ok) return r;
    }
    scratch.check_supply_invariant();

    std::lock_guard<std::mutex> lock(mu_);
    if (persistence_) {
        common::Json dicts = common::Json::array();
        for (const Block& b : scratch.blocks_) dicts.push_back(b.to_dict());
        // Moved before the rewrite: a reader of old blocks outside the lock that could see the new rows
        // sees the new generation too, and reads again.
        ++chain_generation_;
        try {
            // The store is rewritten before the accounts and blocks in memory change, so a failure
            // here returns with the old chain still in use.
            persistence_->replace_chain(dicts, accounts_json(scratch.accounts_));
        } catch (const std::exception& e) {
            common::console(std::string("Persistence save error: ") + e.what());
            return {false, std::string("Chain not stored: ") + e.what()};
        }
        // Every block of the new chain is in the store now, genesis included.
        evicting_ = window_blocks_ > 0;
    }
    accounts_ = std::move(scratch.accounts_);
    // Swapped, not assigned: a swap keeps every block where it is, so the hash views stay valid.
    blocks_.swap(scratch.blocks_);
    // Goes with the blocks: the set holds views into their hashes, so swapping one without the
    // other would leave it pointing into the wrong chain.
    chain_tx_hashes_.swap(scratch.chain_tx_hashes_);
    first_index_ = 0;
    old_tx_filter_.clear();
    // Runs after first_index_ and the filter are reset, since it moves the oldest blocks' hashes
    // into that filter.
    evict_locked();
    total_supply_ = scratch.total_supply_;
    transaction_total_ = scratch.transaction_total_;
    supply_sum_ = scratch.supply_sum_;
    // Comes after the swaps because the pending transactions are checked again, now against the
    // new accounts and the new chain's hashes.
    rebuild_pending_view_locked();
    return {true, "Chain replaced at height " + std::to_string(blocks_.back().index)};
}

void Ledger::check_supply_invariant() const {
    std::lock_guard<std::mutex> lock(mu_);
    int64_t total = supply_sum_locked();
    if (total != total_supply_) throw SupplyInvariantError(total, total_supply_);
}

// mu_ is held while the data is gathered, store reads included, so accounts and blocks belong to
// the same state; formatting and the file write come after it is released.
void Ledger::save(const std::string& filename) const {
    common::Json out = common::Json::object();
    {
        std::lock_guard<std::mutex> lock(mu_);
        out["total_supply"] = total_supply_;
        out["accounts"] = accounts_json(accounts_);
        common::Json blocks = common::Json::array();
        // Blocks older than the window come from the store, a batch at a time.
        constexpr int64_t batch = 500;
        // With first_index_ at 1200 the batches are 0 to 499, 500 to 999 and 1000 to 1199, the
        // last cut to 200 by the min. The blocks in memory follow, so the output runs in index
        // order.
        for (int64_t i = 0; i < first_index_; i += batch) {
            for (const Block& b : stored_blocks(i, std::min(batch, first_index_ - i))) blocks.push_back(b.to_dict());
        }
        for (const Block& b : blocks_) blocks.push_back(b.to_dict());
        out["blocks"] = std::move(blocks);
    }
    common::DumpOptions opts;
    opts.ensure_ascii = false;
    opts.indent = 2;
    common::write_atomic(data_dir_ / filename, common::dumps(out, opts));
}

}  // namespace velk::chain
