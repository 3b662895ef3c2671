/*
 * Keeps the chain, accounts, provenance, validators, contracts and metadata in one SQLite file. A
 * single writer connection, guarded by mu_, does all the writing; read() lends separate
 * connections, so readers do not queue behind a write. A save that touches several rows runs in
 * one transaction: the row helpers write and count new rows into a Counts delta, and committed()
 * adds that delta to the live totals only after the commit. The reports then read those totals and
 * the last known file size without running SQL.
 */
#include "velk/persistence/persistence.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <system_error>
#include <unordered_map>

#include <SQLiteCpp/SQLiteCpp.h>

#include "common/clock.h"
#include "common/fs.h"
#include "common/num.h"
#include "common/report_text.h"
#include "velk/config.h"
#include "velk/persistence/persistence_connection.h"

namespace velk::persistence {

namespace {

using common::Json;


// Every statement leaves an existing table or index as it is, so opening an older store is harmless.
constexpr const char* SCHEMA = R"sql(
CREATE TABLE IF NOT EXISTS blocks (
    idx INTEGER PRIMARY KEY,
    block_hash TEXT NOT NULL,
    prev_hash TEXT NOT NULL,
    validator TEXT,
    timestamp REAL,
    signatures TEXT,
    data TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS transactions (
    tx_hash TEXT PRIMARY KEY,
    block_idx INTEGER REFERENCES blocks(idx),
    tx_type TEXT NOT NULL,
    sender TEXT,
    receiver TEXT,
    amount REAL DEFAULT 0,
    data TEXT,
    nonce INTEGER DEFAULT 0,
    timestamp REAL
);
CREATE TABLE IF NOT EXISTS accounts (
    address TEXT PRIMARY KEY,
    balance REAL DEFAULT 0,
    locked REAL DEFAULT 0,
    account_type TEXT DEFAULT 'user',
    nonce INTEGER DEFAULT 0,
    reputation REAL DEFAULT 0.5,
    created_at REAL
);
CREATE TABLE IF NOT EXISTS provenance (
    query_id TEXT PRIMARY KEY,
    provenance_hash TEXT,
    query_hash TEXT,
    user TEXT,
    answer_hash TEXT,
    cognitive_nodes TEXT,
    knowledge_sources TEXT,
    latency_ms REAL,
    confidence REAL,
    axes_snapshot TEXT,
    timestamp REAL,
    block_index INTEGER
);
CREATE TABLE IF NOT EXISTS chain_meta (
    key TEXT PRIMARY KEY,
    value TEXT
);
CREATE TABLE IF NOT EXISTS validators (
    node_id TEXT PRIMARY KEY,
    stake INTEGER DEFAULT 0,
    public_key TEXT,
    is_active INTEGER DEFAULT 1,
    blocks_produced INTEGER DEFAULT 0,
    blocks_signed INTEGER DEFAULT 0,
    signing_key TEXT
);
CREATE TABLE IF NOT EXISTS contract_state (
    address TEXT PRIMARY KEY,
    owner TEXT,
    code TEXT,
    storage TEXT,
    gas_limit INTEGER DEFAULT 10000,
    created_at REAL
);
CREATE INDEX IF NOT EXISTS idx_tx_block ON transactions(block_idx);
CREATE INDEX IF NOT EXISTS idx_prov_user ON provenance(user);
CREATE INDEX IF NOT EXISTS idx_prov_block ON provenance(block_index);
)sql";

// JSON text in the columns: non-ASCII escaped, keys in the map's own order.
std::string json_text(const Json& v) { return common::dumps(v); }

// Missing and null both give the fallback. A value that is not a string is stored as its JSON
// text, so the number 5 becomes "5".
std::string str_or(const Json& d, const char* key, const std::string& fallback = "") {
    auto it = d.find(key);
    if (it == d.end() || it->is_null()) return fallback;
    if (it->is_string()) return it->get<std::string>();
    return common::dumps(*it);
}

// Only a JSON number is taken; a numeric string such as "1.5", a boolean or null gives the
// fallback.
double num_or(const Json& d, const char* key, double fallback) {
    auto it = d.find(key);
    if (it == d.end() || !it->is_number()) return fallback;
    return it->get<double>();
}

// Booleans become 1 or 0, so a flag such as is_active can arrive as true or as 1. Numeric strings
// and null fall through to the fallback.
int64_t int_or(const Json& d, const char* key, int64_t fallback) {
    auto it = d.find(key);
    if (it == d.end()) return fallback;
    if (it->is_boolean()) return it->get<bool>() ? 1 : 0;
    if (it->is_number_integer()) return it->get<int64_t>();
    if (it->is_number()) return common::trunc_int(it->get<double>());
    return fallback;
}

// Treats null like a missing key, so a column meant to hold a list or an object gets the empty one
// instead of the text "null".
Json json_or(const Json& d, const char* key, const Json& fallback) {
    auto it = d.find(key);
    if (it == d.end() || it->is_null()) return fallback;
    return *it;
}

// SQLite keeps the primary result code in the low eight bits, and extended codes add detail above
// them: SQLITE_CORRUPT_VTAB is 267, and 267 & 0xff is 11, SQLITE_CORRUPT.
bool is_damage(const SQLite::Exception& e) {
    int code = e.getErrorCode() & 0xff;
    return code == SQLITE_CORRUPT || code == SQLITE_NOTADB;
}

// WAL lets readers go on while the writer commits. FULL makes each commit sync the log, so a block
// reported as saved survives a power cut. The journal mode stays with the file, but the
// synchronous setting belongs to the connection, so it must be set at every open of the writer.
void configure(SQLite::Database& db) {
    db.exec("PRAGMA journal_mode=WAL");
    db.exec("PRAGMA synchronous=FULL");
}

void create_private_file(const std::filesystem::path& path) {
    // Created here with mode 0600 before SQLite sees it, so the chain never exists world-readable.
    int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) {
        // O_EXCL makes an existing store fail with EEXIST, which is the normal case on restart:
        // the file keeps its contents and its mode.
        if (errno == EEXIST) return;
        throw std::system_error(errno, std::generic_category(), "cannot create " + path.string());
    }
    ::close(fd);
}

// Every statement text is one of these constants, so a connection's cache holds each once.
constexpr const char* BLOCK_EXISTS = "SELECT 1 FROM blocks WHERE idx = ?";
// The probes run just before the matching insert. A replace or an upsert does not say whether the
// row was new, and only new rows may raise the totals.
constexpr const char* TX_EXISTS = "SELECT 1 FROM transactions WHERE tx_hash = ?";
constexpr const char* ACCOUNT_EXISTS = "SELECT 1 FROM accounts WHERE address = ?";
constexpr const char* PROVENANCE_EXISTS = "SELECT 1 FROM provenance WHERE query_id = ?";
constexpr const char* INSERT_BLOCK =
    "INSERT OR REPLACE INTO blocks (idx, block_hash, prev_hash, validator, timestamp, signatures, data) "
    "VALUES (?, ?, ?, ?, ?, ?, ?)";
// Saving a known tx_hash again replaces its row, so block_idx names the block saved last with that
// transaction.
constexpr const char* INSERT_TX =
    "INSERT OR REPLACE INTO transactions (tx_hash, block_idx, tx_type, sender, receiver, amount, data, "
    "nonce, timestamp) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)";
// An upsert keeps the row (and its rowid), so accounts read back in creation order.
constexpr const char* UPSERT_ACCOUNT =
    "INSERT INTO accounts (address, balance, locked, account_type, nonce, reputation, created_at) "
    "VALUES (?, ?, ?, ?, ?, ?, ?) ON CONFLICT(address) DO UPDATE SET balance = excluded.balance, "
    "locked = excluded.locked, account_type = excluded.account_type, nonce = excluded.nonce, "
    "reputation = excluded.reputation, created_at = excluded.created_at";
constexpr const char* INSERT_PROVENANCE =
    "INSERT OR REPLACE INTO provenance (query_id, provenance_hash, query_hash, user, answer_hash, "
    "cognitive_nodes, knowledge_sources, latency_ms, confidence, axes_snapshot, timestamp, block_index) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
constexpr const char* INSERT_META = "INSERT OR REPLACE INTO chain_meta (key, value) VALUES (?, ?)";
// Replaces the whole row, so a caller has to pass every field it wants kept; one left out goes
// back to its default.
constexpr const char* INSERT_VALIDATOR =
    "INSERT OR REPLACE INTO validators (node_id, stake, public_key, is_active, blocks_produced, "
    "blocks_signed, signing_key) VALUES (?, ?, ?, ?, ?, ?, ?)";
constexpr const char* INSERT_CONTRACT =
    "INSERT OR REPLACE INTO contract_state (address, owner, code, storage, gas_limit, created_at) "
    "VALUES (?, ?, ?, ?, ?, ?)";


// Measures the main database file alone, in units of 1024 bytes to one decimal: 1,536 bytes give
// 1.5. A file that cannot be measured reports 0.0 instead of throwing, since the save it follows
// has already succeeded.
double file_size_kb(const std::filesystem::path& path) {
    std::error_code ec;
    auto size = std::filesystem::file_size(path, ec);
    return ec ? 0.0 : common::py_round(static_cast<double>(size) / 1024.0, 1);
}

}  // namespace


