/*
 * Stores text chunks and answers each new text with either a fresh chunk or a reference to one
 * that already says nearly the same. DedupEngine::add runs its tests from cheap to costly: a
 * SHA-256 lookup, a scan of the stored fingerprints, then a word comparison with recent chunks.
 * The first test that matches raises that chunk's reference count and ends the call. The
 * fingerprint and overlap functions keep no state; the engine holds the chunks, the two indexes
 * and the counters behind stats.
 */
#include "pipeline/brain/v2/store/dedup.h"

#include <algorithm>
#include <bit>
#include <set>

#include "common/hash.h"
#include "common/num.h"
#include "common/text.h"

namespace pipeline::brain::v2::store {

using common::Json;

namespace {

// A set, so word order and repeated words do not affect the overlap.
std::set<std::string> word_set(std::string_view text) {
    const std::vector<std::string> words = common::split(common::lower(common::strip(text)));
    return {words.begin(), words.end()};
}

}  // namespace

std::uint64_t simhash(std::string_view text, int hashbits) {
    if (text.empty()) return 0;
    const std::u32string s = common::to_u32(common::lower(text));
    std::set<std::u32string> shingles;
    // Too short for a 3-character window, so the whole text is the one shingle: "ab" gives {"ab"}.
    if (s.size() < 3) {
        shingles.insert(s);
    } else {
        // Windows count code points, not bytes, so a multi-byte letter is not cut. The set lets a
        // repeated shingle vote once: "aaaa" gives only "aaa".
        for (std::size_t i = 0; i + 3 <= s.size(); ++i) shingles.insert(s.substr(i, 3));
    }
    std::vector<long> votes(static_cast<std::size_t>(hashbits), 0);
    for (const std::u32string& sh : shingles) {
        std::string utf8;
        for (char32_t c : sh) utf8 += common::from_cp(c);
        const std::string digest = common::md5_hex(utf8);
        // Sixteen hex digits are 64 bits, one for each vote.
        const std::uint64_t v = std::stoull(digest.substr(0, 16), nullptr, 16);
        // Each shingle adds 1 where its bit is set and takes 1 away where it is not. Set in two of
        // three shingles gives 1 + 1 - 1 = 1, so the bit is set below; a tie of 0 leaves it clear.
        for (int i = 0; i < hashbits && i < 64; ++i) votes[static_cast<std::size_t>(i)] += (v >> i) & 1 ? 1 : -1;
    }
    std::uint64_t fp = 0;
    for (int i = 0; i < hashbits && i < 64; ++i)
        if (votes[static_cast<std::size_t>(i)] > 0) fp |= std::uint64_t{1} << i;
    return fp;
}

// XOR leaves a 1 where the two differ: 1010 and 0110 give 1100, a distance of 2.
int hamming_distance(std::uint64_t a, std::uint64_t b) { return std::popcount(a ^ b); }

double simhash_similarity(std::uint64_t a, std::uint64_t b, int hashbits) {
    return 1.0 - static_cast<double>(hamming_distance(a, b)) / static_cast<double>(hashbits);
}

double token_overlap(std::string_view a, std::string_view b) {
    const auto x = word_set(a), y = word_set(b);
    if (x.empty() || y.empty()) return 0.0;
    std::size_t common_words = 0;
    for (const std::string& w : x) common_words += y.count(w);
    // Shared words are in both sizes, so they are taken off once. Six words against the same six
    // plus one give 6/7 = 0.857, just over the default 0.85; five against six give 0.833.
    const std::size_t all = x.size() + y.size() - common_words;
    return static_cast<double>(common_words) / static_cast<double>(all);
}

DedupResult DedupEngine::add(std::string_view raw_text, const Json& metadata) {
    const std::string text = common::strip(raw_text);
    // Blank text is neither stored nor counted, yet is_duplicate is true; callers must look at
    // chunk_id, which is -1, before using it.
    if (text.empty()) return DedupResult{-1, true, false, 0.0, -1};
    ++total_added_;
    total_raw_bytes_ += text.size();

    const std::string exact = common::sha256_hex(text);
    if (const auto it = exact_index_.find(exact); it != exact_index_.end()) {
        ++chunks_.find(it->second).value().ref_count;
        ++exact_dedup_;
        return DedupResult{it->second, true, false, 1.0, it->second};
    }

    const std::uint64_t fp = simhash(text);
    std::int64_t best = -1;
    double best_sim = 0.0;
    for (const auto& [other_fp, id] : sim_index_) {
        const double sim = simhash_similarity(fp, other_fp);
        // The strict > keeps the earlier index entry when two are equally alike.
        if (sim >= near_threshold_ && sim > best_sim) best_sim = sim, best = id;
    }
    if (best >= 0) {
        auto it = chunks_.find(best);
        // Checked against the chunk itself, because a wording match may have replaced its text and
        // hash_sim since this index entry was made.
        if (it != chunks_.end() && simhash_similarity(fp, it->second.hash_sim) >= near_threshold_) {
            ++it.value().ref_count;
            ++near_dedup_;
            return DedupResult{best, true, true, best_sim, best};
        }
    }

    std::int64_t wording = -1;
    double best_overlap = 0.0;
    std::size_t seen = 0;
    std::vector<std::int64_t> recent;
    // Newest first and at most 50, which bounds the word comparisons however large the store is.
    for (auto it = chunks_.rbegin(); it != chunks_.rend() && seen < 50; ++it, ++seen) recent.push_back(it->first);
    std::reverse(recent.begin(), recent.end());  // insertion order, so the earliest wins a tie
    for (std::int64_t id : recent) {
        const double o = token_overlap(text, chunks_.at(id).content);
        if (o >= semantic_threshold_ && o > best_overlap) best_overlap = o, wording = id;
    }
    if (wording >= 0) {
        Chunk& c = chunks_.find(wording).value();
        // Length is in code points, and a tie keeps the stored text. The id stays while the
        // content changes, so get may later return a longer wording than the one first added under
        // it.
        if (common::cp_length(text) > common::cp_length(c.content)) {
            c.content = text;
            c.hash_exact = exact;
            c.hash_sim = fp;
            c.size_bytes = text.size();
        }
        ++c.ref_count;
        ++semantic_dedup_;
        // The same wording added again is then an exact match and skips both scans.
        exact_index_[exact] = wording;
        return DedupResult{wording, true, true, best_overlap, wording};
    }

    Chunk c;
    c.chunk_id = next_id_++;
    c.content = text;
    c.hash_exact = exact;
    c.hash_sim = fp;
    c.size_bytes = text.size();
    // Metadata is kept only for a new chunk; what comes with a duplicate is not merged in.
    c.metadata = metadata.is_object() ? metadata : Json::object();
    exact_index_[exact] = c.chunk_id;
    sim_index_.insert_or_assign(fp, c.chunk_id);
    total_stored_bytes_ += c.size_bytes;
    // Copied out because c is moved in the next statement.
    const std::int64_t id = c.chunk_id;
    chunks_.insert({id, std::move(c)});
    return DedupResult{id, false, false, 0.0, -1};
}

// Texts go in one by one, so a later one can be a duplicate of an earlier one in the same batch.
std::vector<DedupResult> DedupEngine::add_batch(const std::vector<std::string>& texts) {
    std::vector<DedupResult> out;
    for (const std::string& t : texts) out.push_back(add(t));
    return out;
}

std::optional<std::string> DedupEngine::get(std::int64_t chunk_id) const {
    const Chunk* c = get_chunk(chunk_id);
    return c ? std::optional<std::string>(c->content) : std::nullopt;
}

// The pointer leads into chunks_, so do not keep it across gc(), which erases entries.
const Chunk* DedupEngine::get_chunk(std::int64_t chunk_id) const {
    const auto it = chunks_.find(chunk_id);
    return it == chunks_.end() ? nullptr : &it->second;
}

std::size_t DedupEngine::gc() {
    // Ids are collected first because erasing inside the loop would invalidate its iterators.
    std::vector<std::int64_t> dead;
    for (const auto& [id, c] : chunks_)
        if (c.ref_count <= 0) dead.push_back(id);
    for (std::int64_t id : dead) {
        const Chunk& c = chunks_.at(id);
        exact_index_.erase(c.hash_exact);
        sim_index_.erase(c.hash_sim);
        total_stored_bytes_ -= std::min(total_stored_bytes_, c.size_bytes);
        chunks_.erase(id);
    }
    return dead.size();
}

double DedupEngine::ratio() const {
    // Nothing stored gives 0.0 instead of a division by zero.
    return total_stored_bytes_ ? common::py_round(static_cast<double>(total_raw_bytes_) / static_cast<double>(total_stored_bytes_), 2)
                               : 0.0;
}

Json DedupEngine::stats() const {
    // The savings line below raises a ratio under 1 to 1, so an empty engine shows 0 %; a ratio of
    // 4.0 gives (1 - 1/4) * 100 = 75.0.
    const double r = ratio();
    return {{"total_added", total_added_},
            {"unique_chunks", chunks_.size()},
            {"exact_dedup", exact_dedup_},
            {"near_dedup", near_dedup_},
            {"semantic_dedup", semantic_dedup_},
            {"total_dedup", exact_dedup_ + near_dedup_ + semantic_dedup_},
            {"total_raw_bytes", total_raw_bytes_},
            {"total_stored_bytes", total_stored_bytes_},
            {"dedup_ratio", r},
            {"savings_pct", common::py_round((1.0 - 1.0 / std::max(r, 1.0)) * 100.0, 1)}};
}

std::string DedupEngine::to_string() const {
    return "DedupEngine(chunks=" + std::to_string(chunks_.size()) + ", dedup_ratio=" + common::float_text(ratio()) + "x)";
}

}  // namespace pipeline::brain::v2::store
