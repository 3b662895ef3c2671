/*
 * Screens knowledge entries and remembers the accepted ones by a fingerprint of their normalized
 * question. A batch given to ingest is archived if asked, then screened without touching the gate,
 * then committed, which updates the counters, the in-memory set and the index file. Duplicate
 * checks and saves work on one fingerprint set, which may be shared with the code that built the
 * gate. Loading and saving hold the mutex tied to the index path, and a save first merges what the
 * file holds into the set.
 */
#include "pipeline/brain/v2/knowledge/ingest_gate.h"

#include <algorithm>
#include <ctime>
#include <mutex>

#include "common/fs.h"
#include "common/hash.h"
#include "common/log.h"
#include "common/regex.h"
#include "common/settings.h"
#include "common/text.h"
#include "pipeline/brain/v2/knowledge/ingest_gate_tables.h"
#include "pipeline/brain/v2/knowledge/knowledge_files.h"

namespace pipeline::brain::v2::knowledge {
namespace {

spdlog::logger& ingest_gate_log() { return common::logger("cognara.v2.ingest_gate"); }

// Compiled on first use and never deleted, so it stays usable while other static objects are being
// destroyed.
const common::Regex& term_regex() {
    static const auto* re = new common::Regex(INGEST_TERM_PATTERN);
    return *re;
}

const std::unordered_set<std::string_view>& common_words() {
    static const auto* set =
        new std::unordered_set<std::string_view>(INGEST_COMMON_WORDS.begin(), INGEST_COMMON_WORDS.end());
    return *set;
}

// A question of blanks only counts as missing, so {"question": "  ", "title": "Rust"} gives
// "Rust". The text comes back unstripped. Fingerprint and quality check both start from here and
// therefore judge the same text.
std::string question_of(const common::Json& entry) {
    std::string q = entry_text(entry, "question");
    if (common::strip(q).empty()) q = entry_text(entry, "title");
    return q;
}

// Reads the fingerprints of the index file into `out`. A file that cannot be read as an index is moved
// aside (so the next save cannot replace what it held) and reported through `error`.
bool read_index(const std::filesystem::path& path, FingerprintSet& out, std::string& error) {
    // No text counts as an empty index, not as a failure, so the first save can go on and create
    // the file.
    auto text = common::read_text(path);
    if (!text) return true;
    try {
        const common::Json j = common::parse_json(*text);
        // A wrong shape is thrown so that it takes the same path as a parse error below. An object
        // without "hashes" is accepted and adds nothing; list items that are not texts are
        // skipped.
        if (!j.is_object()) throw std::invalid_argument("index is not an object");
        if (j.contains("hashes")) {
            if (!j["hashes"].is_array()) throw std::invalid_argument("\"hashes\" is not a list");
            for (const auto& h : j["hashes"]) {
                if (h.is_string()) out.insert(h.get<std::string>());
            }
        }
        return true;
    } catch (const std::exception& e) {
        error = e.what();
        // A failed move must not escape: its message is appended, and the caller gets both reasons
        // in one string.
        try {
            common::move_aside(path);
        } catch (const std::exception& m) {
            error += std::string("; ") + m.what();
        }
        return false;
    }
}

}  // namespace

std::string entry_text(const common::Json& entry, std::string_view key) {
    if (!entry.is_object()) return "";
    auto it = entry.find(std::string(key));
    if (it == entry.end() || it->is_null()) return "";
    if (it->is_string()) return it->get<std::string>();
    return common::dumps(*it, common::DumpOptions{false, false, false, -1});
}

// The fraction of a second is cut off. strftime returns 0 when the result does not fit into the 64
// bytes, and the text is then empty.
std::string local_time_text(double epoch, const char* format) {
    const std::time_t t = static_cast<std::time_t>(epoch);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[64];
    const std::size_t n = std::strftime(buf, sizeof buf, format, &tm);
    return std::string(buf, n);
}

IngestGate::IngestGate(std::shared_ptr<FingerprintSet> existing_hashes, common::Clock clock)
    : clock_(clock ? std::move(clock) : common::system_clock()) {
    // An empty set is not shared: the gate makes its own, and the caller's set will not see what
    // this gate adds.
    if (existing_hashes && !existing_hashes->empty()) {
        hashes_ = std::move(existing_hashes);
    } else {
        hashes_ = std::make_shared<FingerprintSet>();
        load_index();
    }
}

std::filesystem::path IngestGate::index_path() const {
    return common::brain_data_dir() / "ingest_hash_index.json";
}

void IngestGate::load_index() {
    const auto path = index_path();
    // Held over both the existence check and the read, so a save by another gate cannot fall
    // between them.
    std::lock_guard<std::mutex> lock(knowledge_file_mutex(path));
    if (!std::filesystem::exists(path)) return;
    std::string error;
    if (read_index(path, *hashes_, error)) {
        ingest_gate_log().info("IngestGate: loaded {} hashes", hashes_->size());
    } else {
        hashes_->clear();
        ingest_gate_log().warn("IngestGate: hash index load failed: {}", error);
    }
}

bool IngestGate::save_index() {
    // The lock has to cover the read, the merge and the write; otherwise fingerprints saved by
    // another gate in between would be lost. The mutex is not recursive, so a caller must not hold
    // it already. Reading goes straight into the live set, so this gate also learns what other
    // gates saved. If the file is damaged, the set in memory is still written.
    const auto path = index_path();
    try {
        std::lock_guard<std::mutex> lock(knowledge_file_mutex(path));
        // Another gate may have saved since this one loaded: keep its fingerprints too.
        std::string error;
        if (!read_index(path, *hashes_, error))
            ingest_gate_log().warn("IngestGate: hash index load failed: {}", error);
        // The set has no fixed order; sorting gives the same list for the same fingerprints.
        std::vector<std::string> sorted(hashes_->begin(), hashes_->end());
        std::sort(sorted.begin(), sorted.end());
        common::Json j = common::Json::object();
        j["hashes"] = sorted;
        j["count"] = static_cast<int64_t>(sorted.size());
        j["updated"] = local_time_text(clock_(), "%Y-%m-%d %H:%M:%S");
        common::write_atomic(path, common::dumps(j), 0600);
        return true;
    } catch (const std::exception& e) {
        ingest_gate_log().warn("IngestGate: hash index save failed: {}", e.what());
        return false;
    }
}

// "  What is Rust? " and "what is rust?" give the same fingerprint. The answer plays no part, so a
// new answer to a known question is still a duplicate.
std::string IngestGate::hash_entry(const common::Json& entry) {
    return common::md5_hex(common::lower(common::strip(question_of(entry))));
}

// Lengths are counted in code points, so a Thai character counts as one. The minimums apply to
// stripped text, the maximum to the answer as it stands, outer blanks included.
bool IngestGate::check_quality(const common::Json& entry) {
    const std::string question = question_of(entry);
    const std::string answer = entry_text(entry, "answer");
    if (common::cp_length(common::strip(question)) < INGEST_MIN_QUESTION_LEN) return false;
    if (common::cp_length(common::strip(answer)) < INGEST_MIN_ANSWER_LEN) return false;
    const std::size_t answer_len = common::cp_length(answer);
    if (answer_len > INGEST_MAX_ANSWER_LEN) return false;
    // Long answers must touch their question's topic, but only when the question yields two or
    // more distinct telling terms. "compare solar and wind" gives compare, solar and wind, since
    // "and" is a common word. Questions without Latin words give no terms and pass.
    if (answer_len > 200) {
        std::vector<std::string> terms;
        // The pattern knows only lower-case letters, so the question is lowered before matching.
        for (auto& t : term_regex().findall(common::lower(question))) {
            if (common_words().count(t) == 0 && std::find(terms.begin(), terms.end(), t) == terms.end()) {
                terms.push_back(t);
            }
        }
        if (terms.size() >= 2) {
            const std::string head = common::lower(common::cp_prefix(answer, 1500));
            bool on_topic = false;
            // One hit is enough, and a term's first three characters suffice: "comparing" meets
            // "compare" through "com". This also covers a term that took a full stop along, such
            // as "rust.", which the pattern allows.
            for (const auto& t : terms) {
                if (head.find(t) != std::string::npos ||
                    head.find(common::cp_prefix(t, 3)) != std::string::npos) {
                    on_topic = true;
                    break;
                }
            }
            if (!on_topic) return false;
        }
    }
    return true;
}

std::filesystem::path IngestGate::archive_path(std::string_view source) const {
    // The source names a file: only [A-Za-z0-9_-] survive, so it cannot leave raw/ or hide a path.
    std::string safe;
    for (char c : source) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                        c == '_' || c == '-';
        if (ok) safe.push_back(c);
    }
    if (safe.empty()) safe = "unknown";
    // Only ASCII is left here, so cutting at 64 bytes cannot split a character.
    if (safe.size() > 64) safe.resize(64);
    const auto dir = common::brain_data_dir() / "raw";
    const std::string stem = "raw_" + safe + "_" + local_time_text(clock_(), "%Y%m%d_%H%M%S");
    std::filesystem::path p = dir / (stem + ".json");
    // Two batches of one source in one second must not replace each other.
    for (int i = 2; std::filesystem::exists(p); ++i) p = dir / (stem + "_" + std::to_string(i) + ".json");
    return p;
}

