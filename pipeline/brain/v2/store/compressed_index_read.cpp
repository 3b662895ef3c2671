// Searching, reading, growing and merging the compressed keyword index.

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <set>

#include "common/log.h"
#include "common/num.h"
#include "common/text.h"
#include "pipeline/brain/v2/store/compressed_index.h"
#include "pipeline/brain/v2/store/compressed_index_io.h"

namespace pipeline::brain::v2::store {

namespace fs = std::filesystem;
using common::Json;

namespace {

spdlog::logger& compressed_index_read_log() { return common::logger("cognara.v2.compressed_index"); }

}  // namespace

// A keyword's own array wins over an alias, and null means it is filed nowhere. Just one alias
// step is followed, which is why recompress shortens chains. The pointer refers into
// keyword_index_ and must not be kept across a change to that map.
const std::vector<std::int32_t>* CompressedKeyIndex::ids_for(const std::string& keyword) const {
    auto it = keyword_index_.find(keyword);
    if (it == keyword_index_.end()) {
        const auto alias = aliases_.find(keyword);
        if (alias == aliases_.end()) return nullptr;
        it = keyword_index_.find(alias->second);
        if (it == keyword_index_.end()) return nullptr;
    }
    return &it->second;
}

// Candidates rank by the order of the given keywords, then by position in each keyword's id array;
// no score is computed. An index that is not loaded yields an empty result.
std::vector<std::pair<std::int64_t, std::string>> CompressedKeyIndex::search(const std::vector<std::string>& keywords,
                                                                             std::size_t per_kw_cap, std::size_t max_candidates,
                                                                             const std::optional<std::string>& domain_filter) {
    std::vector<std::pair<std::int64_t, std::string>> out;
    if (!loaded_) return out;
    // Stays unset without a filter, and also when the filter names a domain the index does not
    // hold; the search then runs unfiltered.
    std::optional<std::set<std::int32_t>> accepted;
    if (domain_filter) {
        if (const auto it = domain_index_.find(*domain_filter); it != domain_index_.end())
            accepted.emplace(it->second.begin(), it->second.end());
    }
    std::vector<std::int32_t> candidates;
    std::set<std::int32_t> seen;
    for (const std::string& k : keywords) {
        // Tested between keywords only, so one keyword can overshoot: with the defaults, 119 ids
        // found may grow to 179. The output loop trims the list to max_candidates.
        if (seen.size() >= max_candidates) break;
        const auto* ids = ids_for(k);
        if (!ids) continue;
        // The cap counts ids looked at, not ids accepted, so those dropped by the domain filter
        // use it up too.
        for (std::size_t i = 0; i < ids->size() && i < per_kw_cap; ++i) {
            const std::int32_t id = (*ids)[i];
            if (accepted && !accepted->count(id)) continue;
            if (seen.insert(id).second) candidates.push_back(id);
        }
    }
    for (std::int32_t id : candidates) {
        if (out.size() >= max_candidates) break;
        // The arrays may come from a damaged index file, so an id is checked before it indexes
        // int_to_str_.
        if (id < 0 || static_cast<std::size_t>(id) >= total_ || static_cast<std::size_t>(id) >= int_to_str_.size()) continue;
        out.emplace_back(id, int_to_str_[static_cast<std::size_t>(id)]);
    }
    return out;
}

// lru_ runs from most to least recently used, and cache_ maps an id to its list node. Both must
// change together. An old node for the same id is removed first, so an id never has two nodes.
void CompressedKeyIndex::cache_put(std::int64_t id, const Json& entry) {
    if (const auto it = cache_.find(id); it != cache_.end()) {
        lru_.erase(it->second);
        cache_.erase(it);
    }
    lru_.emplace_front(id, entry);
    cache_[id] = lru_.begin();
    while (cache_.size() > CACHE_SIZE) {
        // The map entry goes first, because its key is read from the node that pop_back destroys.
        cache_.erase(lru_.back().first);
        lru_.pop_back();
    }
}

// Any failure becomes nullopt and a debug log line, so one bad record does not stop a caller that
// reads many. It leaves the cache to its callers.
std::optional<Json> CompressedKeyIndex::read_from_disk(std::int64_t id) const {
    try {
        const auto i = static_cast<std::size_t>(id);
        // Id 25003 falls in shard 2, which holds ids 20000 to 29999.
        const std::size_t shard = i / SHARD_SIZE;
        if (shard >= shard_count_ || shard >= shard_sizes_.size()) return std::nullopt;
        if (i >= offsets_.size() || i >= lengths_.size()) throw std::runtime_error("no offset or length");
        const std::uint64_t offset = offsets_[i], length = lengths_[i];
        // Bounds the buffer allocated below, whatever the lengths array claims.
        if (length > MAX_ENTRY_BYTES) throw std::runtime_error("entry length " + std::to_string(length) + " is past the cap");
        // The first test keeps the subtraction from wrapping. In a shard of 100 bytes, offset 90
        // with length 6 just fits with its 4-byte prefix, while length 7 is refused.
        if (offset > shard_sizes_[shard] || shard_sizes_[shard] - offset < 4 + length)
            throw std::runtime_error("record lies past the end of its shard");
        // A file that cannot be opened needs no test of its own: the seek and read fail too, and
        // the check after the read catches it.
        std::ifstream in(shard_path(shard), std::ios::binary);
        in.seekg(static_cast<std::streamoff>(offset));
        Bytes record(4 + length);
        in.read(reinterpret_cast<char*>(record.data()), static_cast<std::streamsize>(record.size()));
        if (!in) throw std::runtime_error("short read");
        // The length is held both in lengths_ and in the record's prefix, so a mismatch reveals an
        // offset that does not point at the expected record.
        if (get_le(record, 0, 4) != length) throw std::runtime_error("record length disagrees with the index");
        Json entry = parse_cbor(ByteView(record).subspan(4), "entry " + std::to_string(id));
        if (!entry.is_object()) throw std::runtime_error("entry is not a map");
        return entry;
    } catch (const std::exception& e) {
        compressed_index_read_log().debug("Failed to read entry {}: {}", id, e.what());
        return std::nullopt;
    }
}

std::optional<Json> CompressedKeyIndex::get_entry(std::int64_t id) {
    if (id < 0 || static_cast<std::size_t>(id) >= total_) return std::nullopt;
    if (const auto it = cache_.find(id); it != cache_.end()) {
        ++hits_;
        // Splicing moves the node to the front without invalidating the iterator held in cache_.
        lru_.splice(lru_.begin(), lru_, it->second);
        return it->second->second;
    }
    ++misses_;
    auto entry = read_from_disk(id);
    // Failed reads are not cached, so asking again tries the disk again.
    if (entry) cache_put(id, *entry);
    return entry;
}

// Hits come out first in the order asked, then the misses in shard and offset order, so callers
// must match results by id, not position. Ids that are out of range or unreadable are left out.
std::vector<std::pair<std::int64_t, Json>> CompressedKeyIndex::get_entries(const std::vector<std::int64_t>& ids) {
    std::vector<std::pair<std::int64_t, Json>> out;
    std::vector<std::int64_t> missing;
    for (std::int64_t id : ids) {
        if (id < 0 || static_cast<std::size_t>(id) >= total_) continue;
        if (const auto it = cache_.find(id); it != cache_.end()) {
            ++hits_;
            lru_.splice(lru_.begin(), lru_, it->second);
            // Copied at once, since a later cache_put may evict this node.
            out.emplace_back(id, it->second->second);
        } else {
            missing.push_back(id);
        }
    }
    // Front to back through each shard file.
    std::sort(missing.begin(), missing.end(), [&](std::int64_t a, std::int64_t b) {
        // Ids beyond offsets_ sort as offset 0 here; read_from_disk then rejects them.
        const auto ka = std::make_pair(static_cast<std::size_t>(a) / SHARD_SIZE,
                                       static_cast<std::size_t>(a) < offsets_.size() ? offsets_[static_cast<std::size_t>(a)] : 0);
        const auto kb = std::make_pair(static_cast<std::size_t>(b) / SHARD_SIZE,
                                       static_cast<std::size_t>(b) < offsets_.size() ? offsets_[static_cast<std::size_t>(b)] : 0);
        return ka < kb;
    });
    for (std::int64_t id : missing) {
        ++misses_;
        if (auto entry = read_from_disk(id)) {
            // The cache takes its copy before the next line moves the entry away.
            cache_put(id, *entry);
            out.emplace_back(id, std::move(*entry));
        }
    }
    return out;
}

std::optional<Json> CompressedKeyIndex::get_entry_by_str_id(const std::string& text_id) {
    const auto it = str_to_int_.find(text_id);
    return it == str_to_int_.end() ? std::nullopt : get_entry(it->second);
}

// A known text_id returns its existing id, and the entry passed in is not stored. For a new one
// the record is written to disk before the offsets, names and keyword index change, so a failed
// write adds no entry. Only the shard file is written here; the arrays and maps change in memory
// alone.
std::int64_t CompressedKeyIndex::add_entry(const std::string& text_id, const Json& entry) {
    if (const auto it = str_to_int_.find(text_id); it != str_to_int_.end()) return it->second;
    // The keyword and domain indexes hold ids as 32-bit signed integers.
    if (total_ >= static_cast<std::size_t>(INT32_MAX)) throw std::invalid_argument("Index is full (2^31 entries)");
    const std::size_t id = total_;
    const std::size_t shard = id / SHARD_SIZE;
    // Id 10000 is the first to need shard 1, which starts here with size 0.
    while (shard_count_ <= shard) {
        ++shard_count_;
        shard_sizes_.push_back(0);
    }
    fs::create_directories(dir_);
    const Bytes body = to_cbor(entry);
    Bytes record;
    put_le(record, body.size(), 4);
    record.insert(record.end(), body.begin(), body.end());
    std::error_code ec;
    // The offset is the file's real size, not shard_sizes_, so bytes left by an earlier failed
    // append are skipped over rather than taken for this record.
    const std::uint64_t offset = fs::exists(shard_path(shard)) ? fs::file_size(shard_path(shard), ec) : 0;
    std::ofstream out(shard_path(shard), std::ios::binary | std::ios::app);
    out.write(reinterpret_cast<const char*>(record.data()), static_cast<std::streamsize>(record.size()));
    // Closing flushes the buffer, so the check of `out` below also sees errors that appear only
    // then.
    out.close();
    fs::permissions(shard_path(shard), fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
    if (!out) throw std::runtime_error("Cannot append to " + shard_path(shard).string());
    // Entries past the loaded arrays (from a damaged index) stay unreadable rather than shifting these.
    offsets_.resize(id, 0);
    // A length one past the cap makes read_from_disk refuse the filler entries. The three resizes
    // bring each array to exactly `id` elements, so the values pushed next land at index `id`.
    lengths_.resize(id, static_cast<std::uint32_t>(MAX_ENTRY_BYTES + 1));
    int_to_str_.resize(id);
    offsets_.push_back(offset);
    lengths_.push_back(static_cast<std::uint32_t>(body.size()));
    // read_from_disk checks against this size, so without the update the new record would count as
    // past the end.
    shard_sizes_[shard] = offset + record.size();
    str_to_int_[text_id] = static_cast<std::int64_t>(id);
    int_to_str_.push_back(text_id);
    index_entry(static_cast<std::int32_t>(id), entry);
    // Raised last, since get_entry and search treat ids from total_ upward as absent.
    ++total_;
    return static_cast<std::int64_t>(id);
}

// Groups keywords by their whole id array, so only exact matches merge. If "database" and "db"
// both hold {3, 8}, "db" stays and "database" becomes an alias for it. An index with fewer than
// 100 keywords is left alone.
std::size_t CompressedKeyIndex::recompress(double /*min_overlap*/) {
    if (keyword_index_.size() < 100) return 0;
    const auto start = std::chrono::steady_clock::now();
    std::map<std::vector<std::int32_t>, std::vector<std::string>> groups;
    // Names are copied into the groups, so keyword_index_ can be erased from while the groups are
    // walked.
    for (const auto& [k, ids] : keyword_index_) groups[ids].push_back(k);
    std::size_t removed = 0;
    for (const auto& [ids, names] : groups) {
        if (names.size() < 2) continue;
        std::string keep = names.front();
        for (const std::string& n : names)
            if (common::cp_length(n) < common::cp_length(keep)) keep = n;  // first among equally short
        for (const std::string& n : names) {
            if (n == keep) continue;
            keyword_index_.erase(n);
            aliases_[n] = keep;
            ++removed;
        }
    }
    // If an earlier run left a -> b and this one adds b -> c, a is redirected to c. ids_for
    // follows one step only and would otherwise find nothing for a.
    for (auto& [from, to] : aliases_)
        if (const auto next = aliases_.find(to); next != aliases_.end()) to = next->second;
    if (removed) {
        const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        compressed_index_read_log().info("Recompress: merged {} keywords in {:.1f}s (remaining: {})", removed,
                                         secs, keyword_index_.size());
    }
    return removed;
}

// The memory figure is an estimate from fixed per-item weights, not a measurement: 100,000
// keywords with 1,000,000 entries and as many text ids give 70,000,000 bytes, shown as 66.8. The
// hit rate is 0.0 before the first lookup.
Json CompressedKeyIndex::stats() const {
    const std::size_t lookups = hits_ + misses_;
    return {{"loaded", loaded_},
            {"total_entries", total_},
            {"total_keywords", keyword_index_.size()},
            {"total_domains", domain_index_.size()},
            {"total_shards", shard_count_},
            {"cache",
             {{"size", cache_.size()},
              {"maxsize", CACHE_SIZE},
              {"hits", hits_},
              {"misses", misses_},
              {"hit_rate", lookups ? common::py_round(static_cast<double>(hits_) / static_cast<double>(lookups), 3) : 0.0}}},
            {"estimated_ram_mb",
             common::py_round(static_cast<double>(80 * keyword_index_.size() + 12 * total_ + 50 * str_to_int_.size()) / 1048576.0, 1)},
            {"build_stats",
             {{"entries", build_stats_.total_entries},
              {"keywords", build_stats_.total_keywords},
              {"disk_mb", common::py_round(static_cast<double>(build_stats_.disk_bytes) / 1048576.0, 1)},
              {"build_time_sec", build_stats_.build_time_sec}}}};
}

std::string CompressedKeyIndex::to_string() const {
    return "CompressedKeyIndex(entries=" + std::to_string(total_) + ", keywords=" + std::to_string(keyword_index_.size()) +
           ", domains=" + std::to_string(domain_index_.size()) + ", loaded=" + (loaded_ ? "True" : "False") + ")";
}

// Drops just the cached entries. The index itself stays loaded, and later reads fill the cache
// again; the hit and miss counts carry on.
void CompressedKeyIndex::close() {
    lru_.clear();
    cache_.clear();
}

}  // namespace pipeline::brain::v2::store
