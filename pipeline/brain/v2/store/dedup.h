#pragma once
// DedupEngine: a content-addressed store of unique text chunks that refuses the same text twice at three
// levels: exact (same SHA-256), near (64-bit SimHash fingerprints at least 90 % alike) and wording (word-set
// overlap of at least 0.85 against the 50 most recent chunks). Each text becomes a new chunk or one more
// reference to an existing one. No lock: an engine has one owner.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <tsl/ordered_map.h>

#include "common/json.h"

namespace pipeline::brain::v2::store {

// MD5-voted 64-bit fingerprint over the lower-cased text's 3-character shingles; 0 for an empty text.
std::uint64_t simhash(std::string_view text, int hashbits = 64);
int hamming_distance(std::uint64_t a, std::uint64_t b);
double simhash_similarity(std::uint64_t a, std::uint64_t b, int hashbits = 64);
// Jaccard overlap of the lower-cased word sets; 0.0 when either set is empty.
double token_overlap(std::string_view a, std::string_view b);

struct Chunk {
    std::int64_t chunk_id = 0;
    std::string content;
    std::string hash_exact;
    std::uint64_t hash_sim = 0;
    std::int64_t ref_count = 1;
    std::size_t size_bytes = 0;
    common::Json metadata = common::Json::object();
};

struct DedupResult {
    std::int64_t chunk_id = -1;
    bool is_duplicate = false;
    bool is_near = false;
    double similarity = 0.0;
    std::int64_t original_id = -1;
};

class DedupEngine {
public:
    explicit DedupEngine(double near_threshold = 0.9, double semantic_threshold = 0.85)
        : near_threshold_(near_threshold), semantic_threshold_(semantic_threshold) {}

    DedupResult add(std::string_view text, const common::Json& metadata = common::Json::object());
    std::vector<DedupResult> add_batch(const std::vector<std::string>& texts);
    std::optional<std::string> get(std::int64_t chunk_id) const;
    const Chunk* get_chunk(std::int64_t chunk_id) const;
    std::size_t gc();
    std::size_t chunk_count() const { return chunks_.size(); }
    common::Json stats() const;
    std::string to_string() const;

private:
    double ratio() const;

    tsl::ordered_map<std::int64_t, Chunk> chunks_;
    std::unordered_map<std::string, std::int64_t> exact_index_;
    tsl::ordered_map<std::uint64_t, std::int64_t> sim_index_;
    std::int64_t next_id_ = 1;
    double near_threshold_;
    double semantic_threshold_;
    std::size_t total_added_ = 0, exact_dedup_ = 0, near_dedup_ = 0, semantic_dedup_ = 0;
    std::size_t total_raw_bytes_ = 0, total_stored_bytes_ = 0;
};

}  // namespace pipeline::brain::v2::store
