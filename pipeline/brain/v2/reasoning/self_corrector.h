#pragma once
// Self-corrector: inspects an answer before it leaves the brain engine, without a language model, for
// internal contradictions, over-confident wording at low confidence, disagreement with known facts, signs
// of invented content and incompleteness. It appends Thai disclaimers for the serious findings, re-checks
// the corrected text (max_loops rounds) and scores the result's quality.
//
// Threads: every method may be called from any thread. Known facts, learned patterns and the history each
// have their own mutex; a check works on copies of the facts and patterns taken when it starts.

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"

namespace pipeline::brain::v2::reasoning {

enum class CorrectionType { CONTRADICTION, HALLUCINATION, LOW_CONFIDENCE, INCONSISTENT, INCOMPLETE, INAPPROPRIATE };

// "contradiction", "hallucination", "low_confidence", "inconsistent", "incomplete", "inappropriate".
std::string_view correction_type_value(CorrectionType type);
// The Thai disclaimer appended for a finding of this type.
std::string_view disclaimer_for(CorrectionType type);

struct CorrectionIssue {
    CorrectionType type = CorrectionType::INCONSISTENT;
    std::string description;
    std::string location;
    double severity = 0.0;    // 0..1
    std::string suggestion;
    double confidence = 0.0;  // 0..1

    common::Json to_dict() const;
};

struct CorrectionResult {
    std::string original_text;
    std::string corrected_text;
    std::vector<CorrectionIssue> issues_found;
    int corrections_made = 0;
    double overall_quality = 1.0;
    bool passed = true;
    int loops_needed = 0;
    bool should_escalate = false;
    double elapsed_ms = 0.0;

    // Texts cut to 200 characters, `issues_count`, quality to 3 decimals, elapsed to 2.
    common::Json to_dict() const;
};

// Topic -> fact, in insertion order.
using KnownFacts = std::vector<std::pair<std::string, std::string>>;

class SelfCorrector {
public:
    explicit SelfCorrector(double min_quality = 0.5, int max_loops = 2, double escalate_threshold = 0.3);

    // `context` may carry `known_facts` (an object topic -> fact), merged over the corrector's own for this
    // call. The result is also kept in the history.
    CorrectionResult check(std::string_view response, std::string_view query, const common::Json& context = {},
                           double confidence = 0.5);

    std::vector<CorrectionIssue> check_consistency(std::string_view response) const;
    std::vector<CorrectionIssue> check_confidence(std::string_view response, double confidence) const;
    std::vector<CorrectionIssue> check_facts(std::string_view response, const KnownFacts& known_facts) const;
    std::vector<CorrectionIssue> detect_hallucination(std::string_view response, std::string_view query) const;

    // The disclaimers of the serious issues' types appended after a blank line, one per line.
    std::string apply_corrections(std::string_view response, const std::vector<CorrectionIssue>& issues) const;
    // The response, a blank line and the type's disclaimer (unchanged when the disclaimer is already in it).
    static std::string add_disclaimer(std::string_view response, CorrectionType type);

    void learn_from_correction(std::string_view original, std::string_view corrected, std::string_view feedback);
    void add_known_facts(const KnownFacts& facts);

    // The newest results (at most `limit`, of the newest 100 kept), oldest first, as maps.
    common::Json get_history(std::size_t limit = 10) const;
    // {total_checks, avg_quality, pass_rate, escalation_rate, total_issues, known_facts, learned_patterns}
    common::Json get_stats() const;

    static constexpr std::size_t MAX_LEARNED = 500;
    static constexpr std::size_t KEEP_LEARNED = 250;
    static constexpr std::size_t HISTORY_KEPT = 100;

private:
    using Pattern = std::pair<std::string, CorrectionType>;
    std::vector<CorrectionIssue> collect(const std::string& text, const std::string& overconfidence_text,
                                         const std::string& query, double confidence, const KnownFacts& facts,
                                         const std::vector<Pattern>& patterns) const;
    void remember(const CorrectionResult& result);

    double min_quality_;
    int max_loops_;
    double escalate_threshold_;

    mutable std::mutex facts_mu_;  // guards known_facts_
    KnownFacts known_facts_;

    mutable std::mutex patterns_mu_;  // guards learned_
    std::vector<Pattern> learned_;

    mutable std::mutex history_mu_;  // guards history_ and the running totals below
    std::deque<CorrectionResult> history_;
    std::size_t total_checks_ = 0;
    std::size_t total_passed_ = 0;
    std::size_t total_escalated_ = 0;
    std::size_t total_issues_ = 0;
    double quality_sum_ = 0.0;
};

}  // namespace pipeline::brain::v2::reasoning
