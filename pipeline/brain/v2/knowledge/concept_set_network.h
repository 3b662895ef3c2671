#pragma once
// ConceptNetwork: the facade over one concept store with its partitioner, reasoner and emergence engine.
//
// A build makes a new store beside the published one (its concepts plus the new entries, as building
// again adds) and publishes it, with a fresh reasoner and partition, in one short step under the
// network's lock. Readers take the published store under that lock and read it without holding it, so a
// rebuild on a background thread never races the chat path; growth publishes the same way. Writers
// (builds and growth) are serialised among themselves.
//
// Threads: every public call may come from any thread.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "pipeline/brain/v2/knowledge/concept_set.h"
#include "pipeline/brain/v2/knowledge/concept_set_emergence.h"

namespace pipeline::brain::v2::knowledge {

class ConceptNetwork {
  public:
    explicit ConceptNetwork(std::size_t max_concepts = 20000, std::function<void(double)> sleep = {});

    std::size_t build(const common::Json& entries);
    bool built() const { return built_.load(); }

    // The published store and reasoner (shared; safe to read from any thread).
    std::shared_ptr<const ConceptSetStore> store() const;
    std::shared_ptr<const SetReasoner> reasoner() const;
    std::vector<std::pair<std::string, std::vector<std::string>>> partition() const;
    EmergenceEngine& emergence() { return emergence_; }

    std::vector<std::pair<std::string, double>> find_similar(std::string_view query,
                                                             std::size_t top_k = 10) const;
    common::Json compare(const std::string& a, const std::string& b) const;
    CommonGround find_common(const std::string& a, const std::string& b) const;
    std::vector<std::string> prerequisites(const std::string& name) const;
    common::Json infer_topic(std::string_view query) const;
    PropertySet merge(const std::vector<std::string>& names) const;
    std::vector<Bridge> find_bridges(const std::string& a, const std::string& b) const;
    ConceptPtr get_concept(const std::string& name) const;
    std::vector<std::string> get_subject_concepts(const std::string& subject) const;

    std::optional<EmergentConcept> create_new_concept(const std::string& a, const std::string& b,
                                                      const std::string& name = "");
    std::optional<EmergentConcept> find_gaps(const std::string& a, const std::string& b);
    std::optional<EmergentConcept> find_universal(const std::vector<std::string>& names);
    std::vector<PropertySet> hypothesize(const std::string& name) const;
    std::optional<EmergentConcept> discover_analogy(const std::string& a, const std::string& b,
                                                    const std::string& c);
    PropertySet unknown_territory(const std::string& subject) const;
    std::vector<EmergentConcept> auto_discover(std::size_t max_discoveries = 20);

    // Adds (or replaces by name) concepts without source, subject or tags, publishing a new store; the
    // subject partition stays as the last build left it.
    void add_concepts(const std::vector<std::pair<std::string, PropertySet>>& concepts);

    common::Json stats() const;

  private:
    struct State {
        std::shared_ptr<const ConceptSetStore> store;
        std::shared_ptr<const SetReasoner> reasoner;
        std::vector<std::pair<std::string, std::vector<std::string>>> partition;
    };
    std::shared_ptr<const State> state() const;
    void publish(std::shared_ptr<const ConceptSetStore> store,
                 std::optional<std::vector<std::pair<std::string, std::vector<std::string>>>> partition);

    std::size_t max_concepts_;
    std::function<void(double)> sleep_;
    std::mutex writer_mu_;   // serialises builds and growth
    mutable std::mutex mu_;  // guards state_ (held only to read or swap the pointer)
    std::shared_ptr<const State> state_;
    std::atomic<bool> built_{false};
    EmergenceEngine emergence_;
};

}  // namespace pipeline::brain::v2::knowledge
