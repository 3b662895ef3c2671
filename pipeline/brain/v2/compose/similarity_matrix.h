#pragma once
// SimilarityMatrix: each entry's most similar entries by TF-IDF cosine over title, question and tags,
// kept sparse (at most TOP_K per entry) so a neighbour look-up is a map look-up. Building is quadratic.

#include <cstddef>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "pipeline/brain/v2/compose/index_text.h"

namespace pipeline::brain::v2::compose {

class SimilarityMatrix {
  public:
    static constexpr double THRESHOLD = 0.05;
    static constexpr int MAX_FEATURES = 5000;

    explicit SimilarityMatrix(std::size_t top_k = 30, const store::ThaiWordCutter* cutter = nullptr,
                              SimilarityOps ops = default_similarity_ops());

    void build(const EntryMap& entries);
    ScoredIds top_similar(const std::string& id, std::size_t n = 10) const;
    double similarity(const std::string& a, const std::string& b) const;
    bool built() const { return built_; }
    std::size_t top_k() const { return top_k_; }
    std::size_t edge_count() const;

  private:
    void local_neighbours(const std::vector<std::string>& ids);

    std::size_t top_k_;
    const store::ThaiWordCutter* cutter_;
    SimilarityOps ops_;
    std::unordered_map<std::string, TermWeights> vectors_;
    std::unordered_map<std::string, double> norms_;
    TermWeights idf_;
    std::unordered_map<std::string, ScoredIds> neighbours_;
    bool built_ = false;
};

}  // namespace pipeline::brain::v2::compose
