/*
 * Stores conversation text in five layers and selects entries from them to fit a token budget. A
 * text enters through add; when the first layer's total passes its capacity, a cascade shortens
 * the oldest entries of each over-full layer, hands them to the next, and trims the last layer at
 * the end. Retrieval, statistics and listings read the same vectors under the same mutex. Each
 * layer's running total must equal the sum of compressed_tokens over its entries, so code that
 * moves or removes entries updates both before unlocking.
 */
#include "pipeline/brain/v2/knowledge/context_compressor.h"

#include <algorithm>
#include <chrono>

#include "common/log.h"
#include "common/num.h"
#include "common/text.h"

namespace pipeline::brain::v2::knowledge {
namespace {

spdlog::logger& context_compressor_log() { return common::logger("cognara.v2.context_compressor"); }

// Position i holds the layer with enum value i + 1, the same mapping index() uses; reordering the
// list would make the cascade compress text for the wrong layer.
constexpr std::array<ContextLayer, 5> ALL_LAYERS = {ContextLayer::IMMEDIATE, ContextLayer::SESSION,
                                                    ContextLayer::RECENT, ContextLayer::ARCHIVE,
                                                    ContextLayer::PERMANENT};

// Puts a comma wherever the count of digits left is a multiple of three: 11292000, the standard
// total, has eight digits, so commas fall before i = 2 and i = 5, giving 11,292,000. The i > 0
// test stops 256000 from starting with one.
std::string thousands(int64_t n) {
    std::string digits = std::to_string(n);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
        out.push_back(digits[i]);
    }
    return out;
}

}  // namespace

const char* layer_name(ContextLayer l) {
    switch (l) {
        case ContextLayer::IMMEDIATE:
            return "IMMEDIATE";
        case ContextLayer::SESSION:
            return "SESSION";
        case ContextLayer::RECENT:
            return "RECENT";
        case ContextLayer::ARCHIVE:
            return "ARCHIVE";
        case ContextLayer::PERMANENT:
            return "PERMANENT";
    }
    return "IMMEDIATE";
}

int64_t layer_capacity(ContextLayer l) {
    switch (l) {
        case ContextLayer::IMMEDIATE:
            return 4000;
        case ContextLayer::SESSION:
            return 32000;
        case ContextLayer::RECENT:
            return 256000;
        case ContextLayer::ARCHIVE:
            return 1000000;
        case ContextLayer::PERMANENT:
            return 10000000;
    }
    return 0;
}

// Weighted by 0.2 in retrieve, so it adds 0.2 for IMMEDIATE and 0.04 for PERMANENT. At equal
// importance, a PERMANENT entry needs about 0.27 more relevance (0.16 / 0.6) to overtake an
// IMMEDIATE one.
double layer_retrieval_bonus(ContextLayer l) {
    switch (l) {
        case ContextLayer::IMMEDIATE:
            return 1.0;
        case ContextLayer::SESSION:
            return 0.8;
        case ContextLayer::RECENT:
            return 0.5;
        case ContextLayer::ARCHIVE:
            return 0.3;
        case ContextLayer::PERMANENT:
            return 0.2;
    }
    return 0.0;
}

double layer_compression_target(ContextLayer l) {
    switch (l) {
        case ContextLayer::IMMEDIATE:
            return 1.0;
        case ContextLayer::SESSION:
            return 0.5;
        case ContextLayer::RECENT:
            return 0.25;
        case ContextLayer::ARCHIVE:
            return 0.1;
        case ContextLayer::PERMANENT:
            return 0.02;
    }
    return 1.0;
}

common::Json ContextEntry::to_dict() const {
    common::Json d = common::Json::object();
    d["text"] = common::cp_prefix(text, 200);
    d["layer"] = static_cast<int>(layer);
    d["timestamp"] = timestamp;
    d["source"] = source;
    d["importance"] = importance;
    d["compressed"] = compressed;
    d["original_tokens"] = original_tokens;
    d["compressed_tokens"] = compressed_tokens;
    common::Json m = common::Json::object();
    for (const auto& [k, v] : metadata) m[k] = v;
    d["metadata"] = m;
    return d;
}

