#pragma once
// Which sentence type follows which in real answers: transition, starter and ender counts.
// Not locked: the engine serialises access.

#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"
#include "pipeline/brain/v2/generate/concept_graph.h"

namespace pipeline::brain::v2::generate {

class FlowModel {
  public:
    // Counts the first `max_entries` answers of 40+ characters and 2+ sentences; builds add up.
    common::Json build(const std::vector<common::Json>& entries, std::size_t max_entries = kSampleSize);
    std::vector<std::string> generate_flow(const std::string& intent, std::mt19937_64& rng, std::size_t n = 4) const;
    void save(const std::filesystem::path& path) const;
    bool load(const std::filesystem::path& path);
    std::size_t n_transitions() const { return transitions_.size(); }
    int64_t total() const { return total_; }
    int64_t transition(const std::string& a, const std::string& b) const;

  private:
    std::map<std::pair<std::string, std::string>, int64_t> transitions_;
    std::vector<std::pair<std::string, std::string>> transition_order_;  // first-seen order for the file
    std::map<std::string, int64_t> starters_;
    std::map<std::string, int64_t> enders_;
    int64_t total_ = 0;
};

}  // namespace pipeline::brain::v2::generate
