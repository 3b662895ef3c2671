#pragma once
// Concept graph of the generative engine: document frequencies of words, co-occurrence counts of word
// pairs and the PMI-weighted neighbour links derived from them. Not locked: the engine serialises access.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/json.h"

namespace pipeline::brain::v2::generate {

inline constexpr std::size_t kMaxGraphNodes = 50000;
inline constexpr std::size_t kMaxGraphEdges = 500000;
inline constexpr double kMinEdgeWeight = 0.01;
inline constexpr std::size_t kSampleSize = 20000;

// Hash of an unordered word pair stored in sorted order (the pair table is the graph's hot map: a build
// touches it up to 19 times per word).
struct WordPairHash {
    std::size_t operator()(const std::pair<std::string, std::string>& p) const noexcept {
        const std::size_t h = std::hash<std::string>{}(p.first);
        return h ^ (std::hash<std::string>{}(p.second) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
    }
};
using WordPairCounts = std::unordered_map<std::pair<std::string, std::string>, double, WordPairHash>;

class ConceptGraph {
  public:
    // Counts the first `max_entries` entries on top of what is held; returns nodes, edges, docs, elapsed_s.
    common::Json build(const std::vector<common::Json>& entries, std::size_t max_entries = kSampleSize);
    // Words reached from the seeds, best first (pair of word and relevance).
    std::vector<std::pair<std::string, double>> walk(const std::vector<std::string>& seeds, std::mt19937_64& rng,
                                                     std::size_t concept_count = 15, double diversity = 0.3) const;
    std::vector<std::pair<std::string, double>> related(const std::string& word, std::size_t top_k = 10) const;
    void save(const std::filesystem::path& path) const;
    // False for a missing file; a damaged one is logged, moved aside and gives false. A load replaces.
    bool load(const std::filesystem::path& path);

    bool is_built() const { return built_; }
    std::size_t n_nodes() const { return doc_freq_.size(); }
    std::size_t n_edges() const { return cooc_.size(); }
    int64_t total_docs() const { return total_docs_; }
    double weight(const std::string& a, const std::string& b) const;
    const std::map<std::string, int64_t>& doc_freq() const { return doc_freq_; }

  private:
    void prune();
    void reweigh();

    std::map<std::string, int64_t> doc_freq_;
    WordPairCounts cooc_;
    std::map<std::string, std::map<std::string, double>> neighbors_;
    int64_t total_docs_ = 0;
    bool built_ = false;
};

}  // namespace pipeline::brain::v2::generate
