/*
 * Scores an answer, appends a disclaimer for each type of serious finding and keeps running
 * statistics. check() copies the known facts and learned patterns, then in each round has
 * collect() run the detectors and apply_corrections() extend the text, until a round finds nothing
 * or the rounds run out. The quality of the last round decides whether the answer passes and
 * whether it is escalated, and remember() files the result. learn_from_correction() and
 * add_known_facts() feed later checks, since a running check keeps its copies. Incoming text goes
 * through sanitize_utf8 before it is searched or stored.
 */
#include "pipeline/brain/v2/reasoning/self_corrector.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <unordered_set>

#include "common/log.h"
#include "common/num.h"
#include "common/text.h"
#include "pipeline/brain/v2/reasoning/self_corrector_internal.h"
#include "pipeline/brain/v2/reasoning/self_corrector_tables.h"

namespace pipeline::brain::v2::reasoning {

namespace {

spdlog::logger& self_corrector_log() { return common::logger("cognara.v2.self_corrector"); }

// Used to get from a type's text back to the type, so a new CorrectionType has to be added here as
// well or its disclaimer would not be appended.
constexpr std::array<CorrectionType, 6> ALL_TYPES = {
    CorrectionType::CONTRADICTION, CorrectionType::HALLUCINATION, CorrectionType::LOW_CONFIDENCE,
    CorrectionType::INCONSISTENT,  CorrectionType::INCOMPLETE,    CorrectionType::INAPPROPRIATE,
};

// Each issue costs severity * confidence * 0.3, at most 0.15, and the total cost stops at 0.8, so
// the score stays between 0.2 and 1. Severity 0.5 at confidence 0.8 costs 0.12 and leaves 0.88.
// Severity 0.8 at 0.9 would cost 0.216 but is held to 0.15, so one finding cannot sink an answer;
// five at that cap give 0.25.
double quality_of(const std::vector<CorrectionIssue>& issues) {
    if (issues.empty()) return 1.0;
    double penalty = 0.0;
    for (const CorrectionIssue& i : issues) penalty += std::min(i.severity * i.confidence * 0.3, 0.15);
    return common::py_round(std::max(0.0, 1.0 - std::min(0.8, penalty)), 3);
}

bool has(std::string_view text, std::string_view needle) { return text.find(needle) != std::string_view::npos; }

}  // namespace

// The views point at string literals, so callers may keep them. The return after the switch covers
// a value outside the enumerators.
std::string_view correction_type_value(CorrectionType type) {
    switch (type) {
        case CorrectionType::CONTRADICTION: return "contradiction";
        case CorrectionType::HALLUCINATION: return "hallucination";
        case CorrectionType::LOW_CONFIDENCE: return "low_confidence";
        case CorrectionType::INCONSISTENT: return "inconsistent";
        case CorrectionType::INCOMPLETE: return "incomplete";
        case CorrectionType::INAPPROPRIATE: return "inappropriate";
    }
    return "inconsistent";
}

// The enumerator's number is the table index, so DISCLAIMERS must follow the declaration order of
// CorrectionType; reordering one without the other would attach the wrong text.
std::string_view disclaimer_for(CorrectionType type) {
    return corrector_tables::DISCLAIMERS[static_cast<std::size_t>(type)];
}

// The text with every disclaimer line the corrector appends taken out again, and the blank lines before them.
std::string without_disclaimers(const std::string& text) {
    std::vector<std::string> kept;
    // Only a line equal to a whole disclaimer is dropped. This relies on each disclaimer being a
    // single line and on apply_corrections() putting each on its own line.
    for (std::string& line : common::split(text, "\n")) {
        const bool note =
            std::find(corrector_tables::DISCLAIMERS.begin(), corrector_tables::DISCLAIMERS.end(), line) !=
            corrector_tables::DISCLAIMERS.end();
        if (!note) kept.push_back(std::move(line));
    }
    while (!kept.empty() && common::strip(kept.back()).empty()) kept.pop_back();
    return common::join(kept, "\n");
}

common::Json CorrectionIssue::to_dict() const {
    return common::Json{{"type", correction_type_value(type)}, {"description", description},
                        {"location", location},                {"severity", severity},
                        {"suggestion", suggestion},            {"confidence", confidence}};
}

common::Json CorrectionResult::to_dict() const {
    common::Json issues = common::Json::array();
    for (const CorrectionIssue& i : issues_found) issues.push_back(i.to_dict());
    return common::Json{{"original_text", common::cp_prefix(original_text, 200)},
                        {"corrected_text", common::cp_prefix(corrected_text, 200)},
                        {"issues_count", issues_found.size()},
                        {"issues", std::move(issues)},
                        {"corrections_made", corrections_made},
                        {"overall_quality", common::py_round(overall_quality, 3)},
                        {"passed", passed},
                        {"loops_needed", loops_needed},
                        {"should_escalate", should_escalate},
                        {"elapsed_ms", common::py_round(elapsed_ms, 2)}};
}

SelfCorrector::SelfCorrector(double min_quality, int max_loops, double escalate_threshold)
    : min_quality_(min_quality), max_loops_(max_loops), escalate_threshold_(escalate_threshold) {
    self_corrector_log().info("SelfCorrector initialized: min_quality={}, max_loops={}, escalate={}",
                              common::fixed_text(min_quality_, 2), max_loops_,
                              common::fixed_text(escalate_threshold_, 2));
}

std::vector<CorrectionIssue> SelfCorrector::collect(const std::string& text, const std::string& overconfidence_text,
                                                    const std::string& query, double confidence,
                                                    const KnownFacts& facts,
                                                    const std::vector<Pattern>& patterns) const {
    std::vector<CorrectionIssue> all;
    // Findings of severity 0.2 or less are dropped here, so they neither lower the quality nor
    // keep the rounds going. The order of the calls below is the order of the issues in the
    // result.
    auto take = [&all](std::vector<CorrectionIssue> more) {
        for (CorrectionIssue& i : more)
            if (i.severity > 0.2) all.push_back(std::move(i));
    };
    take(check_consistency(text));
    take(check_confidence(overconfidence_text, confidence));
    take(check_facts(text, facts));
    take(detect_hallucination(text, query));
    take(corrector_detail::check_completeness(text, query));
    take(corrector_detail::check_learned(text, patterns));
    return all;
}

CorrectionResult SelfCorrector::check(std::string_view response_in, std::string_view query_in,
                                      const common::Json& context, double confidence) {
    const auto started = std::chrono::steady_clock::now();
    const std::string response = common::sanitize_utf8(response_in);
    const std::string query = common::sanitize_utf8(query_in);

    // The facts are copied so that the lock is not held during the scans, and so that facts from
    // the context can be merged in for this call without reaching known_facts_.
    KnownFacts facts;
    {
        std::lock_guard lock(facts_mu_);
        facts = known_facts_;
    }
    if (context.is_object() && context.contains("known_facts") && context["known_facts"].is_object()) {
        for (auto it = context["known_facts"].begin(); it != context["known_facts"].end(); ++it) {
            if (!it.value().is_string()) continue;
            const std::string topic = common::sanitize_utf8(it.key());
            const std::string fact = common::sanitize_utf8(it.value().get<std::string>());
            auto at = std::find_if(facts.begin(), facts.end(), [&](const auto& f) { return f.first == topic; });
            // A fact from the context replaces the stored one on the same topic for this check;
            // values that are not strings were skipped above.
            if (at != facts.end()) at->second = fact;
            else facts.emplace_back(topic, fact);
        }
    }
    std::vector<Pattern> patterns;
    {
        std::lock_guard lock(patterns_mu_);
        patterns = learned_;
    }

    CorrectionResult result;
    result.original_text = response;
    std::string text = response;
    std::vector<CorrectionIssue> last;
    bool clean = false;
    for (int round = 1; round <= max_loops_; ++round) {
        // Corrections only ever append disclaimers after the response, and the low-confidence disclaimer
        // itself says "100%": the over-confidence scan reads the response without what was appended.
        // The checks read the answer without the corrector's own notes: a note is no claim of the answer,
        // and read as one it raised issues of its own in the next round.
        std::vector<CorrectionIssue> issues =
            collect(without_disclaimers(text), response, query, confidence, facts, patterns);
        if (issues.empty()) {
            result.overall_quality = 1.0;
            result.loops_needed = round;
            clean = true;
            break;
        }
        // issues_found and corrections_made add up over the rounds, whereas last holds only the
        // newest round, which alone sets the quality.
        result.issues_found.insert(result.issues_found.end(), issues.begin(), issues.end());
        text = apply_corrections(text, issues);
        result.corrections_made += static_cast<int>(
            std::count_if(issues.begin(), issues.end(), [](const CorrectionIssue& i) { return i.severity >= 0.4; }));
        // The move empties issues, so it has to follow the copy, the corrections and the count
        // above.
        last = std::move(issues);
    }
    result.corrected_text = text;
    if (!clean) {
        result.overall_quality = quality_of(last);
        result.loops_needed = max_loops_;
        // Escalation and passing use separate thresholds. With the defaults 0.3 and 0.5, a quality
        // of 0.4 fails without escalating, and 0.25 does both.
        result.should_escalate = result.overall_quality < escalate_threshold_;
        if (result.should_escalate)
            self_corrector_log().warn("Quality {} < escalate {} — ส่ง System 2 ตรวจ ({} issues)",
                                      common::fixed_text(result.overall_quality, 3),
                                      common::fixed_text(escalate_threshold_, 3), result.issues_found.size());
    }
    result.passed = result.overall_quality >= min_quality_;
    result.elapsed_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    remember(result);
    return result;
}

std::string SelfCorrector::apply_corrections(std::string_view response_in,
                                             const std::vector<CorrectionIssue>& issues) const {
    std::string response = common::sanitize_utf8(response_in);
    // The set leaves one entry per type however many issues share it, and sorts them by text, so
    // the disclaimers come out in the same order whatever the order of the issues. Findings
    // between 0.2 and 0.4 lower the quality but add no disclaimer.
    std::set<std::string_view> serious;
    for (const CorrectionIssue& i : issues)
        if (i.severity >= 0.4) serious.insert(correction_type_value(i.type));
    std::vector<std::string> add;
    // Types in the order of their values: contradiction, hallucination, inappropriate, ...
    for (std::string_view value : serious) {
        for (CorrectionType t : ALL_TYPES) {
            if (correction_type_value(t) != value) continue;
            const std::string_view d = disclaimer_for(t);
            // check() passes the already extended text in again on the next round; without this
            // test the same disclaimer would be appended once per round.
            if (!has(response, d)) add.emplace_back(d);
        }
    }
    if (add.empty()) return response;
    return response + "\n\n" + common::join(add, "\n");
}

std::string SelfCorrector::add_disclaimer(std::string_view response_in, CorrectionType type) {
    std::string response = common::sanitize_utf8(response_in);
    const std::string_view d = disclaimer_for(type);
    if (d.empty() || has(response, d)) return response;
    return response + "\n\n" + std::string(d);
}

void SelfCorrector::learn_from_correction(std::string_view original, std::string_view corrected,
                                          std::string_view feedback_in) {
    const std::vector<std::string> before = corrector_detail::keywords(common::sanitize_utf8(original));
    const std::vector<std::string> after_list = corrector_detail::keywords(common::sanitize_utf8(corrected));
    const std::unordered_set<std::string> after(after_list.begin(), after_list.end());
    const std::string feedback = common::lower(common::sanitize_utf8(feedback_in));
    CorrectionType type = CorrectionType::INCONSISTENT;
    // The first match wins, so "wrong and incomplete" is learned as a contradiction. Feedback that
    // matches none of the words stays INCONSISTENT.
    if (has(feedback, "ผิด") || has(feedback, "wrong")) type = CorrectionType::CONTRADICTION;
    else if (has(feedback, "แต่ง") || has(feedback, "เดา") || has(feedback, "halluc")) type = CorrectionType::HALLUCINATION;
    else if (has(feedback, "ไม่ครบ") || has(feedback, "incomplete")) type = CorrectionType::INCOMPLETE;
    else if (has(feedback, "ไม่มั่นใจ") || has(feedback, "confident")) type = CorrectionType::LOW_CONFIDENCE;

    std::size_t problems = 0;
    std::lock_guard lock(patterns_mu_);
    for (const std::string& kw : before) {
        // A keyword that survived the correction is not at fault; only those missing from the
        // corrected text are learned. Those with a cp_length below 3 are counted for the log line
        // but not stored, as such short words would match too much.
        if (after.count(kw)) continue;
        ++problems;
        if (common::cp_length(kw) >= 3) learned_.emplace_back(kw, type);
    }
    // Trimming cuts down to 250 rather than to the limit, so it does not run on each call once the
    // list is full. At 501 entries the oldest 251 go and the newest 250 stay.
    if (learned_.size() > MAX_LEARNED) learned_.erase(learned_.begin(), learned_.end() - KEEP_LEARNED);
    self_corrector_log().info("Learned correction pattern: {} keywords, type={}", problems,
                              correction_type_value(type));
}

void SelfCorrector::add_known_facts(const KnownFacts& more) {
    std::lock_guard lock(facts_mu_);
    for (const auto& [topic_in, fact_in] : more) {
        const std::string topic = common::sanitize_utf8(topic_in);
        const std::string fact = common::sanitize_utf8(fact_in);
        auto at = std::find_if(known_facts_.begin(), known_facts_.end(), [&](const auto& f) { return f.first == topic; });
        // A known topic keeps its position and only its fact changes, which preserves insertion
        // order and one entry per topic.
        if (at != known_facts_.end()) at->second = fact;
        else known_facts_.emplace_back(topic, fact);
    }
    self_corrector_log().info("Added {} known facts (total: {})", more.size(), known_facts_.size());
}

void SelfCorrector::remember(const CorrectionResult& result) {
    std::lock_guard lock(history_mu_);
    // The totals cover each check since construction, while history_ holds only the newest
    // HISTORY_KEPT results. The statistics therefore cannot be recomputed from the history.
    ++total_checks_;
    if (result.passed) ++total_passed_;
    if (result.should_escalate) ++total_escalated_;
    total_issues_ += result.issues_found.size();
    quality_sum_ += result.overall_quality;
    history_.push_back(result);
    while (history_.size() > HISTORY_KEPT) history_.pop_front();
}

common::Json SelfCorrector::get_history(std::size_t limit) const {
    std::lock_guard lock(history_mu_);
    common::Json out = common::Json::array();
    // Capping n at the size keeps the unsigned subtraction below from wrapping when limit is
    // larger than the history; a limit of 0 gives an empty array.
    const std::size_t n = std::min(limit, history_.size());
    for (std::size_t i = history_.size() - n; i < history_.size(); ++i) out.push_back(history_[i].to_dict());
    return out;
}

common::Json SelfCorrector::get_stats() const {
    // The three mutexes are taken one after another and the first two released at once, so no lock
    // order has to be kept. The counts may therefore come from slightly different moments.
    std::size_t facts = 0, patterns = 0;
    {
        std::lock_guard lock(facts_mu_);
        facts = known_facts_.size();
    }
    {
        std::lock_guard lock(patterns_mu_);
        patterns = learned_.size();
    }
    std::lock_guard lock(history_mu_);
    common::Json out = common::Json::object();
    // Before the first check there is nothing to divide by, so the averages and rates are reported
    // as 0.
    if (total_checks_ == 0) {
        out["total_checks"] = 0;
        out["avg_quality"] = 0;
        out["pass_rate"] = 0;
        out["escalation_rate"] = 0;
        out["total_issues"] = 0;
    } else {
        const double n = static_cast<double>(total_checks_);
        out["total_checks"] = total_checks_;
        out["avg_quality"] = common::py_round(quality_sum_ / n, 3);
        // This rate is left unrounded, unlike its neighbours: with 2 of 3 passed it is 0.6666...,
        // while 1 of 3 escalated gives 0.333.
        out["pass_rate"] = static_cast<double>(total_passed_) / n;
        out["escalation_rate"] = common::py_round(static_cast<double>(total_escalated_) / n, 3);
        out["total_issues"] = total_issues_;
    }
    out["known_facts"] = facts;
    out["learned_patterns"] = patterns;
    return out;
}

}  // namespace pipeline::brain::v2::reasoning
