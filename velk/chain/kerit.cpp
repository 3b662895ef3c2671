/*
 * Charges queries in Kerit by submitting ledger transactions and tracking the lock behind each
 * charge. lock_for_query moves the cost into escrow and records an open lock;
 * unlock_and_distribute pays it out by the shares of build_distribution, while expiry or the end
 * of a key loan gives it back to the asker. A lock leaves the open map for the closed one on all
 * three paths, and persist_locked then stores what is still open, for restore to read at the next
 * start. Methods ending in _locked expect the caller to hold the manager's mutex, which is not
 * recursive.
 */
#include "velk/chain/kerit.h"

#include <algorithm>
#include <utility>

#include "common/fs.h"
#include "common/hash.h"
#include "common/log.h"
#include "common/num.h"
#include "common/report_text.h"
#include "common/settings.h"
#include "common/text.h"
#include "velk/config.h"
#include "velk/crypto/keys.h"
#include "velk/crypto/wallet.h"
#include "velk/persistence/persistence.h"

namespace velk::chain {
namespace {

// persist_locked writes under these names and restore reads them back, so renaming one leaves the
// state already stored unread.
constexpr const char* kLocksKey = "kerit_open_locks";
constexpr const char* kWelcomeKey = "kerit_welcome";

// For messages only: 2'500'000 micro-kerit with two decimals reads 2.50. Accounting stays in
// integers, since a double would bring rounding into balances.
std::string kerit_text(int64_t ukerit, int decimals) {
    return common::fixed_text(static_cast<double>(ukerit) / 1'000'000.0, decimals);
}

// Keeps one entry per address, in the order of first appearance. unlock_and_distribute later
// assigns the pairs into a JSON object, where a repeated address would overwrite its earlier
// amount instead of adding to it.
void add_share(std::vector<std::pair<std::string, int64_t>>& dist, const std::string& address, int64_t amount) {
    for (auto& [a, v] : dist) {
        if (a == address) {
            v += amount;
            return;
        }
    }
    dist.emplace_back(address, amount);
}

void split_among(std::vector<std::pair<std::string, int64_t>>& dist, int64_t total,
                 const std::vector<std::string>& nodes) {
    // With no nodes to pay, the whole part goes to the treasury; this also keeps the division
    // below from dividing by zero.
    if (nodes.empty()) {
        add_share(dist, "treasury", total);
        return;
    }
    const int64_t n = static_cast<int64_t>(nodes.size());
    const int64_t each = total / n;
    const int64_t extra = total - n * each;
    // The first `extra` nodes get one unit more, so nothing is lost: 10 over 3 nodes gives each =
    // 3 and extra = 1, paid as 4, 3, 3. A node listed twice collects both of its portions in one
    // entry.
    for (int64_t i = 0; i < n; ++i) add_share(dist, nodes[static_cast<std::size_t>(i)], each + (i < extra ? 1 : 0));
}

}  // namespace

common::Json QueryLock::to_dict() const {
    return {{"query_id", query_id}, {"user", user},         {"amount", amount},          {"query_hash", query_hash},
            {"locked_at", locked_at}, {"unlocked", unlocked}, {"answer_hash", answer_hash}};
}

// The id, the asker and the amount must be present, because a lock without them could be neither
// found nor returned; at() throws otherwise. The remaining fields fall back to defaults.
QueryLock QueryLock::from_dict(const common::Json& d) {
    QueryLock l;
    l.query_id = d.at("query_id").get<std::string>();
    l.user = d.at("user").get<std::string>();
    l.amount = d.at("amount").get<int64_t>();
    l.query_hash = d.value("query_hash", "");
    l.locked_at = d.value("locked_at", 0.0);
    l.unlocked = d.value("unlocked", false);
    l.answer_hash = d.value("answer_hash", "");
    return l;
}

std::optional<WalletSigner> WalletSigner::from_key_text(const std::string& text) {
    const std::string t = common::strip(text);
    std::string seed;
    try {
        // The length tells the two forms apart: 32 bytes are 64 characters in hex but only 44 in
        // padded Base64.
        seed = t.size() == 64 ? common::from_hex(t) : common::base64_decode(t);
    } catch (const std::invalid_argument&) {
        return std::nullopt;
    }
    if (seed.size() != 32) {
        crypto::cleanse(seed);
        return std::nullopt;
    }
    // The public key and the address are derived from the seed, so the three cannot disagree. The
    // seed is moved last because the derivation still reads it.
    WalletSigner s;
    s.public_key = crypto::signing_public_key(seed);
    s.address = crypto::address_from_public_key(s.public_key);
    s.private_key = std::move(seed);
    return s;
}

// An unset path quietly means no signer; a path that yields no key is logged, and the node then
// runs without one. The text read from the file is wiped once parsed.
std::optional<WalletSigner> WalletSigner::from_settings() {
    const std::string path = common::setting("VELK_WALLET_KEY_FILE");
    if (path.empty()) return std::nullopt;
    auto text = common::read_text(path);
    std::optional<WalletSigner> s = text ? from_key_text(*text) : std::nullopt;
    if (text) crypto::cleanse(*text);
    if (!s) common::logger("velk.kerit").warn("VELK_WALLET_KEY_FILE holds no usable wallet key; wallet askers are refused");
    return s;
}

// The pointer leads into signer_ or lent_, so it may be used only while mu_ is held and before
// that loan is erased.
const WalletSigner* KeritManager::key_for_locked(const std::string& address,
                                                 const std::string& query_id) const {
    if (signer_ && signer_->address == address) return &*signer_;
    // A loan not yet bound carries an empty query id. Without the check for an empty `query_id`,
    // such a call would match an unbound loan of the same wallet.
    for (const auto& [id, lent] : lent_)
        if (!query_id.empty() && lent.query_id == query_id && lent.key.address == address) return &lent.key;
    return nullptr;
}

// Senders that are not wallets pass unsigned and count as success, so false means just one thing:
// a wallet sender with no key.
bool KeritManager::sign_for_wallet(Transaction& tx, const WalletSigner* key) {
    if (!crypto::is_wallet_address(tx.sender)) return true;
    if (!key) return false;
    tx.public_key = key->public_key;
    tx.sign(key->private_key);
    return true;
}

// Ids count upward and are not reused, so a finished loan's id cannot reach a later key. The empty
// query id marks the loan as free to be bound by lock_for_query.
KeritManager::KeyLoan KeritManager::lend_key(WalletSigner signer) {
    std::lock_guard<std::mutex> lock(mu_);
    const uint64_t id = next_loan_++;
    lent_.emplace(id, Lent{std::move(signer), ""});
    return KeyLoan(this, id);
}

// The transaction itself moves 0 from the asker to the asker; the refund is in its data, where a
// lock of 1'000'000 names the asker as sole receiver of 1'000'000. The lock maps are left alone,
// so the caller must close the lock afterwards.
Outcome KeritManager::return_to_asker_locked(const QueryLock& l, const std::string& reason) {
    common::Json data = {{"reason", reason},
                         {"query_id", l.query_id},
                         {"distribution", {{l.user, l.amount}}},
                         {"unlock_amount", l.amount}};
    Transaction tx(TxType::QUERY_UNLOCK, l.user, l.user, 0, data);
    return sign_for_wallet(tx, key_for_locked(l.user, l.query_id))
               ? ledger_.submit_tx(tx)
               : Outcome{false, "no key for wallet " + l.user};
}

void KeritManager::return_key(uint64_t id) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = lent_.find(id);
    if (it == lent_.end()) return;
    // The request is over, and once the key is gone nobody can sign its coin back: a lock its query left
    // open (a step failed before the payout) is returned to the wallet now, not stranded.
    const Lent& lent = it->second;
    auto open = locks_.find(lent.query_id);
    // A loan that never made a lock has nothing to return. When the node's own key covers the same
    // wallet, the lock stays open, since expiry can still sign its return later.
    if (!lent.query_id.empty() && open != locks_.end() &&
        !(signer_ && signer_->address == lent.key.address)) {
        Outcome r = return_to_asker_locked(open->second, "query_unfinished");
        if (!r.ok)
            common::logger("velk.kerit").warn("open lock {} was not returned: {}", open->first, r.message);
        // The lock is closed even when the return was refused, as in cleanup_locked.
        open->second.unlocked = true;
        closed_[open->first] = std::move(open->second);
        locks_.erase(open);
        persist_locked();
    }
    // The key is wiped only now because return_to_asker_locked finds it through lent_; wiping it
    // earlier would leave the return without a valid signature.
    crypto::cleanse(it->second.key.private_key);
    lent_.erase(it);
}