namespace {

using Counts = VELKPersistence::Counts;
using Connection = VELKPersistence::Connection;

// Declared after a transaction: a failed write's statements are reset before the transaction rolls back.
struct ResetOnExit {
    Connection& c;
    // Runs on every way out of the scope, after a commit as well as when an exception unwinds.
    ~ResetOnExit() { c.reset_all(); }
};

// Writes one block and its transactions. The caller holds mu_ and an open transaction; new rows
// are counted in `delta` and not in the members, so a rollback leaves the totals right.
void write_block_rows(Connection& w, const Json& b, Counts& delta) {
    const int64_t index = int_or(b, "index", -1);
    // A missing index reads as -1 and is refused, while 0 is valid. The exception leaves the
    // caller's transaction uncommitted, so a bad block in a batch discards the blocks before it
    // too.
    if (index < 0) throw std::invalid_argument("block dictionary without a valid index");
    // The probe sees rows written earlier in the same transaction, so an index repeated within one
    // batch counts once.
    if (!w.exists(BLOCK_EXISTS, index)) ++delta.blocks;
    SQLite::Statement& ins = w.statement(INSERT_BLOCK);
    ins.bind(1, index);
    ins.bind(2, str_or(b, "block_hash"));
    ins.bind(3, str_or(b, "prev_hash"));
    ins.bind(4, str_or(b, "validator"));
    ins.bind(5, num_or(b, "timestamp", 0.0));
    ins.bind(6, json_text(json_or(b, "signatures", Json::array())));
    // The data column keeps the whole block as JSON, transactions included; the other columns
    // repeat single fields so that SQL can reach them.
    ins.bind(7, json_text(b));
    ins.exec();

    auto txs = b.find("transactions");
    // A block without a transaction list is still stored, just with no transaction rows.
    if (txs == b.end() || !txs->is_array()) return;
    for (const Json& tx : *txs) {
        const std::string hash = str_or(tx, "tx_hash");
        if (!w.exists(TX_EXISTS, hash)) ++delta.transactions;
        SQLite::Statement& tx_ins = w.statement(INSERT_TX);
        tx_ins.bind(1, hash);
        tx_ins.bind(2, index);
        tx_ins.bind(3, str_or(tx, "type"));
        tx_ins.bind(4, str_or(tx, "sender"));
        tx_ins.bind(5, str_or(tx, "receiver"));
        tx_ins.bind(6, num_or(tx, "amount", 0.0));
        tx_ins.bind(7, json_text(json_or(tx, "data", Json::object())));
        tx_ins.bind(8, int_or(tx, "nonce", 0));
        tx_ins.bind(9, num_or(tx, "timestamp", 0.0));
        tx_ins.exec();
    }
}

// `accounts` is an object keyed by address. An "address" inside an entry takes precedence, and the
// key serves when there is none.
void write_account_rows(Connection& w, const Json& accounts, Counts& delta) {
    for (auto it = accounts.begin(); it != accounts.end(); ++it) {
        const Json& a = it.value();
        const std::string address = str_or(a, "address", it.key());
        if (!w.exists(ACCOUNT_EXISTS, address)) ++delta.accounts;
        SQLite::Statement& ins = w.statement(UPSERT_ACCOUNT);
        ins.bind(1, address);
        ins.bind(2, num_or(a, "balance", 0.0));
        ins.bind(3, num_or(a, "locked", 0.0));
        ins.bind(4, str_or(a, "account_type", "user"));
        ins.bind(5, int_or(a, "nonce", 0));
        ins.bind(6, num_or(a, "reputation", 0.5));
        // The upsert also writes created_at on rows that exist, so an entry without one is stamped
        // with the time of this save.
        ins.bind(7, num_or(a, "created_at", common::now()));
        ins.exec();
    }
}

}  // namespace

