#pragma once
// QueryExpansionEngine: widens a query with words that co-occur with its words across entries (pointwise
// mutual information) and with synonyms, read from the shared synonym file and derived from titles that
// differ by one word within a subject and grade.

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "pipeline/brain/v2/compose/index_text.h"

namespace pipeline::brain::v2::compose {

class QueryExpansionEngine {
  public:
    static constexpr std::size_t MAX_COOCCUR = 20;

    // Reads the synonym groups through the cutter once; without a cutter the map starts empty.
    explicit QueryExpansionEngine(const store::ThaiWordCutter* cutter = nullptr);

    // Replaces the co-occurrence lists; the synonym map only grows, so groups read at construction and
    // pairs found by earlier builds stay.
    void build(const EntryMap& entries);
    std::string expand(std::string_view query, std::size_t max_terms = 5) const;
    std::vector<std::pair<std::string, double>> get_related_terms(const std::string& word,
                                                                  std::size_t top_n = 10) const;
    const std::map<std::string, std::set<std::string>>& synonyms() const { return synonyms_; }

  private:
    const store::ThaiWordCutter* cutter_;
    std::unordered_map<std::string, std::vector<std::pair<std::string, double>>> cooccur_;
    std::map<std::string, std::set<std::string>> synonyms_;
};

}  // namespace pipeline::brain::v2::compose
