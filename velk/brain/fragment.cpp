/*
 * Splits a query into separately encrypted fragments and puts their results back together.
 * fragment_query makes a new master key, derives one key for each fragment from it, and stores
 * keys, shares and metadata under the query id. Results use the key of their fragment index, which
 * the other methods derive again from the stored master key; assemble_results decrypts and orders
 * them. The engine's maps are shared between calls and guarded by mu_. cleanup_query removes a
 * query's entries, after which its fragments and results can no longer be decrypted here.
 */
#include "velk/brain/fragment.h"

#include <algorithm>

#include "common/hash.h"
#include "common/log.h"
#include "common/report_text.h"
#include "common/text.h"
#include "velk/brain/brain_ids.h"
#include "velk/brain/fragment_tables.h"
#include "velk/config.h"
#include "velk/crypto/encryption.h"
#include "velk/crypto/keys.h"

namespace velk::brain {

namespace {

spdlog::logger& fragment_log() { return common::logger("velk.brain.fragment"); }

// The order must match the FragmentStrategy enumerators: strategy_value uses the enum value as
// index, and strategy_from casts the index back.
constexpr std::array<std::string_view, 3> kStrategies = {"keyword", "concept", "blind"};

// Absent and null both give the fallback; any other non-string throws, so a wrong type is not
// taken for a missing field.
std::string text_of(const common::Json& d, const char* key, const std::string& fallback = "") {
    if (!d.contains(key) || d[key].is_null()) return fallback;
    if (!d[key].is_string()) throw std::invalid_argument(std::string(key) + " must be a string");
    return d[key].get<std::string>();
}

int64_t int_of(const common::Json& d, const char* key, int64_t fallback) {
    if (!d.contains(key) || d[key].is_null()) return fallback;
    if (!d[key].is_number()) throw std::invalid_argument(std::string(key) + " must be a number");
    // A fractional number is cut toward zero, so 2.9 becomes 2.
    return d[key].is_number_integer() ? d[key].get<int64_t>() : static_cast<int64_t>(d[key].get<double>());
}

double num_of(const common::Json& d, const char* key, double fallback) {
    if (!d.contains(key) || d[key].is_null()) return fallback;
    if (!d[key].is_number()) throw std::invalid_argument(std::string(key) + " must be a number");
    return d[key].get<double>();
}

// Non-ASCII characters stay as they are instead of being escaped. fragment_query hashes this text,
// so a change in these options changes verification_hash.
std::string raw_json(const common::Json& value) {
    common::DumpOptions o;
    o.ensure_ascii = false;
    return common::dumps(value, o);
}

// Word chunks: chunk = max(1, count / n), piece i takes chunk items from i * chunk, the last takes the rest.
std::vector<std::string> chunk(const std::vector<std::string>& items, std::size_t n, std::string_view sep) {
    // Ten items for n = 3 give size 3 and pieces of 3, 3 and 4. Two items give size 1, and the
    // third piece is empty. n must not be zero, which split_query rules out.
    const std::size_t size = std::max<std::size_t>(1, items.size() / n);
    std::vector<std::string> out;
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t start = std::min(items.size(), i * size);
        const std::size_t stop = i + 1 == n ? items.size() : std::min(items.size(), start + size);
        std::vector<std::string> part(items.begin() + start, items.begin() + stop);
        out.push_back(common::join(part, sep));
    }
    return out;
}

std::vector<std::string> split_keyword(const std::string& text, std::size_t n, const std::string& intent) {
    const auto words = common::split(text);
    // One word for each piece, then filler: two words for n = 4 give two words and two context
    // markers. Empty text gives markers only.
    if (words.size() <= n) {
        std::vector<std::string> out = words;
        while (out.size() < n) out.push_back("[context:" + intent + "]");
        return out;
    }
    return chunk(words, n, " ");
}

// Cuts at each '.', '!' or '?' and drops the mark. Blank pieces are skipped, so "Wait... what?"
// gives "Wait" and "what", while "3.14" is cut into "3" and "14".
std::vector<std::string> sentences_of(const std::string& text) {
    std::vector<std::string> out;
    std::string current;
    auto flush = [&] {
        std::string s = common::strip(current);
        if (!s.empty()) out.push_back(std::move(s));
        current.clear();
    };
    for (char c : text) {
        if (c == '.' || c == '!' || c == '?') flush();
        else current.push_back(c);
    }
    flush();
    return out;
}

}  // namespace

