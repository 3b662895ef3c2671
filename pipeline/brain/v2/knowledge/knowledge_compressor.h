#pragma once
// Knowledge compressor: lifts groups of similar nodes of a UnifiedKnowledge store one layer up (facts to
// patterns, patterns to rules, rules to principles) by domain and greedy clustering, writing each summary
// from the group's most frequent keywords. Members stay in the store, linked both ways to their summary.
// A member already linked to a summary of the next layer takes no part in later runs, so compressing
// twice adds nothing.
//
// Threads: no lock of its own; it shares the store with the store's other users, who must not run at
// the same time.

#include <memory>
#include <string>
#include <vector>

#include "common/json.h"
#include "pipeline/brain/v2/knowledge/unified_knowledge.h"

namespace pipeline::brain::v2::knowledge {

struct CompressionResult {
    int64_t facts_compressed = 0;
    int64_t patterns_created = 0;
    int64_t rules_created = 0;
    int64_t principles_created = 0;
    int64_t total_before = 0;
    int64_t total_after = 0;
    double compression_ratio = 1.0;
    double elapsed_ms = 0.0;
    std::vector<std::string> details;
};

struct HierarchyCounts {
    int64_t facts = 0;
    int64_t patterns = 0;
    int64_t rules = 0;
    int64_t principles = 0;
};

// Keywords with the compressor's 58 stop words.
std::vector<std::string> compressor_keywords(std::string_view text);

class KnowledgeCompressor {
  public:
    // Works on `knowledge` (shared with its owner), else on a new empty store of its own.
    explicit KnowledgeCompressor(std::shared_ptr<UnifiedKnowledge> knowledge = nullptr,
                                 int compression_threshold = 10, double min_group_similarity = 0.3);

    CompressionResult compress();
    std::vector<KnowledgeNode> facts_to_patterns(const std::vector<KnowledgeNode>& facts);
    std::vector<KnowledgeNode> patterns_to_rules(const std::vector<KnowledgeNode>& patterns);
    std::vector<KnowledgeNode> rules_to_principles(const std::vector<KnowledgeNode>& rules);

    std::vector<std::vector<KnowledgeNode>> find_compressible_groups(const std::vector<KnowledgeNode>& nodes,
                                                                     double min_similarity = 0.3) const;
    std::string summarize_group(const std::vector<KnowledgeNode>& group) const;
    std::string summarize_rule(const std::vector<KnowledgeNode>& group) const;
    std::string summarize_principle(const std::vector<KnowledgeNode>& group) const;

    // True when layer 1, 2 or 3 holds at least the threshold of nodes not yet lifted.
    bool should_compress() const;
    common::Json get_hierarchy() const;
    HierarchyCounts hierarchy_counts() const;
    common::Json get_compression_stats() const;

    UnifiedKnowledge& knowledge() { return *knowledge_; }
    int compression_threshold() const { return threshold_; }

  private:
    enum class Step { Patterns, Rules, Principles };
    std::vector<KnowledgeNode> lift(const std::vector<KnowledgeNode>& nodes, Step step);
    std::vector<KnowledgeNode> liftable(int layer) const;

    std::shared_ptr<UnifiedKnowledge> knowledge_;
    int threshold_;
    double min_group_similarity_;
};

}  // namespace pipeline::brain::v2::knowledge
