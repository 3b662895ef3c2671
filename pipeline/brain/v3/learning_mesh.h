#pragma once
// The learning mesh: the answer engine's in-memory learning over composite vectors (query clusters, a
// similarity-keyed answer cache, an attractor landscape with insight detection, a free-energy gauge, a
// failure analyser and a matcher for expert personas), and the reading of a user's next message as
// implicit feedback on the previous answer. Nothing is persisted.
//
// Threads: no lock; the answer adapter serialises every call into the engine.

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "pipeline/brain/v3/adaptive_compression.h"
#include "pipeline/brain/v3/composite_embedding.h"
#include "pipeline/brain/v3/stages.h"

namespace pipeline::brain::v3 {

// Query clusters on the semantic axis, at most `max_clusters` (the least recently used goes first).
class VectorBackgroundLearner {
  public:
    explicit VectorBackgroundLearner(common::Clock clock, std::size_t max_clusters = 500);
    // The cluster id ("qc_" + number); empty for a vector without a list-valued semantic axis.
    std::string learn(const CompositeVector& vec);
    std::vector<std::string> hot_clusters(std::size_t top_k = 20) const;
    std::size_t size() const { return clusters_.size(); }
    bool has(const std::string& id) const;
    std::size_t total_queries() const { return total_; }

  private:
    struct Cluster {
        std::string id;
        CompositeVector centroid;
        int count = 1;
        double last = 0.0;
    };
    common::Clock clock_;
    std::size_t max_;
    int next_ = 1;
    std::size_t total_ = 0;
    std::vector<Cluster> clusters_;
};

struct CacheHit {
    std::string answer;
    double confidence = 0.0;
    double similarity = 0.0;
};

class VectorPredictiveCache {
  public:
    explicit VectorPredictiveCache(common::Clock clock, std::size_t max_entries = 2000,
                                   double threshold = 0.98);
    std::optional<CacheHit> lookup(const CompositeVector& vec);
    // Refuses answers under 20 characters and hex identifiers; false when refused.
    bool store(const CompositeVector& vec, const std::string& answer, double confidence);
    std::size_t size() const { return entries_.size(); }
    int total_hits() const;

  private:
    struct Entry {
        CompositeVector vec;
        std::string answer;
        double confidence;
        int hits = 0;
        double time = 0.0, last = 0.0;
    };
    common::Clock clock_;
    std::size_t max_;
    double threshold_;
    std::vector<Entry> entries_;
};

class VectorAttractorLandscape {
  public:
    explicit VectorAttractorLandscape(common::Clock clock, std::size_t limit = 300);
    // (id, new insight); an empty id and false without a list-valued semantic axis.
    std::pair<std::string, bool> activate(const CompositeVector& vec);
    std::size_t size() const { return attractors_.size(); }

  private:
    struct Entry {
        std::string id;
        CompositeVector centroid;
        double strength = 1.0;
        double created = 0.0;
    };
    common::Clock clock_;
    std::size_t limit_;
    int next_ = 1;
    std::vector<Entry> attractors_;
};

class VectorFreeEnergy {
  public:
    // F = 0.7 x prediction error + 0.3 x complexity; appended to the last 100 values.
    double compute(const CompositeVector* prediction, const CompositeVector& actual);
    void record(double f);  // appends a value directly
    std::string status() const;
    std::string trend() const;
    std::size_t size() const { return history_.size(); }

  private:
    std::vector<double> history_;
};

class VectorSelfAnalyzer {
  public:
    explicit VectorSelfAnalyzer(common::Clock clock);
    void record_failure(const CompositeVector& vec, const std::string& error, const std::string& details);
    void add_rule(std::optional<CompositeVector> vec, std::string prevention);
    // The prevention text of the first rule whose vector is within 0.9 of the query, or nothing.
    std::optional<std::string> check_prevention(const CompositeVector& vec) const;
    std::size_t failures() const { return failures_.size(); }
    std::size_t rules() const { return rules_.size(); }
    const std::string& last_details() const;

  private:
    struct Failure {
        CompositeVector vec;
        std::string error, details;
        double time;
    };
    struct Rule {
        std::optional<CompositeVector> vec;
        std::string prevention;
    };
    common::Clock clock_;
    std::vector<Failure> failures_;
    std::vector<Rule> rules_;
};

class GeniusVectorMatcher {
  public:
    void register_genius(const std::string& name, const CompositeVector& vec);
    // Names with their similarity over axes 1, 4 and 6, highest first.
    std::vector<std::pair<std::string, double>> match(const CompositeVector& query, const SimFn& sim,
                                                      std::size_t top_k = 4) const;

  private:
    std::vector<std::pair<std::string, CompositeVector>> experts_;
};

class LearningMesh : public LearningSlot {
  public:
    // `engine` null: the process-wide embedding engine.
    explicit LearningMesh(CompositeEmbeddingEngine* engine = nullptr,
                          common::Clock clock = common::system_clock());

    std::string detect_feedback(const std::string& current_intent, const std::string& current_question,
                                const std::string& previous_question, const std::string& previous_answer,
                                const std::string& previous_intent) override;
    // {cluster, then cache_hit | attractor, insight, free_energy, brain_status, [prevention], genius_matches}
    common::Json on_query(const CompositeVector& query_vec);
    void on_answer(const CompositeVector& query_vec, const std::string& answer, double confidence,
                   bool success);
    common::Json stats() override;

    VectorBackgroundLearner background;
    VectorPredictiveCache cache;
    VectorAttractorLandscape attractors;
    VectorFreeEnergy free_energy;
    VectorSelfAnalyzer analyzer;
    GeniusVectorMatcher genius;

  private:
    CompositeEmbeddingEngine* engine_;
};

}  // namespace pipeline::brain::v3
