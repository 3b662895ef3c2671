#pragma once
// Novel reasoner: reasons about a problem it has never seen from a table of first principles, with no
// stored answer. It detects the problem's domain, picks the most relevant principles, turns them into Thai
// hypothesis sentences, tests those against known facts, ranks them and records the chain of reasoning.
// Five modes: first principles, analogy with its own past results, elimination, synthesis across domains
// and counterfactual. It learns by moving principle confidences and adding lesson principles, and keeps
// the last 100 results.
//
// Threads: every method may be called from any thread; principles and history are guarded by `mu_`, held
// for the whole of one reasoning (which calls nothing outside the reasoner).

#include <tsl/ordered_map.h>

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"

namespace pipeline::brain::v2::reasoning {

enum class ReasoningMode { FIRST_PRINCIPLES, ANALOGY, ELIMINATION, SYNTHESIS, COUNTERFACTUAL };

// "first_principles", "analogy", "elimination", "synthesis", "counterfactual".
std::string_view mode_value(ReasoningMode mode);

struct ReasoningPrinciple {
    std::string statement;
    double confidence = 0.5;  // 0..1
    std::string source;       // "axiom", "principle", "experience", "observation", "cultural" or "unknown"
    std::string domain;

    // The confidence is clamped to 0..1.
    static ReasoningPrinciple make(std::string statement, double confidence, std::string source,
                                   std::string domain);
    common::Json to_dict() const;
    // Defaults: confidence 0.5, source "unknown", domain "general". Throws std::invalid_argument for a value
    // that is not a map or lacks a text statement.
    static ReasoningPrinciple from_dict(const common::Json& d);
};

struct Hypothesis {
    std::string statement;
    std::vector<std::string> supporting_evidence;
    std::vector<std::string> contradicting_evidence;
    double confidence = 0.5;  // 0..1
    bool testable = true;
    std::string test_method;
    std::vector<std::string> source_principles;

    // The confidence is clamped to 0..1.
    static Hypothesis make(std::string statement, double confidence, std::string test_method,
                           std::vector<std::string> source_principles = {},
                           std::vector<std::string> supporting_evidence = {});
    long net_evidence() const {
        return static_cast<long>(supporting_evidence.size()) -
               static_cast<long>(contradicting_evidence.size());
    }
    common::Json to_dict() const;
};

struct ReasoningResult {
    std::vector<ReasoningPrinciple> principles;
    std::vector<Hypothesis> hypotheses;  // tested, best first
    std::optional<Hypothesis> best_hypothesis;
    std::vector<std::string> reasoning_chain;
    double confidence = 0.0;
    double elapsed_ms = 0.0;
    std::string mode;

    common::Json to_dict() const;
};

// The words of a text as the reasoner compares them: lower-cased maximal runs of letters, digits and "_"
// (a Thai combining vowel or tone mark ends a run).
std::set<std::string> reasoner_words(std::string_view text);

class NovelReasoner {
  public:
    static constexpr std::size_t HISTORY_KEPT = 100;
    static constexpr std::size_t ANALOGY_WINDOW = 30;

    NovelReasoner();

    // `context` is accepted and not read.
    ReasoningResult reason(const std::string& problem, const common::Json& context = common::Json::object(),
                           ReasoningMode mode = ReasoningMode::FIRST_PRINCIPLES,
                           const std::vector<std::string>& known_facts = {});
    // Up to 8 principles, most relevant first; the domain is detected when empty.
    std::vector<ReasoningPrinciple> decompose_to_principles(const std::string& problem,
                                                            const std::string& domain = "") const;
    // The first-principles hypotheses.
    std::vector<Hypothesis> generate_hypotheses(const std::string& problem,
                                                const std::vector<ReasoningPrinciple>& principles,
                                                const std::vector<std::string>& known_facts = {}) const;
    static Hypothesis test_hypothesis(Hypothesis hypothesis, const std::vector<std::string>& facts);
    // "programming", "math", "science", "business", "thai_culture" or "general".
    static std::string detect_domain(const std::string& problem);

    void add_principle(const std::string& domain, ReasoningPrinciple principle);
    void learn_from_result(const std::string& problem, const ReasoningResult& result, bool was_correct);

    std::vector<std::string> domains() const;
    std::size_t total_principles() const;
    std::size_t history_count() const;

    // {"principles": domain -> [maps], "custom_principles": [maps], "history_count"}.
    common::Json to_dict() const;
    // The number of principles read; entries that are not maps or lack a text statement are skipped.
    std::size_t load_from_dict(const common::Json& data);
    // {"total_principles", "domains": domain -> count, "custom_principles", "reasoning_history"}.
    common::Json get_stats() const;

  private:
    std::vector<ReasoningPrinciple> decompose_locked(const std::string& problem,
                                                     const std::string& domain) const;
    std::vector<Hypothesis> by_mode_locked(const std::string& problem, ReasoningMode mode,
                                           const std::vector<ReasoningPrinciple>& principles,
                                           const std::vector<std::string>& facts) const;
    std::vector<Hypothesis> analogy_locked(const std::string& problem) const;
    std::vector<Hypothesis> synthesis_locked(const std::string& problem) const;
    void add_principle_locked(const std::string& domain, ReasoningPrinciple principle);

    mutable std::mutex mu_;  // guards the principles, the custom list and the history
    tsl::ordered_map<std::string, std::vector<ReasoningPrinciple>> principles_;
    std::vector<std::pair<std::string, std::size_t>> custom_;  // (domain, place in that domain's list)
    std::deque<ReasoningResult> history_;
};

}  // namespace pipeline::brain::v2::reasoning
