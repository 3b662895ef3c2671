// Validation and application of transactions on a running copy of the accounts, and the all-or-nothing
// block append built on them.

#include <algorithm>
#include <limits>
#include <string>
#include <unordered_set>

#include "common/log.h"
#include "common/num.h"
#include "velk/chain/ledger.h"
#include "velk/chain/ledger_running.h"
#include "velk/config.h"
#include "velk/crypto/wallet.h"
#include "velk/persistence/persistence.h"

namespace velk::chain {

namespace {

// A hash shorter than 12 characters comes back whole, since substr clips the length and a start of
// 0 is valid even for an empty string.
std::string short_hash(const std::string& h) { return h.substr(0, 12); }

// Kinds that land in the default branch, such as MINT, REGISTER_NODE and COGNITIVE_RESULT, leave
// balances alone when applied. check() uses the answer to demand a signature from wallets;
// authorise_remote() uses it just to word its refusal. A new kind that touches balance or locked
// has to be added to the list.
bool moves_coin(TxType t) {
    switch (t) {
        case TxType::TRANSFER:
        case TxType::QUERY_LOCK:
        case TxType::QUERY_UNLOCK:
        case TxType::STAKE:
        case TxType::UNSTAKE:
            return true;
        default:
            return false;
    }
}

// The amount a query_unlock releases: data.unlock_amount, else the transaction amount.
std::optional<int64_t> unlock_amount(const Transaction& tx) {
    // A missing or null field falls back to tx.amount, while a field of the wrong type, or one
    // to_amount() throws on, yields nullopt so that check_unlock() can refuse it instead of
    // quietly unlocking another sum.
    auto it = tx.data.find("unlock_amount");
    if (it == tx.data.end() || it->is_null()) return tx.amount;
    if (!it->is_number()) return std::nullopt;
    try {
        return to_amount(*it);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Checks a query_unlock's distribution: a map of non-empty addresses to non-negative integral amounts
// that sum exactly to what is unlocked, and that the unlock is covered by the sender's lock.
Outcome check_unlock(const Transaction& tx, const Account& sender) {
    std::optional<int64_t> unlock = unlock_amount(tx);
    if (!unlock) return {false, "Unlock amount must be an integer"};
    if (*unlock <= 0) return {false, "Unlock amount must be positive"};
    if (*unlock > sender.locked) {
        return {false, "Unlock exceeds locked amount: " + std::to_string(sender.locked) + " < " +
                           std::to_string(*unlock)};
    }
    auto dist = tx.data.find("distribution");
    if (dist == tx.data.end() || !dist->is_object()) return {false, "Distribution must be a map"};
    // The parts are added up and compared with the unlock amount at the end, because apply()
    // credits the parts but takes the unlock amount from locked: any difference would create or
    // destroy coin. Unlocking 100 with parts 60 and 40 passes, 60 and 30 is refused. An empty map
    // sums to 0 and so fails as well, the unlock being positive.
    int64_t sum = 0;
    for (auto it = dist->begin(); it != dist->end(); ++it) {
        if (it.key().empty()) return {false, "Distribution address must not be empty"};
        int64_t part = 0;
        try {
            // The throw is caught just below, so a value that is not a number gets the same
            // refusal as one that to_amount() rejects.
            if (!it.value().is_number()) throw std::invalid_argument("not a number");
            part = to_amount(it.value());
        } catch (const std::exception&) {
            return {false, "Distribution amounts must be integers"};
        }
        if (part < 0) return {false, "Distribution amounts must not be negative"};
        // Signed overflow is undefined in C++, and a wrapped sum could match the unlock amount by
        // accident, so the addition itself reports it.
        if (__builtin_add_overflow(sum, part, &sum)) return {false, "Distribution amounts too large"};
    }
    if (sum != *unlock) {
        return {false, "Distribution " + std::to_string(sum) + " does not match unlock amount " +
                           std::to_string(*unlock)};
    }
    return {true, "OK"};
}

// Moves the reputation a tenth of the way towards the score and cuts off the fraction. With
// reputation 500 and score 0.8, the score becomes 800 and the result is 0.9 * 500 + 0.1 * 800 =
// 530. A score that is not a number counts as 0.
int64_t folded_reputation(int64_t reputation, const common::Json& score) {
    double s = 0.0;
    if (score.is_number_float()) {
        double d = score.get<double>();
        // The JSON type decides the scale: a float up to 1.0 is read as a fraction of 1000, a
        // larger float loses its decimals, and an integer is taken as it is. So 1.0 counts as
        // 1000, but the integer 1 counts as 1.
        s = d <= 1.0 ? d * 1000.0 : static_cast<double>(static_cast<int64_t>(d));
    } else if (score.is_number()) {
        s = score.get<double>();
    }
    double next = 0.9 * static_cast<double>(reputation) + 0.1 * s;
    // The scale is 0..1000; an outlandish score must not overflow the integer.
    next = std::clamp(next, 0.0, 1000.0);
    return static_cast<int64_t>(next);
}

}  // namespace

Outcome authorise_remote(const Transaction& tx) {
    // System and node accounts change only by the node's own logic; from outside, every kind (not only
    // those that move coin: a node registration rewrites the account type, a test result the reputation)
    // must come signed by the wallet it changes.
    if (!crypto::is_wallet_address(tx.sender)) {
        return {false, "Sender " + tx.sender + (moves_coin(tx.tx_type) ? " can only be debited by this node"
                                                                       : " can only be changed by this node")};
    }
    if (tx.public_key.empty() || tx.signature.empty()) return {false, "Signature required for wallet sender"};
    if (!tx.verify_signature()) return {false, "Invalid transaction signature"};
    // The signature is checked with the key the transaction itself carries, which proves just that
    // the holder of that key signed. Deriving the address from the key ties it to the sender;
    // without this step anyone could sign for another wallet with a key of their own.
    if (crypto::address_from_public_key(tx.public_key) != tx.sender) {
        return {false, "Public key does not match sender address"};
    }
    return {true, "OK"};
}

// ---- RunningAccounts ----

const Account* RunningAccounts::find(const std::string& address) const {
    // The overlay is searched first because its copy carries the changes made so far; the base
    // entry for the same address is out of date once a copy exists.
    if (auto it = view_.find(address); it != view_.end()) return &it->second;
    if (auto it = base_.find(address); it != base_.end()) return &it->second;
    return nullptr;
}

// Copy on write: the first edit of an address copies the account from the base into the overlay,
// or starts a new one stamped with now, and later edits reach that same copy. The base is not
// written, so dropping the overlay map undoes everything. The returned reference holds only until
// the next insert.
Account& RunningAccounts::edit(const std::string& address, double now) {
    if (!changed_) throw std::logic_error("read-only account view");
    if (auto it = changed_->find(address); it != changed_->end()) return it.value();
    Account copy;
    if (auto it = base_.find(address); it != base_.end()) {
        copy = it->second;
    } else {
        copy.address = address;
        copy.created_at = now;
    }
    return changed_->insert({address, std::move(copy)}).first.value();
}

// Counts each account once: base accounts first, with the overlay copy in place of the base one
// where there is a copy, then the accounts that exist in the overlay alone. Locked coin is part of
// the supply, so locking and unlocking leave the sum unchanged. 128 bits keep the additions from
// overflowing where an int64_t could.
__int128 RunningAccounts::exact_supply_sum() const {
    __int128 total = 0;
    for (const auto& [address, account] : base_) {
        const Account* a = &account;
        if (auto it = view_.find(address); it != view_.end()) a = &it->second;
        total += static_cast<__int128>(a->balance) + a->locked;
    }
    for (const auto& [address, account] : view_) {
        if (!base_.count(address)) total += static_cast<__int128>(account.balance) + account.locked;
    }
    return total;
}

int64_t RunningAccounts::clamp_supply(__int128 total) {
    constexpr __int128 lo = std::numeric_limits<int64_t>::min();
    constexpr __int128 hi = std::numeric_limits<int64_t>::max();
    // The clamp has to come before the cast: narrowing first could wrap an oversized total into a
    // plausible number, whereas a clamped one stays at the limit.
    return static_cast<int64_t>(std::clamp(total, lo, hi));
}

// Decides whether the transaction can be applied to the state as this view sees it, and changes
// nothing. apply() does not repeat these tests, so a caller must get an OK here, on the same view,
// before applying.
Outcome RunningAccounts::check(const Transaction& tx, Origin origin) const {
    if (tx.tx_type == TxType::MINT) return {false, "Mint not allowed after genesis"};
    // Rules out negative amounts for every kind, which is why the cases below need to test just
    // for 0. A negative transfer would otherwise add to the sender and take from the receiver.
    if (tx.amount < 0) return {false, "Amount must not be negative"};
    // Registration is settled before the sender lookup because the account need not exist yet:
    // apply() creates it through edit().
    if (tx.tx_type == TxType::REGISTER_NODE) {
        if (origin == Origin::kRemote) {
            if (Outcome ok = authorise_remote(tx); !ok.ok) return ok;
        }
        // The genesis accounts keep their roles whoever asks.
        if (is_system_account(tx.sender)) return {false, "Account type of " + tx.sender + " cannot change"};
        return {true, "OK"};
    }

    const Account* sender = find(tx.sender);
    if (!sender) return {false, "Sender " + tx.sender + " not found"};
    if (origin == Origin::kRemote) {
        if (Outcome ok = authorise_remote(tx); !ok.ok) return ok;
    }

    const bool system = is_system_account(tx.sender);
    const bool wallet = crypto::is_wallet_address(tx.sender);
    if (moves_coin(tx.tx_type)) {
        // A wallet moves coin only by its own signature, whoever relays it.
        if (wallet && (tx.public_key.empty() || tx.signature.empty())) {
            return {false, "Signature required for wallet sender"};
        }
    }
    // A remote transaction's signature was verified above.
    if (origin != Origin::kRemote && !system && !tx.public_key.empty() && !tx.signature.empty()) {
        if (!tx.verify_signature()) return {false, "Invalid transaction signature"};
        if (crypto::address_from_public_key(tx.public_key) != tx.sender) {
            return {false, "Public key does not match sender address"};
        }
    }
    if (!system && tx.nonce > 0 && tx.nonce <= sender->nonce) {
        return {false, "Nonce too low: tx.nonce=" + std::to_string(tx.nonce) +
                           " <= account.nonce=" + std::to_string(sender->nonce)};
    }
    switch (tx.tx_type) {
        case TxType::TRANSFER:
        case TxType::QUERY_LOCK:
        case TxType::STAKE:
            // The amount cannot be negative here, so 0 is the one value left to refuse.
            if (tx.amount == 0) return {false, "Amount must be positive"};
            if (tx.tx_type == TxType::TRANSFER && tx.receiver.empty()) {
                return {false, "Receiver must not be empty"};
            }
            if (sender->available() < tx.amount) {
                return {false, "Insufficient balance: " + std::to_string(sender->available()) + " < " +
                                   std::to_string(tx.amount)};
            }
            break;
        case TxType::UNSTAKE:
            if (tx.amount == 0) return {false, "Amount must be positive"};
            if (tx.amount > sender->locked) {
                return {false, "Unstake exceeds locked amount: " + std::to_string(sender->locked) + " < " +
                                   std::to_string(tx.amount)};
            }
            break;
        case TxType::QUERY_UNLOCK:
            // The unlock has its own amount rules, since the sum may come from data.unlock_amount
            // and tx.amount may then be 0.
            return check_unlock(tx, *sender);
        case TxType::COGNITIVE_RESULT: {
            auto it = tx.data.find("score");
            // A missing score is accepted, and apply() then counts it as 0.0.
            if (it != tx.data.end() && !it->is_number()) return {false, "Score must be a number"};
            break;
        }
        default:
            break;
    }
    return {true, "OK"};
}

// Expects a transaction that check() has just accepted on this same view. Throws std::logic_error
// on a view built for reading, through edit().
void RunningAccounts::apply(const Transaction& tx, double now) {
    // References into the map are re-fetched after every edit: an insert may move the elements.
    if (!tx.sender.empty()) edit(tx.sender, now);
    switch (tx.tx_type) {
        case TxType::TRANSFER: {
            Account& s = edit(tx.sender, now);
            s.balance -= tx.amount;
            s.nonce += 1;
            // The sender is finished with before the receiver is fetched, as this edit may insert
            // and leave s dangling. A transfer to oneself works too: both edits reach the same
            // copy, the balance ends where it began and the nonce still rises by one.
            edit(tx.receiver, now).balance += tx.amount;
            break;
        }
        case TxType::QUERY_LOCK:
        case TxType::STAKE: {
            Account& s = edit(tx.sender, now);
            s.balance -= tx.amount;
            s.locked += tx.amount;
            s.nonce += 1;
            break;
        }
        case TxType::QUERY_UNLOCK: {
            auto dist = tx.data.find("distribution");
            if (dist != tx.data.end() && dist->is_object()) {
                for (auto it = dist->begin(); it != dist->end(); ++it) {
                    edit(it.key(), now).balance += to_amount(it.value());
                }
            }
            // Fetched after the credits, since each of them may have inserted an account. The
            // sender may itself be in the distribution: unlocking 60 as 50 to another address and
            // 10 back to the sender lowers its locked by 60 and raises its balance by 10.
            Account& s = edit(tx.sender, now);
            // check_unlock() has refused the transactions for which there is no amount, so the 0
            // is not reached for a checked one.
            s.locked -= unlock_amount(tx).value_or(0);
            s.nonce += 1;
            break;
        }
        case TxType::REGISTER_NODE: {
            auto it = tx.data.find("node_type");
            std::string type = (it != tx.data.end() && it->is_string()) ? it->get<std::string>() : "cognitive";
            edit(tx.sender, now).account_type = type;
            break;
        }
        case TxType::UNSTAKE: {
            Account& s = edit(tx.sender, now);
            s.locked -= tx.amount;
            s.balance += tx.amount;
            s.nonce += 1;
            break;
        }
        case TxType::COGNITIVE_RESULT: {
            auto it = tx.data.find("score");
            // The default is a float 0.0, so a result without a score pulls the reputation down by
            // a tenth, for example from 500 to 450.
            common::Json score = it != tx.data.end() ? *it : common::Json(0.0);
            Account& s = edit(tx.sender, now);
            s.reputation = folded_reputation(s.reputation, score);
            break;
        }
        case TxType::MINT:
            break;
    }
}

// ---- Ledger internals (the caller holds mu_) ----

Outcome Ledger::validate_locked(const Transaction& tx, Origin origin) const {
    if (tx.tx_type == TxType::MINT) return {false, "Mint not allowed after genesis"};
    // Comes before the lookups because they go by tx_hash, which means something only if it
    // belongs to this content.
    if (!tx.hash_matches()) return {false, "Transaction hash mismatch"};
    try {
        if (in_chain_locked(tx.tx_hash)) {
            return {false, "Transaction " + short_hash(tx.tx_hash) + " already in chain"};
        }
    } catch (const std::runtime_error& e) {
        // A failed lookup leaves it unknown whether the transaction was applied before, so it is
        // refused rather than risked twice.
        return {false, "Transaction " + short_hash(tx.tx_hash) + " not checked: " + e.what()};
    }
    if (pending_hashes_.count(tx.tx_hash)) {
        return {false, "Transaction " + short_hash(tx.tx_hash) + " already pending"};
    }
    // Checks against the accounts with the pending transactions already applied, so coin that a
    // queued transaction spends cannot be promised a second time.
    return RunningAccounts(accounts_, pending_view_).check(tx, origin);
}

// Replays the whole queue in order over the current accounts, writing straight into pending_view_.
// The queue, its hash set and the view are rebuilt together because they must describe the same
// transactions. Each one is checked after the kept ones before it, so dropping one can make a
// later one that relied on its coin fail too.
void Ledger::rebuild_pending_view_locked() {
    pending_view_.clear();
    RunningAccounts running(accounts_, pending_view_);
    std::deque<Transaction> kept;
    pending_hashes_.clear();
    for (Transaction& tx : pending_) {
        Outcome ok = pending_in_chain_locked(tx.tx_hash)
                         ? Outcome{false, "already in chain"}
                         : running.check(tx, Origin::kLocal);
        if (!ok.ok) {
            // The state moved under it (a block from elsewhere spent the coin): it can never apply now.
            common::logger("velk.ledger").info("dropped pending TX {}: {}", short_hash(tx.tx_hash), ok.message);
            continue;
        }
        running.apply(tx, clock_());
        pending_hashes_.insert(tx.tx_hash);
        kept.push_back(std::move(tx));
    }
    pending_ = std::move(kept);
    publish_locked();
}

// Trial run on a scratch overlay: neither the accounts nor pending_view_ change while transactions
// are picked. They are copied, not moved, and stay in the queue until append_locked() takes them
// out. Returns nullopt when nothing is pending or nothing passes.
std::optional<Block> Ledger::build_candidate_locked(const std::string& validator) {
    if (pending_.empty()) return std::nullopt;
    AccountMap changed;
    RunningAccounts running(accounts_, changed);
    std::vector<Transaction> taken;
    bool dropped = false;
    for (const Transaction& tx : pending_) {
        if (static_cast<int64_t>(taken.size()) >= MAX_TX_PER_BLOCK) break;
        Outcome ok = pending_in_chain_locked(tx.tx_hash) ? Outcome{false, "already in chain"}
                                                        : running.check(tx, Origin::kLocal);
        if (!ok.ok) {
            dropped = true;
            continue;
        }
        running.apply(tx, clock_());
        taken.push_back(tx);
    }
    // Waits until the loop is over, because the rebuild replaces pending_, which the loop is
    // walking. The picked copies in taken are not affected.
    if (dropped) rebuild_pending_view_locked();
    if (taken.empty()) return std::nullopt;
    const Block& last = blocks_.back();
    return Block(last.index + 1, last.block_hash, std::move(taken), validator);
}

// Writes the block together with the accounts it changed, trying at most twice. Without a
// persistence object it reports success, and the chain then lives in memory. False makes
// append_locked() give up before it touches the live state.
bool Ledger::store_block_locked(const Block& block, const AccountMap& changed) {
    if (!persistence_) return true;
    common::Json accounts = common::Json::object();
    for (const auto& [address, account] : changed) accounts[address] = account.to_dict();
    const common::Json dict = block.to_dict();
    std::string error;
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            persistence_->save_block_and_accounts(dict, accounts);
            return true;
        } catch (const std::exception& e) {
            error = e.what();
            common::logger("velk.ledger").warn("block #{} store attempt {} failed: {}", block.index, attempt + 1,
                                               error);
        }
    }
    common::console("Persistence save error: " + error);
    return false;
}

// Works in two halves: everything up to the store runs on a scratch overlay and can refuse or
// throw with the ledger unchanged, and after it the result is moved into the live state. A
// non-null owned must point to the same block and is moved from; with null the block is copied.
Outcome Ledger::append_locked(const Block& block, Block* owned) {
    const Block& last = blocks_.back();
    if (block.index != last.index + 1) {
        return {false, "Block index " + std::to_string(block.index) + " does not follow chain height " +
                           std::to_string(last.index)};
    }
    if (block.prev_hash != last.block_hash) return {false, "Block prev_hash does not match the last block"};
    if (!block.hash_matches()) return {false, "Block hash mismatch"};

    // Views of the block's own hashes: its transactions stay where they are when the block is moved in.
    std::unordered_set<std::string_view> seen;
    seen.reserve(block.transactions.size());
    AccountMap changed;
    RunningAccounts running(accounts_, changed);
    for (const Transaction& tx : block.transactions) {
        // The refusal text is built only for a refusal.
        const auto refused = [&](const std::string& why) -> Outcome {
            return {false, "Block #" + std::to_string(block.index) + " refused: TX " + short_hash(tx.tx_hash) + ": " +
                               why};
        };
        if (!tx.hash_matches()) return refused("Transaction hash mismatch");
        bool applied = false;
        try {
            applied = in_chain_locked(tx.tx_hash);
        } catch (const std::runtime_error& e) {
            return refused(std::string("not checked: ") + e.what());
        }
        // The chain lookup cannot know about the block being appended, so seen catches a
        // transaction listed twice within it. insert() reports false for the second one.
        if (applied || !seen.insert(tx.tx_hash).second) return refused("already in chain");
        Outcome ok = running.check(tx, Origin::kLocal);
        if (!ok.ok) return refused(ok.message);
        running.apply(tx, clock_());
    }
    const int64_t total = running.supply_sum();
    // None of the accepted kinds creates or destroys coin, so a different total means the
    // bookkeeping itself is broken. It throws instead of refusing, and does so before anything is
    // stored.
    if (total != total_supply_) throw SupplyInvariantError(total, total_supply_);

    // The block stands only once it is stored; the live state is untouched until then.
    if (!store_block_locked(block, changed)) return {false, "Block #" + std::to_string(block.index) + " not stored"};

    for (auto& [address, account] : changed) {
        auto old = accounts_.find(address);
        // Keeps the running sum current from the changed accounts alone, swapping each old holding
        // for the new one. If A with 100 sends 30 to a new account B, the steps are -100 +70 for A
        // and +30 for B, a net change of 0. Must run before the entry is overwritten.
        if (old != accounts_.end()) supply_sum_ -= static_cast<__int128>(old->second.balance) + old->second.locked;
        supply_sum_ += static_cast<__int128>(account.balance) + account.locked;
        accounts_[address] = std::move(account);
    }
    // From here on `block` may be the moved-from owner: only `added` is read.
    if (owned != nullptr) blocks_.push_back(std::move(*owned));
    else blocks_.push_back(block);
    const Block& added = blocks_.back();
    transaction_total_ += static_cast<int64_t>(added.transactions.size());
    bool had_pending = false;
    for (const Transaction& tx : added.transactions) {
        chain_tx_hashes_.insert(tx.tx_hash);
        // Noted before any hash leaves pending_hashes_, so the branch below knows whether the
        // queue holds anything from this block.
        had_pending = had_pending || pending_hashes_.count(tx.tx_hash);
    }
    // The usual block is the front of the pending queue, in order: the rest of the queue then validates
    // over the new state exactly as it did over the old one, and the pending view stays as it is. Only
    // another block (from a peer, or one that skipped a transaction) needs the whole queue checked again.
    const std::size_t k = added.transactions.size();
    // An empty block passes as well, with k equal to 0, and then nothing is popped.
    bool front_of_queue = k <= pending_.size();
    for (std::size_t i = 0; front_of_queue && i < k; ++i) {
        front_of_queue = pending_[i].tx_hash == added.transactions[i].tx_hash;
    }
    if (front_of_queue) {
        for (std::size_t i = 0; i < k; ++i) {
            pending_hashes_.erase(pending_.front().tx_hash);
            pending_.pop_front();
        }
        // While transactions remain, the view still holds the right end state. With A at 100 and
        // 30 and 20 queued, the view says 50; once a block takes the 30 the base says 70, and 70 -
        // 20 is still 50. With an empty queue there is nothing to lay over the base.
        if (pending_.empty()) pending_view_.clear();
    } else {
        if (had_pending) {
            // seen holds the hashes of this block, whose strings survive the move into blocks_,
            // since moving a vector hands over its storage.
            std::erase_if(pending_, [&](const Transaction& tx) { return seen.count(tx.tx_hash) > 0; });
        }
        rebuild_pending_view_locked();
    }
    // Built before evict_locked() so that the message no longer depends on added, a reference into
    // blocks_.
    const std::string appended = "Block #" + std::to_string(added.index) + " appended";
    evict_locked();
    publish_locked();
    return {true, appended};
}

}  // namespace velk::chain
