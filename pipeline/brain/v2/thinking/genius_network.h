#pragma once
// Genius network: answers hard questions by a genius assembly. Up to five personas, each a thinking style
// written as a fixed protocol of template steps, think about the question in turn, challenge one another, are
// synthesised, and the thoughts are crystallised into one answer listing common ground, differing views,
// insights and blind spots. The roster (genius_roster.json in the brain data folder) is only read; bred
// personas and performance scores live in memory.
//
// Threads: every method may be called from any thread. The roster, bred personas and scores sit behind
// `mu_`; an assembly works on its own copy of the roster. Collaborator calls happen outside the lock.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"
#include "pipeline/brain/v2/thinking/thinking_protocols.h"

namespace pipeline::brain::v2::thinking {

// The 24 dimensions a persona's strengths are weighed in.
extern const std::vector<std::string_view> THINKING_DIMENSIONS;

struct CognitiveDNA {
    std::string name;
    std::string display_name;
    std::vector<std::pair<std::string, double>> strengths;  // in the order given
    std::vector<std::string> triggers;
    std::vector<std::string> anti_patterns;
    std::vector<std::string> protocol_steps;
    std::string output_type = "answer";
    std::vector<std::string> domain_affinity;

    // 0.0 for a dimension it does not list.
    double strength(std::string_view dimension) const;
};

struct GeniusThought {
    std::string genius_name;
    std::string protocol_used;
    std::string thought;
    double confidence = 0.0;
    std::string key_insight;
    std::vector<std::string> sources;
    double elapsed_ms = 0.0;
};

struct AssemblyRound {
    int round_num = 0;
    std::string round_type;  // "think", "challenge" or "synthesize"
    std::vector<GeniusThought> thoughts;
};

struct CrystallizedResult {
    std::string answer;
    double confidence = 0.0;
    std::vector<std::string> convergence;
    std::vector<std::string> divergence;
    std::vector<std::string> blind_spots;
    std::vector<std::string> meta_insights;
    std::vector<std::string> geniuses_used;
    std::vector<AssemblyRound> rounds;
    std::string method = "genius_assembly";
    double elapsed_ms = 0.0;
};

// The built-in personas, in roster order.
std::vector<CognitiveDNA> builtin_geniuses();

class GeniusNetwork {
  public:
    // Milliseconds on a steady clock; tests inject their own.
    using Clock = std::function<double()>;

    // Loads `roster_path` (absent: genius_roster.json in common::brain_data_dir()).
    explicit GeniusNetwork(ProtocolCollaborators collaborators = {},
                           std::optional<std::filesystem::path> roster_path = std::nullopt, Clock clock = {});

    std::vector<CognitiveDNA> match_geniuses(const std::string& question, const std::vector<std::string>& keywords,
                                             const std::string& intent_type, std::size_t max_geniuses = 5) const;
    GeniusThought execute_protocol(const CognitiveDNA& genius, const std::string& question,
                                   const std::vector<std::string>& keywords, const common::Json& context = nullptr,
                                   const std::vector<GeniusThought>& prior_thoughts = {}) const;
    // Collaborator failures inside steps are ignored; anything else propagates to the caller.
    CrystallizedResult assemble(const std::string& question, const std::vector<std::string>& keywords,
                                const std::string& intent_type, const common::Json& context = nullptr,
                                double max_time_ms = 3000.0) const;

    void record_result(const std::string& genius_name, const std::string& category, bool was_correct);
    // 0.5 when nothing was recorded.
    double score(const std::string& genius_name, const std::string& category) const;
    std::optional<CognitiveDNA> breed(const std::string& parent_a, const std::string& parent_b,
                                      const std::string& name = "");
    std::vector<CognitiveDNA> auto_breed_top(const std::string& category = "general", std::size_t count = 2);

    std::vector<CognitiveDNA> roster() const;
    // The answer, agreement, disagreement, insights and blind spots of all the rounds' thoughts.
    CrystallizedResult crystallize(const std::string& question, std::vector<AssemblyRound> rounds) const;

  private:
    std::string step_output(const std::string& step, const std::string& question,
                            const std::vector<std::string>& keywords,
                            const std::vector<GeniusThought>& prior) const;
    GeniusThought challenge(const CognitiveDNA& challenger, const GeniusThought& target) const;
    double category_sum_locked(const std::string& name) const;

    ProtocolCollaborators c_;
    mutable ThinkingProtocols protocols_;  // holds no state of its own
    Clock clock_;

    mutable std::mutex mu_;
    std::vector<CognitiveDNA> roster_;
    std::map<std::string, std::map<std::string, double>> scores_;
};

}  // namespace pipeline::brain::v2::thinking