common::Json RetrievalResult::to_dict() const {
    common::Json d = common::Json::object();
    d["entries_count"] = static_cast<int64_t>(entries.size());
    d["total_tokens"] = total_tokens;
    common::Json layers = common::Json::array();
    for (auto l : layers_searched) layers.push_back(static_cast<int>(l));
    d["layers_searched"] = layers;
    d["elapsed_ms"] = common::py_round(elapsed_ms, 2);
    return d;
}

common::Json ContextStats::to_dict() const {
    common::Json usage = common::Json::object();
    common::Json capacity = common::Json::object();
    // Walking ALL_LAYERS instead of the maps yields all five keys even for a default-constructed
    // object. Here layer_capacity is the member map, which hides the free function.
    for (auto l : ALL_LAYERS) {
        auto u = layer_usage.find(l);
        usage[layer_name(l)] = u == layer_usage.end() ? 0 : u->second;
        auto c = layer_capacity.find(l);
        capacity[layer_name(l)] = c == layer_capacity.end() ? 0 : c->second;
    }
    common::Json d = common::Json::object();
    d["layer_usage"] = usage;
    d["layer_capacity"] = capacity;
    d["total_entries"] = total_entries;
    d["compression_ratio"] = common::py_round(compression_ratio, 2);
    d["effective_context_size"] = effective_context_size;
    return d;
}

ContextCompressor::ContextCompressor(common::Clock clock)
    : ContextCompressor(std::move(clock),
                        {layer_capacity(ContextLayer::IMMEDIATE), layer_capacity(ContextLayer::SESSION),
                         layer_capacity(ContextLayer::RECENT), layer_capacity(ContextLayer::ARCHIVE),
                         layer_capacity(ContextLayer::PERMANENT)}) {}

// An empty clock is replaced by the system clock, because add calls clock_ without testing it.
ContextCompressor::ContextCompressor(common::Clock clock, std::array<int64_t, 5> capacities)
    : clock_(clock ? std::move(clock) : common::system_clock()), capacity_(capacities) {
    int64_t total = 0;
    for (int64_t c : capacity_) total += c;
    context_compressor_log().info("ContextCompressor initialized: 5 layers, {} total capacity",
                                  thousands(total));
}

// The returned copy shows the entry as it was added. If this call starts a cascade, the stored
// entry may already be compressed in a lower layer while the copy still says IMMEDIATE.
ContextEntry ContextCompressor::add(std::string_view text, std::string_view source, double importance,
                                    const std::map<std::string, std::string>& metadata) {
    Stored s;
    s.entry.text = std::string(text);
    s.entry.layer = ContextLayer::IMMEDIATE;
    s.entry.timestamp = clock_();
    s.entry.source = std::string(source);
    s.entry.importance = importance;
    s.entry.original_tokens = s.entry.compressed_tokens = estimate_tokens(text);
    s.entry.metadata = metadata;
    refresh_sets(s);
    std::lock_guard<std::mutex> lock(mu_);
    s.seq = next_seq_++;
    const ContextEntry copy = s.entry;
    layers_[0].push_back(std::move(s));
    totals_[0] += copy.original_tokens;
    if (totals_[0] > capacity_[0]) cascade_locked();
    return copy;
}

// For callers that do not hold mu_. The mutex is not recursive, so add, which already holds it,
// calls cascade_locked directly.
void ContextCompressor::cascade() {
    std::lock_guard<std::mutex> lock(mu_);
    cascade_locked();
}