std::vector<common::Json> IngestGate::ingest(const std::vector<common::Json>& entries,
                                             std::string_view source, bool archive) {
    // The archive holds the batch before screening, rejected entries included. A failed write is
    // logged and does not stop the ingest.
    if (archive && !entries.empty()) {
        try {
            common::Json batch = common::Json::array();
            for (const auto& e : entries) batch.push_back(e);
            const auto path = archive_path(source);
            common::write_atomic(path, common::dumps(batch, common::DumpOptions{false, false, false, -1}), 0600);
            ingest_gate_log().debug("IngestGate: archived {} entries to {}", entries.size(), path.string());
        } catch (const std::exception& e) {
            ingest_gate_log().warn("IngestGate: archive failed: {}", e.what());
        }
    }
    Screening s = screen(entries);
    // Must come before the move below, because commit hashes the passed entries again.
    commit(s);
    return std::move(s.passed);
}

// Each entry lands in one group, so received equals duplicates plus quality rejections plus
// passed. Only passed entries enter the batch set: if the first answer to a question is too short,
// a later good answer to it in the same batch can still pass.
Screening IngestGate::screen(const std::vector<common::Json>& entries) const {
    Screening s;
    FingerprintSet batch;  // a later entry of the same batch with the same question is a duplicate too
    for (const auto& e : entries) {
        s.received += 1;
        const std::string h = hash_entry(e);
        if (hashes_->count(h) > 0 || batch.count(h) > 0) {
            s.rejected_dup += 1;
        } else if (!check_quality(e)) {
            s.rejected_quality += 1;
        } else {
            batch.insert(h);
            s.passed.push_back(e);
        }
    }
    return s;
}

