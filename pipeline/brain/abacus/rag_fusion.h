#pragma once
// Answer fusion: combines a flash hint, knowledge-search results and the brain's own answer into one
// answer with a fused confidence, and widens a knowledge query with the query's strongest domains.
// Stateless.

#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "pipeline/brain/abacus/config.h"

namespace pipeline::brain::abacus {

struct FusionAnswer {
    std::string answer;
    double confidence = 0.0;
};

struct FusionPassage {
    std::string text;
    double score = 0.0;
};

class RAGFusion {
  public:
    static constexpr double FLASH_WEIGHT = 0.4;
    static constexpr double CHROMADB_WEIGHT = 0.3;
    static constexpr double BRAIN_WEIGHT = 0.3;

    // {answer, confidence, source, sources_used, detail}; an empty map without sources. With rag_fusion
    // off, the brain result alone ({answer, confidence}) or an empty map. The domain weights are taken
    // but do not weigh the sources. A brain result without a confidence is given 0.5.
    static common::Json fuse(const FeatureFlags& flags, const std::optional<FusionAnswer>& flash_result,
                             const std::optional<std::vector<FusionPassage>>& chromadb_results,
                             const std::optional<FusionAnswer>& brain_result,
                             const std::optional<std::vector<std::pair<std::string, int>>>& domain_weights = std::nullopt);
    // The query, a space and the two highest-weighted domains joined by a space; unchanged without weights.
    static std::string adjust_chromadb_query(const std::string& query,
                                             const std::vector<std::pair<std::string, int>>& domain_weights);
};

}  // namespace pipeline::brain::abacus
