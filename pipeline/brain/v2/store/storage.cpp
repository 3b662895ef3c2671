/*
 * Takes a text through a chain of size-reducing steps and files the result as an entry. store
 * strips the text, lets the deduplication engine decide whether it is new, and hands a new text's
 * token code from step to step: template parameters may replace it, a delta against a recent entry
 * may stand in for it, and a zlib block is measured for the totals. Reading back goes to the
 * deduplication engine by chunk id, so the token, pattern and delta bytes serve the counters and
 * the snapshot. Entries, patterns and skeleton sightings build up across calls, so the order of
 * store calls decides which patterns and delta bases exist.
 */
#include "pipeline/brain/v2/store/storage.h"

#include <zlib.h>

#include <algorithm>
#include <map>
#include <stdexcept>

#include "common/clock.h"
#include "common/fs.h"
#include "common/hash.h"
#include "common/num.h"
#include "common/text.h"

namespace pipeline::brain::v2::store {

using common::Json;

namespace {

// Pairs of JSON key and display name. The order must agree with the Layer enumerators and with
// layers_, since the constructor, stats and stats_summary walk them by one shared index.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> LAYERS = {{
    {"L1_dedup", "L1: Dedup"},
    {"L2_tokenize", "L2: Tokenize"},
    {"L3_pattern", "L3: Pattern"},
    {"L4_semantic", "L4: Semantic Merge"},
    {"L5_graph", "L5: Graph Compress"},
    {"L6_delta", "L6: Delta"},
    {"L7_pack", "L7: Binary Pack"},
}};
enum Layer { L1, L2, L3, L4, L5, L6, L7 };

// Appends the low n bytes of v, highest first: 400 with n = 4 gives 00 00 01 90. Bits above n
// bytes are dropped without notice, so a caller has to check the range first.
void storage_put_be(Bytes& out, std::uint64_t v, std::size_t n) {
    for (std::size_t k = n; k-- > 0;) out.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
}

std::string with_commas(std::uint64_t v) {
    std::string digits = std::to_string(v), out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in where the digits left are a multiple of three: in 1234567 that is at i =
        // 1 (6 left) and i = 4 (3 left), giving 1,234,567. The test on i keeps 123 from starting
        // with a comma.
        if (i && (digits.size() - i) % 3 == 0) out.push_back(',');
        out.push_back(digits[i]);
    }
    return out;
}

bool starts_with_digit(const std::u32string& t) {
    // The minus sign is skipped when something follows it, so "-5" counts as a number while a lone
    // "-" is tested itself and fails.
    std::size_t i = t.size() > 1 && t[0] == U'-' ? 1 : 0;
    return i < t.size() && common::to_u32("0123456789").find(t[i]) != std::u32string::npos;
}

// A template as literal runs and placeholder numbers, in order.
struct Segment {
    bool placeholder = false;
    std::u32string literal;
};

// The result alternates literal, placeholder, literal and begins and ends with a literal, which
// may be empty. "{0} {1} shipped" gives "", placeholder, " ", placeholder, " shipped". The number
// between the braces is not kept; placeholders are told apart by position.
std::vector<Segment> parse_template(const std::u32string& t) {
    std::vector<Segment> out(1);
    std::size_t i = 0;
    while (i < t.size()) {
        if (t[i] == U'{') {
            std::size_t j = i + 1;
            while (j < t.size() && t[j] >= U'0' && t[j] <= U'9') ++j;
            // At least one digit and a closing brace are needed; "{}" or "{x}" falls through and
            // is copied as literal text.
            if (j > i + 1 && j < t.size() && t[j] == U'}') {
                out.push_back({true, {}});
                out.push_back({false, {}});
                i = j + 1;
                continue;
            }
        }
        out.back().literal.push_back(t[i++]);
    }
    return out;
}

}  // namespace

double LayerStats::ratio() const {
    return output_bytes ? static_cast<double>(input_bytes) / static_cast<double>(output_bytes) : 0.0;
}

// Goes negative when a layer makes its input larger: 100 bytes in and 120 out give -20.
double LayerStats::savings_pct() const {
    return input_bytes ? (1.0 - static_cast<double>(output_bytes) / static_cast<double>(input_bytes)) * 100.0 : 0.0;
}