std::string_view strategy_value(FragmentStrategy s) { return kStrategies[static_cast<std::size_t>(s)]; }

// The match is exact, including case; unknown text throws instead of falling back to a default.
FragmentStrategy strategy_from(std::string_view text) {
    for (std::size_t i = 0; i < kStrategies.size(); ++i) {
        if (kStrategies[i] == text) return static_cast<FragmentStrategy>(i);
    }
    throw std::invalid_argument("'" + std::string(text) + "' is not a valid FragmentStrategy");
}

// --- records ---

TaskFragment::TaskFragment() : fragment_id(short_id()), ttl(BRAIN_FRAGMENT_TTL) {}

// The Shamir share fields that fragment_query sets are not written, so a fragment loses its share
// on the way through to_dict and from_dict.
common::Json TaskFragment::to_dict() const {
    common::Json d = common::Json::object();
    d["fragment_id"] = fragment_id;
    d["query_id"] = query_id;
    d["fragment_index"] = fragment_index;
    d["total_fragments"] = total_fragments;
    d["encrypted_data"] = encrypted_data.empty() ? std::string() : common::base64_encode(encrypted_data);
    d["key_id"] = key_id;
    d["target_role"] = std::string(role_value(target_role));
    d["required_capability"] = required_capability;
    d["task_type"] = task_type;
    d["verification_hash"] = verification_hash;
    d["created_at"] = created_at;
    d["ttl"] = ttl;
    return d;
}

TaskFragment TaskFragment::from_dict(const common::Json& d) {
    if (!d.is_object()) throw std::invalid_argument("fragment must be an object");
    TaskFragment f;
    // A missing id becomes empty text here; the fresh id from the constructor is overwritten.
    f.fragment_id = text_of(d, "fragment_id");
    f.query_id = text_of(d, "query_id");
    f.fragment_index = int_of(d, "fragment_index", 0);
    f.total_fragments = int_of(d, "total_fragments", 1);
    const std::string data = text_of(d, "encrypted_data");
    f.encrypted_data = data.empty() ? std::string() : common::base64_decode(data);
    f.key_id = text_of(d, "key_id");
    f.target_role = role_from(text_of(d, "target_role", "thinking"));
    f.required_capability = text_of(d, "required_capability");
    f.task_type = text_of(d, "task_type");
    f.verification_hash = text_of(d, "verification_hash");
    f.created_at = num_of(d, "created_at", common::now());
    f.ttl = num_of(d, "ttl", BRAIN_FRAGMENT_TTL);
    return f;
}

common::Json FragmentResult::to_dict() const {
    common::Json d = common::Json::object();
    d["fragment_id"] = fragment_id;
    d["query_id"] = query_id;
    d["fragment_index"] = fragment_index;
    d["node_id"] = node_id;
    d["encrypted_result"] = encrypted_result.empty() ? std::string() : common::base64_encode(encrypted_result);
    d["verification_hash"] = verification_hash;
    d["compute_ms"] = compute_ms;
    d["timestamp"] = timestamp;
    d["success"] = success;
    d["error"] = error;
    return d;
}

FragmentResult FragmentResult::from_dict(const common::Json& d) {
    if (!d.is_object()) throw std::invalid_argument("fragment result must be an object");
    FragmentResult r;
    r.fragment_id = text_of(d, "fragment_id");
    r.query_id = text_of(d, "query_id");
    r.fragment_index = int_of(d, "fragment_index", 0);
    r.node_id = text_of(d, "node_id");
    const std::string enc = text_of(d, "encrypted_result");
    r.encrypted_result = enc.empty() ? std::string() : common::base64_decode(enc);
    r.verification_hash = text_of(d, "verification_hash");
    r.compute_ms = num_of(d, "compute_ms", 0.0);
    r.timestamp = num_of(d, "timestamp", common::now());
    // Absent or null leaves the struct's own default; a number such as 1 is refused.
    if (d.contains("success") && !d["success"].is_null()) {
        if (!d["success"].is_boolean()) throw std::invalid_argument("success must be a boolean");
        r.success = d["success"].get<bool>();
    }
    r.error = text_of(d, "error");
    return r;
}