// Clearing the source's owner leaves one object responsible for the key. Otherwise the moved-from
// loan's destructor would end the loan while the new holder still needs it.
KeritManager::KeyLoan::KeyLoan(KeyLoan&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), id_(other.id_) {}

// return_key takes mu_, so a loan must not be destroyed by code that already holds that mutex.
KeritManager::KeyLoan::~KeyLoan() {
    if (owner_) owner_->return_key(id_);
}

WelcomeLimits WelcomeLimits::from_settings() {
    WelcomeLimits l;
    l.max_total = common::setting_int("VELK_WELCOME_MAX_TOTAL");
    l.max_per_hour = common::setting_int("VELK_WELCOME_MAX_PER_HOUR");
    return l;
}

std::vector<std::pair<std::string, int64_t>> build_distribution(int64_t amount,
                                                                const std::vector<std::string>& cognitive_nodes,
                                                                const std::vector<std::string>& knowledge_nodes) {
    std::vector<std::pair<std::string, int64_t>> dist;
    // The cast cuts off the fraction, so each part may fall short by less than one micro-kerit.
    const auto part = [amount](double share) { return static_cast<int64_t>(static_cast<double>(amount) * share); };
    split_among(dist, part(DIST_COGNITIVE_NODE), cognitive_nodes);
    split_among(dist, part(DIST_KNOWLEDGE_NODE), knowledge_nodes);
    add_share(dist, "treasury", part(DIST_TREASURY));
    add_share(dist, "architect", part(DIST_ARCHITECT));
    add_share(dist, "holders_pool", part(DIST_HOLDERS));
    // Truncated shares may leave a few micro-kerit over; they go to the treasury so the payout always
    // adds up to the locked amount and the supply invariant holds for any cost.
    int64_t sum = 0;
    for (const auto& [a, v] : dist) sum += v;
    // If the parts of 1'000'000 came to 999'998, for example, the missing 2 would be added to the
    // treasury's existing entry.
    if (sum != amount) add_share(dist, "treasury", amount - sum);
    return dist;
}

