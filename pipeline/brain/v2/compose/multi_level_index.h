#pragma once
// MultiLevelIndex: an inverted index over words, word pairs and word triples plus a concept map of tags
// and subjects, scored with BM25 per level and fused into one score per entry.

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "pipeline/brain/v2/compose/index_text.h"

namespace pipeline::brain::v2::compose {

// (entry id, fusion score, best level name: "word", "bigram", "trigram" or "concept").
using LevelHit = std::tuple<std::string, double, std::string>;

class MultiLevelIndex {
  public:
    static constexpr double K1 = 1.5;
    static constexpr double B = 0.75;
    static constexpr double W_WORD = 0.4;
    static constexpr double W_BIGRAM = 0.25;
    static constexpr double W_TRIGRAM = 0.15;
    static constexpr double W_CONCEPT = 0.2;

    explicit MultiLevelIndex(const store::ThaiWordCutter* cutter = nullptr) : cutter_(cutter) {}

    void build(const EntryMap& entries);
    std::vector<LevelHit> search(std::string_view query, std::size_t top_n = 15) const;
    std::size_t doc_count() const { return doc_count_; }
    double mean_length() const { return mean_length_; }

  private:
    // term -> (entry id -> term frequency), entries in the order first posted
    using Postings = std::unordered_map<std::string, std::vector<std::pair<std::string, int>>>;

    void score_level(const Postings& postings, const std::vector<std::string>& terms,
                     std::unordered_map<std::string, double>& scores, std::vector<std::string>& order) const;

    const store::ThaiWordCutter* cutter_;
    Postings words_, bigrams_, trigrams_;
    std::unordered_map<std::string, std::vector<std::string>> concepts_;  // entries in insertion order
    std::unordered_map<std::string, std::size_t> lengths_;
    std::unordered_map<std::string, std::string> texts_;
    std::size_t doc_count_ = 0;
    double mean_length_ = 0.0;
};

// Adjacent n-grams of `words` joined by `sep`.
std::vector<std::string> word_ngrams(const std::vector<std::string>& words, std::size_t n, std::string_view sep);

}  // namespace pipeline::brain::v2::compose
