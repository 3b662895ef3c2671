#pragma once
// KeritManager charges a chain query in Kerit: it locks the query's cost in the asker's account before the
// query runs, then releases the lock and pays the cost out in fixed shares. Every movement is a ledger
// transaction that takes effect when the next block closes.
//
// Open locks are kept in the chain store's metadata as well as in memory, so a restart never leaves an
// asker's coin locked without a lock that can release or expire it. The welcome credit for first-time
// askers is bounded (a lifetime total and a per-hour count, both settings) so invented names cannot drain
// the treasury. Thread-safe: one mutex guards the locks and counters.

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "velk/chain/ledger.h"

namespace common {
class ObjectText;
}

namespace velk::chain {

inline constexpr int64_t QUERY_COST_BRAIN_UKERIT = 1'000'000;
inline constexpr int64_t QUERY_COST_LLM_UKERIT = 5'000'000;
inline constexpr int64_t WELCOME_BONUS_UKERIT = 100'000'000;
inline constexpr double LOCK_TIMEOUT = 300.0;

struct QueryLock {
    std::string query_id;
    std::string user;
    int64_t amount = 0;
    std::string query_hash;
    double locked_at = 0.0;
    bool unlocked = false;
    std::string answer_hash;

    common::Json to_dict() const;
    static QueryLock from_dict(const common::Json& d);
};

// Bounds of the welcome credit. Defaults come from VELK_WELCOME_MAX_TOTAL (1000 credits over the life of
// the chain store) and VELK_WELCOME_MAX_PER_HOUR (20).
struct WelcomeLimits {
    int64_t max_total = 1000;
    int64_t max_per_hour = 20;
    static WelcomeLimits from_settings();
};

// A wallet key the node holds, so it may sign that wallet's query locks and payouts. From the setting
// VELK_WALLET_KEY_FILE: a file holding the wallet's 32-byte private key in Base64 (as wallet creation shows
// it once) or hex. Unset, unreadable or malformed: none. The private key is a secret, never logged.
struct WalletSigner {
    std::string address;
    std::string public_key;   // raw 32 bytes
    std::string private_key;  // raw 32 bytes
    static std::optional<WalletSigner> from_key_text(const std::string& text);
    static std::optional<WalletSigner> from_settings();
};

// The payout of `amount`: an address -> micro-kerit map in insertion order whose values add up to
// `amount` exactly (what the truncated shares leave over goes to the treasury).
std::vector<std::pair<std::string, int64_t>> build_distribution(int64_t amount,
                                                                const std::vector<std::string>& cognitive_nodes,
                                                                const std::vector<std::string>& knowledge_nodes);

class KeritManager {
public:
    // A wallet asker ("velk_" address) is charged only when `signer` holds that wallet's key: a wallet is
    // debited only by its own signature, so any other wallet asker is refused before anything changes (no
    // account, no welcome credit), and nobody spends a wallet's coin by naming it.
    KeritManager(Ledger& ledger, common::Clock clock = common::system_clock(),
                 WelcomeLimits limits = WelcomeLimits::from_settings(),
                 std::optional<WalletSigner> signer = WalletSigner::from_settings());

    // A wallet key handed over with one query, as a signed transfer hands its key over. The loan signs
    // exactly one lock: the first lock_for_query given it binds it to that query id, and from then on it
    // signs that lock and that lock's payout or return, and nothing else; no other query, whoever names the
    // wallet, is ever signed with it. Nothing of the key is stored; when the loan ends (its request is
    // over), a lock it left open (its query failed before the payout) is returned to the wallet, and the
    // manager wipes its copy of the key. Any thread; the manager outlives it.
    class KeyLoan {
      public:
        KeyLoan(KeyLoan&& other) noexcept;
        KeyLoan& operator=(KeyLoan&&) = delete;
        KeyLoan(const KeyLoan&) = delete;
        ~KeyLoan();