// Requires mu_ held. Each hand-over raises the next layer's total before that layer is tested, so
// one call can carry an overflow down to PERMANENT. cascades_ also counts calls that move nothing.
void ContextCompressor::cascade_locked() {
    cascades_ += 1;
    for (std::size_t from = 0; from < 4; ++from) {
        const auto src_layer = ALL_LAYERS[from];
        const auto dst_layer = ALL_LAYERS[from + 1];
        auto& src = layers_[from];
        if (totals_[from] <= capacity_[from] || src.empty()) continue;
        // Entries may be out of time order, since add reads the clock before it takes the lock.
        // Equal timestamps keep their stored order.
        std::stable_sort(src.begin(), src.end(), [](const Stored& a, const Stored& b) {
            return a.entry.timestamp < b.entry.timestamp;
        });
        // Half is counted in entries, not tokens: 5 entries move 2, and a lone oversized entry
        // still moves because of the minimum of 1. The layer may stay over capacity after this
        // pass.
        const std::size_t move = std::max<std::size_t>(1, src.size() / 2);
        int64_t moved_tokens = 0;
        for (std::size_t i = 0; i < move; ++i) {
            Stored s = std::move(src[i]);
            // The input is the text as the previous layer left it, so losses add up on the way
            // down; original_tokens keeps the size measured in add.
            s.entry.text = compress_for_layer(s.entry.text, dst_layer);
            s.entry.compressed_tokens = estimate_tokens(s.entry.text);
            s.entry.compressed = true;
            s.entry.layer = dst_layer;
            // Must follow the text change, because retrieve scores entries from these sets and not
            // from the text.
            refresh_sets(s);
            moved_tokens += s.entry.compressed_tokens;
            layers_[from + 1].push_back(std::move(s));
        }
        src.erase(src.begin(), src.begin() + static_cast<long>(move));
        // Recounted because moved_tokens is the size after compression; subtracting it would leave
        // the source total too high by whatever the compression saved.
        int64_t kept = 0;
        for (const auto& s : src) kept += s.entry.compressed_tokens;
        totals_[from] = kept;
        totals_[from + 1] += moved_tokens;
        context_compressor_log().debug("Cascade {} -> {}: {} entries, {} tokens", layer_name(src_layer),
                                       layer_name(dst_layer), move, moved_tokens);
    }
    bound_permanent_locked();
}

void ContextCompressor::bound_permanent_locked() {
    // PERMANENT is the last layer: without a bound, every message of a long-lived hub would stay forever.
    auto& perm = layers_[4];
    const int64_t cap = capacity_[4];
    if (totals_[4] <= cap || perm.empty()) return;
    std::stable_sort(perm.begin(), perm.end(),
                     [](const Stored& a, const Stored& b) { return a.entry.timestamp < b.entry.timestamp; });
    std::size_t drop = 0;
    int64_t dropped_tokens = 0;
    // With a cap of 100, a total of 130 and oldest entries of 20, 20 and 5 tokens, the loop sees
    // 130, 110, then 90, and drops two.
    while (drop < perm.size() && totals_[4] - dropped_tokens > cap) {
        dropped_tokens += perm[drop].entry.compressed_tokens;
        ++drop;
    }
    perm.erase(perm.begin(), perm.begin() + static_cast<long>(drop));
    totals_[4] -= dropped_tokens;
    context_compressor_log().info("PERMANENT over capacity: dropped {} oldest entries ({} tokens)", drop,
                                  dropped_tokens);
}

std::string ContextCompressor::compress_for_layer(std::string_view text, ContextLayer target) const {
    switch (target) {
        case ContextLayer::IMMEDIATE:
            return std::string(text);
        case ContextLayer::SESSION:
            return compress_light(text);
        case ContextLayer::RECENT:
            return compress_moderate(text);
        case ContextLayer::ARCHIVE:
            return compress_heavy(text);
        case ContextLayer::PERMANENT:
            return compress_maximal(text);
    }
    return std::string(text);
}