Json LayerStats::to_dict() const {
    return {{"name", name},
            {"input_bytes", input_bytes},
            {"output_bytes", output_bytes},
            {"items_processed", items_processed},
            {"items_saved", items_saved},
            {"ratio", common::py_round(ratio(), 2)},
            {"savings_pct", common::py_round(savings_pct(), 1)}};
}

Bytes pack_block(const Bytes& data) {
    if (data.size() < 16) return data;
    uLongf cap = compressBound(static_cast<uLong>(data.size()));
    // cap goes in as the buffer's capacity, the worst case from compressBound, and comes back as
    // the length really written, hence the resize after the call.
    Bytes z(cap);
    if (compress2(z.data(), &cap, data.data(), static_cast<uLong>(data.size()), 6) != Z_OK) return data;
    z.resize(cap);
    if (z.size() >= data.size()) return data;
    Bytes out;
    storage_put_be(out, data.size(), 4);
    out.insert(out.end(), z.begin(), z.end());
    return out;
}

// An empty list encodes as the single byte 0. For "Invoice" and "4711" the size is 1 + 2 + 7 + 2 +
// 4 = 16 bytes.
std::optional<Bytes> encode_params(const std::vector<std::string>& params) {
    if (params.size() > 255) return std::nullopt;
    Bytes out{static_cast<std::uint8_t>(params.size())};
    for (const std::string& p : params) {
        if (p.size() > 65535) return std::nullopt;
        storage_put_be(out, p.size(), 2);
        out.insert(out.end(), p.begin(), p.end());
    }
    // The result takes the place of the token code in an entry, so it has to fit the same 16-bit
    // length field of the snapshot.
    if (out.size() > BrainStore::MAX_TOKEN_DATA) return std::nullopt;
    return out;
}

// Works in two passes over code points, so a parameter can't split a UTF-8 sequence: a backward
// pass marks from where the rest of the template can match, then a forward walk cuts out the
// parameters along those marks.
std::optional<std::vector<std::string>> match_template(std::string_view template_text, std::string_view text) {
    const std::vector<Segment> segs = parse_template(common::to_u32(template_text));
    const std::u32string s = common::to_u32(text);
    const std::size_t n = s.size();
    auto literal_at = [&](const std::u32string& lit, std::size_t pos) {
        // The std::min keeps the unsigned subtraction from wrapping when pos lies beyond the end.
        return lit.size() <= n - std::min(pos, n) && pos <= n && s.compare(pos, lit.size(), lit) == 0;
    };
    // tail[k][p]: segments k.. match s[p..] to its end. Built backwards, so each placeholder's choice below is
    // the longest one that still lets the rest match (the greedy reading of the template).
    const std::size_t m = segs.size();
    // One spare row and column: past the last segment, the only position that matches is the end
    // of the text. The table takes (m + 1) x (n + 1) bytes, so cost grows with template and text
    // together.
    std::vector<std::vector<char>> tail(m + 1, std::vector<char>(n + 1, 0));
    tail[m][n] = 1;
    for (std::size_t k = m; k-- > 0;) {
        if (!segs[k].placeholder) {
            for (std::size_t p = 0; p <= n; ++p)
                tail[k][p] = literal_at(segs[k].literal, p) && tail[k + 1][p + segs[k].literal.size()];
        } else {
            bool any = false;  // some end e > p with tail[k + 1][e]
            for (std::size_t p = n + 1; p-- > 0;) {
                // Written before position p itself is looked at, so the end found lies at least
                // one character further on. Swapping these two lines would let a placeholder match
                // nothing.
                tail[k][p] = any;
                if (tail[k + 1][p]) any = true;
            }
        }
    }
    if (!tail[0][0]) return std::nullopt;
    std::vector<std::string> params;
    std::size_t p = 0;
    for (std::size_t k = 0; k < m; ++k) {
        if (!segs[k].placeholder) {
            p += segs[k].literal.size();
            continue;
        }
        // Tries the longest piece first. For "{0} {1} shipped" on "a b c shipped", e drops from 13
        // to 3, where " ", one more piece and " shipped" still fit, so the pieces are "a b" and
        // "c". The search may stop at p + 1 untested, because the table has already shown that
        // some end exists.
        std::size_t e = n;
        while (e > p + 1 && !tail[k + 1][e]) --e;
        std::string piece;
        for (std::size_t i = p; i < e; ++i) piece += common::from_cp(s[i]);
        params.push_back(std::move(piece));
        p = e;
    }
    return params;
}

