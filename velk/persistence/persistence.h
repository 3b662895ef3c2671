#pragma once
// The chain store: one SQLite database holding blocks, their transactions, accounts, provenance entries,
// chain metadata, validators and contract state, so a restart brings the node's chain back.
//
// A thin table layer: it stores and returns plain JSON maps in the records' dictionary forms and knows
// nothing of their rules (the ledger, consensus and provenance log own those). Writes are serialised by
// one mutex and each runs in one database transaction; reads take a connection of their own from a small
// pool (never the writer's) and rely on the write-ahead log for a consistent view. Statements are prepared
// once per connection. The row counts and the file size are kept in memory: counted once at opening and
// updated by the write that changes them, once its transaction has committed, so stats() touches neither
// the database nor the file system. Safe to call from any thread. The database file is created 0600.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/json.h"

namespace common {
class ObjectText;
}

namespace SQLite {
class Database;
}

namespace velk::persistence {

// Raised when the database file exists but SQLite reports it damaged (malformed pages, not a database).
// The file is left exactly as it was, so an operator can recover it; the node refuses to use it.
class StoreDamagedError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class VELKPersistence {
public:
    // The default database file: <node data folder>/velk_chain.db.
    static std::filesystem::path default_db_path();

    // Opens (creating when missing) the database at `db_path`; an empty path means default_db_path().
    // Creates the parent folder, creates the file 0600, creates missing tables and indexes, and checks the
    // file's integrity. Throws StoreDamagedError for a damaged file, SQLite::Exception for other errors.
    explicit VELKPersistence(std::filesystem::path db_path = {});
    ~VELKPersistence();
    VELKPersistence(const VELKPersistence&) = delete;
    VELKPersistence& operator=(const VELKPersistence&) = delete;

    const std::filesystem::path& db_path() const { return db_path_; }

    // ---- writes: each in one transaction, inserting or replacing by primary key; errors are thrown ----

    // The blocks row and one transactions row per transaction of the block dictionary form.
    void save_block(const common::Json& block_dict);
    // The same for a list of block dictionaries, all in one transaction (bulk loads).
    void save_blocks(const common::Json& block_dicts);
    // One accounts row per entry of a map address -> account dictionary.
    void save_accounts(const common::Json& accounts);
    // A block together with the accounts it changed, in one transaction: either both are stored or neither.
    void save_block_and_accounts(const common::Json& block_dict, const common::Json& accounts);
    // Rewrites the whole chain in one transaction: every block, transaction and account row is replaced by
    // the given blocks (a list of block dictionaries, genesis first) and accounts. Provenance, metadata,
    // validators and contracts stay. Either the new chain is stored whole or the old one is kept.
    void replace_chain(const common::Json& block_dicts, const common::Json& accounts);
    // One provenance row from a provenance dictionary (replaces the row of the same query id).
    void save_provenance(const common::Json& entry_dict);
    // One chain_meta row; the value is stored as JSON text.
    void save_meta(const std::string& key, const common::Json& value);
    // One validators row per map {node_id, stake, public_key, is_active, blocks_produced, blocks_signed,
    // signing_key}. The signing key must already be in its protected form; this layer stores what it gets.
    void save_validators(const common::Json& validators);
    // One contract_state row; a created_at of 0 means now.
    void save_contract(const std::string& address, const std::string& owner, const std::string& code,
                       const common::Json& storage, int64_t gas_limit = 10000, double created_at = 0);

    // ---- reads: own connection each; errors are thrown except where noted ----

    // Every block's dictionary form, by ascending index. A data column that is not JSON throws.
    common::Json load_blocks() const;
    // The same for indexes from `start`, at most `limit` blocks (-1: no limit).
    common::Json load_blocks_range(int64_t start, int64_t limit = 100) const;
    // True when a transactions row of this hash is stored (one lookup by primary key).
    bool has_transaction(const std::string& tx_hash) const;
    // Map address -> {address, balance, locked, account_type, nonce, reputation, created_at}; money
    // columns come back as the stored doubles (null locked as 0); callers convert to integers.
    common::Json load_accounts() const;
    // Every provenance row with its list and map columns parsed, ordered by timestamp.
    common::Json load_provenance() const;
    // The parsed value, or `fallback` when the key is absent.
    common::Json load_meta(const std::string& key, const common::Json& fallback = nullptr) const;
    // Every validators row as a map; an empty list when the table cannot be read.
    common::Json load_validators() const;
    // Every contract_state row with storage parsed; an empty list when the table cannot be read.
    common::Json load_contracts() const;

    // Row counts, from memory.
    int64_t block_count() const;
    int64_t transaction_count() const;
    int64_t provenance_count() const;
    // True when more than one block is stored (a store holding only genesis counts as empty).
    bool has_data() const;
    // {"db_path": the database's file name (never its folder), "db_size_kb", "blocks", "transactions",
    // "accounts", "provenance"}, all from memory.
    common::Json stats() const;
    // stats() written as text into an object the caller opened, from the same figures (no tree built).
    void write_stats(common::ObjectText& o) const;

    struct Connection;  // a database connection with its prepared statements
    struct Counts {
        int64_t blocks = 0, transactions = 0, accounts = 0, provenance = 0;
    };

private:
    class ReadLease;
    ReadLease read() const;
    // Under mu_, after a commit: the counts move by `delta` and the file size is read again.
    void committed(const Counts& delta);

    std::filesystem::path db_path_;
    // Guards writer_: every write (schema creation included) runs on this one connection under the lock.
    mutable std::mutex mu_;
    std::unique_ptr<Connection> writer_;
    mutable std::mutex readers_mu_;  // guards idle_readers_
    mutable std::vector<std::unique_ptr<Connection>> idle_readers_;
    std::atomic<int64_t> blocks_{0}, transactions_{0}, accounts_{0}, provenance_{0};
    std::atomic<double> size_kb_{0.0};
};

}  // namespace velk::persistence
