/*
 * Turns JSON entries into text, text into terms, and terms into weighted vectors that can be
 * compared by cosine. Fields and tags are read leniently and joined, then split by a word cutter
 * or, without one, at blanks. `smooth_idf` has to run over the whole collection first, since
 * `tfidf_vector` needs its weights. The results go either to `sparse_cosine` as maps or through
 * `to_sparse` to the similarity operations.
 */
#include "pipeline/brain/v2/compose/index_text.h"

#include <algorithm>
#include <cmath>

#include "pipeline/brain/v2/store/thai_word_cutter.h"

namespace pipeline::brain::v2::compose {

// A non-object, a missing key and a null all give an empty string. Strings come back without
// quotes, other values as JSON text, so the number 12 gives "12".
std::string entry_field(const common::Json& entry, std::string_view key) {
    if (!entry.is_object()) return {};
    const auto it = entry.find(std::string(key));
    if (it == entry.end() || it->is_null()) return {};
    if (it->is_string()) return it->get<std::string>();
    return it->dump();
}

// Accepts a single string as a list of one; a value that is neither string nor array gives no
// tags.
std::vector<std::string> entry_tags(const common::Json& entry) {
    std::vector<std::string> out;
    if (!entry.is_object()) return out;
    const auto it = entry.find("tags");
    if (it == entry.end()) return out;
    if (it->is_string()) {
        out.push_back(it->get<std::string>());
    } else if (it->is_array()) {
        for (const auto& t : *it) out.push_back(t.is_string() ? t.get<std::string>() : t.dump());
    }
    return out;
}

std::string join_nonempty(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) {
        if (p.empty()) continue;
        // Testing the output and not the position avoids stray blanks: "", "a", "", "b" gives "a
        // b".
        if (!out.empty()) out += ' ';
        out += p;
    }
    return out;
}

// Changes only the bytes A to Z, so multi-byte UTF-8 characters and the length stay intact.
std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::vector<std::string> split_blanks(std::string_view text) {
    std::vector<std::string> out;
    std::string cur;
    for (const char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
            if (!cur.empty()) out.push_back(std::move(cur));
            // A moved-from string has unspecified contents, so it is cleared before the next word
            // starts.
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) out.push_back(std::move(cur));
    return out;
}

// Without a cutter, Thai text written without blanks stays one long token.
std::vector<std::string> tokenize_for_index(const store::ThaiWordCutter* cutter, std::string_view text) {
    if (cutter) return cutter->tokenize_for_index(text);
    return split_blanks(lower_ascii(text));
}

// Unlike `tokenize_for_index`, the fallback here keeps the case.
std::vector<std::string> cut_words(const store::ThaiWordCutter* cutter, std::string_view text) {
    if (cutter) return cutter->cut(text);
    return split_blanks(text);
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so a three-byte Thai letter
// counts once.
std::size_t code_points(std::string_view text) {
    std::size_t n = 0;
    for (const char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

std::string first_code_points(std::string_view text, std::size_t n) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            // Stops at the start of character n + 1, so no character is split; n = 0 gives an
            // empty string.
            if (seen == n) return std::string(text.substr(0, i));
            ++seen;
        }
    }
    return std::string(text);
}

double sparse_norm(const TermWeights& v) {
    double s = 0.0;
    for (const auto& [t, w] : v) s += w * w;
    return std::sqrt(s);
}

double sparse_cosine(const TermWeights& a, double norm_a, const TermWeights& b, double norm_b) {
    // An empty vector has norm 0, and dividing by it would give NaN.
    if (norm_a == 0.0 || norm_b == 0.0) return 0.0;
    // Walking the smaller map keeps the number of lookups low; terms missing from either side add
    // nothing to the product.
    const TermWeights& small = a.size() <= b.size() ? a : b;
    const TermWeights& big = a.size() <= b.size() ? b : a;
    double dot = 0.0;
    for (const auto& [t, w] : small)
        if (const auto it = big.find(t); it != big.end()) dot += w * it->second;
    return dot / (norm_a * norm_b);
}

}  // namespace pipeline::brain::v2::compose

namespace pipeline::brain::v2::compose {

SimilarityOps default_similarity_ops() {
    SimilarityOps ops;
    ops.pairwise_top_k = [](const VectorSet& v, int k, double t, int f) { return pairwise_top_k(v, k, t, f); };
    ops.batch_cosine_query = [](const VectorSet& v, const SparseVector& q, int n) {
        return batch_cosine_query(v, q, n);
    };
    ops.backend_name = [] { return get_backend(); };
    return ops;
}

TermWeights smooth_idf(const std::vector<std::vector<std::string>>& docs) {
    std::unordered_map<std::string, double> df;
    for (const auto& d : docs) {
        std::unordered_map<std::string, bool> seen;
        for (const auto& t : d)
            if (seen.emplace(t, true).second) df[t] += 1.0;
    }
    const double N = static_cast<double>(docs.size());
    TermWeights idf;
    // The weight never falls below 1, which a term found in every document gets. With 3 documents
    // and a term in one, it is ln(4 / 2) + 1, about 1.69.
    for (const auto& [t, n] : df) idf[t] = std::log((N + 1.0) / (n + 1.0)) + 1.0;
    return idf;
}

TermWeights tfidf_vector(const std::vector<std::string>& terms, const TermWeights& idf) {
    std::unordered_map<std::string, int> counts;
    for (const auto& t : terms) ++counts[t];
    TermWeights v;
    for (const auto& [t, c] : counts) {
        const auto it = idf.find(t);
        // Repeats count logarithmically: a term used twice is scaled by 1 + ln 2, about 1.69. A
        // term unknown to `idf` gets 1.0, the same as one found everywhere.
        v[t] = (1.0 + std::log(static_cast<double>(c))) * (it == idf.end() ? 1.0 : it->second);
    }
    return v;
}

SparseVector to_sparse(const TermWeights& v) {
    SparseVector out(v.begin(), v.end());
    // Sorting by term makes the result independent of the map's iteration order.
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace pipeline::brain::v2::compose
