#pragma once
// Pulls short factual statements (technologies, ports and hosts, decisions, constraints, measured quantities)
// out of free text with a fixed table of patterns, reconciles them with known facts (add, update or leave)
// and renders them as a compact context. No language model; holds no state; any thread.

#include <cstdint>
#include <string>
#include <vector>

#include "common/json.h"

namespace pipeline::brain::memory {

struct Fact {
    std::string content;
    std::string category;  // "tech_stack", "config", "decision", "constraint" or "metric"
    double confidence = 0.0;
    std::string source;
    std::string created_at;  // ISO-8601 in UTC
    std::string updated_at;
    int64_t access_count = 0;

    // Stamped now.
    static Fact make(std::string content, std::string category, double confidence, std::string source);
    common::Json to_dict() const;
};

namespace AUDNAction {
inline constexpr const char* ADD = "add";
inline constexpr const char* UPDATE = "update";
inline constexpr const char* DELETE = "delete";  // part of the vocabulary; reconcile never produces it
inline constexpr const char* NOOP = "noop";
}  // namespace AUDNAction

struct AUDNResult {
    std::string action;  // one of AUDNAction
    Fact fact;
    std::string reason;
};

class FactExtractor {
  public:
    static constexpr double SIMILARITY_THRESHOLD = 0.45;

    std::vector<Fact> extract_facts(const std::string& text) const;
    // One result per new fact, in order.
    std::vector<AUDNResult> reconcile(const std::vector<Fact>& new_facts,
                                      const std::vector<Fact>& existing) const;

    // "[category] content (conf=85%)" per fact, one a line; empty for no facts.
    static std::string to_context_string(const std::vector<Fact>& facts);
    // {original_tokens, compact_tokens, saved_tokens, savings_pct}
    static common::Json token_savings(const std::string& original_text, const std::vector<Fact>& facts);
    // Shared lower-cased words over all words (Jaccard); 0 when either text has none.
    static double similarity(const std::string& a, const std::string& b);
};

}  // namespace pipeline::brain::memory