KeritManager::KeritManager(Ledger& ledger, common::Clock clock, WelcomeLimits limits,
                           std::optional<WalletSigner> signer)
    : ledger_(ledger), clock_(std::move(clock)), limits_(limits), signer_(std::move(signer)) {
    restore();
}

// Runs from the constructor without taking mu_, as no other thread can know the object yet.
// Without a store the manager starts with no locks and zero counters.
void KeritManager::restore() {
    auto* store = ledger_.persistence();
    if (!store) return;
    try {
        common::Json locks = store->load_meta(kLocksKey, common::Json::array());
        for (const auto& d : locks) {
            QueryLock l = QueryLock::from_dict(d);
            if (l.unlocked) {
                // The index expression reads the id before the assignment moves the lock's strings
                // away.
                closed_[l.query_id] = std::move(l);
            } else {
                locks_[l.query_id] = std::move(l);
            }
        }
        common::Json welcome = store->load_meta(kWelcomeKey, common::Json::object());
        // Carrying the welcome counters over keeps a restart from reopening the lifetime and
        // hourly limits.
        welcome_total_ = welcome.value("total", int64_t{0});
        if (welcome.contains("recent")) welcome_recent_ = welcome["recent"].get<std::vector<double>>();
    } catch (const std::exception& e) {
        common::logger("velk.kerit").error("open query locks could not be restored: {}", e.what());
    }
    // Set after the catch, so the reported figure matches whatever was loaded, even after a
    // failure.
    shown_active_ = static_cast<int64_t>(locks_.size());
}

