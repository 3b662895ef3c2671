/*
 * Ranks knowledge entries against a query by cosine over weighted text features. `build` fills
 * ids, vectors, norms, idf and the accelerator's set together and the const methods read them, so
 * it must run first and must not overlap them: nothing here locks. `top_matches` hands the query
 * vector to the accelerator and, if that throws, scores the stored vectors itself.
 */
#include "pipeline/brain/v2/compose/semantic_embedding_cache.h"

#include <algorithm>
#include <stdexcept>

#include "common/log.h"

namespace pipeline::brain::v2::compose {

namespace {

spdlog::logger& semantic_embedding_cache_log() { return common::logger("cognara.v2.semantic_embedding"); }

// Words a, b, c give a, b, c, bi_a_b, bi_b_c and, with triples, tri_a_b_c. The bounds are written
// `i + 1 < size` because `size - 1` would wrap on an empty list.
std::vector<std::string> features(const std::vector<std::string>& words, bool triples) {
    std::vector<std::string> out = words;
    for (std::size_t i = 0; i + 1 < words.size(); ++i) out.push_back("bi_" + words[i] + "_" + words[i + 1]);
    if (triples)
        for (std::size_t i = 0; i + 2 < words.size(); ++i)
            out.push_back("tri_" + words[i] + "_" + words[i + 1] + "_" + words[i + 2]);
    return out;
}

}  // namespace

SemanticEmbeddingCache::SemanticEmbeddingCache(const store::ThaiWordCutter* cutter, SimilarityOps ops)
    : cutter_(cutter), ops_(std::move(ops)) {}

void SemanticEmbeddingCache::build(const EntryMap& entries) {
    // Checked before the clears, so an empty or non-object input leaves the previous index as it
    // was.
    if (!entries.is_object() || entries.empty()) return;
    ids_.clear();
    vectors_.clear();
    norms_.clear();
    set_.clear();
    std::vector<std::vector<std::string>> docs;
    for (const auto& [id, entry] : entries.items()) {
        std::vector<std::string> parts{entry_field(entry, "title"), entry_field(entry, "question"),
                                       first_code_points(entry_field(entry, "answer"), ANSWER_CHARS)};
        for (auto& t : entry_tags(entry)) parts.push_back(std::move(t));
        ids_.push_back(id);
        docs.push_back(features(tokenize_for_index(cutter_, join_nonempty(parts)), true));
    }
    // The idf needs every document, so the vectors can only be weighed in a second pass.
    idf_ = smooth_idf(docs);
    for (std::size_t i = 0; i < ids_.size(); ++i) {
        auto v = tfidf_vector(docs[i], idf_);
        norms_[ids_[i]] = sparse_norm(v);
        set_.emplace_back(ids_[i], to_sparse(v));
        // Moved last: the norm and the sparse copy above still read `v`.
        vectors_[ids_[i]] = std::move(v);
    }
}

double SemanticEmbeddingCache::cosine_sim(const std::string& a, const std::string& b) const {
    const auto va = vectors_.find(a);
    const auto vb = vectors_.find(b);
    if (va == vectors_.end() || vb == vectors_.end()) return 0.0;
    return sparse_cosine(va->second, norms_.at(a), vb->second, norms_.at(b));
}

TermWeights SemanticEmbeddingCache::query_vector(std::string_view query) const {
    return tfidf_vector(features(tokenize_for_index(cutter_, query), false), idf_);
}

ScoredIds SemanticEmbeddingCache::top_matches(std::string_view query, std::size_t top_n) const {
    const TermWeights q = query_vector(query);
    if (q.empty()) return {};
    try {
        // An unset accelerator throws into the catch below, so it shares the fallback with a
        // failed call.
        if (!ops_.batch_cosine_query) throw std::runtime_error("no accelerator");
        return ops_.batch_cosine_query(set_, to_sparse(q), static_cast<int>(top_n));
    } catch (const std::exception& e) {
        semantic_embedding_cache_log().warn("Similarity accelerator query failed, scoring locally: {}",
                                            e.what());
    }
    const double qn = sparse_norm(q);
    ScoredIds out;
    for (const auto& id : ids_) {
        const double n = norms_.at(id);
        if (n == 0.0) continue;
        const double s = sparse_cosine(q, qn, vectors_.at(id), n);
        if (s > MIN_COSINE) out.emplace_back(id, s);
    }
    // Stable, so equal scores stay in entry order.
    std::stable_sort(out.begin(), out.end(), [](const auto& x, const auto& y) { return x.second > y.second; });
    if (out.size() > top_n) out.resize(top_n);
    return out;
}

}  // namespace pipeline::brain::v2::compose
