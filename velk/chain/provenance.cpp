/*
 * Builds hashed entries, keeps them in an insertion-ordered map by query id, and maintains lists
 * of ids per user and per block beside it. record() fills an entry and computes its hash, then
 * under mu_ puts it into the map, updates the lists, publishes the counts and writes the row;
 * set_block_index() later does the same for the block alone. Lookups by user or block find ids
 * first and fetch the entries from the map, so a listed id must also be in the map. The
 * constructor fills the same structures from stored rows without saving them again.
 */
#include "velk/chain/provenance.h"

#include <algorithm>
#include <unordered_set>

#include "common/hash.h"
#include "common/log.h"
#include "common/num.h"
#include "common/report_text.h"
#include "velk/persistence/persistence.h"

namespace velk::chain {

namespace {

using common::Json;

// A missing or null field reads as an empty list, while another non-array kind throws. An element
// that is not a string is kept as its JSON text rather than rejected.
std::vector<std::string> string_list(const Json& d, const char* key) {
    std::vector<std::string> out;
    auto it = d.find(key);
    if (it == d.end() || it->is_null()) return out;
    if (!it->is_array()) throw std::invalid_argument(std::string("provenance field ") + key + " is not a list");
    for (const Json& v : *it) out.push_back(v.is_string() ? v.get<std::string>() : common::dumps(v));
    return out;
}

double number_or(const Json& d, const char* key, double fallback) {
    auto it = d.find(key);
    if (it == d.end() || it->is_null()) return fallback;
    if (!it->is_number()) throw std::invalid_argument(std::string("provenance field ") + key + " is not a number");
    return it->get<double>();
}

void erase_id(std::vector<std::string>& ids, const std::string& id) {
    ids.erase(std::remove(ids.begin(), ids.end(), id), ids.end());
}

}  // namespace

std::string provenance_answer_hash(const std::string& answer_text) {
    return answer_text.empty() ? std::string() : common::sha256_hex(answer_text);
}

std::string ProvenanceEntry::compute_hash() const {
    // The node and source lists go in under shorter keys than in to_dict(). Renaming a key here
    // would change the hash, and stored hashes would no longer match a recomputation.
    Json payload = {{"query_id", query_id},   {"query_hash", query_hash},     {"user", user},
                    {"answer_hash", answer_hash}, {"nodes", cognitive_nodes}, {"sources", knowledge_sources},
                    {"timestamp", timestamp}};
    return common::sha256_hex(common::canonical_dumps(payload, /*ascii=*/true));
}

Json ProvenanceEntry::to_dict() const {
    Json d = Json::object();
    d["provenance_hash"] = provenance_hash;
    d["query_id"] = query_id;
    d["query_hash"] = query_hash;
    d["user"] = user;
    d["answer_hash"] = answer_hash;
    d["cognitive_nodes"] = cognitive_nodes;
    d["knowledge_sources"] = knowledge_sources;
    // Rounding touches only two fields that compute_hash() leaves out. The timestamp goes out
    // unrounded, since a reloaded entry must hash to the same value.
    d["latency_ms"] = common::py_round(latency_ms, 2);
    d["confidence"] = common::py_round(confidence, 4);
    d["axes_snapshot"] = axes_snapshot;
    d["timestamp"] = timestamp;
    d["block_index"] = block_index ? Json(*block_index) : Json(nullptr);
    return d;
}

ProvenanceEntry ProvenanceEntry::from_dict(const Json& d) {
    if (!d.is_object()) throw std::invalid_argument("provenance entry is not a map");
    ProvenanceEntry e;
    e.query_id = d.value("query_id", "");
    e.query_hash = d.value("query_hash", "");
    e.user = d.value("user", "");
    e.answer_hash = d.value("answer_hash", "");
    e.cognitive_nodes = string_list(d, "cognitive_nodes");
    e.knowledge_sources = string_list(d, "knowledge_sources");
    e.latency_ms = number_or(d, "latency_ms", 0.0);
    e.confidence = number_or(d, "confidence", 0.0);
    auto axes = d.find("axes_snapshot");
    e.axes_snapshot = (axes != d.end() && axes->is_object()) ? *axes : Json::object();
    e.timestamp = number_or(d, "timestamp", 0.0);
    auto bi = d.find("block_index");
    if (bi != d.end() && bi->is_number()) e.block_index = common::trunc_int(bi->get<double>());
    e.provenance_hash = d.value("provenance_hash", "");
    return e;
}

ProvenanceLog::ProvenanceLog(persistence::VELKPersistence* persistence, common::Clock clock)
    : persistence_(persistence), clock_(clock ? std::move(clock) : common::system_clock()) {
    if (!persistence_) return;
    Json rows = persistence_->load_provenance();
    std::lock_guard<std::mutex> lock(mu_);
    for (const Json& row : rows) {
        ProvenanceEntry e = ProvenanceEntry::from_dict(row);
        // Should two rows share a query id, the later one wins. The earlier must leave the indexes
        // before it is overwritten, while its user and block are still known.
        if (auto it = entries_.find(e.query_id); it != entries_.end()) unindex_locked(it->second);
        entries_[e.query_id] = e;
        index_locked(e);
    }
    publish_locked();
    if (!entries_.empty()) common::console("Restored: " + std::to_string(entries_.size()) + " provenance entries");
}

// Appends at the end, so a known id has to pass through unindex_locked() first or it would be
// listed twice.
void ProvenanceLog::index_locked(const ProvenanceEntry& e) {
    by_user_[e.user].push_back(e.query_id);
    if (e.block_index) by_block_[*e.block_index].push_back(e.query_id);
}

// Takes the entry as it was indexed, because its user and block select the lists to search. A list
// that becomes empty is dropped with its key, since publish_locked() counts users and blocks by
// the size of these maps.
void ProvenanceLog::unindex_locked(const ProvenanceEntry& e) {
    if (auto it = by_user_.find(e.user); it != by_user_.end()) {
        erase_id(it->second, e.query_id);
        if (it->second.empty()) by_user_.erase(it);
    }
    if (e.block_index) {
        if (auto it = by_block_.find(*e.block_index); it != by_block_.end()) {
            erase_id(it->second, e.query_id);
            if (it->second.empty()) by_block_.erase(it);
        }
    }
}

void ProvenanceLog::publish_locked() {
    shown_entries_ = entries_.size();
    shown_users_ = by_user_.size();
    shown_blocks_ = by_block_.size();
}

void ProvenanceLog::save_locked(const ProvenanceEntry& e) {
    // Counts go out before the store is touched, so stats() is current even while the write runs
    // or after it fails.
    publish_locked();
    if (!persistence_) return;
    try {
        persistence_->save_provenance(e.to_dict());
    } catch (const std::exception& ex) {
        common::console(std::string("Provenance save error: ") + ex.what());
    }
}

ProvenanceEntry ProvenanceLog::record(const std::string& query_id, const std::string& query_text,
                                      const std::string& user, const std::string& answer_text,
                                      const std::vector<std::string>& cognitive_nodes,
                                      const std::vector<std::string>& knowledge_sources, double latency_ms,
                                      double confidence, const Json& axes_snapshot,
                                      std::optional<int64_t> block_index) {
    // The entry is prepared without mu_, so hashing long texts does not hold up other callers.
    ProvenanceEntry e;
    e.query_id = query_id;
    e.query_hash = common::sha256_hex(query_text);
    e.user = user;
    e.answer_hash = provenance_answer_hash(answer_text);
    e.cognitive_nodes = cognitive_nodes;
    e.knowledge_sources = knowledge_sources;
    e.latency_ms = latency_ms;
    e.confidence = confidence;
    e.axes_snapshot = axes_snapshot.is_object() ? axes_snapshot : Json::object();
    e.timestamp = clock_();
    // Must follow the seven fields the hash covers, the timestamp among them. The block index may
    // come later, as it does in set_block_index() too.
    e.provenance_hash = e.compute_hash();
    e.block_index = block_index;

    std::lock_guard<std::mutex> lock(mu_);
    if (auto it = entries_.find(query_id); it != entries_.end()) {
        // A repeated id replaces its entry in place and is listed once, at its newest recording.
        unindex_locked(it->second);
        it.value() = e;
    } else {
        entries_[query_id] = e;
    }
    index_locked(e);
    save_locked(e);
    return e;
}

bool ProvenanceLog::set_block_index(const std::string& query_id, int64_t block_index) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = entries_.find(query_id);
    if (it == entries_.end()) return false;
    ProvenanceEntry& e = it.value();
    // An untied entry never equals a number, so it goes on; a repeat with the same block ends here
    // without another store write.
    if (e.block_index == block_index) return true;
    // Only the index by block is changed. unindex_locked() would also take the id out of the
    // user's list and cost it its place there.
    if (e.block_index) {
        if (auto b = by_block_.find(*e.block_index); b != by_block_.end()) {
            erase_id(b->second, query_id);
            if (b->second.empty()) by_block_.erase(b);
        }
    }
    e.block_index = block_index;
    by_block_[block_index].push_back(query_id);
    save_locked(e);
    return true;
}