void KeritManager::persist_locked() {
    // The figures are published before the store is looked at, so reports stay current without
    // one. The completed and distributed counts are not stored and start from zero with each new
    // manager.
    shown_active_ = static_cast<int64_t>(locks_.size());
    shown_completed_ = completed_queries_;
    shown_distributed_ = total_distributed_;
    auto* store = ledger_.persistence();
    if (!store) return;
    common::Json open = common::Json::array();
    for (const auto& [id, l] : locks_) open.push_back(l.to_dict());
    try {
        store->save_meta(kLocksKey, open);
        store->save_meta(kWelcomeKey, {{"total", welcome_total_}, {"recent", welcome_recent_}});
    } catch (const std::exception& e) {
        // A failed write is logged and not passed on: the ledger has already accepted the
        // transaction by then, and the state in memory stands.
        common::logger("velk.kerit").error("open query locks could not be stored: {}", e.what());
    }
}

int KeritManager::cleanup_expired_locks() {
    std::lock_guard<std::mutex> lock(mu_);
    return cleanup_locked();
}

int KeritManager::cleanup_locked() {
    const double now = clock_();
    int expired = 0;
    for (auto it = locks_.begin(); it != locks_.end();) {
        QueryLock& l = it->second;
        const std::string& id = it->first;
        // A lock aged exactly 300 seconds is still kept: one made at 1000 survives a sweep at 1300
        // and expires in one at 1301.
        if (now - l.locked_at <= LOCK_TIMEOUT) {
            ++it;
            continue;
        }
        Outcome r = return_to_asker_locked(l, "lock_timeout");
        // A refusal means the ledger holds nothing to return for this lock (its lock transaction never
        // reached a block before a restart); the lock is closed either way so it is not retried forever.
        if (!r.ok) common::logger("velk.kerit").warn("expired lock {} had nothing to return: {}", id, r.message);
        l.unlocked = true;
        // `id` refers to the map's own key, so it must not be used after the erase, which hands
        // back the next position for the loop.
        closed_[id] = std::move(l);
        it = locks_.erase(it);
        ++expired;
    }
    // One write covers the whole sweep, and a sweep that closes nothing does not touch the store.
    if (expired > 0) persist_locked();
    return expired;
}

Outcome KeritManager::welcome_locked(const std::string& user) {
    const double now = clock_();
    welcome_recent_.erase(std::remove_if(welcome_recent_.begin(), welcome_recent_.end(),
                                         [now](double t) { return now - t > 3600.0; }),
                          welcome_recent_.end());
    // Credits up to 3600 seconds old still count. With an hourly limit of 20, the twentieth credit
    // passes and the twenty-first is refused; a limit of 0 refuses all of them.
    if (welcome_total_ >= limits_.max_total || static_cast<int64_t>(welcome_recent_.size()) >= limits_.max_per_hour) {
        return {false, "Welcome credit limit reached; fund the account before querying"};
    }
    Transaction tx(TxType::TRANSFER, "treasury", user, WELCOME_BONUS_UKERIT, {{"reason", "auto_welcome_bonus"}});
    Outcome r = ledger_.submit_tx(tx);
    if (!r.ok) return r;
    // Closing a block here makes the credit take effect at once, because lock_for_query reads the
    // asker's balance right after this returns.
    ledger_.produce_block("node_000");
    ++welcome_total_;
    welcome_recent_.push_back(now);
    persist_locked();
    return {true, "welcome credit applied"};
}