// --- helpers ---

std::string derive_fragment_key(const std::string& master_key, const std::string& query_id, int64_t index) {
    // Deterministic, so a key can be derived again from master key, query id and index: index 2 of
    // query "q1" uses the message "fragment:q1:2". HMAC is one-way, so a fragment key reveals
    // neither the master key nor its siblings. A changed message format cuts off data encrypted
    // before.
    return common::hmac_sha256(master_key, "fragment:" + query_id + ":" + std::to_string(index));
}

std::string fragment_payload_text(const std::string& text, const std::string& intent, int64_t index,
                                  int64_t total, const std::string& task_type) {
    common::Json p = common::Json::object();
    p["text"] = text;
    p["intent"] = intent;
    p["fragment_index"] = index;
    p["total"] = total;
    p["task_type"] = task_type;
    return raw_json(p);
}

std::vector<std::string> split_query(const std::string& text, std::size_t n, FragmentStrategy strategy,
                                     const std::string& intent) {
    // Both the chunk size and the round-robin below divide by n.
    if (n == 0) return {};
    switch (strategy) {
        case FragmentStrategy::CONCEPT: {
            const auto sentences = sentences_of(text);
            // Joined with ". " because sentences_of removed the marks. Five sentences for n = 3
            // give pieces of 1, 1 and 3; with fewer sentences than pieces the words are split
            // instead.
            if (sentences.size() >= n) return chunk(sentences, n, ". ");
            return split_keyword(text, n, intent);
        }
        case FragmentStrategy::BLIND: {
            std::vector<std::u32string> pieces(n);
            const std::u32string cps = common::to_u32(common::sanitize_utf8(text));
            // Deals code points out in turn, so no multi-byte character is cut apart: "abcdef" for
            // n = 4 gives "ae", "bf", "c" and "d". Text shorter than n leaves the last pieces
            // empty.
            for (std::size_t i = 0; i < cps.size(); ++i) pieces[i % n].push_back(cps[i]);
            std::vector<std::string> out;
            for (const auto& p : pieces) out.push_back(common::from_u32(p));
            return out;
        }
        case FragmentStrategy::KEYWORD:
        default:
            return split_keyword(text, n, intent);
    }
}

// --- engine ---

FragmentationEngine::FragmentationEngine(bool use_shamir) : use_shamir_(use_shamir) {}

// Cleanses the keys before the maps free their memory. No lock is taken: other threads must have
// stopped using the engine before its destruction begins.
FragmentationEngine::~FragmentationEngine() {
    for (auto& [id, key] : master_keys_) crypto::cleanse(key);
    for (auto& [id, key] : fragment_keys_) crypto::cleanse(key);
}