std::filesystem::path VELKPersistence::default_db_path() { return velk::DATA_DIR() / "velk_chain.db"; }

// The order matters: the folder must exist before the file, and the private file before SQLite
// opens it. The integrity check comes before the schema and the counts, so no totals are taken
// from a store that failed it.
VELKPersistence::VELKPersistence(std::filesystem::path db_path)
    : db_path_(db_path.empty() ? default_db_path() : std::move(db_path)) {
    if (db_path_.has_parent_path()) common::ensure_dir(db_path_.parent_path());
    create_private_file(db_path_);
    std::lock_guard<std::mutex> lock(mu_);
    try {
        writer_ = std::make_unique<Connection>(db_path_);
        configure(writer_->db);
        // quick_check gives the single row "ok" for a sound file and otherwise one row per
        // problem; only the first is read, and it goes into the error.
        std::string verdict = writer_->db.execAndGet("PRAGMA quick_check").getString();
        if (verdict != "ok") {
            throw StoreDamagedError("Chain store " + db_path_.string() + " is damaged: " + verdict);
        }
        writer_->db.exec(SCHEMA);
        // Counted once here; from now on every write keeps the counts.
        blocks_ = writer_->db.execAndGet("SELECT COUNT(*) FROM blocks").getInt64();
        transactions_ = writer_->db.execAndGet("SELECT COUNT(*) FROM transactions").getInt64();
        accounts_ = writer_->db.execAndGet("SELECT COUNT(*) FROM accounts").getInt64();
        provenance_ = writer_->db.execAndGet("SELECT COUNT(*) FROM provenance").getInt64();
    } catch (const SQLite::Exception& e) {
        // Damage can also surface as an exception from any statement above, for example when the
        // file is not a database at all. Both routes end in StoreDamagedError; other failures,
        // such as a locked file, pass through unchanged so they are not mistaken for damage.
        if (is_damage(e)) {
            throw StoreDamagedError("Chain store " + db_path_.string() + " is damaged: " + e.what());
        }
        throw;
    }
    size_kb_ = file_size_kb(db_path_);
}

