#pragma once
// Concept network, data layer: every knowledge-memory entry as a set of properties (lower-cased words and
// tags), a store with property, subject and source indexes, the subject partitioner and the set reasoner
// (similarity by Jaccard index, comparison by set difference, prerequisites by proper subsets, bridges by
// shared properties, the likely topic of a query). No embeddings, no model.
//
// Orders the sets leave open (equal scores, names of one subject, cross-subject scans) follow sorted
// names, so every run gives the same answer.
//
// Threads: a ConceptSetStore is immutable once ConceptNetwork publishes it, so any thread may read a
// published store; SetReasoner guards its cache with its own mutex.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/json.h"

namespace pipeline::brain::v2::knowledge {

// A set of properties: sorted, without repeats.
using PropertySet = std::vector<std::string>;
PropertySet make_set(std::vector<std::string> items);
PropertySet set_intersection(const PropertySet& a, const PropertySet& b);
PropertySet set_union(const PropertySet& a, const PropertySet& b);
PropertySet set_difference(const PropertySet& a, const PropertySet& b);
PropertySet set_symmetric_difference(const PropertySet& a, const PropertySet& b);
std::size_t intersection_size(const PropertySet& a, const PropertySet& b);
bool has_property(const PropertySet& s, const std::string& p);
common::Json set_to_json(const PropertySet& s);

struct ConceptSet {
    std::string name;
    PropertySet properties;
    std::string source_id;
    std::string subject;
    PropertySet tags;

    PropertySet intersection(const ConceptSet& o) const { return set_intersection(properties, o.properties); }
    PropertySet union_with(const ConceptSet& o) const { return set_union(properties, o.properties); }
    PropertySet difference(const ConceptSet& o) const { return set_difference(properties, o.properties); }
    PropertySet symmetric_difference(const ConceptSet& o) const {
        return set_symmetric_difference(properties, o.properties);
    }
    bool is_subset(const ConceptSet& o) const;    // proper
    bool is_superset(const ConceptSet& o) const;  // proper
    double jaccard(const ConceptSet& o) const;
    double overlap_coefficient(const ConceptSet& o) const;
    std::size_t cardinality() const { return properties.size(); }
    bool operator==(const ConceptSet& o) const = default;
};
using ConceptPtr = std::shared_ptr<const ConceptSet>;

// Properties of an entry: its tags, the words of its title and of the first 1,000 characters of its answer,
// each lower-cased, of at least 2 characters and not a stop word.
PropertySet concept_properties(std::string_view title, std::string_view answer = "",
                               const std::vector<std::string>& tags = {});

struct ConceptStoreOptions {
    std::size_t max_concepts = 20000;
    std::function<void(double)> sleep;  // the build's short pauses; default: a real sleep
};

class ConceptSetStore {
  public:
    explicit ConceptSetStore(ConceptStoreOptions options = {});

    std::size_t size() const { return order_.size(); }
    // `entries`: a map from entry id to knowledge-memory entry. Returns the concepts made (replacements too).
    std::size_t build_from_knowledge(const common::Json& entries);
    ConceptPtr add_concept(const std::string& name, PropertySet properties, const std::string& source_id = "",
                           const std::string& subject = "", PropertySet tags = {});

    std::vector<std::pair<ConceptPtr, double>> find_similar(std::string_view query, std::size_t top_k = 10,
                                                            double min_jaccard = 0.1) const;
    std::vector<std::pair<ConceptPtr, double>> find_by_properties(const PropertySet& properties,
                                                                  double min_overlap = 0.3,
                                                                  std::size_t top_k = 10) const;
    ConceptPtr get(const std::string& name) const;
    ConceptPtr get_by_source(const std::string& entry_id) const;
    // Sorted by name.
    std::vector<ConceptPtr> get_by_subject(const std::string& subject) const;

    // Concepts in insertion order (a replaced concept keeps its place).
    const std::vector<ConceptPtr>& concepts() const { return order_; }
    // Subjects in order of first indexing; each with its concept names, sorted.
    const std::vector<std::string>& subjects() const { return subject_order_; }
    std::vector<std::string> subject_names(const std::string& subject) const;
    std::size_t property_count() const { return property_index_.size(); }
    // Positions (in concepts()) of the concepts indexed under a property; may repeat a position.
    const std::vector<uint32_t>* positions_with(const std::string& property) const;
    // The concepts that share at least one of `properties`, each once, in position order.
    std::vector<ConceptPtr> sharing_any(const PropertySet& properties) const;
    std::vector<std::string> all_properties() const;

  private:
    ConceptStoreOptions options_;
    std::vector<ConceptPtr> order_;
    std::unordered_map<std::string, std::size_t> at_;
    std::unordered_map<std::string, std::string> source_index_;
    std::unordered_map<std::string, std::vector<uint32_t>> property_index_;  // concept positions
    std::unordered_map<std::string, std::set<std::string>> subject_index_;   // names, sorted
    std::vector<std::string> subject_order_;
};

class SetPartitioner {
  public:
    // Subject to concept names (sorted); concepts without a subject go under "__unclassified__".
    std::vector<std::pair<std::string, std::vector<std::string>>> partition_by_subject(
        const ConceptSetStore& store);
    std::pair<std::vector<std::string>, std::vector<std::string>> partition_by_property(
        const ConceptSetStore& store, const std::string& property) const;
    std::vector<std::pair<std::string, double>> find_partition_for_query(const ConceptSetStore& store,
                                                                         std::string_view query,
                                                                         std::size_t top_k = 3) const;
    const std::vector<std::pair<std::string, std::vector<std::string>>>& last_partition() const {
        return last_;
    }

  private:
    std::vector<std::pair<std::string, std::vector<std::string>>> last_;
};

struct CommonGround {
    PropertySet common;
    PropertySet only_a;
    PropertySet only_b;
    double similarity = 0.0;
};

struct Bridge {
    std::string name;
    double score_a = 0.0;
    double score_b = 0.0;
};

class SetReasoner {
  public:
    explicit SetReasoner(std::shared_ptr<const ConceptSetStore> store) : store_(std::move(store)) {}

    CommonGround find_common_ground(const std::string& a, const std::string& b) const;
    // {"similarities", "differences_a", "differences_b", "relationship", "similarity"}
    common::Json compare(const std::string& a, const std::string& b) const;
    std::vector<std::string> find_prerequisites(const std::string& name, std::size_t max_depth = 5) const;
    PropertySet merge_knowledge(const std::vector<std::string>& names) const;
    std::vector<Bridge> find_bridging_concepts(const std::string& a, const std::string& b,
                                               std::size_t max_bridges = 5) const;
    // {"topic", "confidence", "concepts": [[name, score]...], "subjects": [[subject, sum]...]}
    common::Json infer_topic_from_query(std::string_view query) const;

  private:
    ConceptPtr lookup_or_nearest(const std::string& name) const;

    std::shared_ptr<const ConceptSetStore> store_;
    mutable std::mutex cache_mu_;  // guards prerequisites_
    mutable std::unordered_map<std::string, std::vector<std::string>> prerequisites_;
};

}  // namespace pipeline::brain::v2::knowledge
