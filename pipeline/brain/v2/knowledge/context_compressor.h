#pragma once
// Context compressor: a five-layer store of conversation text measured in estimated tokens. New text
// enters IMMEDIATE uncompressed; an over-full layer moves its older half one layer down, compressed harder
// on the way (fillers, important sentences, facts and decisions, knowledge triples). Retrieval scores
// entries by character bigrams and keywords. PERMANENT keeps at most its capacity: past it, its oldest
// entries are dropped, so a long-lived process does not grow without bound.
//
// Threads: a compressor has its own mutex; any thread may call it.

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/json.h"

namespace pipeline::brain::v2::knowledge {

enum class ContextLayer { IMMEDIATE = 1, SESSION = 2, RECENT = 3, ARCHIVE = 4, PERMANENT = 5 };
const char* layer_name(ContextLayer l);
int64_t layer_capacity(ContextLayer l);
double layer_retrieval_bonus(ContextLayer l);
double layer_compression_target(ContextLayer l);  // descriptive only

// Estimated tokens: Thai-block characters / 1.5 + Latin-letter runs x 1.3 (at least 1), or a quarter of
// the length for text with neither; 0 for empty text.
int64_t estimate_tokens(std::string_view text);
// 0.4 x shared bigrams / the query's + 0.6 x shared keywords / the query's.
double context_relevance(std::string_view query, std::string_view text);
std::vector<std::string> context_sentences(std::string_view text);
// The lower-cased bigrams and keyword set of a text (sorted), and relevance over such sets.
std::vector<uint64_t> context_bigrams(std::string_view text);
std::vector<std::string> context_keywords(std::string_view text);
double context_relevance(const std::vector<uint64_t>& query_bigrams,
                         const std::vector<std::string>& query_keywords,
                         const std::vector<uint64_t>& text_bigrams,
                         const std::vector<std::string>& text_keywords);

struct ContextEntry {
    std::string text;
    ContextLayer layer = ContextLayer::IMMEDIATE;
    double timestamp = 0.0;
    std::string source = "user";
    double importance = 0.5;
    bool compressed = false;
    int64_t original_tokens = 0;
    int64_t compressed_tokens = 0;
    std::map<std::string, std::string> metadata;
    common::Json to_dict() const;
};

struct RetrievalResult {
    std::vector<ContextEntry> entries;
    int64_t total_tokens = 0;
    std::vector<ContextLayer> layers_searched;
    double elapsed_ms = 0.0;
    common::Json to_dict() const;
};

struct ContextStats {
    std::map<ContextLayer, int64_t> layer_usage;
    std::map<ContextLayer, int64_t> layer_capacity;
    int64_t total_entries = 0;
    double compression_ratio = 1.0;
    int64_t effective_context_size = 0;
    common::Json to_dict() const;
};

class ContextCompressor {
  public:
    explicit ContextCompressor(common::Clock clock = common::system_clock());
    // Layer capacities other than the standard ones (tests, small hosts), IMMEDIATE first.
    ContextCompressor(common::Clock clock, std::array<int64_t, 5> capacities);

    // `add(text, metadata)` elsewhere in the system is this call with the defaults.
    ContextEntry add(std::string_view text, std::string_view source = "user", double importance = 0.5,
                     const std::map<std::string, std::string>& metadata = {});
    RetrievalResult retrieve(std::string_view query, int64_t max_tokens = 2000,
                             const std::optional<std::vector<ContextLayer>>& layers = {}) const;
    void cascade();
    std::string compress_for_layer(std::string_view text, ContextLayer target) const;
    ContextStats get_stats() const;
    int64_t get_effective_size() const;
    void clear_layer(ContextLayer layer);
    void clear_all();
    std::vector<common::Json> get_layer_entries(ContextLayer layer, std::size_t limit = 50) const;
    int64_t cascade_count() const;

    // The compression steps, exposed for their callers and tests.
    static std::string compress_light(std::string_view text);
    static std::string compress_moderate(std::string_view text);
    static std::string compress_heavy(std::string_view text);
    static std::string compress_maximal(std::string_view text);
    static double sentence_importance(std::string_view sentence);

  private:
    struct Stored {
        ContextEntry entry;
        std::vector<uint64_t> bigrams;      // sorted, unique
        std::vector<std::string> keywords;  // sorted, unique
        uint64_t seq = 0;
    };
    static std::size_t index(ContextLayer l) { return static_cast<std::size_t>(l) - 1; }
    void cascade_locked();
    void bound_permanent_locked();
    void refresh_sets(Stored& s) const;

    common::Clock clock_;
    std::array<int64_t, 5> capacity_;
    mutable std::mutex mu_;  // guards everything below
    std::array<std::vector<Stored>, 5> layers_;
    std::array<int64_t, 5> totals_{};
    int64_t cascades_ = 0;
    uint64_t next_seq_ = 0;
};

}  // namespace pipeline::brain::v2::knowledge