// Defaulted here, where Connection is a complete type that the owning pointers can delete.
VELKPersistence::~VELKPersistence() = default;

// Takes the idle connection returned last, or opens a new one when none is free. The inner scope
// releases readers_mu_ before that open, so a slow open does not hold up other readers, and mu_ is
// not needed at all.
VELKPersistence::ReadLease VELKPersistence::read() const {
    {
        std::lock_guard lock(readers_mu_);
        if (!idle_readers_.empty()) {
            auto c = std::move(idle_readers_.back());
            idle_readers_.pop_back();
            return ReadLease(*this, std::move(c));
        }
    }
    return ReadLease(*this, std::make_unique<Connection>(db_path_));
}

// Call with mu_ held and only after the commit succeeded; added earlier, the delta would count
// rows that a failure then rolls back.
void VELKPersistence::committed(const Counts& delta) {
    blocks_ += delta.blocks;
    transactions_ += delta.transactions;
    accounts_ += delta.accounts;
    provenance_ += delta.provenance;
    // Checkpoints that grow the file happen at commits, so the size read here stays true until the next.
    size_kb_ = file_size_kb(db_path_);
}

// The declaration order sets the way out: statements are reset first, then an uncommitted
// transaction rolls back, and the lock is released last. The other transactional saves follow the
// same pattern.
void VELKPersistence::save_block(const Json& block_dict) {
    std::lock_guard<std::mutex> lock(mu_);
    Counts delta;
    SQLite::Transaction tx(writer_->db);
    ResetOnExit reset{*writer_};
    write_block_rows(*writer_, block_dict, delta);
    tx.commit();
    committed(delta);
}