// The result of the save is not used: after a failed write the fingerprints stay in memory and go
// out with the next save that succeeds.
void IngestGate::commit(const Screening& s) {
    total_received_ += s.received;
    rejected_dup_ += s.rejected_dup;
    rejected_quality_ += s.rejected_quality;
    passed_ += static_cast<int64_t>(s.passed.size());
    for (const auto& e : s.passed) hashes_->insert(hash_entry(e));
    if (!s.passed.empty()) save_index();
}

bool IngestGate::is_duplicate(const common::Json& entry) const {
    return hashes_->count(hash_entry(entry)) > 0;
}

// The counters stay as they are; the fingerprint reaches the file with the next save of this gate.
void IngestGate::register_entry(const common::Json& entry) { hashes_->insert(hash_entry(entry)); }

// The ids are ignored. The logged entry count can exceed the growth of the set, because entries
// with equal questions share a fingerprint. A value that is not an object adds nothing, yet the
// index is still saved.
void IngestGate::build_index_from_knowledge(const common::Json& knowledge) {
    std::size_t entries = 0;
    if (knowledge.is_object()) {
        for (const auto& [id, entry] : knowledge.items()) {
            hashes_->insert(hash_entry(entry));
            ++entries;
        }
    }
    save_index();
    ingest_gate_log().info("IngestGate: built index from {} entries ({} unique hashes)", entries,
                           hashes_->size());
}

void IngestGate::build_index_from_file(const std::filesystem::path& path, std::size_t batch_size) {
    if (!std::filesystem::exists(path)) return;
    const std::string name = path.filename().string();
    // Declared outside the try, so fingerprints added before a failure are still counted and saved
    // below.
    std::size_t added = 0;
    std::size_t count = 0;
    try {
        auto text = common::read_text(path);
        if (!text) throw std::runtime_error("cannot read");
        const common::Json items = common::parse_json(*text);
        if (!items.is_array()) throw std::invalid_argument("not a JSON list");
        for (const auto& entry : items) {
            if (hashes_->insert(hash_entry(entry)).second) ++added;
            ++count;
            // The batch size only spaces the progress messages; 0 turns them off.
            if (batch_size > 0 && count % batch_size == 0)
                ingest_gate_log().info("IngestGate: indexed {} from {}", count, name);
        }
    } catch (const std::exception& e) {
        ingest_gate_log().warn("IngestGate: index build failed for {}: {}", name, e.what());
    }
    if (added > 0) save_index();
    ingest_gate_log().info("IngestGate: indexed {} from {} (total: {})", count, name, hashes_->size());
}

// The counters start at zero with each gate, while the index size includes fingerprints that were
// loaded or shared.
common::Json IngestGate::stats() const {
    common::Json s = common::Json::object();
    s["total_received"] = total_received_;
    s["passed"] = passed_;
    s["rejected_dup"] = rejected_dup_;
    s["rejected_quality"] = rejected_quality_;
    s["index_size"] = static_cast<int64_t>(hashes_->size());
    return s;
}

}  // namespace pipeline::brain::v2::knowledge