// Texts that differ just in names, numbers or long words fall onto one skeleton, which
// find_pattern counts. "Order 15 shipped" becomes "{0} {1} shipped"; the original spacing is lost,
// since tokens are joined afresh.
std::string skeleton_of(std::string_view text) {
    std::string out;
    std::size_t next = 0;
    for (const std::string& token : tokenize_text(text)) {
        const std::u32string t = common::to_u32(token);
        const bool capital = !t.empty() && t[0] >= U'A' && t[0] <= U'Z';
        if (!out.empty()) out.push_back(' ');
        if (capital || starts_with_digit(t) || t.size() > 10) out += "{" + std::to_string(next++) + "}";
        else out += token;
    }
    return out;
}

BrainStore::BrainStore(bool auto_optimize) : auto_optimize_(auto_optimize) {
    for (std::size_t i = 0; i < LAYERS.size(); ++i) layers_[i].name = LAYERS[i].second;
}

// Each layer's input is the output of the one before it, so the blocks below can't be reordered
// without changing the counters. A text judged a duplicate ends at the first layer and gets no
// token code, pattern or delta.
std::int64_t BrainStore::store(std::string_view raw_text, const std::vector<std::string>& tags, const Json& metadata) {
    const std::string text = common::strip(raw_text);
    if (text.empty()) return -1;
    // Checked first, so a refused text moves no counter and leaves no chunk behind.
    if (const std::size_t size = tokenizer_.encoded_size(text); size > MAX_TOKEN_DATA)
        throw std::invalid_argument("Text too large to store: its token code takes " + std::to_string(size) +
                                    " bytes (max " + std::to_string(MAX_TOKEN_DATA) + ")");
    // Sizes are UTF-8 bytes of the stripped text, so blanks around it don't count as raw input.
    const std::uint64_t r = text.size();
    total_raw_bytes_ += r;
    ++total_texts_;

    LayerStats& l1 = layers_[L1];
    l1.input_bytes += r;
    ++l1.items_processed;
    const DedupResult d = dedup_.add(text, metadata);
    if (d.is_duplicate) {
        ++l1.items_saved;
        // A duplicate is charged a flat 2 bytes here and in the stored total, whatever its length.
        l1.output_bytes += 2;
        total_stored_bytes_ += 2;
        // Scans in insertion order and hands back the earliest entry of the chunk. That entry
        // keeps its own tags; the ones passed with this call are not added.
        for (const auto& [id, e] : entries_)
            if (e.chunk_id == d.chunk_id) return id;
        // With no entry on the chunk yet, a bare reference is filed. Its token data stays empty,
        // which is what find_delta and optimize test for when they pass over such entries.
        StoredEntry ref;
        ref.entry_id = next_entry_id_++;
        ref.chunk_id = d.chunk_id;
        ref.tags = tags;
        ref.timestamp = common::now();
        const std::int64_t id = ref.entry_id;
        entries_.insert({id, std::move(ref)});
        return id;
    }
    l1.output_bytes += r;

    LayerStats& l2 = layers_[L2];
    l2.input_bytes += r;
    ++l2.items_processed;
    Bytes token_data = tokenizer_.encode(text);
    l2.output_bytes += token_data.size();

    LayerStats& l3 = layers_[L3];
    l3.input_bytes += token_data.size();
    ++l3.items_processed;
    std::int64_t pattern_id = -1;
    // The id passed along is the one this text will receive further down; nothing between here and
    // there may advance the counter.
    if (const auto pid = find_pattern(text, next_entry_id_)) {
        // Pattern ids are one more than the index in patterns_, so patterns must be appended and
        // not removed or reordered.
        const PatternEntry& pat = patterns_.at(static_cast<std::size_t>(*pid - 1));
        const auto params = match_template(pat.template_text, text);
        const auto encoded = params ? encode_params(*params) : std::nullopt;
        if (encoded) {
            pattern_id = *pid;
            ++l3.items_saved;
            // The 4 stands beside the parameters as the cost of the pattern id, which the snapshot
            // writes as a 4-byte field.
            l3.output_bytes += 4 + encoded->size();
            token_data = *encoded;
        } else if (!params) {
            // A text that does not match its own template keeps no parameters: one count byte of 0.
            pattern_id = *pid;
            ++l3.items_saved;
            l3.output_bytes += 4 + 1;
            // The 0 can't be mistaken for a real match, because find_pattern keeps a template only
            // if it holds "{0}" and so yields at least one parameter.
            token_data = Bytes{0};
        } else {
            l3.output_bytes += token_data.size();
        }
    } else {
        l3.output_bytes += token_data.size();
    }

    LayerStats& l6 = layers_[L6];
    l6.input_bytes += token_data.size();
    ++l6.items_processed;
    std::int64_t delta_base = -1;
    Bytes delta;
    // Compares what is left after the pattern step, so parameters of one template are matched
    // against the parameters of earlier entries as well as against plain token code.
    if (const auto found = find_delta(token_data); found && found->second.size() < token_data.size()) {
        delta_base = found->first;
        delta = found->second;
        ++l6.items_saved;
        l6.output_bytes += delta.size() + 4;
    } else {
        l6.output_bytes += token_data.size();
    }

    LayerStats& l7 = layers_[L7];
    // Refers to delta or token_data without copying, so the block has to be measured before both
    // are moved into the entry below.
    const Bytes& final_data = delta_base >= 0 ? delta : token_data;
    l7.input_bytes += final_data.size();
    ++l7.items_processed;
    const std::size_t block = pack_block(final_data).size();
    l7.output_bytes += block;

    StoredEntry e;
    e.entry_id = next_entry_id_++;
    e.chunk_id = d.chunk_id;
    // The full token data is kept even when a delta was found. Later entries can thus use this one
    // as a base without first rebuilding it.
    e.token_data = std::move(token_data);
    e.pattern_id = pattern_id;
    e.delta_base = delta_base;
    e.delta_data = std::move(delta);
    e.tags = tags;
    e.timestamp = common::now();
    const std::int64_t id = e.entry_id;
    entries_.insert({id, std::move(e)});
    total_stored_bytes_ += block;

    // Only new chunks get this far, so duplicates don't bring the next optimization closer. The
    // count runs on when automatic optimization is off.
    if (++since_optimize_ >= OPTIMIZE_EVERY && auto_optimize_) {
        optimize();
        since_optimize_ = 0;
    }
    return id;
}