// Builds everything in local variables, with key derivation and encryption outside the lock, then
// stores it in one locked step, so other threads never see a half-stored query.
std::vector<TaskFragment> FragmentationEngine::fragment_query(const std::string& query, const std::string& intent,
                                                              int64_t sensitivity, FragmentStrategy strategy,
                                                              std::optional<std::string> query_id) {
    const std::string qid = query_id.value_or(short_id());
    // The minimum plus sensitivity, capped at the maximum; the outer max lifts a negative
    // sensitivity back to the minimum.
    const int64_t n = std::max(BRAIN_MIN_FRAGMENTS, std::min(BRAIN_MAX_FRAGMENTS, BRAIN_MIN_FRAGMENTS + sensitivity));
    std::string master = crypto::generate_key();
    std::vector<crypto::ShamirShare> shares;
    if (use_shamir_) shares = crypto::split_aes_key(master, static_cast<int>(n));

    // Each strategy returns exactly n pieces, so pieces[i] below stays in range.
    const auto pieces = split_query(query, static_cast<std::size_t>(n), strategy, intent);
    const IntentRoute* row = nullptr;
    // There is no break, so the last row wins if an intent is listed twice.
    for (const auto& r : INTENT_ROUTES) {
        if (r.intent == intent) row = &r;
    }
    std::vector<TaskFragment> fragments;
    QueryMeta meta;
    std::vector<std::pair<std::string, std::string>> keys;
    for (int64_t i = 0; i < n; ++i) {
        TaskFragment f;
        // The order of these cases matters: the first fragment goes to MEMORY whatever the intent,
        // the last one of an external or search query goes to SENSE, and only the rest follow the
        // route table or, without a row, fall to THINKING.
        if (i == 0) {
            f.target_role = NodeRole::MEMORY;
            f.required_capability = "search";
            f.task_type = "keyword_extract";
        } else if (i == n - 1 && (intent == "external" || intent == "search")) {
            f.target_role = NodeRole::SENSE;
            f.required_capability = "data_fetch";
            f.task_type = "keyword_extract";
        } else if (row != nullptr) {
            f.target_role = row->role;
            f.required_capability = row->capability;
            f.task_type = row->task_type;
        } else {
            f.target_role = NodeRole::THINKING;
            f.required_capability = "compute";
            f.task_type = "keyword_extract";
        }
        std::string key = derive_fragment_key(master, qid, i);
        const std::string payload = fragment_payload_text(pieces[i], intent, i, n, f.task_type);
        f.query_id = qid;
        f.fragment_index = i;
        f.total_fragments = n;
        // Taken over the plaintext, so whoever decrypts the payload can compare the first 16 hex
        // digits of its hash.
        f.verification_hash = common::sha256_hex(payload).substr(0, 16);
        f.encrypted_data = crypto::encrypt(payload, key);
        f.key_id = common::sha256_hex(key).substr(0, 12);
        f.ttl = BRAIN_FRAGMENT_TTL;
        // shares is empty when Shamir splitting is off, and the fields then keep their defaults.
        if (static_cast<std::size_t>(i) < shares.size()) {
            f.shamir_share_index = shares[i].share_index;
            f.shamir_share_data = shares[i].data;
        }
        // The id is copied here and below before f is moved, and the key is moved only after
        // encryption and hashing have used it.
        meta.fragment_ids.push_back(f.fragment_id);
        keys.emplace_back(f.fragment_id, std::move(key));
        fragments.push_back(std::move(f));
    }
    meta.original_length = static_cast<int64_t>(common::cp_length(query));
    meta.num_fragments = n;
    meta.intent = intent;
    meta.strategy = std::string(strategy_value(strategy));
    meta.created_at = common::now();
    {
        std::lock_guard lock(mu_);
        // A caller reusing a live query id replaces its keys; the old fragment keys go with it.
        if (auto old = metadata_.find(qid); old != metadata_.end()) {
            for (const auto& fid : old->second.fragment_ids) fragment_keys_.erase(fid);
        }
        master_keys_[qid] = std::move(master);
        shares_[qid] = std::move(shares);
        // Shares collected for the previous master key would not combine with the new ones.
        collected_.erase(qid);
        for (auto& [fid, key] : keys) fragment_keys_[fid] = std::move(key);
        metadata_[qid] = std::move(meta);
        ++total_fragmented_;
    }
    fragment_log().info("Fragmented query {}: {} fragments, strategy={}, sensitivity={}", qid, n,
                        strategy_value(strategy), sensitivity);
    return fragments;
}

// Returns a copy made under the lock, so it stays usable if cleanup_query runs meanwhile. The copy
// is the caller's to cleanse, as the methods here do.
std::optional<std::string> FragmentationEngine::master_key(const std::string& query_id) const {
    std::lock_guard lock(mu_);
    auto it = master_keys_.find(query_id);
    if (it == master_keys_.end()) return std::nullopt;
    return it->second;
}

std::optional<common::Json> FragmentationEngine::decrypt_fragment(const TaskFragment& fragment) {
    std::optional<std::string> key;
    {
        std::lock_guard lock(mu_);
        // The stored key is looked up by fragment id. A fragment with an unknown id can still be
        // opened through its query's master key, with the key derived from its index.
        if (auto it = fragment_keys_.find(fragment.fragment_id); it != fragment_keys_.end()) {
            key = it->second;
        } else if (auto m = master_keys_.find(fragment.query_id); m != master_keys_.end()) {
            key = derive_fragment_key(m->second, fragment.query_id, fragment.fragment_index);
        }
    }
    if (!key) {
        fragment_log().warn("No key for fragment {}", fragment.fragment_id);
        return std::nullopt;
    }
    auto plain = crypto::decrypt(fragment.encrypted_data, *key);
    // Done before the result check, so the copy is cleansed on failure too.
    crypto::cleanse(*key);
    if (!plain) {
        fragment_log().warn("Failed to decrypt fragment {}", fragment.fragment_id);
        return std::nullopt;
    }
    return common::parse_json(*plain);
}

