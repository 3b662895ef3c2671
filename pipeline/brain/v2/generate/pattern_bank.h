#pragma once
// Bank of sentence skeletons learned from real answers, per sentence type, most frequent first.
// Not locked: the engine serialises access.

#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "common/json.h"
#include "pipeline/brain/v2/generate/concept_graph.h"

namespace pipeline::brain::v2::generate {

inline constexpr std::size_t kMaxPatternsPerType = 200;

struct LearnedPattern {
    std::string templ;
    std::string sent_type;
    int64_t frequency = 1;
    double avg_quality = 0.5;
};

class PatternBank {
  public:
    // Adds the skeletons of the first `max_entries` answers; returns types, total_patterns,
    // total_extracted, elapsed_s.
    common::Json build(const std::vector<common::Json>& entries, std::size_t max_entries = kSampleSize);
    std::vector<LearnedPattern> get_patterns(const std::string& type, std::size_t top_k = 10) const;
    // Drawn in proportion to frequency; nothing for a type without patterns.
    std::optional<LearnedPattern> get_random_pattern(const std::string& type, std::mt19937_64& rng) const;
    std::vector<std::string> types() const { return order_; }
    void save(const std::filesystem::path& path) const;
    bool load(const std::filesystem::path& path);
    int64_t total_extracted() const { return extracted_; }
    // Adds one pattern directly (frequency on top of an equal template); used by builds and tests.
    void add(const std::string& type, const std::string& templ, int64_t frequency = 1);

  private:
    std::map<std::string, std::vector<LearnedPattern>> patterns_;
    std::vector<std::string> order_;  // types in the order first met, as the file lists them
    int64_t extracted_ = 0;
};

}  // namespace pipeline::brain::v2::generate