      private:
        friend class KeritManager;
        KeyLoan(KeritManager* owner, uint64_t id) : owner_(owner), id_(id) {}
        KeritManager* owner_;
        uint64_t id_;
    };
    KeyLoan lend_key(WalletSigner signer);

    // Locks the query's cost. A wallet asker's lock is signed by the node's own key for that wallet, else
    // by `loan` when it holds that wallet's key and has signed no other lock yet (it is then bound to
    // `query_id`); without either the wallet is refused before anything changes.
    Outcome lock_for_query(const std::string& query_id, const std::string& user,
                           const std::string& query_hash, bool uses_llm = false,
                           const KeyLoan* loan = nullptr);
    Outcome unlock_and_distribute(const std::string& query_id, const std::string& answer_hash,
                                  const std::vector<std::string>& cognitive_nodes = {},
                                  const std::vector<std::string>& knowledge_nodes = {});
    int cleanup_expired_locks();
    static int64_t get_query_cost(bool uses_llm = false) {
        return uses_llm ? QUERY_COST_LLM_UKERIT : QUERY_COST_BRAIN_UKERIT;
    }
    std::optional<QueryLock> get_lock(const std::string& query_id) const;
    // Submits the welcome bonus (100 Kerit from the treasury, `data` as the transfer's data) for a new
    // account, counted against the same bounds as the query welcome credit. The transfer takes effect when
    // the caller next closes a block. Refused past the bounds or when the ledger refuses the transfer.
    Outcome grant_welcome(const std::string& user, const common::Json& data);
    common::Json stats() const;
    // stats() written as text into an object the caller opened, from the same figures (no tree built).
    void write_stats(common::ObjectText& o) const;

private:
    Ledger& ledger_;
    common::Clock clock_;
    WelcomeLimits limits_;
    std::optional<WalletSigner> signer_;

    mutable std::mutex mu_;  // guards everything below
    // Open locks by query id (the persisted set, in this order); closed ones are kept apart so the walks
    // every query makes (expiry, persisting) never grow with the queries already answered.
    std::map<std::string, QueryLock> locks_;
    std::unordered_map<std::string, QueryLock> closed_;
    int64_t completed_queries_ = 0;
    int64_t total_distributed_ = 0;
    int64_t welcome_total_ = 0;
    std::vector<double> welcome_recent_;  // times of the welcome credits of the last hour
    // Keys lent with queries in progress, by loan: each with the one query id it signs for ("" until its
    // lock is made). Never looked up by wallet, so a loan signs for its own request alone.
    struct Lent {
        WalletSigner key;
        std::string query_id;
    };
    std::map<uint64_t, Lent> lent_;
    uint64_t next_loan_ = 1;
    // The report's figures, copied under mu_ at every change and read without it, so stats() never waits
    // behind a lock or payout in progress (each writes the store; a welcome credit closes a block).
    std::atomic<int64_t> shown_active_{0};
    std::atomic<int64_t> shown_completed_{0};
    std::atomic<int64_t> shown_distributed_{0};

    int cleanup_locked();
    Outcome welcome_locked(const std::string& user);
    // The key that may sign for `address` in the query `query_id`: the node's own for that wallet, else
    // the key lent for that very query (under mu_).
    const WalletSigner* key_for_locked(const std::string& address, const std::string& query_id) const;
    // Ends a loan: a lock it left open is returned to its wallet, then the key is wiped.
    void return_key(uint64_t id);
    // Submits the signed unlock that gives a lock's amount back to its asker (under mu_).
    Outcome return_to_asker_locked(const QueryLock& l, const std::string& reason);
    // Signs `tx` with `key` when its sender is a wallet; false for a wallet sender without a key.
    static bool sign_for_wallet(Transaction& tx, const WalletSigner* key);
    // Publishes the report's figures, then stores the open locks and the welcome counters.
    void persist_locked();
    void restore();
};

}  // namespace velk::chain
