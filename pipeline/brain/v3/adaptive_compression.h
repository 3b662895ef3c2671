#pragma once
// Adaptive compression over composite vectors: attractor clusters (similar vectors share a running
// centroid), a four-level tree over the clusters, usage-based precision tiers, per-domain base vectors
// with sparse deltas, and shared subspaces of concept sets. The answer engine builds one manager and
// hands it to its retriever; nothing in the engine adds vectors, so there it stays empty.
//
// Threads: no lock; the answer adapter serialises every call into the engine and its parts.

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "pipeline/brain/v3/composite_embedding.h"

namespace pipeline::brain::v3 {

// Similarity of two vectors restricted to the given axes (the embedding engine's cosine).
using SimFn =
    std::function<double(const CompositeVector&, const CompositeVector&, const std::vector<int>& axes)>;
SimFn cosine_sim_fn();

enum class PrecisionTier { HOT = 0, WARM = 1, COOL = 2, COLD = 3 };

struct AccessStats {
    int access_count = 0;
    double last_access = 0.0;
    double created_at = 0.0;
    PrecisionTier tier = PrecisionTier::COOL;
    void record(double now);
    // 1 at the moment of access, falling to 0 over 7 days (never accessed: 999,999 s old).
    double recency(double now) const;
};

struct Attractor {
    std::string attractor_id;
    CompositeVector centroid;
    std::vector<std::string> member_ids;
    double strength = 1.0;
    double last_updated = 0.0;
};

// Moves `centroid` 5 % towards `vec` on every axis of `vec` (momentum 0.95).
void update_centroid(CompositeVector& centroid, const CompositeVector& vec);

class AttractorCompression {
  public:
    explicit AttractorCompression(double threshold = 0.92, std::size_t max_attractors = 5000,
                                  common::Clock clock = common::system_clock());
    std::string add(const CompositeVector& vec, const SimFn& sim);
    std::vector<std::pair<std::string, double>> find_nearest(const CompositeVector& query, const SimFn& sim,
                                                             std::size_t top_k = 5) const;
    const Attractor* get(const std::string& attractor_id) const;
    // The attractor an entry joined, or nothing (also after its attractor was pruned).
    std::optional<std::string> attractor_of(const std::string& entry_id) const;
    const std::vector<Attractor>& attractors() const { return attractors_; }
    // {num_attractors, total_members, avg_cluster_size, compression_ratio}
    common::Json stats() const;

  private:
    double threshold_;
    std::size_t max_;
    common::Clock clock_;
    int next_id_ = 1;
    std::vector<Attractor> attractors_;  // creation order
    std::unordered_map<std::string, std::string> entry_to_attractor_;
};

struct HierarchyNode {
    std::string node_id;
    int level = 0;
    std::optional<CompositeVector> centroid;
    std::vector<std::string> children;
    std::vector<std::string> entry_ids;
};

class HierarchyCompression {
  public:
    void build_from_attractors(const std::vector<Attractor>& attractors);
    const HierarchyNode* node(const std::string& id) const;
    std::optional<std::string> leaf_of(const std::string& entry_id) const;
    // {nodes_by_level, total_nodes}
    common::Json stats() const;

  private:
    std::vector<HierarchyNode> nodes_;
    std::unordered_map<std::string, std::size_t> by_id_;
    std::unordered_map<std::string, std::string> entry_to_leaf_;
};

class AdaptivePrecision {
  public:
    explicit AdaptivePrecision(common::Clock clock = common::system_clock());
    void record_access(const std::string& entry_id);
    PrecisionTier get_tier(const std::string& entry_id) const;
    void rebalance();
    // {"HOT", "WARM", "COOL", "COLD"} counts.
    common::Json tier_distribution() const;
    std::size_t estimated_memory(std::size_t total_entries) const;
    std::size_t tracked() const { return stats_.size(); }

  private:
    common::Clock clock_;
    std::vector<std::string> order_;  // first-access order, so equal scores keep it
    std::unordered_map<std::string, AccessStats> stats_;
};

class PredictiveDelta {
  public:
    void update_base(const std::string& domain, const std::vector<double>& vec);
    std::map<int, double> compute_delta(const std::string& domain, const std::vector<double>& vec) const;
    std::vector<double> reconstruct(const std::string& domain, const std::map<int, double>& delta) const;
    double compression_ratio(const std::string& domain,
                             const std::vector<std::map<int, double>>& samples) const;
    const std::vector<double>* base(const std::string& domain) const;
    // {num_domains, domains: name -> count}
    common::Json stats() const;

  private:
    std::vector<std::string> order_;
    std::unordered_map<std::string, std::pair<std::vector<double>, int>> bases_;
};

class SharedSubspace {
  public:
    // False (nothing registered) for fewer than two members.
    bool register_set(const std::string& name,
                      const std::vector<std::pair<std::string, std::vector<double>>>& members);
    const std::vector<double>* shared(const std::string& name) const;
    std::map<int, double> get_unique(const std::string& name, const std::vector<double>& vec) const;
    // {num_subspaces, subspaces: name -> member count}
    common::Json stats() const;

  private:
    std::vector<std::string> order_;
    std::unordered_map<std::string, std::pair<std::vector<double>, std::size_t>> sets_;
};

class AdaptiveCompressionManager {
  public:
    explicit AdaptiveCompressionManager(common::Clock clock = common::system_clock(),
                                        std::size_t max_attractors = 5000);

    void add_vector(const CompositeVector& vec, const SimFn& sim, const std::string& domain = "");
    // Members of the top_k nearest attractors with their attractor's similarity, highest first.
    std::vector<std::pair<std::string, double>> search(const CompositeVector& query, const SimFn& sim,
                                                       std::size_t top_k = 10);
    void rebalance() { precision.rebalance(); }
    // {total_entries, attractor, hierarchy, precision, predictive, subspace}
    common::Json stats() const;

    AttractorCompression attractor;
    HierarchyCompression hierarchy;
    AdaptivePrecision precision;
    PredictiveDelta predictive;
    SharedSubspace subspace;

  private:
    std::size_t total_entries_ = 0;
};

}  // namespace pipeline::brain::v3