// Shares its counters with welcome_locked, so credits from either route use up the same limits. It
// closes no block, and a transfer the ledger refuses is not counted.
Outcome KeritManager::grant_welcome(const std::string& user, const common::Json& data) {
    std::lock_guard<std::mutex> lock(mu_);
    const double now = clock_();
    welcome_recent_.erase(std::remove_if(welcome_recent_.begin(), welcome_recent_.end(),
                                         [now](double t) { return now - t > 3600.0; }),
                          welcome_recent_.end());
    if (welcome_total_ >= limits_.max_total || static_cast<int64_t>(welcome_recent_.size()) >= limits_.max_per_hour) {
        return {false, "Welcome bonus limit reached"};
    }
    Transaction tx(TxType::TRANSFER, "treasury", user, WELCOME_BONUS_UKERIT, data);
    Outcome r = ledger_.submit_tx(tx);
    if (!r.ok) return r;
    ++welcome_total_;
    welcome_recent_.push_back(now);
    persist_locked();
    return {true, "welcome bonus submitted"};
}

Outcome KeritManager::lock_for_query(const std::string& query_id, const std::string& user,
                                     const std::string& query_hash, bool uses_llm, const KeyLoan* loan) {
    std::lock_guard<std::mutex> lock(mu_);
    // Sweeping first means an expired lock under the same id no longer blocks the new one.
    cleanup_locked();
    if (locks_.count(query_id) != 0) {
        // Replacing an open lock would strand its amount in the asker's account.
        return {false, "Query " + query_id + " already has an open lock"};
    }
    const int64_t cost = get_query_cost(uses_llm);
    // Before anything changes: a wallet's coin moves only by its own signature, which the node can give
    // only with its own key for that wallet or with the key this very query came with, unused so far.
    const WalletSigner* key = signer_ && signer_->address == user ? &*signer_ : nullptr;
    Lent* lent = nullptr;
    // Loan ids mean something only within the manager that issued them, so a loan from another
    // manager, or one already moved from, is ignored.
    if (!key && loan && loan->owner_ == this) {
        auto it = lent_.find(loan->id_);
        if (it != lent_.end() && it->second.query_id.empty() && it->second.key.address == user) {
            lent = &it->second;
            key = &lent->key;
        }
    }
    if (crypto::is_wallet_address(user) && !key) {
        return {false, "Signature required for wallet sender: this node holds no key for " + user.substr(0, 12) + "..."};
    }
    if (!ledger_.get_account(user)) {
        ledger_.create_account(user, "user");
        // The credit is tried only when the treasury can cover it in full; otherwise the new
        // account goes on to the balance check without it.
        if (ledger_.get_balance("treasury") >= WELCOME_BONUS_UKERIT && ledger_.get_account("treasury")) {
            Outcome w = welcome_locked(user);
            if (!w.ok) return w;
        }
    }
    // Read again here because the account may have been created, and credited, just above.
    auto account = ledger_.get_account(user);
    int64_t available = account ? account->available() : 0;
    if (available < cost) {
        return {false, "Insufficient Kerit: " + kerit_text(available, 2) + " < " + kerit_text(cost, 2)};
    }
    Transaction tx(TxType::QUERY_LOCK, user, "query_escrow", cost, {{"query_id", query_id}, {"query_hash", query_hash}});
    // The result can be ignored: a wallet asker without a key was turned away earlier.
    sign_for_wallet(tx, key);
    Outcome r = ledger_.submit_tx(tx);
    if (!r.ok) return r;
    // Bound only once the ledger has accepted the lock, so after a refusal the same loan can still
    // be used for another attempt.
    if (lent) lent->query_id = query_id;  // the loan now signs for this lock alone
    QueryLock l;
    l.query_id = query_id;
    l.user = user;
    l.amount = cost;
    l.query_hash = query_hash;
    l.locked_at = clock_();
    // A closed id may be locked again; dropping its old record keeps an id in just one of the two
    // maps.
    closed_.erase(query_id);
    locks_[query_id] = l;
    persist_locked();
    return {true, "Locked " + kerit_text(cost, 0) + " Kerit for query " + query_id.substr(0, 12)};
}

