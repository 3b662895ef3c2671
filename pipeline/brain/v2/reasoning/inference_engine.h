#pragma once
// Inference engine: if-then rules extracted from Thai answer texts with fixed patterns, indexed by premise
// and by conclusion, and questions answered by forward chaining (what follows from facts related to the
// topic), backward chaining (what leads to it) or a causal explanation for "why" questions. No language
// model is involved.
//
// Threads: every method may be called from any thread. `build` makes the new rules, indexes and facts
// aside and publishes them whole; a query keeps the set it started with, so a rebuild never shows a reader
// a half-built engine.

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "common/json.h"

namespace pipeline::brain::v2::reasoning {

// One if-then rule. Extraction always makes one premise; `premises` is a set (sorted, distinct).
struct CausalRule {
    std::vector<std::string> premises;
    std::string conclusion;
    double confidence = 0.8;
    std::string source;  // title of the entry it came from
    std::string rule_type = "causal";

    // Two rules are the same when their premises and conclusion are.
    bool operator==(const CausalRule& other) const {
        return premises == other.premises && conclusion == other.conclusion;
    }
};

struct InferenceStep {
    std::string fact;
    std::vector<std::string> derived_from;
    std::optional<CausalRule> rule_used;
    double confidence = 1.0;
    int depth = 0;
};

struct InferenceChain {
    std::string question;
    std::vector<InferenceStep> steps;
    std::string conclusion;
    double confidence = 0.0;
    std::string method;  // "forward_chain", "backward_chain", "what_if_forward" or empty

    std::size_t depth() const { return steps.size(); }
    // A non-empty conclusion with confidence above 0.2.
    bool success() const { return !conclusion.empty() && confidence > 0.2; }
    // One Thai line per step, then the conclusion; a chain without steps explains as its conclusion.
    std::string explain() const;
};

// (statement, statement, reason) with reason "negation" or "numeric_conflict".
using StatementConflict = std::tuple<std::string, std::string, std::string>;

class InferenceEngine {
public:
    static constexpr int MAX_DEPTH = 5;

    InferenceEngine();

    // Replaces all rules and facts with those of `kb_entries`, a JSON list of maps with `title` (else
    // `question`) and `answer`. Entries of another shape are skipped.
    void build(const common::Json& kb_entries);
    // True once at least one rule exists.
    bool is_built() const;
    std::size_t rule_count() const;
    // A copy of the rules, in extraction order.
    std::vector<CausalRule> rules() const;

    // Steps derived level by level from the facts; max_depth 0 (or above MAX_DEPTH) means MAX_DEPTH.
    std::vector<InferenceStep> forward_chain(const std::vector<std::string>& initial_facts, int max_depth = 0) const;
    std::vector<InferenceStep> backward_chain(std::string_view goal, int max_depth = 0) const;
    InferenceChain explain_why(std::string_view question) const;
    // Up to 10 (premise, score) pairs, best first; `candidates` is accepted and not used.
    std::vector<std::pair<std::string, double>> best_explanation(
        std::string_view observation, const std::vector<std::string>* candidates = nullptr) const;
    std::vector<StatementConflict> find_contradictions(const std::vector<std::string>& statements) const;
    InferenceChain reason(std::string_view question, const std::vector<std::string>& context_facts = {}) const;
    // {"built", "rules", "known_facts", "rule_types": {type: count}}
    common::Json stats() const;

    // The question without its question words and particles, trimmed.
    static std::string topic_of(std::string_view question);
    // Known facts (lower-cased) that contain the lower-cased topic or overlap it by more than 0.3; at most
    // 10, in the order the facts became known.
    std::vector<std::string> related_facts(std::string_view topic) const;

    struct State;

private:
    std::shared_ptr<const State> snapshot() const;

    mutable std::mutex mu_;  // guards state_ (the pointer, not the state it points to, which never changes)
    std::shared_ptr<const State> state_;
};

}  // namespace pipeline::brain::v2::reasoning
