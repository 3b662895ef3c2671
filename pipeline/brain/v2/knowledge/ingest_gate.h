#pragma once
// Ingest gate: the filter every new knowledge-memory entry passes before it is stored. It drops entries
// whose question (or title) was seen before, by an MD5 fingerprint kept in `ingest_hash_index.json` in the
// brain data folder, and entries that fail the length and relevance rules; it can archive each raw batch
// to `raw/`. Entries that pass are returned unchanged.
//
// Saving re-reads the index under a process-wide lock and writes the union, so several gates in one
// process never drop each other's fingerprints. A damaged index is moved aside before it is replaced.
//
// Threads: a gate has no lock of its own; each caller uses its own gate from one thread at a time.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "common/clock.h"
#include "common/json.h"

namespace pipeline::brain::v2::knowledge {

inline constexpr std::size_t INGEST_MIN_QUESTION_LEN = 5;
inline constexpr std::size_t INGEST_MIN_ANSWER_LEN = 20;
inline constexpr std::size_t INGEST_MAX_ANSWER_LEN = 10000;

using FingerprintSet = std::unordered_set<std::string>;

// What a batch would give: the entries that pass, in order, and the rejection counts. Nothing changes
// until it is committed.
struct Screening {
    std::vector<common::Json> passed;
    int64_t received = 0;
    int64_t rejected_dup = 0;
    int64_t rejected_quality = 0;
};

class IngestGate {
  public:
    // A non-empty set given is shared as the gate's fingerprint set; otherwise the gate loads the index.
    explicit IngestGate(std::shared_ptr<FingerprintSet> existing_hashes = nullptr,
                        common::Clock clock = common::system_clock());

    // MD5 hex of the stripped, lower-cased question (the title when the question is empty).
    static std::string hash_entry(const common::Json& entry);
    static bool check_quality(const common::Json& entry);

    // The entries that passed, in input order.
    std::vector<common::Json> ingest(const std::vector<common::Json>& entries,
                                     std::string_view source = "unknown", bool archive = true);
    // The two halves of `ingest`, for callers that must store the entries before the gate remembers them.
    Screening screen(const std::vector<common::Json>& entries) const;
    // Counts the screening, adds its fingerprints and saves the index when anything passed.
    void commit(const Screening& screening);
    bool is_duplicate(const common::Json& entry) const;
    // Adds the fingerprint without a quality check and without saving.
    void register_entry(const common::Json& entry);
    // `knowledge`: a map from id to entry.
    void build_index_from_knowledge(const common::Json& knowledge);
    void build_index_from_file(const std::filesystem::path& path, std::size_t batch_size = 50000);
    // Writes the index (the union with what the file holds now). False when the write failed (logged).
    bool save_index();

    common::Json stats() const;
    std::size_t index_size() const { return hashes_->size(); }
    std::filesystem::path index_path() const;
    const FingerprintSet& fingerprints() const { return *hashes_; }

  private:
    void load_index();
    // Archive file name for a batch: raw/raw_<source reduced to [A-Za-z0-9_-]>_<local time>.json.
    std::filesystem::path archive_path(std::string_view source) const;

    std::shared_ptr<FingerprintSet> hashes_;
    common::Clock clock_;
    int64_t total_received_ = 0;
    int64_t passed_ = 0;
    int64_t rejected_dup_ = 0;
    int64_t rejected_quality_ = 0;
};

// The entry's value at `key` as text: "" when missing or null, the text itself, else its JSON form.
std::string entry_text(const common::Json& entry, std::string_view key);
// Local time of `epoch` in a strftime format.
std::string local_time_text(double epoch, const char* format);

}  // namespace pipeline::brain::v2::knowledge