Outcome KeritManager::unlock_and_distribute(const std::string& query_id, const std::string& answer_hash,
                                            const std::vector<std::string>& cognitive_nodes,
                                            const std::vector<std::string>& knowledge_nodes) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = locks_.find(query_id);
    if (it == locks_.end()) {
        if (closed_.count(query_id) != 0) return {false, "Query " + query_id + " already unlocked"};
        return {false, "No active lock for query " + query_id};
    }
    QueryLock& l = it->second;
    common::Json dist = common::Json::object();
    for (const auto& [address, amount] : build_distribution(l.amount, cognitive_nodes, knowledge_nodes)) {
        dist[address] = amount;
    }
    common::Json data = {{"query_id", query_id}, {"answer_hash", answer_hash}, {"distribution", dist},
                         {"unlock_amount", l.amount}};
    Transaction tx(TxType::QUERY_UNLOCK, l.user, "distribution", 0, data);
    // On this refusal, or one from the ledger below, the lock stays open and unchanged, so the
    // payout can be tried again until the lock expires.
    if (!sign_for_wallet(tx, key_for_locked(l.user, query_id)))
        return {false, "Signature required for wallet sender"};
    Outcome r = ledger_.submit_tx(tx);
    if (!r.ok) return r;
    l.unlocked = true;
    l.answer_hash = answer_hash;
    ++completed_queries_;
    total_distributed_ += l.amount;
    // The message and the totals read the lock before it is moved into the closed map, which
    // empties its strings.
    std::string message = "Distributed " + kerit_text(l.amount, 0) + " Kerit for query " + query_id.substr(0, 12);
    closed_[query_id] = std::move(l);
    locks_.erase(it);
    persist_locked();
    return {true, std::move(message)};
}

// Returns a copy, so the result stays valid after the mutex is released and the lock moves or
// closes.
std::optional<QueryLock> KeritManager::get_lock(const std::string& query_id) const {
    std::lock_guard<std::mutex> lock(mu_);
    if (auto it = locks_.find(query_id); it != locks_.end()) return it->second;
    if (auto it = closed_.find(query_id); it != closed_.end()) return it->second;
    return std::nullopt;
}

common::Json KeritManager::stats() const {
    // Loaded once so that both distributed figures below agree. The other counters are read
    // separately, so a report taken during a change may mix values from before and after it.
    const int64_t distributed = shown_distributed_.load();
    return {{"active_locks", shown_active_.load()},
            {"completed_queries", shown_completed_.load()},
            {"total_distributed_ukerit", distributed},
            {"total_distributed_kerit", static_cast<double>(distributed) / 1'000'000.0},
            {"query_cost_brain_ukerit", QUERY_COST_BRAIN_UKERIT},
            {"query_cost_llm_ukerit", QUERY_COST_LLM_UKERIT}};
}

// Field names and values must be kept in step with stats(), as nothing ties the two together.
void KeritManager::write_stats(common::ObjectText& o) const {
    const int64_t distributed = shown_distributed_.load();
    o.field("active_locks", shown_active_.load())
        .field("completed_queries", shown_completed_.load())
        .field("total_distributed_ukerit", distributed)
        .field("total_distributed_kerit", static_cast<double>(distributed) / 1'000'000.0)
        .field("query_cost_brain_ukerit", QUERY_COST_BRAIN_UKERIT)
        .field("query_cost_llm_ukerit", QUERY_COST_LLM_UKERIT);
}

}  // namespace velk::chain
