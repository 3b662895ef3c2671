// Restoring the ledger from the chain store: accounts (with the legacy whole-Kerit layout and the small
// supply repair), then blocks, refusing a stored chain whose indexes or links are broken.

#include <cmath>
#include <string>

#include "common/log.h"
#include "common/num.h"
#include "velk/chain/ledger.h"
#include "velk/chain/ledger_running.h"
#include "velk/config.h"
#include "velk/persistence/persistence.h"

namespace velk::chain {

namespace {

// Below this many micro-kerit in all, the stored amounts are whole Kerit from an older layout.
constexpr double LEGACY_UNIT_THRESHOLD = static_cast<double>(GENESIS_SUPPLY) * 10;
// A supply that is off by less than this is rounding residue of older stores, repaired at the treasury.
constexpr int64_t SUPPLY_REPAIR_LIMIT = 1000;

[[noreturn]] void refuse(const std::string& message) {
    common::console("Chain store refused: " + message);
    common::logger("velk.ledger").error("chain store refused: {}", message);
    throw ChainRestoreError("Chain store refused: " + message);
}

double number_or(const common::Json& row, const char* key, double fallback) {
    auto it = row.find(key);
    if (it == row.end() || it->is_null()) return fallback;
    if (!it->is_number()) refuse(std::string("account field ") + key + " is not a number");
    return it->get<double>();
}

// Micro-kerit from a stored double. Legacy whole-Kerit amounts are scaled and rounded to the nearest
// micro-kerit: truncating 0.57 Kerit * 10^6 (569999.99...) would lose one.
int64_t to_ukerit(double stored, bool legacy, const std::string& address) {
    double v = legacy ? std::round(stored * static_cast<double>(UKERIT_PER_KERIT)) : stored;
    if (!std::isfinite(v) || std::fabs(v) > 9.0e15) refuse("account " + address + " holds an impossible amount");
    return common::trunc_int(v);
}

}  // namespace

void Ledger::restore(bool evict) {
    common::Json rows;
    try {
        rows = persistence_->load_accounts();
    } catch (const std::exception& e) {
        refuse(std::string("cannot read the chain: ") + e.what());
    }
    if (rows.empty()) refuse(std::to_string(persistence_->block_count()) + " blocks stored but no accounts");

    double raw_sum = 0;
    for (const auto& row : rows) raw_sum += number_or(row, "balance", 0.0);
    const bool legacy = raw_sum < LEGACY_UNIT_THRESHOLD;
    if (legacy) common::console("Chain store holds whole-Kerit amounts; converting to micro-kerit");

    AccountMap accounts;
    const double now = clock_();
    for (auto it = rows.begin(); it != rows.end(); ++it) {
        const common::Json& row = it.value();
        Account a;
        a.address = row.value("address", it.key());
        a.balance = to_ukerit(number_or(row, "balance", 0.0), legacy, a.address);
        a.locked = to_ukerit(number_or(row, "locked", 0.0), legacy, a.address);
        auto type = row.find("account_type");
        a.account_type = (type != row.end() && type->is_string()) ? type->get<std::string>() : "user";
        a.nonce = static_cast<int64_t>(number_or(row, "nonce", 0.0));
        const double rep = number_or(row, "reputation", 0.5);
        a.reputation = rep <= 1.0 ? static_cast<int64_t>(rep * 1000) : static_cast<int64_t>(rep);
        a.created_at = number_or(row, "created_at", now);
        accounts[a.address] = a;
    }
    rows = common::Json();

    // Blocks are read a batch at a time and only the window is kept, so restoring a long chain needs no
    // more memory than running it.
    evicting_ = evict;
    chain_tx_hashes_.clear();  // views of the blocks cleared next
    blocks_.clear();
    first_index_ = 0;
    old_tx_filter_.clear();
    transaction_total_ = 0;
    size_t hash_mismatches = 0;
    std::string last_hash;
    for (int64_t position = 0;;) {
        common::Json batch;
        try {
            batch = persistence_->load_blocks_range(position, restore_batch_blocks_);
        } catch (const std::exception& e) {
            refuse(std::string("cannot read the chain: ") + e.what());
        }
        for (const common::Json& dict : batch) {
            Block b;
            try {
                b = Block::from_dict(dict);
            } catch (const std::exception& e) {
                refuse("block at position " + std::to_string(position) + " does not decode: " + e.what());
            }
            if (b.index != position) {
                refuse("gap in the block indexes: expected block " + std::to_string(position) + ", found block " +
                       std::to_string(b.index));
            }
            if (position > 0 && b.prev_hash != last_hash) {
                refuse("broken link at block " + std::to_string(position) + ": its prev_hash " +
                       b.prev_hash.substr(0, 12) + " is not the hash " + last_hash.substr(0, 12) + " of block " +
                       std::to_string(position - 1));
            }
            // Stored hashes are kept (peers know the blocks by them); a mismatch is reported, not rewritten.
            if (!b.hash_matches()) ++hash_mismatches;
            last_hash = b.block_hash;
            transaction_total_ += static_cast<int64_t>(b.transactions.size());
            blocks_.push_back(std::move(b));
            for (const Transaction& tx : blocks_.back().transactions) chain_tx_hashes_.insert(tx.tx_hash);
            ++position;
            evict_locked();
        }
        if (static_cast<int64_t>(batch.size()) < restore_batch_blocks_) break;
    }
    if (blocks_.empty()) refuse("no blocks stored");
    if (hash_mismatches > 0) {
        common::console("Chain store: " + std::to_string(hash_mismatches) +
                        " stored block hashes do not match their headers");
    }
    // Old transactions are confirmed by their rows in the store; rows out of step with the blocks could
    // not confirm a duplicate, so such a store keeps every block and hash in memory instead.
    if (evict && persistence_->transaction_count() != transaction_total_) {
        common::console("Chain store: " + std::to_string(persistence_->transaction_count()) +
                        " transaction rows for " + std::to_string(transaction_total_) +
                        " transactions in its blocks; keeping every block in memory");
        // Nothing will leave memory, so the filter's bits are given back (same size, unallocated).
        if (old_tx_filter_.bytes() > 0) old_tx_filter_ = FingerprintFilter(old_tx_filter_.bytes());
        restore(false);
        return;
    }

    static const AccountMap none;
    int64_t total = RunningAccounts(accounts, none).supply_sum();
    const int64_t diff = total - GENESIS_SUPPLY_UKERIT;
    if (diff != 0 && std::llabs(diff) < SUPPLY_REPAIR_LIMIT && accounts.count("treasury")) {
        accounts["treasury"].balance -= diff;
        common::console("Supply repaired: " + std::to_string(-diff) + " micro-kerit booked to treasury");
        total = RunningAccounts(accounts, none).supply_sum();
    } else if (diff != 0) {
        common::console("Restored supply " + std::to_string(total) + " differs from the genesis supply by " +
                        std::to_string(diff) + " micro-kerit; guarding the restored value");
    }

    supply_sum_ = RunningAccounts(accounts, none).exact_supply_sum();
    accounts_ = std::move(accounts);
    total_supply_ = total;
    pending_.clear();
    pending_hashes_.clear();
    pending_view_.clear();
    common::console("Restored: " + std::to_string(block_total_locked()) + " blocks, " +
                    std::to_string(accounts_.size()) + " accounts");
}

}  // namespace velk::chain
