/*
 * Scores how alike Thai and English texts are by the n-grams they share. semantic_tokens cuts a
 * text into tokens, ngrams counts their character and word n-grams, encode_locked weights the
 * counts into a sparse vector, and cosine compares two vectors. One mutex guards the corpus counts
 * and the vector cache: public methods that touch them take it, and the methods ending in _locked
 * expect it held. Cached weights depend on the corpus counts, so code that changes the counts must
 * also drop vectors from the cache.
 */
#include "pipeline/brain/v2/knowledge/semantic_encoder.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>
#include <unordered_set>

#include "common/log.h"
#include "common/num.h"
#include "common/text.h"
#include "pipeline/brain/v2/knowledge/semantic_encoder_tables.h"
#include "pipeline/brain/v2/store/procedure_store.h"

namespace pipeline::brain::v2::knowledge {
namespace {

spdlog::logger& semantic_encoder_log() { return common::logger("cognara.v2.semantic_encoder"); }

// Used for a key the corpus counts do not hold, and for every key while no text has been counted.
// "ab" then has two keys with a share of 0.5 each, so each weighs 0.5 * 5 = 2.5.
constexpr double DEFAULT_IDF = 5.0;

// Compounds as code points, longest first; equal lengths keep the list's order.
const std::vector<std::u32string>& compounds() {
    // Built once, on the first call, even when threads race for it. It is not freed, so no
    // destructor runs at exit while other code may still read the list.
    static const auto* list = [] {
        auto* v = new std::vector<std::u32string>();
        for (auto c : THAI_COMPOUNDS) v->push_back(common::to_u32(c));
        // The scan takes the first entry that fits, so a long compound must come before a shorter
        // one that is its prefix.
        std::stable_sort(v->begin(), v->end(),
                         [](const auto& a, const auto& b) { return a.size() > b.size(); });
        return v;
    }();
    return *list;
}

const std::unordered_set<std::string_view>& encoder_stop_words() {
    static const auto* set =
        new std::unordered_set<std::string_view>(THAI_STOPWORDS.begin(), THAI_STOPWORDS.end());
    return *set;
}

bool is_thai(char32_t c) { return c >= 0x0E00 && c <= 0x0E7F; }
bool is_ascii_word(char32_t c) {
    return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9') || c == U'_';
}
bool is_consonant(char32_t c) { return c >= 0x0E01 && c <= 0x0E2E; }
// Vowels and tone marks after which a following consonant starts a new segment. ั is not among
// them, so "สวัสดี" is not cut after it and stays one segment.
bool is_cut_mark(char32_t c) {
    switch (c) {
        case U'ะ':
        case U'า':
        case U'ำ':
        case U'ิ':
        case U'ี':
        case U'ึ':
        case U'ื':
        case U'ุ':
        case U'ู':
        case U'เ':
        case U'แ':
        case U'โ':
        case U'ใ':
        case U'ไ':
        case U'่':
        case U'้':
        case U'๊':
        case U'๋':
            return true;
        default:
            return false;
    }
}

// Gives "(2, 3, 4)", and "(1,)" for a single size, as Python prints a tuple.
std::string format_ns(const std::vector<int>& ns) {
    std::vector<std::string> parts;
    for (int n : ns) parts.push_back(std::to_string(n));
    return "(" + common::join(parts, ", ") + (ns.size() == 1 ? ",)" : ")");
}

}  // namespace

common::Json SemanticVector::to_dict() const {
    common::Json d = common::Json::object();
    d["text"] = text;
    common::Json v = common::Json::object();
    for (const auto& [k, w] : vector) v[k] = w;
    d["vector"] = v;
    d["norm"] = norm;
    d["token_count"] = token_count;
    return d;
}

// Weights that are not numbers are skipped, and a missing norm or count becomes 0. The norm is
// taken as stored, not worked out from the weights; with a norm of 0, cosine returns 0 against any
// vector.
SemanticVector SemanticVector::from_dict(const common::Json& d) {
    if (!d.is_object() || !d.contains("text") || !d["text"].is_string()) {
        throw std::invalid_argument("semantic vector needs a text");
    }
    SemanticVector v;
    v.text = d["text"].get<std::string>();
    if (d.contains("vector") && d["vector"].is_object()) {
        for (auto it = d["vector"].begin(); it != d["vector"].end(); ++it) {
            if (it.value().is_number()) v.vector[it.key()] = it.value().get<double>();
        }
    }
    v.norm = d.value("norm", 0.0);
    v.token_count = d.value("token_count", int64_t{0});
    return v;
}

common::Json SimilarityResult::to_dict() const {
    common::Json d = common::Json::object();
    d["text_a"] = text_a;
    d["text_b"] = text_b;
    d["similarity"] = similarity;
    d["method"] = method;
    d["matching_features"] = matching_features;
    return d;
}

std::vector<std::string> thai_syllable_tokens(std::u32string_view run) {
    if (run.size() <= 5) {
        if (run.size() < 2) return {};
        return {common::from_u32(run)};
    }
    std::vector<std::string> segments;
    std::size_t start = 0;
    // "ทาลีนา" is cut before ล, which follows า, and before น, which follows ี, giving ทา, ลี and
    // นา. A leading vowel such as เ is a cut mark too, so the cut falls right after it and that
    // single character is dropped.
    for (std::size_t i = 1; i < run.size(); ++i) {
        if (is_consonant(run[i]) && is_cut_mark(run[i - 1])) {
            if (i - start >= 2) segments.push_back(common::from_u32(run.substr(start, i - start)));
            start = i;
        }
    }
    if (run.size() - start >= 2) segments.push_back(common::from_u32(run.substr(start)));
    std::vector<std::string> out{common::from_u32(run)};
    // A lone segment is the run itself, or the run less dropped single characters, so it is left
    // out.
    if (segments.size() >= 2) out.insert(out.end(), segments.begin(), segments.end());
    return out;
}

std::vector<std::string> semantic_tokens(std::string_view text) {
    std::u32string u = common::to_u32(common::lower(text));
    for (auto& c : u) {
        // Punctuation becomes a space and so ends a word, while the underscore stays and keeps
        // "data_set" one token. The is_thai test keeps Thai vowel and tone marks however is_alnum
        // classes them.
        if (!(c == U'_' || common::is_alnum(c) || common::is_space(c) || is_thai(c))) c = U' ';
    }
    std::vector<std::string> raw;
    std::size_t i = 0;
    while (i < u.size()) {
        while (i < u.size() && common::is_space(u[i])) ++i;
        if (i >= u.size()) break;
        const std::u32string_view rest(u.data() + i, u.size() - i);
        bool matched = false;
        // Compounds are tried at the current position alone. A Thai run that does not start with
        // one is consumed to its end below, so a compound further inside is not seen; after a
        // match the scan goes on within the same run. Entries must not be empty: an empty one
        // would fit everywhere without moving i, and the loop would not end.
        for (const auto& c : compounds()) {
            if (rest.substr(0, c.size()) == c) {
                raw.push_back(common::from_u32(c));
                i += c.size();
                matched = true;
                break;
            }
        }
        if (matched) continue;
        if (is_ascii_word(u[i])) {
            std::size_t j = i;
            while (j < u.size() && is_ascii_word(u[j])) ++j;
            if (j - i >= 2) raw.push_back(common::from_u32(std::u32string_view(u.data() + i, j - i)));
            i = j;
        } else if (is_thai(u[i])) {
            std::size_t j = i;
            while (j < u.size() && is_thai(u[j])) ++j;
            for (auto& t : thai_syllable_tokens(std::u32string_view(u.data() + i, j - i)))
                raw.push_back(std::move(t));
            i = j;
        } else {
            // Letters that are neither ASCII nor Thai are passed over and also end a word, so
            // "café" gives "caf".
            ++i;
        }
    }
    std::vector<std::string> out;
    for (auto& t : raw) {
        if (common::cp_length(t) >= 2 && encoder_stop_words().count(t) == 0) out.push_back(std::move(t));
    }
    return out;
}

double cosine(const SemanticVector& a, const SemanticVector& b) {
    if (a.norm == 0.0 || b.norm == 0.0) return 0.0;
    const SemanticVector& small = a.vector.size() <= b.vector.size() ? a : b;
    const SemanticVector& large = &small == &a ? b : a;
    double dot = 0.0;
    for (const auto& [k, w] : small.vector) {
        auto it = large.vector.find(k);
        if (it != large.vector.end()) dot += w * it->second;
    }
    if (dot == 0.0) return 0.0;
    // Rounding can push the quotient for two equal vectors just above 1.0.
    return std::min(1.0, dot / (a.norm * b.norm));
}

SemanticEncoder::SemanticEncoder(const store::ProcedureStore* procedure_store, const store::ConnectionGraph*,
                                 const store::ContrastMemory*, const store::CompressionEngine*,
                                 std::vector<int> char_ns, std::vector<int> word_ns)
    : procedures_(procedure_store), char_ns_(std::move(char_ns)), word_ns_(std::move(word_ns)) {
    semantic_encoder_log().info("SemanticEncoder initialized (char_ns={}, word_ns={})", format_ns(char_ns_),
                                format_ns(word_ns_));
}

// N-grams are taken inside one token, so none crosses a word border, and the prefix keeps
// character and word keys apart: "ab" gives c2:ab and w1:ab. It reads just the sizes set at
// construction and takes no lock, so callers may hold mu_ or not.
std::map<std::string, int64_t> SemanticEncoder::ngrams(const std::string& text) const {
    const auto tokens = semantic_tokens(text);
    std::map<std::string, int64_t> counts;
    for (const auto& t : tokens) {
        const std::u32string u = common::to_u32(t);
        for (int n : char_ns_) {
            if (n <= 0 || u.size() < static_cast<std::size_t>(n)) continue;
            for (std::size_t i = 0; i + static_cast<std::size_t>(n) <= u.size(); ++i) {
                counts["c" + std::to_string(n) + ":" +
                       common::from_u32(u.substr(i, static_cast<std::size_t>(n)))] += 1;
            }
        }
    }
    for (int n : word_ns_) {
        if (n <= 0 || tokens.size() < static_cast<std::size_t>(n)) continue;
        for (std::size_t i = 0; i + static_cast<std::size_t>(n) <= tokens.size(); ++i) {
            std::vector<std::string> run(tokens.begin() + static_cast<long>(i),
                                         tokens.begin() + static_cast<long>(i + static_cast<std::size_t>(n)));
            // Neighbours are taken after stop words are gone, so "go and 42" gives w2:go_42.
            counts["w" + std::to_string(n) + ":" + common::join(run, "_")] += 1;
        }
    }
    return counts;
}

SemanticVector SemanticEncoder::encode(const std::string& text) {
    std::lock_guard<std::mutex> lock(mu_);
    return encode_locked(text);
}

// The caller holds mu_; std::mutex is not recursive, so calling encode from a method that has the
// lock would deadlock. The cache is keyed by the exact text, and the returned copy stays valid
// after its entry is dropped.
SemanticVector SemanticEncoder::encode_locked(const std::string& text) {
    if (auto it = cache_.find(text); it != cache_.end()) return it->second;
    SemanticVector v;
    v.text = text;
    const auto counts = ngrams(text);
    if (!counts.empty()) {
        int64_t total = 0;
        for (const auto& [k, c] : counts) total += c;
        double sq = 0.0;
        for (const auto& [k, c] : counts) {
            const double tf = static_cast<double>(c) / static_cast<double>(total);
            double idf = DEFAULT_IDF;
            if (corpus_size_ > 0) {
                if (auto d = df_.find(k); d != df_.end()) {
                    // A text raises a key's count at most once, so the count cannot exceed
                    // corpus_size_ and the factor is at least 1.0. With 3 texts, a key found in 2
                    // of them gets ln(3 / 2) + 1, about 1.41.
                    idf = std::log(static_cast<double>(corpus_size_) /
                                   static_cast<double>(std::max<int64_t>(1, d->second))) +
                          1.0;
                }
            }
            const double w = tf * idf;
            if (w == 0.0) continue;
            v.vector[k] = w;
            sq += w * w;
        }
        v.norm = std::sqrt(sq);
        // A long Thai run counts once for itself and once more for each segment kept.
        v.token_count = static_cast<int64_t>(semantic_tokens(text).size());
    }
    cache_[text] = v;
    return v;
}

double SemanticEncoder::similarity(const std::string& a, const std::string& b) {
    // This also covers texts without tokens: "the" against "The " gives 1.0 here, where cosine
    // would give 0. Nothing is encoded or cached on this path.
    if (a == b || common::strip(common::lower(a)) == common::strip(common::lower(b))) return 1.0;
    std::lock_guard<std::mutex> lock(mu_);
    return cosine(encode_locked(a), encode_locked(b));
}

std::vector<SimilarityResult> SemanticEncoder::batch_similarity(const std::string& query,
                                                                const std::vector<std::string>& candidates,
                                                                std::size_t top_n) {
    std::lock_guard<std::mutex> lock(mu_);
    const SemanticVector q = encode_locked(query);
    std::vector<SimilarityResult> out;
    for (const auto& c : candidates) {
        const SemanticVector v = encode_locked(c);
        SimilarityResult r;
        r.text_a = query;
        r.text_b = c;
        r.similarity = cosine(q, v);
        std::vector<std::pair<double, std::string>> shared;
        for (const auto& [k, w] : q.vector) {
            // The product is what this key adds to the dot product, so the sorted list leads with
            // the n-grams that raise the score most.
            if (auto it = v.vector.find(k); it != v.vector.end()) shared.emplace_back(w * it->second, k);
        }
        std::stable_sort(shared.begin(), shared.end(),
                         [](const auto& a, const auto& b) { return a.first > b.first; });
        for (std::size_t i = 0; i < shared.size() && i < 5; ++i) {
            const auto& key = shared[i].second;
            // Cuts off the "c2:" style prefix. Different keys can then read the same: "ab" against
            // itself lists "ab" twice.
            r.matching_features.push_back(key.substr(key.find(':') + 1));
        }
        out.push_back(std::move(r));
    }
    std::stable_sort(out.begin(), out.end(), [](const SimilarityResult& a, const SimilarityResult& b) {
        return a.similarity > b.similarity;
    });
    if (out.size() > top_n) out.resize(top_n);
    return out;
}

std::vector<std::pair<std::string, double>> SemanticEncoder::find_similar_procedures(const std::string& query,
                                                                                     std::size_t top_n) {
    if (procedures_ == nullptr) return {};
    std::lock_guard<std::mutex> lock(mu_);
    const SemanticVector q = encode_locked(query);
    std::vector<std::pair<std::string, double>> out;
    for (const auto& name : procedures_->list_procedures()) {
        const store::Procedure* p = procedures_->get(name);
        if (p == nullptr) continue;
        std::vector<std::string> parts{p->name, p->description};
        parts.insert(parts.end(), p->tags.begin(), p->tags.end());
        out.emplace_back(name, cosine(q, encode_locked(common::join(parts, " "))));
    }
    // No minimum score applies, so procedures that score 0 can still fill the list up to top_n.
    std::stable_sort(out.begin(), out.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    if (out.size() > top_n) out.resize(top_n);
    return out;
}

// ngrams returns a map, so a key raises df_ once per text however often it occurs there. Texts
// without keys still raise corpus_size_, and a text passed twice counts twice.
void SemanticEncoder::count_documents_locked(const std::vector<std::string>& texts,
                                             std::vector<std::string>* keys_seen) {
    for (const auto& t : texts) {
        for (const auto& [k, c] : ngrams(t)) {
            df_[k] += 1;
            if (keys_seen) keys_seen->push_back(k);
        }
    }
    corpus_size_ += static_cast<int64_t>(texts.size());
}

void SemanticEncoder::build_index(const std::vector<std::string>& texts) {
    if (texts.empty()) return;
    const auto start = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(mu_);
    // Adds to the counts already held instead of starting afresh. The cache is emptied after
    // counting and before encoding; otherwise encode_locked could hand back or store vectors
    // weighted with the earlier counts.
    count_documents_locked(texts, nullptr);
    cache_.clear();
    for (const auto& t : texts) encode_locked(t);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    semantic_encoder_log().info("build_index: {} texts indexed, vocabulary={}, {:.1f}ms", texts.size(),
                                df_.size(), ms);
}

void SemanticEncoder::update_corpus_stats(const std::vector<std::string>& texts) {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<std::string> keys;
    count_documents_locked(texts, &keys);
    // A vector holding a key of the new texts is dropped, because that key's count has just
    // changed: after "alpha beta", a cached "alpha" goes. Finding them takes a walk over the whole
    // cache.
    const std::unordered_set<std::string> touched(keys.begin(), keys.end());
    std::size_t dropped = 0;
    for (auto it = cache_.begin(); it != cache_.end();) {
        bool shares = false;
        for (const auto& [k, w] : it->second.vector) {
            if (touched.count(k) > 0) {
                shares = true;
                break;
            }
        }
        if (shares) {
            it = cache_.erase(it);
            ++dropped;
        } else {
            ++it;
        }
    }
    semantic_encoder_log().debug(
        "update_corpus_stats: {} texts, corpus={}, vocabulary={}, {} cached vectors dropped", texts.size(),
        corpus_size_, df_.size(), dropped);
}

void SemanticEncoder::clear_cache() {
    std::lock_guard<std::mutex> lock(mu_);
    cache_.clear();
}

// Matches the exact text: "Hello" and "hello" have the same tokens but separate cache entries.
bool SemanticEncoder::is_cached(const std::string& text) const {
    std::lock_guard<std::mutex> lock(mu_);
    return cache_.count(text) > 0;
}

common::Json SemanticEncoder::stats() const {
    std::lock_guard<std::mutex> lock(mu_);
    double dims = 0.0;
    for (const auto& [t, v] : cache_) dims += static_cast<double>(v.vector.size());
    common::Json s = common::Json::object();
    s["vocabulary_size"] = static_cast<int64_t>(df_.size());
    s["corpus_size"] = corpus_size_;
    s["cache_size"] = static_cast<int64_t>(cache_.size());
    // An empty cache reports 0.0 instead of dividing by zero.
    s["avg_vector_dim"] =
        cache_.empty() ? 0.0 : common::py_round(dims / static_cast<double>(cache_.size()), 1);
    s["char_ngram_sizes"] = char_ns_;
    s["word_ngram_sizes"] = word_ns_;
    s["compound_words"] = static_cast<int64_t>(THAI_COMPOUNDS.size());
    s["stopwords"] = static_cast<int64_t>(THAI_STOPWORDS.size());
    return s;
}

}  // namespace pipeline::brain::v2::knowledge
