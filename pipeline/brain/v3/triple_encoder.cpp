/*
 * Turns a text into one vector by joining three independent encodings: keyword features, a
 * weighted average of word vectors, and a small two-layer network over word frequencies. Each part
 * is scaled to unit length, or left at zero, before joining, so that no part dominates a
 * comparison by its size. The last two share one tokeniser and depend on lookup tables; with empty
 * tables the average falls back to hashed characters and the network to zeros. The cosine
 * functions compare whole vectors or the three sections separately, relying on the order in which
 * the parts were joined.
 */
#include "pipeline/brain/v3/triple_encoder.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "common/hash.h"
#include "common/text.h"
#include "pipeline/brain/v3/triple_encoder_internal.h"
#include "pipeline/brain/v3/triple_encoder_tables.h"

namespace pipeline::brain::v3 {

namespace {

// Accepts the Thai block, a to z and digits. Text must be lower-cased first, since capitals count
// as separators.
bool word_char(char32_t c) {
    return (c >= 0x0E00 && c <= 0x0E7F) || (c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9');
}

// Keywords are matched in the lower-cased text, so capitalised keywords ("AI", "GDP") match in any case.
const std::vector<std::vector<std::vector<std::string>>>& lowered_poles() {
    // Built once on the first call and never freed, so the reference stays valid during program
    // exit.
    static const auto* poles = [] {
        auto* out = new std::vector<std::vector<std::vector<std::string>>>();
        for (const auto& ef : tables::EIGENFUNCTIONS) {
            std::vector<std::vector<std::string>> ps;
            for (int p = 0; p < ef.pole_count; ++p) {
                std::vector<std::string> words;
                for (const auto& w : ef.poles[static_cast<std::size_t>(p)]) words.push_back(common::lower(w));
                ps.push_back(std::move(words));
            }
            out->push_back(std::move(ps));
        }
        return out;
    }();
    return *poles;
}

// Counts how many listed keywords occur, not how often each occurs. Matching is by substring,
// which works for Thai written without spaces but also finds "ai" inside "said".
int count_in(const std::string& lower_text, const std::vector<std::string>& words) {
    int n = 0;
    for (const auto& w : words) {
        if (lower_text.find(w) != std::string::npos) ++n;
    }
    return n;
}

// Needs a digit or a lower-case a to f; 'A' would give -22.
int hex_value(char c) { return c <= '9' ? c - '0' : c - 'a' + 10; }

}  // namespace

// 64-bit FNV-1a: XOR first, then multiply, with unsigned wrap-around as part of the algorithm.
// Unlike std::hash, its result is fixed across builds, so features keep their slots.
uint64_t stable_hash(std::string_view s) {
    uint64_t h = 14695981039346656037ULL;
    for (unsigned char c : s) {
        h ^= c;
        h *= 1099511628211ULL;
    }
    return h;
}

// Splits lower-cased text into runs of word characters and keeps runs strictly longer than the
// limit, counted in code points. With a limit of 1, "GDP 5%" gives only "gdp".
std::vector<std::string> encoder_words(std::string_view text, std::size_t longer_than) {
    std::vector<std::string> words;
    std::u32string run;
    auto flush = [&] {
        if (!run.empty() && run.size() > longer_than) words.push_back(common::from_u32(run));
        run.clear();
    };
    for (char32_t c : common::to_u32(common::lower(text))) {
        if (word_char(c)) {
            run.push_back(c);
        } else {
            flush();
        }
    }
    // A word that reaches the end of the text has no separator after it to trigger the flush.
    flush();
    return words;
}

void normalise(FloatVec& v) {
    double sq = 0.0;
    for (float x : v) sq += static_cast<double>(x) * x;
    const double norm = std::sqrt(sq);
    // A zero vector is left alone, as dividing by its norm would fill it with NaN.
    if (norm == 0.0) return;
    for (float& x : v) x = static_cast<float>(x / norm);
}

namespace {

FloatVec normalised(const std::vector<double>& v) {
    double sq = 0.0;
    for (double x : v) sq += x * x;
    double norm = std::sqrt(sq);
    // Dividing by 1 keeps a zero vector at zero.
    if (norm == 0.0) norm = 1.0;
    FloatVec out(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) out[i] = static_cast<float>(v[i] / norm);
    return out;
}

}  // namespace

// --- KoopmanEncoder ---

std::vector<double> KoopmanEncoder::raw(std::string_view text) const {
    // A slot still at 0.0 after this method means no keyword set it; encode relies on that to
    // decide what to fill.
    std::vector<double> v(KOOPMAN_DIM, 0.0);
    const std::string lower = common::lower(text);
    const auto& poles = lowered_poles();
    for (const auto& ef : tables::EIGENFUNCTIONS) {
        // The list follows table order but is indexed by id, so each id must equal its entry's
        // position in the table.
        const auto& ps = poles[static_cast<std::size_t>(ef.id)];
        const std::size_t id = static_cast<std::size_t>(ef.id);
        if (ef.pole_count == 2) {
            const int p = count_in(lower, ps[0]);
            const int n = count_in(lower, ps[1]);
            if (p + n > 0) {
                // The two slots hold shares of the hits: 3 against 1 gives 0.75 and 0.25. Without
                // hits both stay zero.
                v[2 * id] = static_cast<double>(p) / (p + n);
                v[2 * id + 1] = static_cast<double>(n) / (p + n);
            }
        } else if (ef.pole_count == 3) {
            for (std::size_t k = 0; k < 3; ++k) {
                const int c = count_in(lower, ps[k]);
                // These slots are fixed at 9 to 11 and do not depend on the id, so a second
                // three-pole entry would write to the same ones. Two hits reach the cap of 1.0.
                if (c > 0) v[9 + k] = std::min(1.0, 0.5 * c);
            }
        } else {
            const int c = count_in(lower, ps[0]);
            if (c <= 0) continue;
            // Blocks are 18 slots wide. The start is capped at 324, so ids from 18 up share the
            // last block, which ends at slot 341.
            const std::size_t base = std::min<std::size_t>(18 * id, 324);
            // More hits mark more slots with a larger value: 2 hits try 6 slots at 0.6, and 6 hits
            // try 18 at 1.0. Keys that hash to the same slot leave fewer slots set.
            const int spots = std::min(18, 3 * c);
            for (int i = 0; i < spots; ++i) {
                const std::string key = std::string(ef.name) + "_" + std::to_string(i);
                v[base + stable_hash(key) % 18] = std::min(1.0, 0.3 * c);
            }
        }
    }
    return v;
}

FloatVec KoopmanEncoder::encode(std::string_view text) const {
    std::vector<double> v = raw(text);
    // The fill uses the text as given, so "GDP" and "gdp" share keyword values but differ in the
    // filled slots.
    const std::string prefix = std::string(text) + "_";
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (v[i] != 0.0) continue;
        const std::string digest = common::md5_hex(prefix + std::to_string(i));
        // Picks one of the 16 digest bytes by slot number; slot 17 reads hex digits 2 and 3.
        const std::size_t b = (i % 16) * 2;
        const int byte = hex_value(digest[b]) * 16 + hex_value(digest[b + 1]);
        // Maps a byte to between -0.05 and 0.05, small beside keyword values. No byte gives
        // exactly zero because the midpoint is 127.5, so even an empty text has a usable
        // direction.
        v[i] = (byte / 255.0 - 0.5) * 0.1;
    }
    return normalised(v);
}

// --- PPMISVDEncoder ---

FloatVec PPMISVDEncoder::hash_form(std::string_view text) const {
    std::vector<double> v(PPMI_DIM, 0.0);
    std::size_t i = 0;
    for (char32_t c : common::to_u32(text)) {
        // The position is part of the key: "ab" hashes "a_0" and "b_1", so reordered characters
        // usually land in other slots. Collisions add up, and an empty text stays all zero.
        v[stable_hash(common::from_cp(c) + "_" + std::to_string(i)) % PPMI_DIM] += 1.0;
        ++i;
    }
    return normalised(v);
}

FloatVec PPMISVDEncoder::encode(std::string_view text) const {
    const std::vector<std::string> words = encoder_words(text, 1);
    if (words.empty() || vectors.empty()) return hash_form(text);
    // Holds pointers into words and the synonym table, so neither may change while this list is in
    // use. Repeated words are listed repeatedly and weigh more.
    std::vector<std::pair<const std::string*, double>> listed;  // word, synonym factor
    for (const auto& w : words) listed.emplace_back(&w, 1.0);
    if (!synonyms.empty()) {
        for (const auto& w : words) {
            auto it = synonyms.find(w);
            if (it == synonyms.end()) continue;
            // At most three synonyms per word join in, at half weight.
            for (std::size_t k = 0; k < it->second.size() && k < 3; ++k)
                listed.emplace_back(&it->second[k], 0.5);
        }
    }
    std::vector<double> sum(PPMI_DIM, 0.0);
    double total = 0.0;
    bool any = false;
    for (const auto& [word, factor] : listed) {
        auto it = vectors.find(*word);
        if (it == vectors.end()) continue;
        auto idf_it = idf.find(*word);
        // A word without an idf entry counts as 1.0; a synonym with idf 3 gets 1.5.
        const double w = (idf_it == idf.end() ? 1.0 : idf_it->second) * factor;
        const FloatVec& vec = it->second;
        for (std::size_t i = 0; i < vec.size() && i < sum.size(); ++i) sum[i] += w * vec[i];
        total += w;
        any = true;
    }
    // Covers texts whose words have no vector as well as weights that sum to zero, which could not
    // be divided by.
    if (!any || total == 0.0) return hash_form(text);
    for (double& x : sum) x /= total;
    return normalised(sum);
}

// --- MiniNeuralEncoder ---

MiniNeuralEncoder::MiniNeuralEncoder() : w_(std::make_unique<Weights>()) {}
// Deleting through unique_ptr needs the complete Weights type, so the destructor and moves are
// defined here, not inline. A moved-from encoder holds a null w_ and must not encode.
MiniNeuralEncoder::~MiniNeuralEncoder() = default;
MiniNeuralEncoder::MiniNeuralEncoder(MiniNeuralEncoder&&) noexcept = default;
MiniNeuralEncoder& MiniNeuralEncoder::operator=(MiniNeuralEncoder&&) noexcept = default;

// The second matrix must have exactly one row per hidden unit for the product in encode to be
// valid.
bool MiniNeuralEncoder::has_weights() const { return w_->w1.rows() > 0 && w_->w2.rows() == NEURAL_HIDDEN; }

std::vector<std::pair<int, float>> MiniNeuralEncoder::bag(std::string_view text) const {
    std::vector<std::pair<int, float>> entries;
    int counted = 0;
    for (const auto& w : encoder_words(text)) {
        auto it = word_to_idx.find(w);
        if (it == word_to_idx.end() || it->second < 0 || it->second >= NEURAL_VOCAB) continue;
        ++counted;
        // Merges repeats into one entry per index, so the matrix row is added once with the
        // combined weight.
        auto e = std::find_if(entries.begin(), entries.end(),
                              [&](const auto& p) { return p.first == it->second; });
        if (e == entries.end()) {
            entries.emplace_back(it->second, 1.0f);
        } else {
            e->second += 1.0f;
        }
    }
    // Divides by recognised words only: two hits of one word and one of another give 2/3 and 1/3,
    // however many unknown words surround them. The 1.0 avoids dividing by zero.
    const float div = counted > 0 ? static_cast<float>(counted) : 1.0f;
    for (auto& e : entries) e.second /= div;
    return entries;
}

FloatVec MiniNeuralEncoder::encode(std::string_view text) const {
    FloatVec out(NEURAL_DIM, 0.0f);
    if (word_to_idx.empty() || !has_weights()) return out;
    Eigen::RowVectorXf hidden = Eigen::RowVectorXf::Zero(NEURAL_HIDDEN);
    for (const auto& [idx, value] : bag(text)) {
        // Adding only the rows of words present equals multiplying by the full, mostly zero, input
        // vector. Indices beyond the loaded rows are skipped.
        if (idx < w_->w1.rows()) hidden.noalias() += value * w_->w1.row(idx);
    }
    // ReLU: negative hidden values become zero before the second layer.
    hidden = hidden.cwiseMax(0.0f);
    // The map writes straight into out, so normalise below works on the product without a copy.
    Eigen::Map<Eigen::RowVectorXf> result(out.data(), NEURAL_DIM);
    result.noalias() = hidden * w_->w2;
    normalise(out);
    return out;
}

// The same computation as encode with plain loops. Its pointer arithmetic requires row-major
// matrices exactly NEURAL_HIDDEN and NEURAL_DIM columns wide.
FloatVec MiniNeuralEncoder::encode_plain(std::string_view text) const {
    FloatVec out(NEURAL_DIM, 0.0f);
    if (word_to_idx.empty() || !has_weights()) return out;
    std::vector<float> hidden(NEURAL_HIDDEN, 0.0f);
    for (const auto& [idx, value] : bag(text)) {
        if (idx >= w_->w1.rows()) continue;
        const float* row = w_->w1.data() + static_cast<std::ptrdiff_t>(idx) * NEURAL_HIDDEN;
        for (int j = 0; j < NEURAL_HIDDEN; ++j) hidden[j] += value * row[j];
    }
    for (int j = 0; j < NEURAL_HIDDEN; ++j) {
        const float h = std::max(0.0f, hidden[j]);
        // An inactive unit would only add zeros, so its row is skipped.
        if (h == 0.0f) continue;
        const float* row = w_->w2.data() + static_cast<std::ptrdiff_t>(j) * NEURAL_DIM;
        for (int k = 0; k < NEURAL_DIM; ++k) out[k] += h * row[k];
    }
    normalise(out);
    return out;
}

// --- TripleEncoder ---

FloatVec TripleEncoder::encode(std::string_view text) const {
    FloatVec out;
    out.reserve(TRIPLE_DIM);
    // The order here fixes the offsets that sub_similarities cuts at. When the parts are all
    // non-zero, the cosine of two joined vectors is the mean of their three part cosines.
    for (FloatVec part : {koopman.encode(text), ppmi.encode(text), neural.encode(text)}) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

double TripleEncoder::cosine(const FloatVec& a, const FloatVec& b) {
    double dot = 0.0, na = 0.0, nb = 0.0;
    // Only the shared length enters the dot product, while the norms cover each full vector: {1,
    // 0} against {1, 0, 1} gives about 0.71. A zero or empty vector scores 0, not NaN.
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) dot += static_cast<double>(a[i]) * b[i];
    for (float x : a) na += static_cast<double>(x) * x;
    for (float x : b) nb += static_cast<double>(x) * x;
    na = na == 0.0 ? 1.0 : std::sqrt(na);
    nb = nb == 0.0 ? 1.0 : std::sqrt(nb);
    return dot / (na * nb);
}

common::Json TripleEncoder::sub_similarities(const FloatVec& a, const FloatVec& b) const {
    // Both ends are clamped to the vector's length, so a vector that is too short yields a shorter
    // or empty slice and an empty one scores 0.
    auto third = [](const FloatVec& v, int from, int count) {
        const std::size_t s = std::min<std::size_t>(v.size(), static_cast<std::size_t>(from));
        const std::size_t e = std::min<std::size_t>(v.size(), static_cast<std::size_t>(from + count));
        return FloatVec(v.begin() + static_cast<std::ptrdiff_t>(s),
                        v.begin() + static_cast<std::ptrdiff_t>(e));
    };
    common::Json j = common::Json::object();
    j["koopman"] = cosine(third(a, 0, KOOPMAN_DIM), third(b, 0, KOOPMAN_DIM));
    j["ppmi_svd"] = cosine(third(a, KOOPMAN_DIM, PPMI_DIM), third(b, KOOPMAN_DIM, PPMI_DIM));
    j["neural"] =
        cosine(third(a, KOOPMAN_DIM + PPMI_DIM, NEURAL_DIM), third(b, KOOPMAN_DIM + PPMI_DIM, NEURAL_DIM));
    return j;
}

common::Json TripleEncoder::stats() const {
    common::Json j = common::Json::object();
    j["koopman_eigenfunctions"] = tables::EIGENFUNCTIONS.size();
    j["ppmi_vocab"] = ppmi.vectors.size();
    j["neural_vocab"] = neural.word_to_idx.size();
    // Reports the stored flag, which is separate from the has_weights check that encode uses.
    j["neural_trained"] = neural.trained;
    j["total_dim"] = TRIPLE_DIM;
    return j;
}

TripleEncoder& get_triple_encoder() {
    // Creation on the first call is thread-safe, but later use of the shared encoder takes no
    // lock. It is never destroyed.
    static TripleEncoder* encoder = new TripleEncoder();
    return *encoder;
}

}  // namespace pipeline::brain::v3
