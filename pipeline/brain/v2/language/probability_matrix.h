#pragma once
// The probability matrix: the brain engine's primary intent recogniser. A message becomes distributions
// over weighted concepts (cosine of sparse n-gram vectors plus keyword boosts), domains and intents, with a
// question-type classifier, intent-transition priors, named entities and a subject-verb-object frame. Below
// 0.12 confidence it asks the language engine and keeps the more confident answer.
//
// One matrix serves every conversation: understand may run on many threads at once (it shares the lock);
// add_concept, record_transition and build_from_sources take it alone. Results come back as copies, so a
// caller may change its result (the hub stores the axes in it) without touching the cache.

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/json.h"
#include "pipeline/brain/v2/language/axis_vector.h"
#include "pipeline/brain/v2/language/language_engine.h"
#include "pipeline/brain/v2/language/probability_matrix_analysis.h"
#include "pipeline/brain/v2/language/routing_matrices.h"
#include "pipeline/brain/v2/language/semantic_nlu.h"
#include "pipeline/brain/v2/language/semantic_understanding.h"

namespace pipeline::brain::v2::store {
class ThaiWordCutter;
class ProcedureStore;
class ConnectionGraph;
class ContrastMemory;
}  // namespace pipeline::brain::v2::store

namespace pipeline::brain::v2::knowledge {
class KnowledgeBase;
}

namespace pipeline::brain::v2::language {

// Feature -> value, unit length; features sorted for merging.
using SparseVector = std::vector<std::pair<std::string, float>>;

struct ConceptEntry {
    std::string name;
    std::string domain;
    IntentType intent_type = IntentType::UNKNOWN;
    SparseVector vector;
    std::vector<std::string> keywords;
    double weight = 1.0;
    std::vector<std::string> boost_keywords;  // lower-cased keywords of at least 3 characters
};

struct ConceptMatch {
    std::string concept_name;
    double probability = 0.0;
    std::string domain;
    IntentType intent_type = IntentType::UNKNOWN;
};

struct UnderstandResult {
    std::string text;
    Intent intent;
    ProbabilityList concept_probs;  // the 20 most probable, descending
    ProbabilityList domain_probs;
    ProbabilityList intent_probs;
    std::vector<ConceptMatch> top_concepts;  // up to 10
    double confidence = 0.0;
    std::string method;  // "probability", "keyword_fallback", "combined" or "empty"
    double latency_ms = 0.0;
    std::optional<SemanticFrame> semantic_frame;
    std::vector<std::string> expanded_keywords;
    std::optional<NegationResult> negation;
    std::optional<std::vector<TaggedToken>> pos_tagged;
    std::optional<common::Json> entities_detected;
    double koopman_eigenvalue = 0.0;
    std::optional<AxisVector> axes;  // set by the hub
    common::Json to_dict() const;
};

class ProbabilityMatrix {
  public:
    static constexpr double MIN_CONCEPT_SIM = 0.03;
    static constexpr double MIN_INTENT_CONFIDENCE = 0.12;
    static constexpr double TRANSITION_SMOOTHING = 0.01;
    static constexpr std::size_t MAX_CONCEPTS = 10000;
    static constexpr double KEYWORD_BOOST = 0.3;
    static constexpr std::size_t CACHE_SIZE = 500;

    // Neither pointer is owned; both must outlive the matrix and may be null. `eigenvalue` converts a
    // 0..10 score to the Koopman layer's eigenvalue (the hub hands it in; without it the value is 0.0).
    explicit ProbabilityMatrix(store::ThaiWordCutter* word_cutter = nullptr, SemanticNLU* semantic_nlu = nullptr,
                               std::function<double(double)> eigenvalue = {});

    // Never throws on any text.
    UnderstandResult understand(std::string_view text, std::string_view prev_intent = "",
                                const LanguageEngine* language_engine = nullptr);
    // Reads only the stores' listings; each may be null. Returns the number of concepts added.
    std::size_t build_from_sources(const store::ProcedureStore* procedures, const store::ConnectionGraph* graph,
                                   const store::ContrastMemory* contrasts, const knowledge::KnowledgeBase* knowledge);
    void add_concept(const std::string& name, const std::string& domain, const std::vector<std::string>& keywords,
                     std::optional<IntentType> intent_type = std::nullopt, double weight = 0.5);
    void record_transition(const std::string& prev_intent, const std::string& current_intent);
    double get_transition_prob(const std::string& prev_intent, const std::string& next_intent) const;
    common::Json stats() const;
    std::size_t concept_count() const;
    std::vector<std::string> domain_list() const;

    // Word -> synonyms (the hub widens its knowledge searches with it).
    const std::map<std::string, std::set<std::string>>& synonyms() const { return analysis_.synonyms(); }
    // The matrix's own math operands: Thai words, then symbols, then the bare numbers.
    static common::Json extract_math(std::string_view text);
    // Raw concept scores (similarity times weight, then keyword boosts) in the order concepts scored.
    ProbabilityList concept_scores(std::string_view text) const;
    // The literal scan over every concept instead of the feature index (same results; for the benchmark).
    void set_use_index(bool use) { use_index_ = use; }

  private:
    SparseVector text_to_vector(std::string_view text) const;
    void score_locked(const SparseVector& vec, const std::string& lowered, const std::vector<std::string>& expanded,
                      std::vector<double>& score, std::vector<std::size_t>& entered) const;  // shared lock held
    void insert_concept(const std::string& key, ConceptEntry entry);  // exclusive lock held
    void rebuild_index();                                             // exclusive lock held
    void rebuild_idf();                                               // exclusive lock held
    void clear_cache();
    double transition_prob_locked(const std::string& prev, const std::string& next) const;
    UnderstandResult empty_result(std::string_view text, double elapsed_ms) const;

    ProbabilityMatrixAnalysis analysis_;
    SemanticNLU* semantic_nlu_;
    std::function<double(double)> eigenvalue_;
    bool use_index_ = true;

    mutable std::shared_mutex mu_;  // guards the concept table, index, transitions, idf size, build time
    std::vector<std::pair<std::string, ConceptEntry>> concepts_;  // key -> entry, insertion order
    std::unordered_map<std::string, std::size_t> concept_index_;  // key -> position
    std::unordered_map<std::string, std::vector<std::pair<std::size_t, float>>> feature_index_;
    std::vector<std::pair<std::string, std::vector<std::pair<std::string, double>>>> transitions_;
    std::unordered_map<std::string, double> row_totals_;
    std::size_t idf_features_ = 0;
    double build_time_ms_ = 0.0;

    mutable std::mutex cache_mu_;  // guards the cache, its generation and the two counters
    std::unordered_map<std::string, UnderstandResult> cache_;
    std::deque<std::string> cache_order_;  // oldest first
    std::size_t generation_ = 0;  // grows whenever the cache is emptied, so stale results stay out
    std::size_t total_queries_ = 0;
    std::size_t cache_hits_ = 0;
};

}  // namespace pipeline::brain::v2::language
