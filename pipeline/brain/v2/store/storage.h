#pragma once
// BrainStore: stores texts by id and measures how far a stack of seven compression layers would shrink them:
// deduplication, tokenizing, template patterns, a wording-merge count, a graph layer, delta coding against
// recent entries and zlib block packing. Each layer keeps byte and item counters for per-layer ratios; the
// texts themselves live in the deduplication engine. save writes a "BS01" snapshot and the tokenizer beside it.
// No lock: a store has one owner.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <tsl/ordered_map.h>

#include "common/json.h"
#include "pipeline/brain/v2/store/dedup.h"
#include "pipeline/brain/v2/store/encoding.h"
#include "pipeline/brain/v2/store/schema.h"
#include "pipeline/brain/v2/store/tokenizer.h"

namespace pipeline::brain::v2::store {

struct LayerStats {
    std::string name;
    std::uint64_t input_bytes = 0;
    std::uint64_t output_bytes = 0;
    std::uint64_t items_processed = 0;
    std::uint64_t items_saved = 0;

    double ratio() const;        // input / output, 0.0 while output is 0
    double savings_pct() const;  // (1 - output / input) x 100, 0.0 while input is 0
    common::Json to_dict() const;
};

struct StoredEntry {
    std::int64_t entry_id = 0;
    std::int64_t chunk_id = 0;
    Bytes token_data;
    std::int64_t pattern_id = -1;
    std::int64_t delta_base = -1;
    Bytes delta_data;
    std::vector<std::string> tags;
    double timestamp = 0.0;
};

struct PatternEntry {
    std::int64_t pattern_id = 0;
    std::string template_text;  // with "{0}", "{1}", ... placeholders
    Bytes token_template;
    std::int64_t occurrences = 0;
    std::vector<std::vector<std::string>> params_list;
};

// The layer-7 block: data under 16 bytes as it is; else its 4-byte big-endian length and a level-6 zlib stream
// when that is shorter, else the data as it is.
Bytes pack_block(const Bytes& data);
// One count byte, then per parameter a 16-bit big-endian length and the bytes. Nothing when the parameters
// do not fit the form (more than 255, one over 65535 bytes, or over 65535 bytes in all).
std::optional<Bytes> encode_params(const std::vector<std::string>& params);
// The texts the placeholders of `template_text` stand for, each one or more characters taken greedily, the rest
// of the template matched literally; nothing when the text does not match.
std::optional<std::vector<std::string>> match_template(std::string_view template_text, std::string_view text);
// Numbered placeholders for the tokens that start with an ASCII capital or a digit (optionally after "-"), or
// are longer than 10 characters, all joined with single blanks.
std::string skeleton_of(std::string_view text);

class BrainStore {
public:
    static constexpr std::string_view STORE_MAGIC = "BS01";
    static constexpr std::size_t PATTERN_MIN = 3;
    static constexpr std::size_t DELTA_WINDOW = 10;
    static constexpr std::size_t OPTIMIZE_EVERY = 100;
    static constexpr std::size_t MAX_TOKEN_DATA = 65535;  // the file's 16-bit length fields

    explicit BrainStore(bool auto_optimize = true);

    // The entry id, -1 for an empty or blank text. Throws std::invalid_argument, before anything changes, for a
    // text whose token code would not fit the store file's 16-bit lengths.
    std::int64_t store(std::string_view text, const std::vector<std::string>& tags = {},
                       const common::Json& metadata = common::Json::object());
    std::vector<std::int64_t> store_batch(const std::vector<std::string>& texts,
                                          const std::vector<std::string>& tags = {});
    std::optional<std::string> retrieve(std::int64_t entry_id) const;
    std::vector<std::optional<std::string>> retrieve_batch(const std::vector<std::int64_t>& ids) const;
    // Writes `path` and `path` + ".tok" atomically; returns the two lengths added.
    std::size_t save(const std::filesystem::path& path) const;
    Bytes to_bytes() const;
    common::Json stats() const;
    std::string stats_summary() const;
    std::string to_string() const;

    const tsl::ordered_map<std::int64_t, StoredEntry>& entries() const { return entries_; }
    const std::vector<PatternEntry>& patterns() const { return patterns_; }
    const BrainTokenizer& tokenizer() const { return tokenizer_; }
    const LayerStats& layer(std::size_t index) const { return layers_.at(index); }

private:
    std::optional<std::int64_t> find_pattern(const std::string& text, std::int64_t next_entry_id);
    std::optional<std::pair<std::int64_t, Bytes>> find_delta(const Bytes& token_data) const;
    void optimize();
    double overall_ratio() const;

    DedupEngine dedup_;
    BrainTokenizer tokenizer_;
    BrainFile brain_;
    tsl::ordered_map<std::int64_t, StoredEntry> entries_;
    std::vector<PatternEntry> patterns_;
    std::unordered_map<std::string, std::vector<std::int64_t>> skeletons_;
    bool auto_optimize_;
    std::array<LayerStats, 7> layers_;
    std::int64_t next_entry_id_ = 1;
    std::size_t since_optimize_ = 0;
    std::uint64_t total_texts_ = 0, total_raw_bytes_ = 0, total_stored_bytes_ = 0;
};

}  // namespace pipeline::brain::v2::store