// Known templates are tried in the order they were made and the first match wins, even if a later
// one would fit more closely. Without a match, the text's skeleton is recorded, and the sighting
// that reaches PATTERN_MIN turns it into a template that this same text already uses.
std::optional<std::int64_t> BrainStore::find_pattern(const std::string& text, std::int64_t next_entry_id) {
    for (PatternEntry& p : patterns_) {
        if (match_template(p.template_text, text)) {
            ++p.occurrences;
            return p.pattern_id;
        }
    }
    const std::string skeleton = skeleton_of(text);
    // Sightings are grouped by the first 16 hex digits of the skeleton's MD5, which keeps the keys
    // short however long the skeleton is.
    auto& seen = skeletons_[common::md5_hex(skeleton).substr(0, 16)];
    seen.push_back(next_entry_id);
    // A template with more placeholders than the parameter form holds could never be used.
    const std::size_t placeholders = (parse_template(common::to_u32(skeleton)).size() - 1) / 2;
    if (seen.size() >= PATTERN_MIN && skeleton.find("{0}") != std::string::npos && placeholders <= 255) {
        PatternEntry p;
        p.pattern_id = static_cast<std::int64_t>(patterns_.size()) + 1;
        p.template_text = skeleton;
        p.token_template = tokenizer_.encode(skeleton);
        p.occurrences = static_cast<std::int64_t>(seen.size());
        patterns_.push_back(std::move(p));
        return patterns_.back().pattern_id;
    }
    return std::nullopt;
}

