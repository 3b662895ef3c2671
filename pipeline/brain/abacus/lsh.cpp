/*
 * Finds texts with similar words by reducing each to a 64-bit SimHash and filing it in one bucket
 * per band, so a query only looks at entries that share a band value with it. Each hash owns a
 * numbered slot with its current SimHash and a live flag, and bucket entries point to that slot.
 * records_ answers lookups and feeds save(), while slots_ and bands_ serve searches. The
 * constructor loads the stored lines; later inserts and removals are written out by save().
 */
#include "pipeline/brain/abacus/lsh.h"

#include <algorithm>
#include <bit>
#include <stdexcept>

#include "common/hash.h"
#include "common/text.h"

namespace pipeline::brain::abacus {

namespace {

constexpr int SIMHASH_BITS = 64;
constexpr uint64_t BAND_MASK = (1u << LSH_ROWS) - 1;

// Band 0 is the lowest LSH_ROWS bits, band 1 the next ones up. The shift has to stay below 64, so
// bands times rows may not exceed the width of the SimHash.
unsigned band_value(uint64_t simhash, int band) {
    return static_cast<unsigned>((simhash >> (LSH_ROWS * band)) & BAND_MASK);
}

// The largest Hamming distance whose similarity still reaches the threshold.
int max_distance(double threshold) {
    int limit = -1;
    for (int d = 0; d <= SIMHASH_BITS; ++d) {
        if (1.0 - static_cast<double>(d) / SIMHASH_BITS >= threshold) limit = d;
    }
    return limit;
}

}  // namespace

// Each token votes on all 64 bits, so word order has no effect and a repeated word weighs more.
// Text without tokens gives 0, which makes all such texts identical to each other.
uint64_t SimHash::compute(std::string_view text) {
    const auto tokens = common::split(common::lower(text));
    if (tokens.empty()) return 0;
    std::array<int64_t, SIMHASH_BITS> counters{};
    for (const auto& token : tokens) {
        const std::string digest = common::md5(token);
        uint64_t low = 0;
        // Takes the last eight of the 16 digest bytes, most significant first. Stored SimHashes
        // depend on this choice.
        for (std::size_t i = 8; i < 16; ++i) low = (low << 8) | static_cast<unsigned char>(digest[i]);
        for (int bit = 0; bit < SIMHASH_BITS; ++bit)
            counters[static_cast<std::size_t>(bit)] += ((low >> bit) & 1u) ? 1 : -1;
    }
    uint64_t out = 0;
    for (int bit = 0; bit < SIMHASH_BITS; ++bit) {
        // A tie leaves the bit clear: two tokens that disagree on a bit sum to 0.
        if (counters[static_cast<std::size_t>(bit)] > 0) out |= 1ull << bit;
    }
    return out;
}

int SimHash::hamming(uint64_t a, uint64_t b) { return std::popcount(a ^ b); }

double SimHash::similarity(uint64_t a, uint64_t b) {
    return 1.0 - static_cast<double>(hamming(a, b)) / static_cast<double>(SIMHASH_BITS);
}

// file_ is built from config_ and not from the parameter, which has been moved from by then;
// config_ must therefore stay declared before file_.
LSHIndex::LSHIndex(ConfigPtr config)
    : config_(std::move(config)), file_(config_->data_dir / "lsh_index.jsonl") {
    load();
}

void LSHIndex::insert(const std::string& query_hash, std::string_view text) {
    if (!config_->flags.lsh_fuzzy_match) return;
    insert_simhash(query_hash, SimHash::compute(text));
    // Only this path records the text; insert_simhash() leaves texts_ untouched.
    texts_.insert_or_assign(query_hash, std::string(text));
}

void LSHIndex::insert_simhash(const std::string& query_hash, uint64_t simhash) {
    records_[query_hash] = simhash;
    // A new hash takes the next slot number. A known one, even if removed earlier, gets its old
    // slot back, so the bucket entries that point there become useful again.
    auto [it, fresh] = slot_of_.try_emplace(query_hash, static_cast<uint32_t>(slots_.size()));
    const uint32_t slot = it->second;
    if (fresh) slots_.push_back({query_hash, simhash, true});
    Slot& s = slots_[slot];
    // Read before it is overwritten, because the old value tells which buckets hold the earlier
    // entries.
    const uint64_t old = s.simhash;
    s.live = true;
    s.simhash = simhash;
    for (int b = 0; b < LSH_BANDS; ++b) {
        auto& bucket = bands_[static_cast<std::size_t>(b)][band_value(simhash, b)];
        // A hash already in a bucket stays there once; its entries elsewhere take the new SimHash, since a
        // search compares against the current value of every candidate.
        if (!fresh && old != simhash) {
            for (auto& e : bands_[static_cast<std::size_t>(b)][band_value(old, b)]) {
                if (e.slot == slot) e.simhash = simhash;
            }
        }
        // A fresh slot cannot be in a bucket yet, which spares the scan on first insertion.
        const bool present = !fresh && std::any_of(bucket.begin(), bucket.end(),
                                                   [&](const Entry& e) { return e.slot == slot; });
        if (!present) bucket.push_back({simhash, slot});
    }
}

std::vector<std::pair<std::string, double>> LSHIndex::query_similar(std::string_view text,
                                                                    double threshold) const {
    if (!config_->flags.lsh_fuzzy_match) return {};
    return query_simhash(SimHash::compute(text), threshold);
}

// Candidates come from the buckets that match the query in at least one band. A record that
// differs from the query in every band is not seen, however few bits differ in total.
std::vector<std::pair<std::string, double>> LSHIndex::query_simhash(uint64_t simhash,
                                                                    double threshold) const {
    if (!config_->flags.lsh_fuzzy_match) return {};
    // A threshold of zero or less selects the default.
    const int limit = max_distance(threshold > 0.0 ? threshold : LSH_SIMILARITY_THRESHOLD);
    std::vector<uint32_t> found;
    for (int b = 0; b < LSH_BANDS; ++b) {
        for (const Entry& e : bands_[static_cast<std::size_t>(b)][band_value(simhash, b)]) {
            // Compares against the copy in the entry, which rejects most of a bucket without
            // touching slots_.
            if (std::popcount(e.simhash ^ simhash) <= limit) found.push_back(e.slot);
        }
    }
    // A record that matches in several bands is found several times, and sorting brings its
    // duplicates together for unique(). It also leaves the slots in order of first insertion.
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    std::vector<std::pair<uint32_t, int>> hits;
    for (uint32_t slot : found) {
        // Removed records keep their bucket entries, so they have to be dropped here.
        if (slots_[slot].live) hits.emplace_back(slot, SimHash::hamming(slots_[slot].simhash, simhash));
    }
    // Nearest first; being stable, the sort keeps equal distances in slot order, so results are
    // repeatable.
    std::stable_sort(hits.begin(), hits.end(),
                     [](const auto& a, const auto& b) { return a.second < b.second; });
    std::vector<std::pair<std::string, double>> out;
    out.reserve(hits.size());
    for (const auto& [slot, distance] : hits) {
        out.emplace_back(slots_[slot].query_hash, 1.0 - static_cast<double>(distance) / SIMHASH_BITS);
    }
    return out;
}

// The slot is only marked dead. Erasing it would shift the slot numbers that bucket entries and
// slot_of_ hold.
void LSHIndex::remove(const std::string& query_hash) {
    records_.erase(query_hash);
    texts_.erase(query_hash);
    if (auto it = slot_of_.find(query_hash); it != slot_of_.end()) slots_[it->second].live = false;
}

std::optional<std::string> LSHIndex::text_of(const std::string& query_hash) const {
    auto it = texts_.find(query_hash);
    if (it == texts_.end()) return std::nullopt;
    return it->second;
}

std::optional<uint64_t> LSHIndex::simhash_of(const std::string& query_hash) const {
    auto it = records_.find(query_hash);
    if (it == records_.end()) return std::nullopt;
    return it->second;
}

std::vector<uint64_t> LSHIndex::all_simhashes() const {
    std::vector<uint64_t> out;
    out.reserve(records_.size());
    for (const auto& [hash, simhash] : records_) out.push_back(simhash);
    return out;
}

common::Json LSHIndex::stats() const {
    return {{"total_records", records_.size()}, {"bands", LSH_BANDS}, {"rows_per_band", LSH_ROWS}};
}

// Writes one JSON object per line from records_, so removed hashes are left out. Texts are not
// stored: after a reload text_of() finds nothing until insert() is called again for that hash.
void LSHIndex::save() {
    std::string text;
    for (const auto& [hash, simhash] : records_) {
        text += "{\"qhash\": ";
        common::append_json_string(text, hash, false);
        text += ", \"simhash\": " + std::to_string(simhash) + "}\n";
    }
    file_.write(text);
}

std::vector<std::string> LSHIndex::hashes() const {
    std::vector<std::string> out;
    out.reserve(records_.size());
    for (const auto& [hash, simhash] : records_) out.push_back(hash);
    return out;
}

// Fills the index through insert_simhash(), whatever the fuzzy-match flag says. A missing file
// leaves it empty.
void LSHIndex::load() {
    const auto text = file_.read();
    if (!text) return;
    for (std::string_view line : jsonl_lines(*text)) {
        try {
            const common::Json data = common::parse_json(line);
            require_known_keys(data, {"qhash", "simhash"});
            const std::string hash = stored_text(data, "qhash");
            const auto& v = data.at("simhash");
            uint64_t simhash = 0;
            // A non-negative number may be held as signed or unsigned, so both are accepted;
            // negative numbers, fractions and text are refused.
            if (v.is_number_unsigned()) {
                simhash = v.get<uint64_t>();
            } else if (v.is_number_integer() && v.get<int64_t>() >= 0) {
                simhash = static_cast<uint64_t>(v.get<int64_t>());
            } else {
                throw std::invalid_argument("\"simhash\" is not an unsigned 64-bit integer");
            }
            insert_simhash(hash, simhash);
        } catch (const std::exception& e) {
            file_.mark_damaged(e.what());
            // Reading ends at the first bad line; the records before it stay in the index.
            break;
        }
    }
}

}  // namespace pipeline::brain::abacus
