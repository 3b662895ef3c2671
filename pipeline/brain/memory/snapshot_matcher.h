#pragma once
// Matches a problem against the snapshots the memory service remembers, with a five-factor score (vector
// similarity, shared keywords, recency, source and importance), and suggests whether to reuse, adapt or
// ignore what it found; also rates how important a memory item is, by rule or by a small model. Holds no
// state between calls; safe from any thread (each call may wait up to 5 s on the service, 15 s on the model).

#include <string>
#include <vector>

#include "common/clock.h"
#include "pipeline/brain/memory/memory_service.h"

namespace pipeline::brain::memory {

struct SnapshotMatch {
    std::string snapshot_id;
    std::string content;
    std::string source;
    double similarity = 0.0;  // the composite score
    double vector_score = 0.0;
    std::string relevance_type;  // "same_problem", "similar_pattern" or "related_context"
    std::vector<std::string> matched_keywords;
    double timestamp = 0.0;  // seconds since the epoch, 0.0 when unknown
};

struct MatchResult {
    std::vector<SnapshotMatch> matches;
    bool has_exact_match = false;
    std::string suggested_action = "ignore";  // "reuse", "adapt" or "ignore"
    double search_time_ms = 0.0;
};

class SnapshotMatcher {
  public:
    static constexpr double VECTOR_WEIGHT = 0.45;
    static constexpr double KEYWORD_WEIGHT = 0.2;
    static constexpr double RECENCY_WEIGHT = 0.1;
    static constexpr double SOURCE_WEIGHT = 0.05;
    static constexpr double IMPORTANCE_WEIGHT = 0.2;
    static constexpr double EXACT_MATCH_THRESHOLD = 0.85;
    static constexpr double MIN_USEFUL_SCORE = 0.4;
    static constexpr double RECENCY_WINDOW_SECONDS = 604800;

    // An empty URL is the setting CHROMADB_URL (default port 7711 on this machine). The clock dates recency.
    explicit SnapshotMatcher(std::string memory_url = "", common::Clock clock = common::system_clock());

    MatchResult match(const std::string& problem, const std::string& context = "",
                      const std::string& user_id = "", int top_k = 5,
                      double min_similarity = MIN_USEFUL_SCORE) const;
    // Matches from the brain, feedback, the coding assistant or the pipeline only.
    std::vector<SnapshotMatch> find_similar_problems(const std::string& problem,
                                                     const std::string& user_id = "", int limit = 5) const;
    // 0..1. With `use_llm`, a "haiku" coding-assistant call rates it; any failure falls back to the rules.
    double rate_importance(const std::string& content, bool use_llm = false) const;

    // The score of a source ("feedback" 1.0 down to "manual" 0.3; any other 0.3).
    static double source_score(const std::string& source);
    // The rule-based rating.
    static double heuristic_importance(const std::string& content);

  private:
    MemoryServiceClient client_;
    common::Clock clock_;
};

}  // namespace pipeline::brain::memory