// Uses the same key as the fragment with this index, so it reads what encrypt_result wrote. An
// unknown query, failed decryption and text that does not parse all give nullopt.
std::optional<common::Json> FragmentationEngine::decrypt_result(const FragmentResult& result) {
    auto master = master_key(result.query_id);
    if (!master) return std::nullopt;
    std::string key = derive_fragment_key(*master, result.query_id, result.fragment_index);
    crypto::cleanse(*master);
    auto plain = crypto::decrypt(result.encrypted_result, key);
    crypto::cleanse(key);
    if (!plain) return std::nullopt;
    try {
        return common::parse_json(*plain);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Gives nullopt when the query has no stored master key. An empty JSON value is encrypted like any
// other, but assemble_results later skips it.
std::optional<std::string> FragmentationEngine::encrypt_result(const std::string& query_id, int64_t fragment_index,
                                                               const common::Json& result) {
    auto master = master_key(query_id);
    if (!master) return std::nullopt;
    std::string key = derive_fragment_key(*master, query_id, fragment_index);
    crypto::cleanse(*master);
    std::string blob = crypto::encrypt(raw_json(result), key);
    crypto::cleanse(key);
    return blob;
}

std::optional<common::Json> FragmentationEngine::assemble_results(const std::string& query_id,
                                                                  const std::vector<FragmentResult>& results) {
    std::optional<QueryMeta> meta;
    {
        // Copied out and unlocked at once, because decrypt_result below takes mu_ again through
        // master_key.
        std::lock_guard lock(mu_);
        if (auto it = metadata_.find(query_id); it != metadata_.end()) meta = it->second;
    }
    if (!meta) {
        fragment_log().warn("No metadata for query {}", query_id);
        return std::nullopt;
    }
    // Keyed by fragment index: parts come out in index order whatever order the results arrive in,
    // and a later usable result for the same index replaces the earlier one.
    std::map<int64_t, common::Json> parts;
    for (const auto& r : results) {
        if (!r.success) continue;
        auto data = decrypt_result(r);
        // Undecryptable and empty results are left out like failed ones, and so count against
        // complete.
        if (!data || data->empty()) continue;
        parts[r.fragment_index] = {{"data", *data}, {"node_id", r.node_id}, {"compute_ms", r.compute_ms}};
    }
    if (parts.empty()) return std::nullopt;
    {
        std::lock_guard lock(mu_);
        ++total_assembled_;
    }
    fragment_log().info("Assembled query {}: {}/{} fragments", query_id, parts.size(), meta->num_fragments);
    common::Json list = common::Json::array();
    double total_ms = 0.0;
    for (auto& [index, part] : parts) {
        // Read before part is moved into the list. The total adds up the figures of the single
        // results, so it is not elapsed time.
        total_ms += part["compute_ms"].get<double>();
        list.push_back(std::move(part));
    }
    common::Json d = common::Json::object();
    d["query_id"] = query_id;
    d["fragments_received"] = list.size();
    d["fragments_expected"] = meta->num_fragments;
    d["parts"] = list;
    d["intent"] = meta->intent;
    // Counts distinct indices: three results of which two share an index give 2, which is not
    // complete for 3 fragments.
    d["complete"] = static_cast<int64_t>(list.size()) == meta->num_fragments;
    d["total_compute_ms"] = total_ms;
    return d;
}

// Returns how many distinct shares are held for the query, or nullopt when Shamir is off, the
// query is unknown or the index has no share. The share itself comes from the engine's own store;
// an unverified fragment adds none.
std::optional<std::size_t> FragmentationEngine::collect_shamir_share(const std::string& query_id,
                                                                     int64_t fragment_index, bool verified) {
    if (!use_shamir_) return std::nullopt;
    std::lock_guard lock(mu_);
    auto it = shares_.find(query_id);
    if (it == shares_.end() || it->second.empty() || fragment_index < 0 ||
        static_cast<std::size_t>(fragment_index) >= it->second.size()) {
        return std::nullopt;
    }
    auto& got = collected_[query_id];
    if (!verified) return got.size();
    const auto& share = it->second[fragment_index];
    // A share is held once, since the threshold needs distinct ones.
    const bool seen = std::any_of(got.begin(), got.end(),
                                  [&](const auto& s) { return s.share_index == share.share_index; });
    if (!seen) got.push_back(share);
    return got.size();
}

bool FragmentationEngine::can_reconstruct_master_key(const std::string& query_id) const {
    if (!use_shamir_) return true;
    std::lock_guard lock(mu_);
    auto it = shares_.find(query_id);
    // Without shares there is nothing to wait for; an unknown query ends here too.
    if (it == shares_.end() || it->second.empty()) return true;
    auto c = collected_.find(query_id);
    const std::size_t have = c == collected_.end() ? 0 : c->second.size();
    return have >= static_cast<std::size_t>(it->second.front().threshold);
}

std::optional<std::string> FragmentationEngine::reconstruct_master_key_from_shares(const std::string& query_id) {
    std::vector<crypto::ShamirShare> got;
    int threshold = 0;
    {
        std::lock_guard lock(mu_);
        auto s = shares_.find(query_id);
        auto c = collected_.find(query_id);
        // With no shares split or none collected, the stored master key is returned instead.
        if (s == shares_.end() || s->second.empty() || c == collected_.end() || c->second.empty()) {
            auto m = master_keys_.find(query_id);
            if (m == master_keys_.end()) return std::nullopt;
            return m->second;
        }
        threshold = s->second.front().threshold;
        got = c->second;
    }
    if (static_cast<int>(got.size()) < threshold) {
        fragment_log().warn("[{}] Only {}/{} Shamir shares — cannot reconstruct master key", query_id,
                            got.size(), threshold);
        return std::nullopt;
    }
    // A threshold's worth of distinct shares gives the key, so extras are dropped: 5 held with a
    // threshold of 3 use the first 3.
    got.resize(threshold);
    try {
        std::string key = crypto::reconstruct_aes_key(got);
        fragment_log().info("[{}] Reconstructed master key from {} Shamir shares", query_id, threshold);
        return key;
    } catch (const std::exception& e) {
        fragment_log().warn("[{}] Shamir reconstruction failed: {}", query_id, e.what());
        return std::nullopt;
    }
}

// Hands out the key of one index and cleanses the copy of the master key it came from. The
// returned key opens the fragment and is the one decrypt_result expects for its result.
std::optional<std::string> FragmentationEngine::get_fragment_key_for_node(const std::string& query_id,
                                                                          int64_t fragment_index) const {
    auto master = master_key(query_id);
    if (!master) return std::nullopt;
    std::string key = derive_fragment_key(*master, query_id, fragment_index);
    crypto::cleanse(*master);
    return key;
}

// Does nothing for an unknown id. Keys are cleansed before erase frees their memory.
void FragmentationEngine::cleanup_query(const std::string& query_id) {
    std::lock_guard lock(mu_);
    if (auto m = master_keys_.find(query_id); m != master_keys_.end()) {
        crypto::cleanse(m->second);
        master_keys_.erase(m);
    }
    shares_.erase(query_id);
    collected_.erase(query_id);
    if (auto meta = metadata_.find(query_id); meta != metadata_.end()) {
        // The metadata holds the list of the query's fragment ids, so it is read before it is
        // erased.
        for (const auto& fid : meta->second.fragment_ids) {
            if (auto k = fragment_keys_.find(fid); k != fragment_keys_.end()) {
                crypto::cleanse(k->second);
                fragment_keys_.erase(k);
            }
        }
        metadata_.erase(meta);
    }
}

common::Json FragmentationEngine::stats() const {
    std::lock_guard lock(mu_);
    common::Json d = common::Json::object();
    d["total_fragmented"] = total_fragmented_;
    d["total_assembled"] = total_assembled_;
    // A query stays counted until cleanup_query removes its master key.
    d["active_queries"] = master_keys_.size();
    d["stored_fragment_keys"] = fragment_keys_.size();
    return d;
}

void FragmentationEngine::write_stats(common::ObjectText& o) const {
    // Held across all four fields so the counts agree with each other.
    std::lock_guard lock(mu_);
    o.field("total_fragmented", total_fragmented_)
        .field("total_assembled", total_assembled_)
        .field("active_queries", master_keys_.size())
        .field("stored_fragment_keys", fragment_keys_.size());
}

}  // namespace velk::brain