// A delta is a 2-byte shared prefix length, a 2-byte rest length and the rest itself. With 40
// bytes of which 30 are shared, it takes 4 + 10 = 14 bytes and saves 26.
std::optional<std::pair<std::int64_t, Bytes>> BrainStore::find_delta(const Bytes& token_data) const {
    std::vector<const StoredEntry*> window;
    for (auto it = entries_.rbegin(); it != entries_.rend() && window.size() < DELTA_WINDOW; ++it)
        if (!it->second.token_data.empty()) window.push_back(&it->second);
    // Collected newest first, then turned round, so that on equal savings the strict comparison
    // below keeps the oldest base.
    std::reverse(window.begin(), window.end());
    std::optional<std::pair<std::int64_t, Bytes>> best;
    // The saving is the prefix length less the 4 length bytes. It has to exceed 4, the amount
    // store adds for the base id, so a prefix of 8 bytes is refused and one of 9 accepted.
    long best_saving = 4;
    for (const StoredEntry* base : window) {
        const Bytes& b = base->token_data;
        std::size_t prefix = 0;
        while (prefix < b.size() && prefix < token_data.size() && prefix < 65535 && b[prefix] == token_data[prefix]) ++prefix;
        const std::size_t rest = token_data.size() - prefix;
        Bytes delta;
        storage_put_be(delta, prefix, 2);
        storage_put_be(delta, rest, 2);
        delta.insert(delta.end(), token_data.begin() + static_cast<std::ptrdiff_t>(prefix), token_data.end());
        const long saving = static_cast<long>(token_data.size()) - static_cast<long>(delta.size());
        if (saving > best_saving) {
            best_saving = saving;
            best = std::make_pair(base->entry_id, std::move(delta));
        }
    }
    return best;
}

// Re-ranks the token codes, then counts pairs of similar wording. No entry is merged or changed;
// the pairs show up in the fourth layer's counter alone.
void BrainStore::optimize() {
    tokenizer_.optimize_codes();
    std::map<std::size_t, std::vector<const StoredEntry*>> buckets;
    for (const auto& [id, e] : entries_)
        if (!e.token_data.empty()) buckets[e.token_data.size() / 4].push_back(&e);
    for (const auto& [bucket, list] : buckets) {
        for (std::size_t i = 0; i < list.size(); ++i) {
            const auto a = dedup_.get(list[i]->chunk_id);
            // Each entry meets at most the next four of its bucket, so the work grows with the
            // number of entries and not with its square.
            for (std::size_t j = i + 1; j < list.size() && j <= i + 4; ++j) {
                const auto b = dedup_.get(list[j]->chunk_id);
                if (a && b && token_overlap(*a, *b) > 0.7) ++layers_[L4].items_saved;
            }
        }
    }
}

// Learns from the whole batch before the first text is encoded, so the early texts also profit
// from codes ranked by the batch's frequencies. The ids line up with the texts, with -1 for a
// blank one and a repeated id for duplicates. An oversized text throws with the earlier ones
// already stored.
std::vector<std::int64_t> BrainStore::store_batch(const std::vector<std::string>& texts,
                                                  const std::vector<std::string>& tags) {
    for (const std::string& t : texts) tokenizer_.learn_from_text(t);
    tokenizer_.optimize_codes();
    std::vector<std::int64_t> ids;
    for (const std::string& t : texts) ids.push_back(store(t, tags));
    return ids;
}

// Gives the chunk's text from the deduplication engine, not a decoding of the entry, so an id
// returned for a near duplicate yields the text first stored under that chunk.
std::optional<std::string> BrainStore::retrieve(std::int64_t entry_id) const {
    const auto it = entries_.find(entry_id);
    return it == entries_.end() ? std::nullopt : dedup_.get(it->second.chunk_id);
}

// One result per id in the same order, with an empty slot for an unknown id.
std::vector<std::optional<std::string>> BrainStore::retrieve_batch(const std::vector<std::int64_t>& ids) const {
    std::vector<std::optional<std::string>> out;
    for (std::int64_t id : ids) out.push_back(retrieve(id));
    return out;
}

