/*
 * Scales the weights of the sources that are present to a sum of 1, blends their confidences into
 * one figure, and takes the answer text whole from the source with the largest weighted share.
 * Texts are never merged. Widening the knowledge query is a separate path that only reorders a
 * copy of the domain weights.
 */
#include "pipeline/brain/abacus/rag_fusion.h"

#include <algorithm>

#include "common/num.h"

namespace pipeline::brain::abacus {

common::Json RAGFusion::fuse(const FeatureFlags& flags, const std::optional<FusionAnswer>& flash_result,
                             const std::optional<std::vector<FusionPassage>>& chromadb_results,
                             const std::optional<FusionAnswer>& brain_result,
                             const std::optional<std::vector<std::pair<std::string, int>>>& /*domain_weights*/) {
    if (!flags.rag_fusion) {
        if (!brain_result) return common::Json::object();
        return {{"answer", brain_result->answer}, {"confidence", brain_result->confidence}};
    }
    struct Source {
        std::string name;
        std::string answer;
        double confidence;
        double weight;
    };
    std::vector<Source> sources;
    if (flash_result) sources.push_back({"flash", flash_result->answer, flash_result->confidence, FLASH_WEIGHT});
    if (chromadb_results && !chromadb_results->empty()) {
        double sum = 0.0;
        for (const auto& r : *chromadb_results) sum += r.score;
        // The first passage alone supplies the text, while the mean score of all passages stands
        // as the confidence. The check for an empty list above keeps this division from being by
        // zero.
        sources.push_back({"chromadb", chromadb_results->front().text,
                           sum / static_cast<double>(chromadb_results->size()), CHROMADB_WEIGHT});
    }
    if (brain_result) sources.push_back({"brain", brain_result->answer, brain_result->confidence, BRAIN_WEIGHT});
    if (sources.empty()) return common::Json::object();
    double total_weight = 0.0;
    for (const auto& s : sources) total_weight += s.weight;
    double fused = 0.0;
    std::size_t best = 0;
    common::Json detail = common::Json::array();
    for (std::size_t i = 0; i < sources.size(); ++i) {
        auto& s = sources[i];
        // With flash at 0.9 and brain at 0.5, the weights 0.4 and 0.3 become 0.571 and 0.429, and
        // the fused confidence is 0.7286.
        s.weight /= total_weight;
        fused += s.confidence * s.weight;
        // `best` never runs ahead of `i`, so both weights compared are already scaled. The strict
        // comparison leaves a tie with the earlier source: flash, then chromadb, then brain.
        if (s.confidence * s.weight > sources[best].confidence * sources[best].weight) best = i;
        detail.push_back({{"source", s.name}, {"answer", s.answer}, {"confidence", s.confidence}, {"weight", s.weight}});
    }
    return {{"answer", sources[best].answer},
            {"confidence", common::py_round(fused, 4)},
            {"source", sources[best].name},
            {"sources_used", sources.size()},
            {"detail", std::move(detail)}};
}

std::string RAGFusion::adjust_chromadb_query(const std::string& query,
                                             const std::vector<std::pair<std::string, int>>& domain_weights) {
    if (domain_weights.empty()) return query;
    auto ranked = domain_weights;
    // Equal weights keep the caller's order: a=2, b=5, c=2 appends "b a".
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::string out = query + " " + ranked[0].first;
    if (ranked.size() > 1) out += " " + ranked[1].first;
    return out;
}

}  // namespace pipeline::brain::abacus
