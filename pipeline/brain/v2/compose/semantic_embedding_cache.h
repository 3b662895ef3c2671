#pragma once
// SemanticEmbeddingCache: extended TF-IDF vectors per entry over words, word pairs ("bi_a_b") and word
// triples ("tri_a_b_c") of title, question, the start of the answer and the tags, for query matching.

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "pipeline/brain/v2/compose/index_text.h"

namespace pipeline::brain::v2::compose {

class SemanticEmbeddingCache {
  public:
    static constexpr std::size_t ANSWER_CHARS = 200;
    static constexpr double MIN_COSINE = 0.01;

    explicit SemanticEmbeddingCache(const store::ThaiWordCutter* cutter = nullptr,
                                    SimilarityOps ops = default_similarity_ops());

    void build(const EntryMap& entries);
    double cosine_sim(const std::string& a, const std::string& b) const;
    // Words and pairs of the query (no triples) weighed with the stored idf.
    TermWeights query_vector(std::string_view query) const;
    ScoredIds top_matches(std::string_view query, std::size_t top_n = 10) const;
    std::size_t size() const { return ids_.size(); }

  private:
    const store::ThaiWordCutter* cutter_;
    SimilarityOps ops_;
    std::vector<std::string> ids_;
    std::unordered_map<std::string, TermWeights> vectors_;
    std::unordered_map<std::string, double> norms_;
    TermWeights idf_;
    VectorSet set_;  // the vectors in entry order, as the accelerator takes them
};

}  // namespace pipeline::brain::v2::compose