// The header takes 10 bytes: magic, a 16-bit 1 and the entry count. Entries follow in insertion
// order, each with 16 bytes of ids and then two length-prefixed byte runs.
Bytes BrainStore::to_bytes() const {
    Bytes out(STORE_MAGIC.begin(), STORE_MAGIC.end());
    storage_put_be(out, 1, 2);
    storage_put_be(out, entries_.size(), 4);
    for (const auto& [id, e] : entries_) {
        storage_put_be(out, static_cast<std::uint64_t>(e.entry_id), 4);
        storage_put_be(out, static_cast<std::uint64_t>(e.chunk_id), 4);
        // Narrowed through a signed 32-bit value, so that -1, meaning no pattern or no base, is
        // written as FF FF FF FF.
        storage_put_be(out, static_cast<std::uint32_t>(static_cast<std::int32_t>(e.pattern_id)), 4);
        storage_put_be(out, static_cast<std::uint32_t>(static_cast<std::int32_t>(e.delta_base)), 4);
        storage_put_be(out, e.token_data.size(), 2);
        out.insert(out.end(), e.token_data.begin(), e.token_data.end());
        storage_put_be(out, e.delta_data.size(), 2);
        out.insert(out.end(), e.delta_data.begin(), e.delta_data.end());
    }
    return out;
}

std::size_t BrainStore::save(const std::filesystem::path& path) const {
    const Bytes b = to_bytes();
    common::write_atomic(path, std::string_view(reinterpret_cast<const char*>(b.data()), b.size()), 0600);
    std::filesystem::path tok = path;
    // Appended to the whole name, so store.bs gets store.bs.tok and not store.tok.
    tok += ".tok";
    return b.size() + tokenizer_.save(tok);
}

double BrainStore::overall_ratio() const {
    return total_stored_bytes_
               ? common::py_round(static_cast<double>(total_raw_bytes_) / static_cast<double>(total_stored_bytes_), 2)
               : 0.0;
}

Json BrainStore::stats() const {
    Json layers = Json::object();
    for (std::size_t i = 0; i < LAYERS.size(); ++i) layers[std::string(LAYERS[i].first)] = layers_[i].to_dict();
    const double r = overall_ratio();
    return {{"total_entries", total_texts_},
            {"unique_entries", entries_.size()},
            {"total_raw_bytes", total_raw_bytes_},
            {"total_stored_bytes", total_stored_bytes_},
            {"overall_compression_ratio", r},
            {"overall_savings_pct", common::py_round((1.0 - 1.0 / std::max(r, 1.0)) * 100.0, 1)},
            {"layers", std::move(layers)},
            {"dedup", dedup_.stats()},
            {"tokenizer", tokenizer_.stats()},
            {"patterns", patterns_.size()},
            {"brain_nodes", brain_.count()}};
}

// Total, ratio and savings come from the same values as stats, so the two reports agree. The last
// layer's line has no newline after it.
std::string BrainStore::stats_summary() const {
    const Json s = stats();
    std::string out = "BrainStore: " + std::to_string(total_texts_) + " entries\n";
    out += "  Raw:        " + with_commas(total_raw_bytes_) + " bytes\n";
    out += "  Stored:     " + with_commas(total_stored_bytes_) + " bytes\n";
    out += "  Ratio:      " + common::float_text(s["overall_compression_ratio"].get<double>()) + "x\n";
    out += "  Savings:    " + common::float_text(s["overall_savings_pct"].get<double>()) + "%\n";
    out += "\nPer-Layer Breakdown:\n";
    for (std::size_t i = 0; i < LAYERS.size(); ++i) {
        const Json d = layers_[i].to_dict();
        out += "  " + layers_[i].name + ": " + common::float_text(d["ratio"].get<double>()) + "x (saved " +
               std::to_string(layers_[i].items_saved) + " items, " + common::float_text(d["savings_pct"].get<double>()) +
               "%)";
        if (i + 1 < LAYERS.size()) out += "\n";
    }
    return out;
}

std::string BrainStore::to_string() const {
    return "BrainStore(entries=" + std::to_string(total_texts_) + ", ratio=" + common::float_text(overall_ratio()) + "x)";
}

}  // namespace pipeline::brain::v2::store
