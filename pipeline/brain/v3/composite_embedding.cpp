/*
 * Turns a text into a bundle of numbered axis values and scores how alike two such bundles are.
 * The embedding call fills a few fixed axes: one from the encoder or its hash substitute, others
 * from keyword tables and letter counts, the rest constants. Comparison looks up each axis's tier
 * in the registry, reads both values in the form that tier expects and skips an axis whose value
 * has another form. The encoder is loaded once, by the first call that needs it, and the outcome
 * then stays fixed for that engine.
 */
#include "pipeline/brain/v3/composite_embedding.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <unordered_map>

#include "common/hash.h"
#include "common/log.h"
#include "common/settings.h"
#include "common/text.h"
#include "pipeline/brain/v3/composite_embedding_tables.h"
#include "pipeline/brain/v3/triple_encoder.h"

namespace pipeline::brain::v3 {

namespace {

spdlog::logger& composite_embedding_log() { return common::logger("pipeline.brain.v3.embedding"); }

bool contains(const std::string& hay, std::string_view needle) {
    return hay.find(needle) != std::string::npos;
}

}  // namespace

// --- registry ---

const std::vector<AxisDef>& axis_registry() {
    // Built on first use and never deleted, so the AxisDef pointers handed out by the lookups stay
    // valid, even while other statics are being destroyed.
    static const auto* reg = [] {
        auto* out = new std::vector<AxisDef>();
        for (const auto& r : tables::AXES)
            out->push_back(AxisDef{r.id, r.name, r.group, r.tier, r.description, true});
        return out;
    }();
    return *reg;
}

const AxisDef* axis_by_id(int id) {
    const auto& reg = axis_registry();
    // The position is computed, not searched: id 57 reads index 56. This holds only while the
    // table rows run from 1 upwards without gaps. Ids outside the range, 0 included, give null.
    if (id < 1 || id > static_cast<int>(reg.size())) return nullptr;
    return &reg[static_cast<std::size_t>(id - 1)];
}

const AxisDef* axis_by_name(std::string_view name) {
    // The map points into the registry vector, which is not changed once built, so the stored
    // addresses cannot go stale.
    static const auto* by_name = [] {
        auto* m = new std::unordered_map<std::string_view, const AxisDef*>();
        for (const auto& a : axis_registry()) (*m)[a.name] = &a;
        return m;
    }();
    auto it = by_name->find(name);
    return it == by_name->end() ? nullptr : it->second;
}

// --- CompositeVector ---

CompositeVector::CompositeVector(std::string id, common::Clock clock)
    : entry_id(std::move(id)), clock_(clock ? std::move(clock) : common::system_clock()) {
    // Reads the member, not the parameter, which may have been moved from. One reading serves both
    // stamps, so they are equal until the first set_axis.
    created_at = clock_();
    updated_at = created_at;
}

// Ids are not checked against the registry: an unknown id is stored and counted by active_axes,
// while memory_bytes and composite_cosine pass over it. Adding a new axis may move the storage, so
// pointers obtained earlier from get_axis must not be used afterwards.
void CompositeVector::set_axis(int axis_id, AxisValue value) {
    auto it = std::find_if(axes_.begin(), axes_.end(), [&](const auto& p) { return p.first == axis_id; });
    if (it == axes_.end()) {
        axes_.emplace_back(axis_id, std::move(value));
    } else {
        it->second = std::move(value);
    }
    updated_at = clock_();
}

const AxisValue* CompositeVector::get_axis(int axis_id) const {
    for (const auto& [id, v] : axes_) {
        if (id == axis_id) return &v;
    }
    return nullptr;
}

const AxisValue* CompositeVector::get_axis_by_name(std::string_view name) const {
    const AxisDef* def = axis_by_name(name);
    return def ? get_axis(def->id) : nullptr;
}

void CompositeVector::set_axis_by_name(std::string_view name, AxisValue value) {
    if (const AxisDef* def = axis_by_name(name)) set_axis(def->id, std::move(value));
}

std::vector<int> CompositeVector::active_axes() const {
    std::vector<int> ids;
    for (const auto& [id, v] : axes_) {
        if (axis_present(v)) ids.push_back(id);
    }
    return ids;
}

// Sums a fixed size per tier, except that maps count 5 bytes an entry. A vector from embed with
// one intent slot and no domain hit gives 4096 + 5 + 0 + 0 + 4 + 15 + 4 = 4124.
std::size_t CompositeVector::memory_bytes() const {
    std::size_t total = 0;
    for (const auto& [id, v] : axes_) {
        const AxisDef* def = axis_by_id(id);
        if (!def || !axis_present(v)) continue;
        switch (def->tier) {
            case CompressionTier::DENSE:
                total += 4096;
                break;
            case CompressionTier::MEDIUM:
                total += 2048;
                break;
            case CompressionTier::SPARSE: {
                const auto* m = std::get_if<AxisMap>(&v);
                // A present value that is not a map has no entries to count and is charged a flat
                // 1024.
                total += m ? 5 * m->size() : 1024;
                break;
            }
            case CompressionTier::SCALAR:
                total += 4;
                break;
            case CompressionTier::ZERO:
                break;
        }
    }
    return total;
}

// A vector from embed holds seven present axes, so it yields 7 / 64, about 0.109. An empty map
// counts as present.
double CompositeVector::density() const { return static_cast<double>(active_axes().size()) / NUM_AXES; }

// The pointers lead into a and b, so both must outlive the result and gain no new axis while it is
// in use.
std::optional<std::pair<const AxisValue*, const AxisValue*>> shared_axis(const CompositeVector& a,
                                                                         const CompositeVector& b,
                                                                         int axis_id) {
    const AxisValue* va = a.get_axis(axis_id);
    const AxisValue* vb = b.get_axis(axis_id);
    if (!va || !vb || !axis_present(*va) || !axis_present(*vb)) return std::nullopt;
    return std::make_pair(va, vb);
}

// Dot product and squared lengths are pooled over the chosen axes and divided once at the end, so
// an axis counts by its magnitude: two values of 3.0 on axis 58 add 9 to each sum, while a
// unit-length list adds 1 to each length. An id repeated in `axes` is added again each time.
double composite_cosine(const CompositeVector& a, const CompositeVector& b,
                        const std::optional<std::vector<int>>& axes) {
    std::vector<int> ids;
    if (axes) {
        ids = *axes;
    } else {
        for (int id : a.active_axes()) {
            if (shared_axis(a, b, id)) ids.push_back(id);
        }
    }
    double dot = 0.0, na = 0.0, nb = 0.0;
    for (int id : ids) {
        const AxisDef* def = axis_by_id(id);
        const auto pair = shared_axis(a, b, id);
        if (!def || !pair) continue;
        const AxisValue& x = *pair->first;
        const AxisValue& y = *pair->second;
        switch (def->tier) {
            case CompressionTier::DENSE:
            case CompressionTier::MEDIUM: {
                const auto* lx = std::get_if<AxisList>(&x);
                const auto* ly = std::get_if<AxisList>(&y);
                // Leaves the switch, not the loop: an axis held in an unexpected form adds nothing
                // and the next id is still handled.
                if (!lx || !ly) break;
                // Lists of unequal length are compared over their common prefix, and the tail of
                // the longer one does not enter its length either.
                const std::size_t n = std::min(lx->size(), ly->size());
                for (std::size_t i = 0; i < n; ++i) {
                    dot += (*lx)[i] * (*ly)[i];
                    na += (*lx)[i] * (*lx)[i];
                    nb += (*ly)[i] * (*ly)[i];
                }
                break;
            }
            case CompressionTier::SPARSE: {
                const auto* mx = std::get_if<AxisMap>(&x);
                const auto* my = std::get_if<AxisMap>(&y);
                if (!mx || !my) break;
                for (const auto& [k, v] : *mx) {
                    auto it = my->find(k);
                    dot += v * (it == my->end() ? 0.0 : it->second);
                    na += v * v;
                }
                // Needs its own pass, because keys found only in y must still lengthen y. With x =
                // {0: 1} and y = {0: 1, 4: 1} the sums are dot 1, na 1, nb 2, giving about 0.707.
                for (const auto& [k, v] : *my) nb += v * v;
                break;
            }
            case CompressionTier::SCALAR: {
                const auto* sx = std::get_if<double>(&x);
                const auto* sy = std::get_if<double>(&y);
                if (!sx || !sy) break;
                dot += *sx * *sy;
                na += *sx * *sx;
                nb += *sy * *sy;
                break;
            }
            case CompressionTier::ZERO:
                break;
        }
    }
    const double div = std::sqrt(na) * std::sqrt(nb);
    // Zero length on either side, as with empty maps or no shared axis, would otherwise divide by
    // zero and return NaN.
    return div == 0.0 ? 0.0 : dot / div;
}

// --- axis makers ---

AxisMap intent_map(std::string_view text) {
    const std::string lower = common::lower(text);
    AxisMap m;
    for (const auto& slot : tables::INTENT_SLOTS) {
        for (const auto& kw : slot.keywords) {
            if (contains(lower, common::lower(kw))) {
                // One hit settles the slot, so further keywords cannot raise it. "How to compare A
                // vs B" gives {1: 1.0, 3: 1.0}.
                m[slot.slot] = 1.0;
                break;
            }
        }
    }
    if (m.empty()) m[tables::INTENT_DEFAULT_SLOT] = 1.0;
    return m;
}

AxisMap domain_map(std::string_view text) {
    const std::string lower = common::lower(text);
    AxisMap m;
    for (const auto& slot : tables::DOMAIN_SLOTS) {
        for (const auto& kw : slot.keywords) {
            // Unlike intents, each distinct keyword adds to the score, once however often it
            // occurs.
            if (contains(lower, common::lower(kw))) m[slot.slot] += 0.5;
        }
    }
    double best = 0.0;
    for (const auto& [k, v] : m) best = std::max(best, v);
    if (best > 0) {
        // Scales so that the strongest domain gets 1.0. "health science medical" collects 1.0 in
        // slot 0 and 0.5 in slot 1, and stays so after dividing by 1.0. With no hit the map stays
        // empty; there is no default slot.
        for (auto& [k, v] : m) v = std::min(1.0, v / best);
    }
    return m;
}

AxisMap language_map(std::string_view text) {
    const double t = static_cast<double>(common::thai_count(text));
    const double e = static_cast<double>(common::ascii_letter_count(text));
    // The divisor 1.0 covers text with neither kind of letter, which yields three zeros. With t =
    // 6 and e = 2 the map is {0: 0.75, 1: 0.25, 2: 0.25}.
    const double n = (t + e) > 0 ? t + e : 1.0;
    return AxisMap{{0, t / n}, {1, e / n}, {2, std::min(t, e) / n}};
}

AxisList hash_embedding(std::string_view text) {
    std::string bytes;
    std::string digest(text);
    // Each round hashes the previous digest to stretch the text to 4096 bytes, four for each of
    // the 1024 dimensions. Equal texts give equal vectors, but texts of similar meaning do not
    // come out close.
    while (bytes.size() < 4096) {
        digest = common::sha512(digest);
        bytes += digest;
    }
    AxisList v(AXIS_DIM);
    double sq = 0.0;
    for (std::size_t i = 0; i < v.size(); ++i) {
        uint32_t word = 0;
        // Assembles the word lowest byte first, whatever the host's byte order: bytes 00 00 80 3F
        // become 0x3F800000, which is 1.0f.
        for (int b = 3; b >= 0; --b)
            word = (word << 8) | static_cast<unsigned char>(bytes[4 * i + static_cast<std::size_t>(b)]);
        float f;
        std::memcpy(&f, &word, sizeof f);
        // A single NaN or infinity would spoil the squared sum and with it the whole vector, so
        // such words become 0. Dividing by 1e38 and clamping keeps the rest within -1 to 1.
        double x = std::isfinite(f) ? static_cast<double>(f) : 0.0;
        x = std::clamp(x / 1e38, -1.0, 1.0);
        v[i] = x;
        sq += x * x;
    }
    const double norm = sq > 0 ? std::sqrt(sq) : 1.0;
    for (double& x : v) x /= norm;
    return v;
}

// --- CompositeEmbeddingEngine ---

CompositeEmbeddingEngine::CompositeEmbeddingEngine(std::filesystem::path data_dir, TripleEncoder* encoder,
                                                   common::Clock clock)
    : data_dir_(std::move(data_dir)),
      encoder_(encoder ? encoder : &get_triple_encoder()),
      clock_(clock ? std::move(clock) : common::system_clock()) {}

void CompositeEmbeddingEngine::set_data_dir(std::filesystem::path dir) {
    std::lock_guard<std::mutex> lock(mu_);
    if (!decided_) data_dir_ = std::move(dir);
}

void CompositeEmbeddingEngine::ensure_ready() {
    std::lock_guard<std::mutex> lock(mu_);
    if (decided_) return;
    // Set before loading, so a failed load is not tried again. Other threads wait on the mutex
    // until the outcome is known, after which fallback_ no longer changes and the callers read it
    // without the lock.
    decided_ = true;
    const auto dir = data_dir_.empty() ? common::brain_data_dir() / "roreze3" : data_dir_;
    try {
        encoder_->ppmi.load(dir);
        encoder_->neural.load(dir);
        encoder_->set_ready(true);
    } catch (const std::exception& e) {
        // The choice holds for the process's life: vectors made before and after must stay comparable.
        composite_embedding_log().warn(
            "Triple encoder files unusable ({}); semantic axis uses the hash embedding", e.what());
        fallback_ = true;
    }
}

bool CompositeEmbeddingEngine::uses_hash_fallback() {
    // Even this query triggers the load, since the answer does not exist before it.
    ensure_ready();
    return fallback_;
}

TripleEncoder* CompositeEmbeddingEngine::encoder() {
    ensure_ready();
    return fallback_ ? nullptr : encoder_;
}

AxisList CompositeEmbeddingEngine::embed_semantic(std::string_view text) {
    ensure_ready();
    if (fallback_) return hash_embedding(text);
    const FloatVec v = encoder_->encode(text);
    AxisList out(AXIS_DIM, 0.0);
    // Fits the encoder's output to the axis size: a shorter vector is padded with zeros and a
    // longer one is cut.
    for (std::size_t i = 0; i < v.size() && i < out.size(); ++i) out[i] = v[i];
    return out;
}

CompositeVector CompositeEmbeddingEngine::embed(std::string_view text, const std::string& entry_id) {
    // Without an id, the first 12 hex digits of the text's MD5 are used, so embedding the same
    // text again gives the same id.
    CompositeVector vec(entry_id.empty() ? common::md5_hex(text).substr(0, 12) : entry_id, clock_);
    vec.set_axis(1, embed_semantic(text));
    vec.set_axis(4, intent_map(text));
    // An empty map marks the axis as present, yet adds nothing to a cosine.
    vec.set_axis(5, AxisMap{});
    vec.set_axis(6, domain_map(text));
    vec.set_axis(53, 0.5);
    vec.set_axis(57, language_map(text));
    vec.set_axis(58, 3.0);
    return vec;
}

double CompositeEmbeddingEngine::weighted_similarity(
    const CompositeVector& a, const CompositeVector& b,
    const std::optional<std::map<int, double>>& weights) const {
    static const std::map<int, double> defaults = {{1, 5.0}, {4, 0.3}, {6, 0.2}, {57, 0.1}};
    const auto& w = weights ? *weights : defaults;
    double sum = 0.0, total = 0.0;
    for (int id : a.active_axes()) {
        auto it = w.find(id);
        // An axis that is skipped here leaves the divisor as well, so missing data does not pull
        // the mean down.
        if (it == w.end() || it->second <= 0 || !shared_axis(a, b, id)) continue;
        // Scoring one axis at a time normalises each by itself, so only the weight sets its
        // influence. With scores of 0.9, 1, 0 and 1 on axes 1, 4, 6 and 57, the defaults give 4.9
        // / 5.6 = 0.875.
        sum += it->second * composite_cosine(a, b, std::vector<int>{id});
        total += it->second;
    }
    return total > 0 ? sum / total : 0.0;
}

CompositeEmbeddingEngine& get_engine() {
    static CompositeEmbeddingEngine* engine = new CompositeEmbeddingEngine();
    return *engine;
}

CompositeVector embed(std::string_view text, const std::string& entry_id) {
    return get_engine().embed(text, entry_id);
}

// This is the pooled cosine, not the weighted mean; callers who want weights must go through the
// engine.
double similarity(const CompositeVector& a, const CompositeVector& b,
                  const std::optional<std::vector<int>>& axes) {
    return get_engine().cosine_similarity(a, b, axes);
}

}  // namespace pipeline::brain::v3