bool ProvenanceLog::verify(const std::string& query_id, const std::string& query_text,
                           const std::string& answer_text) const {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = entries_.find(query_id);
    if (it == entries_.end()) return false;
    return it->second.query_hash == common::sha256_hex(query_text) &&
           it->second.answer_hash == provenance_answer_hash(answer_text);
}

std::optional<ProvenanceEntry> ProvenanceLog::get(const std::string& query_id) const {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = entries_.find(query_id);
    if (it == entries_.end()) return std::nullopt;
    return it->second;
}

std::vector<ProvenanceEntry> ProvenanceLog::get_by_user(const std::string& user, int64_t limit) const {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<ProvenanceEntry> out;
    auto it = by_user_.find(user);
    // A limit of zero or less has to stop here: cast to size_t, -1 would become a huge number and
    // return the whole list.
    if (it == by_user_.end() || limit <= 0) return out;
    const auto& ids = it->second;
    size_t start = ids.size() > static_cast<size_t>(limit) ? ids.size() - static_cast<size_t>(limit) : 0;
    for (size_t i = start; i < ids.size(); ++i) out.push_back(entries_.at(ids[i]));
    return out;
}

std::vector<ProvenanceEntry> ProvenanceLog::get_by_block(int64_t block_index) const {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<ProvenanceEntry> out;
    auto it = by_block_.find(block_index);
    if (it == by_block_.end()) return out;
    for (const std::string& id : it->second) out.push_back(entries_.at(id));
    return out;
}

std::vector<ProvenanceEntry> ProvenanceLog::entries() const {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<ProvenanceEntry> out;
    out.reserve(entries_.size());
    // Follows the map's insertion order. An id recorded again keeps its first slot here, although
    // it moves to the end of its user's list.
    for (const auto& [id, e] : entries_) out.push_back(e);
    return out;
}

std::size_t ProvenanceLog::size() const {
    std::lock_guard<std::mutex> lock(mu_);
    return entries_.size();
}

Json ProvenanceLog::stats() const {
    // Three separate loads, so a call during a change may see one count already updated and
    // another not yet.
    return Json{{"total_entries", shown_entries_.load()},
                {"unique_users", shown_users_.load()},
                {"blocks_with_provenance", shown_blocks_.load()}};
}

void ProvenanceLog::write_stats(common::ObjectText& o) const {
    o.field("total_entries", shown_entries_.load())
        .field("unique_users", shown_users_.load())
        .field("blocks_with_provenance", shown_blocks_.load());
}

}  // namespace velk::chain
