// The chain store's reads: blocks, accounts, provenance, meta values, validators and contracts.

#include <SQLiteCpp/SQLiteCpp.h>

#include "common/json.h"
#include "velk/persistence/persistence.h"
#include "velk/persistence/persistence_connection.h"

namespace velk::persistence {

namespace {

using common::Json;

// A connection caches prepared statements by the address of this text, not by its characters. Pass
// these constants themselves to statement(): a string built for one call would be prepared again,
// and its address could later match another query's.
constexpr const char* SELECT_BLOCKS = "SELECT data FROM blocks WHERE idx >= ? ORDER BY idx ASC LIMIT ?";
constexpr const char* SELECT_TX = "SELECT 1 FROM transactions WHERE tx_hash = ?";
constexpr const char* SELECT_ACCOUNTS =
    "SELECT address, balance, locked, account_type, nonce, reputation, created_at FROM accounts "
    "ORDER BY rowid";
// Rows of equal timestamp fall back to rowid order, so the list has one fixed order for a given
// table; SQLite sorts null timestamps before the others.
constexpr const char* SELECT_PROVENANCE =
    "SELECT query_id, provenance_hash, query_hash, user, answer_hash, cognitive_nodes, knowledge_sources, "
    "latency_ms, confidence, axes_snapshot, timestamp, block_index FROM provenance "
    "ORDER BY timestamp ASC, rowid ASC";
constexpr const char* SELECT_META = "SELECT value FROM chain_meta WHERE key = ?";
constexpr const char* SELECT_VALIDATORS =
    "SELECT node_id, stake, public_key, is_active, blocks_produced, blocks_signed, signing_key "
    "FROM validators ORDER BY rowid";
constexpr const char* SELECT_CONTRACTS =
    "SELECT address, owner, code, storage, gas_limit, created_at FROM contract_state ORDER BY rowid";

// Parses a column holding JSON text. Null and empty text both give the caller's fallback, which
// fixes the kind a reader gets: an empty list for list columns, an empty object for map columns.
// Other text goes to the parser, whose exception passes through to the load method.
Json column_json(SQLite::Statement& q, const char* name, const Json& fallback) {
    SQLite::Column c = q.getColumn(name);
    if (c.isNull()) return fallback;
    std::string text = c.getString();
    if (text.empty()) return fallback;
    return common::parse_json(text);
}

}  // namespace

Json VELKPersistence::load_blocks() const { return load_blocks_range(0, -1); }

Json VELKPersistence::load_blocks_range(int64_t start, int64_t limit) const {
    // The lease must stay in scope while q is used, because q refers to a statement owned by the
    // leased connection. At the end of the method it resets that statement, which ends the read
    // snapshot, and hands the connection back; if an exception is leaving, the connection is
    // closed instead.
    ReadLease r = read();
    // LIMIT -1 is SQLite's "no limit".
    SQLite::Statement& q = r.statement(SELECT_BLOCKS);
    q.bind(1, start);
    q.bind(2, limit);
    Json out = Json::array();
    while (q.executeStep()) out.push_back(common::parse_json(q.getColumn("data").getString()));
    return out;
}

bool VELKPersistence::has_transaction(const std::string& tx_hash) const {
    ReadLease r = read();
    SQLite::Statement& q = r.statement(SELECT_TX);
    q.bind(1, tx_hash);
    // A found row is enough. The statement is left standing on it and is reset when the lease
    // ends, after the result is taken.
    return q.executeStep();
}

Json VELKPersistence::load_accounts() const {
    ReadLease r = read();
    SQLite::Statement& q = r.statement(SELECT_ACCOUNTS);
    Json out = Json::object();
    while (q.executeStep()) {
        Json a = Json::object();
        std::string address = q.getColumn("address").getString();
        a["address"] = address;
        // Money is stored as doubles, which hold whole numbers exactly up to 2^53
        // (9,007,199,254,740,992); a larger amount could come back rounded.
        a["balance"] = q.getColumn("balance").getDouble();
        SQLite::Column locked = q.getColumn("locked");
        a["locked"] = locked.isNull() ? 0.0 : locked.getDouble();
        SQLite::Column type = q.getColumn("account_type");
        a["account_type"] = type.isNull() ? std::string("user") : type.getString();
        a["nonce"] = q.getColumn("nonce").getInt64();
        SQLite::Column rep = q.getColumn("reputation");
        // Null stays null here and for created_at, so a caller can tell a value that was not
        // stored from a real 0; locked and account_type get a usable default instead.
        a["reputation"] = rep.isNull() ? Json(nullptr) : Json(rep.getDouble());
        SQLite::Column created = q.getColumn("created_at");
        a["created_at"] = created.isNull() ? Json(nullptr) : Json(created.getDouble());
        out[address] = std::move(a);
    }
    return out;
}

Json VELKPersistence::load_provenance() const {
    ReadLease r = read();
    SQLite::Statement& q = r.statement(SELECT_PROVENANCE);
    Json out = Json::array();
    while (q.executeStep()) {
        Json e = Json::object();
        e["query_id"] = q.getColumn("query_id").getString();
        e["provenance_hash"] = q.getColumn("provenance_hash").getString();
        e["query_hash"] = q.getColumn("query_hash").getString();
        e["user"] = q.getColumn("user").getString();
        e["answer_hash"] = q.getColumn("answer_hash").getString();
        e["cognitive_nodes"] = column_json(q, "cognitive_nodes", Json::array());
        e["knowledge_sources"] = column_json(q, "knowledge_sources", Json::array());
        e["latency_ms"] = q.getColumn("latency_ms").getDouble();
        e["confidence"] = q.getColumn("confidence").getDouble();
        e["axes_snapshot"] = column_json(q, "axes_snapshot", Json::object());
        SQLite::Column ts = q.getColumn("timestamp");
        e["timestamp"] = ts.isNull() ? 0.0 : ts.getDouble();
        SQLite::Column bi = q.getColumn("block_index");
        // Null must not become 0, because 0 is the index of the first block; a null timestamp does
        // become 0.0.
        e["block_index"] = bi.isNull() ? Json(nullptr) : Json(bi.getInt64());
        out.push_back(std::move(e));
    }
    return out;
}

Json VELKPersistence::load_meta(const std::string& key, const Json& fallback) const {
    ReadLease r = read();
    SQLite::Statement& q = r.statement(SELECT_META);
    q.bind(1, key);
    // Only a missing key gives the fallback. A row whose value is a database null gives JSON null,
    // even when the caller passed another fallback.
    if (!q.executeStep()) return fallback;
    SQLite::Column v = q.getColumn("value");
    if (v.isNull()) return nullptr;
    return common::parse_json(v.getString());
}

Json VELKPersistence::load_validators() const {
    Json out = Json::array();
    // The lease is taken inside the try, so it ends during unwinding and drops its connection
    // before the handler runs. The handler returns a fresh empty list: rows read before the error
    // are not handed out.
    try {
        ReadLease r = read();
        SQLite::Statement& q = r.statement(SELECT_VALIDATORS);
        while (q.executeStep()) {
            Json v = Json::object();
            v["node_id"] = q.getColumn("node_id").getString();
            v["stake"] = q.getColumn("stake").getInt64();
            v["public_key"] = q.getColumn("public_key").getString();
            v["is_active"] = q.getColumn("is_active").getInt64() != 0;
            v["blocks_produced"] = q.getColumn("blocks_produced").getInt64();
            v["blocks_signed"] = q.getColumn("blocks_signed").getInt64();
            v["signing_key"] = q.getColumn("signing_key").getString();
            out.push_back(std::move(v));
        }
    } catch (const std::exception&) {
        return Json::array();
    }
    return out;
}

Json VELKPersistence::load_contracts() const {
    Json out = Json::array();
    try {
        ReadLease r = read();
        SQLite::Statement& q = r.statement(SELECT_CONTRACTS);
        while (q.executeStep()) {
            Json c = Json::object();
            c["address"] = q.getColumn("address").getString();
            c["owner"] = q.getColumn("owner").getString();
            c["code"] = q.getColumn("code").getString();
            c["storage"] = column_json(q, "storage", Json::object());
            c["gas_limit"] = q.getColumn("gas_limit").getInt64();
            c["created_at"] = q.getColumn("created_at").getDouble();
            out.push_back(std::move(c));
        }
    } catch (const std::exception&) {
        return Json::array();
    }
    return out;
}

int64_t VELKPersistence::block_count() const { return blocks_; }
int64_t VELKPersistence::transaction_count() const { return transactions_; }
int64_t VELKPersistence::provenance_count() const { return provenance_; }
bool VELKPersistence::has_data() const { return block_count() > 1; }

}  // namespace velk::persistence
