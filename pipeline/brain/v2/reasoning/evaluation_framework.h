#pragma once
// Evaluation framework: judges a candidate answer without a language model. Five scores (relevance,
// completeness, coherence, specificity, consistency with known facts), a weighted overall score, a
// per-domain Beta confidence learned from feedback, a trust verdict, contradiction detection and a
// calibration report.
//
// Threads: every method may be called from any thread. `build` prepares the known facts aside and publishes
// them whole; feedback (the domain trackers and the calibration counts) is guarded by one mutex.

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"

namespace pipeline::brain::v2::reasoning {

struct Evaluation {
    std::string question;
    std::string answer;
    double relevance = 0.0;
    double completeness = 0.0;
    double coherence = 0.0;
    double specificity = 0.0;
    double consistency = 0.0;
    double overall = 0.0;
    double confidence = 0.0;
    std::vector<std::string> issues;
    bool should_trust = true;

    // The seven scores rounded to 2 decimals, `issues` and `should_trust`.
    common::Json to_dict() const;
};

struct Contradiction {
    std::string statement1;
    std::string statement2;
    std::string reason;
    double severity = 0.5;
};

struct CalibrationRecord {
    std::string domain;
    double predicted_confidence = 0.0;
    bool was_correct = false;
    double timestamp = 0.0;
};

// Beta-distribution belief in one domain's answers.
struct DomainTracker {
    double correct = 1.0;
    double total = 2.0;
    double alpha = 2.0;
    double beta = 2.0;

    double confidence() const { return alpha / (alpha + beta); }
    double accuracy() const { return total < 1.0 ? 0.5 : correct / total; }
    double uncertainty() const {
        const double s = alpha + beta;
        return alpha * beta / (s * s * (s + 1.0));
    }
};

class EvaluationFramework {
public:
    EvaluationFramework();
    ~EvaluationFramework();

    // Keeps the answers (JSON list of maps with `answer`) longer than 10 characters as known facts.
    void build(const common::Json& kb_entries);
    bool is_built() const;
    std::size_t known_fact_count() const;

    // `sources` is accepted and not used.
    Evaluation evaluate(std::string_view question, std::string_view answer, std::string_view domain = "general",
                        const std::vector<std::string>* sources = nullptr) const;
    void record_feedback(std::string_view domain, double confidence, bool was_correct);
    // Every contradicting pair i < j.
    std::vector<Contradiction> detect_contradictions(const std::vector<std::string>& statements) const;
    // (trusted, reason): "ok" or the first failing test's reason.
    std::pair<bool, std::string> should_trust(std::string_view answer, double confidence,
                                              std::string_view domain = "general") const;
    // The domain's Beta confidence (0.5 for a domain without feedback); the thinking pipeline reads it.
    double domain_confidence(std::string_view domain) const;
    DomainTracker domain_tracker(std::string_view domain) const;

    common::Json get_calibration_report() const;
    common::Json domain_report() const;
    // {"built", "domains_tracked", "calibration_records", "domain_report"}
    common::Json stats() const;

    struct Facts;

private:
    std::shared_ptr<const Facts> facts() const;

    mutable std::mutex facts_mu_;  // guards facts_ (the pointer; the facts never change once published)
    std::shared_ptr<const Facts> facts_;

    struct Bucket {
        std::size_t count = 0;
        std::size_t correct = 0;
    };
    mutable std::mutex feedback_mu_;  // guards domains_, buckets_, records_
    std::vector<std::pair<std::string, DomainTracker>> domains_;  // in order of first feedback
    // Calibration folded into per-bucket counts, so memory stays bounded however much feedback arrives.
    std::map<std::string, Bucket> buckets_;  // bucket name ("70%") in text order
    std::size_t records_ = 0;
};

}  // namespace pipeline::brain::v2::reasoning