// One transaction for the whole list: either every block is stored or none is, with one commit
// instead of one per block.
void VELKPersistence::save_blocks(const Json& block_dicts) {
    std::lock_guard<std::mutex> lock(mu_);
    Counts delta;
    SQLite::Transaction tx(writer_->db);
    ResetOnExit reset{*writer_};
    for (const Json& b : block_dicts) write_block_rows(*writer_, b, delta);
    tx.commit();
    committed(delta);
}

void VELKPersistence::save_accounts(const Json& accounts) {
    std::lock_guard<std::mutex> lock(mu_);
    Counts delta;
    SQLite::Transaction tx(writer_->db);
    ResetOnExit reset{*writer_};
    write_account_rows(*writer_, accounts, delta);
    tx.commit();
    committed(delta);
}

// Both go into one commit, so a crash cannot leave a block on disk without the balances it
// produced, or the balances without the block.
void VELKPersistence::save_block_and_accounts(const Json& block_dict, const Json& accounts) {
    std::lock_guard<std::mutex> lock(mu_);
    Counts delta;
    SQLite::Transaction tx(writer_->db);
    ResetOnExit reset{*writer_};
    write_block_rows(*writer_, block_dict, delta);
    write_account_rows(*writer_, accounts, delta);
    tx.commit();
    committed(delta);
}

// Swaps blocks, transactions and accounts in one commit, so other connections see the old chain or
// the new one, never a mixture. Provenance, validators, contracts and metadata stay as they are.
void VELKPersistence::replace_chain(const Json& block_dicts, const Json& accounts) {
    std::lock_guard<std::mutex> lock(mu_);
    Counts delta;
    // Starts from minus the current totals, since the deletes empty the tables and each row
    // written then counts as new. With 100 blocks stored and 120 given, the delta runs from -100
    // to 20 and the total ends at 120.
    delta.blocks = -blocks_;
    delta.transactions = -transactions_;
    delta.accounts = -accounts_;
    SQLite::Transaction tx(writer_->db);
    ResetOnExit reset{*writer_};
    // Transactions go before blocks because their block_idx refers to blocks(idx).
    writer_->db.exec("DELETE FROM transactions");
    writer_->db.exec("DELETE FROM blocks");
    writer_->db.exec("DELETE FROM accounts");
    for (const Json& b : block_dicts) write_block_rows(*writer_, b, delta);
    write_account_rows(*writer_, accounts, delta);
    tx.commit();
    committed(delta);
}

// Saving the same query_id again replaces the entry, which is how a block index can be added
// later; the total rises only the first time.
void VELKPersistence::save_provenance(const Json& e) {
    std::lock_guard<std::mutex> lock(mu_);
    Counts delta;
    SQLite::Transaction tx(writer_->db);
    ResetOnExit reset{*writer_};
    const std::string query_id = str_or(e, "query_id");
    if (!writer_->exists(PROVENANCE_EXISTS, query_id)) ++delta.provenance;
    SQLite::Statement& ins = writer_->statement(INSERT_PROVENANCE);
    ins.bind(1, query_id);
    ins.bind(2, str_or(e, "provenance_hash"));
    ins.bind(3, str_or(e, "query_hash"));
    ins.bind(4, str_or(e, "user"));
    ins.bind(5, str_or(e, "answer_hash"));
    ins.bind(6, json_text(json_or(e, "cognitive_nodes", Json::array())));
    ins.bind(7, json_text(json_or(e, "knowledge_sources", Json::array())));
    ins.bind(8, num_or(e, "latency_ms", 0.0));
    ins.bind(9, num_or(e, "confidence", 0.0));
    ins.bind(10, json_text(json_or(e, "axes_snapshot", Json::object())));
    ins.bind(11, num_or(e, "timestamp", common::now()));
    auto bi = e.find("block_index");
    // Binding without a value stores NULL, meaning no block yet. Defaulting to 0 instead would tie
    // the entry to the block with index 0.
    if (bi == e.end() || !bi->is_number()) ins.bind(12);
    else ins.bind(12, int_or(e, "block_index", 0));
    ins.exec();
    tx.commit();
    committed(delta);
}

