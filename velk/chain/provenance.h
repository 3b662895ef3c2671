#pragma once
// The provenance log: for every chain query, who asked, when, which nodes computed and what the answer
// was, without keeping any text. Query and answer survive only as SHA-256 hashes, and each entry carries
// its own hash over its identifying fields, so anyone holding the texts can prove that a recorded answer
// answers a recorded query. Entries are written through to the chain store and reloaded at start.
//
// Threads: every member may be called from any thread (one mutex guards the entries and indexes).

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <tsl/ordered_map.h>

#include "common/clock.h"
#include "common/json.h"

namespace common {
class ObjectText;
}

namespace velk::persistence {
class VELKPersistence;
}

namespace velk::chain {

struct ProvenanceEntry {
    std::string query_id;
    std::string query_hash;   // SHA-256 hex of the UTF-8 query text
    std::string user;         // the asker's address
    std::string answer_hash;  // SHA-256 hex of the UTF-8 answer text, "" without an answer
    std::vector<std::string> cognitive_nodes;
    std::vector<std::string> knowledge_sources;
    double latency_ms = 0.0;
    double confidence = 0.0;
    common::Json axes_snapshot = common::Json::object();  // name -> double
    double timestamp = 0.0;                               // epoch seconds at creation
    std::optional<int64_t> block_index;
    std::string provenance_hash;                          // 64 hex, fixed at creation

    // SHA-256 over the canonical ASCII-escaped JSON of {"query_id", "query_hash", "user", "answer_hash",
    // "nodes", "sources", "timestamp"}; latency, confidence, axes and block index are outside it.
    std::string compute_hash() const;
    // Keys in order: "provenance_hash", "query_id", "query_hash", "user", "answer_hash",
    // "cognitive_nodes", "knowledge_sources", "latency_ms" (2 decimals), "confidence" (4 decimals),
    // "axes_snapshot", "timestamp", "block_index". The stored and served form.
    common::Json to_dict() const;
    // Rebuilds from a stored row, keeping its stored hash. Throws std::invalid_argument on a wrong kind.
    static ProvenanceEntry from_dict(const common::Json& d);
};

// The answer hash rule of record and verify: "" for an empty answer, else SHA-256 hex of its UTF-8 bytes.
std::string provenance_answer_hash(const std::string& answer_text);

class ProvenanceLog {
public:
    // With a store, every stored row is loaded (by timestamp) and indexed; errors while loading are thrown.
    // The store is borrowed and must outlive the log. `clock` stamps new entries.
    explicit ProvenanceLog(persistence::VELKPersistence* persistence = nullptr,
                           common::Clock clock = common::system_clock());

    // Hashes the texts, builds and indexes the entry, and saves it to the store (a store error is
    // printed, the entry stays in memory). A repeated query id replaces the entry in place and is listed
    // once for its user, at its newest recording.
    ProvenanceEntry record(const std::string& query_id, const std::string& query_text, const std::string& user,
                           const std::string& answer_text = "",
                           const std::vector<std::string>& cognitive_nodes = {},
                           const std::vector<std::string>& knowledge_sources = {}, double latency_ms = 0.0,
                           double confidence = 0.0, const common::Json& axes_snapshot = common::Json::object(),
                           std::optional<int64_t> block_index = std::nullopt);

    // Ties an entry to the block its query produced once that block is known: updates the entry, the
    // index by block and the stored row. False for an unknown query id.
    bool set_block_index(const std::string& query_id, int64_t block_index);

    // False for an unknown id; otherwise true when both stored hashes match the given texts.
    bool verify(const std::string& query_id, const std::string& query_text, const std::string& answer_text) const;
    std::optional<ProvenanceEntry> get(const std::string& query_id) const;
    // The entries of the user's last `limit` recorded query ids, oldest first (empty for limit <= 0).
    std::vector<ProvenanceEntry> get_by_user(const std::string& user, int64_t limit = 10) const;
    std::vector<ProvenanceEntry> get_by_block(int64_t block_index) const;
    // Every entry in recording order (the routes list them newest first).
    std::vector<ProvenanceEntry> entries() const;
    std::size_t size() const;
    // {"total_entries", "unique_users", "blocks_with_provenance"}.
    common::Json stats() const;
    // stats() written as text into an object the caller opened, from the same figures (no tree built).
    void write_stats(common::ObjectText& o) const;

private:
    void index_locked(const ProvenanceEntry& entry);
    void unindex_locked(const ProvenanceEntry& entry);
    // Publishes the report's counts, then stores the entry.
    void save_locked(const ProvenanceEntry& entry);
    void publish_locked();

    persistence::VELKPersistence* persistence_;
    common::Clock clock_;
    // Guards entries_, by_user_ and by_block_.
    mutable std::mutex mu_;
    tsl::ordered_map<std::string, ProvenanceEntry> entries_;
    std::unordered_map<std::string, std::vector<std::string>> by_user_;
    std::unordered_map<int64_t, std::vector<std::string>> by_block_;
    // The sizes above as stats() reports them, copied under mu_ at every change and read without it, so
    // the report never waits behind an entry being stored.
    std::atomic<std::size_t> shown_entries_{0};
    std::atomic<std::size_t> shown_users_{0};
    std::atomic<std::size_t> shown_blocks_{0};
};

}  // namespace velk::chain