RetrievalResult ContextCompressor::retrieve(std::string_view query, int64_t max_tokens,
                                            const std::optional<std::vector<ContextLayer>>& layers) const {
    const auto start = std::chrono::steady_clock::now();
    RetrievalResult r;
    // No value means all five layers, whereas an empty vector searches none.
    r.layers_searched = layers ? *layers : std::vector<ContextLayer>(ALL_LAYERS.begin(), ALL_LAYERS.end());
    const auto qb = context_bigrams(query);
    const auto qk = context_keywords(query);
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<std::pair<double, const Stored*>> scored;
    for (auto l : r.layers_searched) {
        for (const auto& s : layers_[index(l)]) {
            const double rel = query.empty() || s.entry.text.empty()
                                   ? 0.0
                                   : context_relevance(qb, qk, s.bigrams, s.keywords);
            // Relevance 0.5 and importance 0.5 in SESSION give 0.3 + 0.1 + 0.16 = 0.56. The
            // pointer stays valid because the lock is held until the chosen entries have been
            // copied out.
            scored.emplace_back(0.6 * rel + 0.2 * s.entry.importance + 0.2 * layer_retrieval_bonus(l), &s);
        }
    }
    std::stable_sort(scored.begin(), scored.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& [score, s] : scored) {
        // Scores descend, so the first below the floor ends the scan. With no relevance, a
        // PERMANENT entry of importance 0 scores 0.04 and is left out; at importance 0.5 it scores
        // 0.14 and remains eligible.
        if (score < 0.05) break;
        // Skips rather than stops, so a shorter, lower-ranked entry can still use the remaining
        // budget.
        if (r.total_tokens + s->entry.compressed_tokens > max_tokens) continue;
        r.entries.push_back(s->entry);
        r.total_tokens += s->entry.compressed_tokens;
    }
    r.elapsed_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return r;
}

ContextStats ContextCompressor::get_stats() const {
    std::lock_guard<std::mutex> lock(mu_);
    ContextStats st;
    int64_t original = 0;
    int64_t compressed = 0;
    for (auto l : ALL_LAYERS) {
        st.layer_usage[l] = totals_[index(l)];
        st.layer_capacity[l] = capacity_[index(l)];
        st.total_entries += static_cast<int64_t>(layers_[index(l)].size());
        for (const auto& s : layers_[index(l)]) {
            original += s.entry.original_tokens;
            compressed += s.entry.compressed_tokens;
        }
    }
    // 1200 original tokens stored as 300 give 4.0. The floor of 1 prevents division by zero, and
    // an empty store reports 0.
    st.compression_ratio =
        static_cast<double>(original) / static_cast<double>(std::max<int64_t>(1, compressed));
    st.effective_context_size = original;
    return st;
}

int64_t ContextCompressor::get_effective_size() const { return get_stats().effective_context_size; }

void ContextCompressor::clear_layer(ContextLayer layer) {
    std::lock_guard<std::mutex> lock(mu_);
    const std::size_t n = layers_[index(layer)].size();
    layers_[index(layer)].clear();
    // The total must be reset with the vector; a stale one would make later cascades start too
    // early.
    totals_[index(layer)] = 0;
    context_compressor_log().info("Cleared layer {} ({} entries)", layer_name(layer), n);
}

void ContextCompressor::clear_all() {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto& l : layers_) l.clear();
    totals_.fill(0);
}

std::vector<common::Json> ContextCompressor::get_layer_entries(ContextLayer layer, std::size_t limit) const {
    std::lock_guard<std::mutex> lock(mu_);
    const auto& l = layers_[index(layer)];
    // 120 entries with a limit of 50 start at index 70. Comparing first matters because the
    // unsigned subtraction would wrap for a layer shorter than the limit.
    const std::size_t from = l.size() > limit ? l.size() - limit : 0;
    std::vector<common::Json> out;
    for (std::size_t i = from; i < l.size(); ++i) out.push_back(l[i].entry.to_dict());
    return out;
}

int64_t ContextCompressor::cascade_count() const {
    std::lock_guard<std::mutex> lock(mu_);
    return cascades_;
}

}  // namespace pipeline::brain::v2::knowledge
