/*
 * Keeps known facts and learns from feedback how far answers can be relied on. build() publishes a
 * complete fact set by swapping one pointer, so readers work on an unchanging snapshot.
 * record_feedback() updates a tracker for the domain and a bucket for the predicted confidence;
 * should_trust() weighs a new answer against the domain's tracker, and the reports read both.
 * Facts and feedback have separate mutexes, so loading facts does not block feedback.
 */
#include "pipeline/brain/v2/reasoning/evaluation_framework.h"

#include <cmath>

#include "common/log.h"
#include "common/num.h"
#include "common/text.h"
#include "pipeline/brain/v2/reasoning/evaluation_internal.h"

namespace pipeline::brain::v2::reasoning {

namespace {

spdlog::logger& evaluation_framework_log() {
    return common::logger("pipeline.brain.v2.evaluation_framework");
}

// "<tens of the predicted confidence>%": 0.73 falls into "70%", 1.0 into "100%".
std::pair<std::string, double> bucket_of(double confidence) {
    // NaN and infinity go to "0%", because converting them to an integer is undefined. Truncation
    // makes the bucket name its lower edge: 0.79 gives 7.9, then 7, then "70%".
    const double tens = std::isfinite(confidence) ? std::trunc(confidence * 10.0) : 0.0;
    const long long t = static_cast<long long>(tens) * 10;
    return {std::to_string(t) + "%", static_cast<double>(t) / 100.0};
}

}  // namespace

// Starting with an empty set keeps facts_ non-null, so is_built() and known_fact_count() can
// dereference it before any build().
EvaluationFramework::EvaluationFramework() : facts_(std::make_shared<const Facts>()) {}
EvaluationFramework::~EvaluationFramework() = default;

// The returned copy shares ownership, so a caller's snapshot stays alive even if build() replaces
// it meanwhile.
std::shared_ptr<const EvaluationFramework::Facts> EvaluationFramework::facts() const {
    std::lock_guard lock(facts_mu_);
    return facts_;
}

// Replaces the earlier facts rather than adding to them. Input that is not an array still
// publishes an empty set marked as built.
void EvaluationFramework::build(const common::Json& kb_entries) {
    auto next = std::make_shared<Facts>();
    if (kb_entries.is_array()) {
        for (const common::Json& entry : kb_entries) {
            if (!entry.is_object()) continue;
            const std::string answer = common::sanitize_utf8(common::json_text(entry, "answer"));
            if (common::cp_length(answer) > 10) next->facts.push_back(profile_statement(answer));
        }
    }
    next->built = true;
    evaluation_framework_log().info("EvaluationFramework: {} facts loaded", next->facts.size());
    std::lock_guard lock(facts_mu_);
    facts_ = std::move(next);
}

bool EvaluationFramework::is_built() const { return facts()->built; }
std::size_t EvaluationFramework::known_fact_count() const { return facts()->facts.size(); }

void EvaluationFramework::record_feedback(std::string_view domain_in, double confidence, bool was_correct) {
    const CalibrationRecord record{common::sanitize_utf8(domain_in), confidence, was_correct, 0.0};
    const auto [bucket, value] = bucket_of(record.predicted_confidence);
    (void)value;
    std::lock_guard lock(feedback_mu_);
    auto it = std::find_if(domains_.begin(), domains_.end(), [&](const auto& d) { return d.first == record.domain; });
    // insert() returns a valid iterator even when the vector reallocates, so `it` points at the
    // tracker either way.
    if (it == domains_.end()) it = domains_.insert(domains_.end(), {record.domain, DomainTracker{}});
    DomainTracker& t = it->second;
    // Counts start from the tracker's defaults, not zero: one correct answer in a new domain gives
    // alpha 3, beta 2 and confidence 0.6, with total 3.
    t.total += 1.0;
    if (record.was_correct) {
        t.correct += 1.0;
        t.alpha += 1.0;
    } else {
        t.beta += 1.0;
    }
    // A bucket is created here and counted at once, so none has a zero count; the calibration
    // report divides by it.
    Bucket& b = buckets_[bucket];
    ++b.count;
    if (record.was_correct) ++b.correct;
    ++records_;
}

DomainTracker EvaluationFramework::domain_tracker(std::string_view domain) const {
    std::lock_guard lock(feedback_mu_);
    for (const auto& [name, tracker] : domains_)
        if (name == domain) return tracker;
    return DomainTracker{};
}

double EvaluationFramework::domain_confidence(std::string_view domain) const {
    return domain_tracker(domain).confidence();
}

std::pair<bool, std::string> EvaluationFramework::should_trust(std::string_view answer, double confidence,
                                                               std::string_view domain) const {
    // One copy serves all the tests below, so feedback arriving meanwhile cannot mix two states.
    const DomainTracker t = domain_tracker(domain);
    if (t.uncertainty() > 0.05 && confidence < 0.6) return {false, "high_uncertainty_low_confidence"};
    // One wrong answer in a new domain leaves 2 / 5 = 0.4, which passes; a second gives 2 / 6,
    // about 0.33, and fails.
    if (t.confidence() < 0.4) return {false, "domain_" + common::sanitize_utf8(domain) + "_low_accuracy"};
    if (common::cp_length(common::sanitize_utf8(answer)) < 30 && confidence < 0.7)
        return {false, "short_answer_low_confidence"};
    // A new domain has confidence 0.5, so a long answer predicted at 0.6 scores 0.3 and is
    // refused, while 0.8 scores 0.4 and passes.
    if (confidence * t.confidence() < 0.35) return {false, "calibrated_confidence_too_low"};
    return {true, "ok"};
}

common::Json EvaluationFramework::get_calibration_report() const {
    std::lock_guard lock(feedback_mu_);
    if (records_ == 0) return common::Json{{"message", "no_data"}};
    common::Json report = common::Json::object();
    for (const auto& [name, b] : buckets_) {
        const double value = std::stod(name.substr(0, name.size() - 1)) / 100.0;
        // With 3 of 4 correct in "70%", actual is 0.75; it differs from 0.7 by 0.05, under 0.15,
        // so the bucket counts as calibrated.
        const double actual = static_cast<double>(b.correct) / static_cast<double>(b.count);
        report[name] = common::Json{{"predicted", name},
                                    {"actual", common::fixed_text(actual * 100.0, 0) + "%"},
                                    {"count", b.count},
                                    {"calibrated", std::fabs(value - actual) < 0.15}};
    }
    return report;
}

common::Json EvaluationFramework::domain_report() const {
    std::lock_guard lock(feedback_mu_);
    common::Json report = common::Json::object();
    for (const auto& [name, t] : domains_) {
        report[name] = common::Json{{"accuracy", common::py_round(t.accuracy(), 3)},
                                    {"confidence", common::py_round(t.confidence(), 3)},
                                    {"uncertainty", common::py_round(t.uncertainty(), 4)},
                                    {"total", t.total}};
    }
    return report;
}

common::Json EvaluationFramework::stats() const {
    common::Json out{{"built", is_built()}};
    std::size_t domains = 0, records = 0;
    {
        // The block releases the mutex before domain_report() locks it again; holding it across
        // that call would deadlock.
        std::lock_guard lock(feedback_mu_);
        domains = domains_.size();
        records = records_;
    }
    out["domains_tracked"] = domains;
    out["calibration_records"] = records;
    out["domain_report"] = domain_report();
    return out;
}

}  // namespace pipeline::brain::v2::reasoning
