#pragma once
// CompressedKeyIndex: keeps a very large knowledge memory searchable without holding it in memory. The keyword
// and subject indexes stay in memory as compact id arrays; the entries lie on disk in shard files of 10,000
// records each and are read on demand through a 2,000-entry least-recently-used cache.
// Files of an index directory: meta.pkl, keyword_index.pkl, domain_index.pkl (CBOR maps), offsets.npy and
// lengths.npy (small little-endian array files), shard_NNNNN.bin (records of a 4-byte little-endian length
// and a CBOR entry map); docs/brain-engine.md gives the layouts. Every length, count and offset read from them
// is checked before use; a damaged record loses only its own entry.
// No lock: callers that share an index serialise their use of it.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <list>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <tsl/ordered_map.h>

#include "common/json.h"

namespace pipeline::brain::v2::store {

struct SuperKeyEntry {
    std::string super_key;
    std::string domain;
    std::int64_t compressed_key_count = 0;
    std::int64_t entry_count = 0;
};

struct IndexStats {
    std::int64_t total_entries = 0;
    std::int64_t total_keywords = 0;
    std::int64_t total_super_keys = 0;
    std::int64_t total_shards = 0;
    std::int64_t disk_bytes = 0;
    double build_time_sec = 0.0;
};

class CompressedKeyIndex {
public:
    static constexpr std::size_t SHARD_SIZE = 10000;
    static constexpr std::size_t CACHE_SIZE = 2000;
    static constexpr std::size_t MAX_ENTRY_BYTES = 16u << 20;  // no stored entry is read past this size
    static constexpr std::string_view MAGIC = "CKI1";

    // The index directory is `data_dir` / "compressed_index"; empty: common::brain_data_dir().
    explicit CompressedKeyIndex(std::filesystem::path data_dir = {});
    ~CompressedKeyIndex() { close(); }

    // Builds the shards in a fresh folder and swaps it in for the index directory at the end, so shards are never
    // rewritten beneath an older meta.pkl. Throws std::invalid_argument for a list item that is not a map.
    IndexStats build_from_files(const std::vector<std::pair<std::string, std::filesystem::path>>& files);
    void save(std::optional<std::filesystem::path> dir = std::nullopt) const;
    // False when meta.pkl is absent or not an index; throws std::runtime_error for other damage.
    bool load(std::optional<std::filesystem::path> dir = std::nullopt);

    std::vector<std::pair<std::int64_t, std::string>> search(const std::vector<std::string>& keywords,
                                                             std::size_t per_kw_cap = 60, std::size_t max_candidates = 120,
                                                             const std::optional<std::string>& domain_filter = std::nullopt);
    std::optional<common::Json> get_entry(std::int64_t id);
    std::vector<std::pair<std::int64_t, common::Json>> get_entries(const std::vector<std::int64_t>& ids);
    std::optional<common::Json> get_entry_by_str_id(const std::string& text_id);
    std::int64_t add_entry(const std::string& text_id, const common::Json& entry);
    // Merges keywords with identical id arrays into the shortest; a removed keyword keeps finding its entries
    // through an alias saved with the index. Returns the number removed.
    std::size_t recompress(double min_overlap = 0.5);
    common::Json stats() const;
    std::string to_string() const;
    void close();

    // The keywords an entry is filed under (title and question words, tags, else the title's cut words).
    static std::vector<std::string> keywords_of(const common::Json& entry);

    const std::filesystem::path& index_dir() const { return dir_; }
    bool loaded() const { return loaded_; }
    std::size_t total_entries() const { return total_; }
    std::size_t keyword_count() const { return keyword_index_.size(); }

private:
    void index_entry(std::int32_t id, const common::Json& entry);
    void reset();
    std::optional<common::Json> read_from_disk(std::int64_t id) const;
    void cache_put(std::int64_t id, const common::Json& entry);
    const std::vector<std::int32_t>* ids_for(const std::string& keyword) const;
    std::filesystem::path shard_path(std::size_t shard) const;

    std::filesystem::path dir_;
    tsl::ordered_map<std::string, std::vector<std::int32_t>> keyword_index_;
    tsl::ordered_map<std::string, std::vector<std::int32_t>> domain_index_;
    std::unordered_map<std::string, std::string> aliases_;  // removed keyword -> kept keyword
    std::unordered_map<std::string, std::int64_t> str_to_int_;
    std::vector<std::string> int_to_str_;
    std::vector<std::uint64_t> offsets_;
    std::vector<std::uint32_t> lengths_;
    std::vector<std::uint64_t> shard_sizes_;  // bytes present in each shard when loaded or written
    std::size_t shard_count_ = 0;
    tsl::ordered_map<std::string, SuperKeyEntry> super_keys_;
    IndexStats build_stats_;
    std::size_t total_ = 0;
    bool loaded_ = false;

    std::list<std::pair<std::int64_t, common::Json>> lru_;
    std::unordered_map<std::int64_t, std::list<std::pair<std::int64_t, common::Json>>::iterator> cache_;
    std::size_t hits_ = 0, misses_ = 0;
};

}  // namespace pipeline::brain::v2::store
