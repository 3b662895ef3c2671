#pragma once
// Concept emergence and growth: new concepts made from stored ones by set operations (union, common core,
// gaps, hypotheses, cross-subject bridges, analogies, unknown territory, automatic discovery); the growth
// controller that feeds accepted discoveries back into the network under a rule, with an approval queue
// when automatic growth is off; and the pattern compressor that describes each subject's concepts as one
// shared property set plus per-member differences.
//
// Threads: the engine, controller and compressor guard their own lists; they read published stores only.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "pipeline/brain/v2/knowledge/concept_set.h"

namespace pipeline::brain::v2::knowledge {

struct EmergentConcept {
    std::string name;
    PropertySet properties;
    std::vector<std::string> source_concepts;
    std::string operation;  // "union", "intersection", "gap", "bridge", "analogy"
    double confidence = 0.0;
    std::string explanation;
    common::Json to_dict() const;
};

class EmergenceEngine {
  public:
    std::optional<EmergentConcept> create_by_union(const ConceptSetStore& store, const std::string& a,
                                                   const std::string& b, const std::string& new_name = "");
    std::optional<EmergentConcept> find_universal_patterns(const ConceptSetStore& store,
                                                           const std::vector<std::string>& names,
                                                           std::size_t min_concepts = 3);
    std::optional<EmergentConcept> discover_gaps(const ConceptSetStore& store, const std::string& a,
                                                 const std::string& b);
    std::vector<PropertySet> generate_hypotheses(const ConceptSetStore& store, const std::string& name,
                                                 std::size_t max_subsets = 16) const;
    // Not recorded.
    std::vector<EmergentConcept> discover_cross_domain(const ConceptSetStore& store,
                                                       const std::string& subject_a,
                                                       const std::string& subject_b,
                                                       std::size_t top_k = 5) const;
    std::optional<EmergentConcept> discover_analogy(const ConceptSetStore& store, const std::string& a,
                                                    const std::string& b, const std::string& c);
    PropertySet find_unknown_territory(
        const ConceptSetStore& store, const std::string& subject,
        const std::optional<std::vector<std::string>>& reference_subjects = {}) const;
    std::vector<EmergentConcept> auto_discover(const ConceptSetStore& store,
                                               std::size_t max_discoveries = 20);

    std::vector<EmergentConcept> discoveries() const;
    common::Json stats() const;

  private:
    std::optional<EmergentConcept> universal(const ConceptSetStore& store,
                                             const std::vector<std::string>& names,
                                             std::size_t min_concepts) const;
    void record(const EmergentConcept& d);

    mutable std::mutex mu_;  // guards discoveries_
    std::vector<EmergentConcept> discoveries_;
};

struct GrowthRule {
    int64_t max_new_per_cycle = 10;
    double max_mutation_rate = 0.1;
    double min_confidence = 0.5;
    std::vector<std::string> allowed_operations = {"analogy", "bridge", "gap", "union"};
    bool auto_grow = false;
};

class ConceptNetwork;

class ViralGrowthController {
  public:
    ViralGrowthController(ConceptNetwork& network, std::optional<GrowthRule> rule = {},
                          common::Clock clock = common::system_clock());

    GrowthRule rules() const;
    std::size_t pending_count() const;
    // Sets each named field the rule has; others are ignored.
    void set_rules(const common::Json& fields);
    void enable_auto_grow();
    void disable_auto_grow();
    std::vector<EmergentConcept> grow_cycle(bool force = false);
    std::size_t approve_pending(const std::optional<std::vector<int64_t>>& indices = {});
    std::size_t reject_pending(const std::optional<std::vector<int64_t>>& indices = {});
    common::Json stats() const;
    const std::vector<EmergentConcept>& pending() const { return pending_; }

  private:
    std::vector<EmergentConcept> take_pending(const std::optional<std::vector<int64_t>>& indices);

    ConceptNetwork& network_;
    common::Clock clock_;
    mutable std::mutex mu_;  // guards rule_, log_ and pending_
    GrowthRule rule_;
    std::vector<common::Json> log_;
    std::vector<EmergentConcept> pending_;
};

struct PropertyPattern {
    std::string pattern_id;
    std::string description;
    PropertySet shared_properties;
    std::vector<std::string> member_names;
    double compression_ratio = 0.0;
};

class PatternCompressor {
  public:
    explicit PatternCompressor(ConceptNetwork& network) : network_(network) {}

    std::size_t compress(std::size_t min_group_size = 3, std::size_t min_shared = 3);
    std::optional<PropertySet> get_diff(const std::string& name) const;
    common::Json total_savings() const;
    common::Json stats() const;
    std::vector<PropertyPattern> patterns() const;

  private:
    ConceptNetwork& network_;
    mutable std::mutex mu_;                  // guards patterns_
    std::vector<PropertyPattern> patterns_;  // in order of first making; replaced in place by id
};

}  // namespace pipeline::brain::v2::knowledge