// A single statement commits by itself, so no transaction is opened. The value is stored as JSON
// text, so a string keeps its quotes and has to be parsed when read back.
void VELKPersistence::save_meta(const std::string& key, const Json& value) {
    std::lock_guard<std::mutex> lock(mu_);
    SQLite::Statement& ins = writer_->statement(INSERT_META);
    ins.bind(1, key);
    ins.bind(2, json_text(value));
    ins.exec();
    // An empty delta leaves the four totals alone and only refreshes the file size; metadata rows
    // are not counted.
    committed({});
}

// Writes the validators given and leaves other rows in place, so dropping one from the list does
// not remove it from the store.
void VELKPersistence::save_validators(const Json& validators) {
    std::lock_guard<std::mutex> lock(mu_);
    SQLite::Transaction tx(writer_->db);
    ResetOnExit reset{*writer_};
    for (const Json& v : validators) {
        SQLite::Statement& ins = writer_->statement(INSERT_VALIDATOR);
        ins.bind(1, str_or(v, "node_id"));
        ins.bind(2, int_or(v, "stake", 0));
        ins.bind(3, str_or(v, "public_key"));
        // Normalises the flag to 0 or 1; a validator that does not state it is stored as active.
        ins.bind(4, int_or(v, "is_active", 1) ? 1 : 0);
        ins.bind(5, int_or(v, "blocks_produced", 0));
        ins.bind(6, int_or(v, "blocks_signed", 0));
        ins.bind(7, str_or(v, "signing_key"));
        ins.exec();
    }
    tx.commit();
    committed({});
}

void VELKPersistence::save_contract(const std::string& address, const std::string& owner,
                                    const std::string& code, const Json& storage, int64_t gas_limit,
                                    double created_at) {
    std::lock_guard<std::mutex> lock(mu_);
    SQLite::Statement& ins = writer_->statement(INSERT_CONTRACT);
    ins.bind(1, address);
    ins.bind(2, owner);
    ins.bind(3, code);
    // Null storage is written as an empty object, so the column holds an object's text even for a
    // contract without state.
    ins.bind(4, json_text(storage.is_null() ? Json::object() : storage));
    ins.bind(5, gas_limit);
    // A created_at of 0 stands for now.
    ins.bind(6, created_at == 0 ? common::now() : created_at);
    ins.exec();
    committed({});
}

// Reads the totals without mu_, so a report does not wait for a write in progress. Each figure is
// loaded on its own, so a report taken during a commit may mix values from before and after it.
Json VELKPersistence::stats() const {
    Json s = Json::object();
    // The file name only: the report is public (/health) and the folder says where the node's keys live.
    s["db_path"] = db_path_.filename().string();
    s["db_size_kb"] = size_kb_.load();
    s["blocks"] = blocks_.load();
    s["transactions"] = transactions_.load();
    s["accounts"] = accounts_.load();
    s["provenance"] = provenance_.load();
    return s;
}

// Must keep the same keys, order and values as stats(): the text health report is compared byte
// for byte with the assembled one, so a field added to one has to be added to the other.
void VELKPersistence::write_stats(common::ObjectText& o) const {
    o.field("db_path", db_path_.filename().string())
        .field("db_size_kb", size_kb_.load())
        .field("blocks", blocks_.load())
        .field("transactions", transactions_.load())
        .field("accounts", accounts_.load())
        .field("provenance", provenance_.load());
}

}  // namespace velk::persistence
