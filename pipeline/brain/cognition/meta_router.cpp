/*
 * Rates a problem text by keywords, length and number constraints, and picks thinking types from
 * the rating. assess() runs the whole chain: difficulty comes first, confidence is lowered by it,
 * and strategies, pipeline and the deep search decision follow from both. Keywords are matched as
 * plain substrings, so a short one is also found inside a longer word. The methods are const and
 * work from the text, the keyword tables and the two constructor values, so equal input gives an
 * equal answer.
 */
#include "pipeline/brain/cognition/meta_router.h"

#include <algorithm>

#include <spdlog/spdlog.h>

#include "common/log.h"
#include "common/text.h"
#include "pipeline/brain/cognition/meta_router_tables.h"

namespace pipeline::brain::cognition {

using common::Json;
namespace tables = router_tables;

namespace {

spdlog::logger& meta_router_log() { return common::logger("pipeline.brain.meta_router"); }

// Only the keyword is lowered here; the caller must pass text that is already in lower case, or
// capitals in it will not match.
bool has(const std::string& lowered, std::string_view keyword) {
    return lowered.find(common::lower(keyword)) != std::string::npos;
}

// Counts keywords, not occurrences: one that appears three times adds 1, while two listed keywords
// of which one contains the other both count.
int count_present(const std::string& lowered, std::span<const std::string_view> keywords) {
    int n = 0;
    for (const auto& k : keywords) n += has(lowered, k) ? 1 : 0;
    return n;
}

bool is_comparison(char32_t c) { return c == U'<' || c == U'>' || c == U'≤' || c == U'≥' || c == U'='; }

Json values_of(const std::vector<ThinkingType>& types) {
    Json out = Json::array();
    for (const auto t : types) out.push_back(std::string(thinking_type_value(t)));
    return out;
}

}  // namespace

std::string_view difficulty_value(Difficulty level) {
    switch (level) {
        case Difficulty::trivial: return "trivial";
        case Difficulty::easy: return "easy";
        case Difficulty::medium: return "medium";
        case Difficulty::hard: return "hard";
        case Difficulty::extreme: return "extreme";
    }
    // Reached only by a value outside the enumerators, which is treated as medium, as in
    // difficulty_score.
    return "medium";
}

// A fixed number for each level, used to lower confidence; it is not the raw score from which the
// level was derived.
double difficulty_score(Difficulty level) {
    switch (level) {
        case Difficulty::trivial: return 0.1;
        case Difficulty::easy: return 0.3;
        case Difficulty::medium: return 0.5;
        case Difficulty::hard: return 0.7;
        case Difficulty::extreme: return 0.9;
    }
    return 0.5;
}

MetaCognitionRouter::MetaCognitionRouter(double default_confidence, double deep_threshold)
    : default_confidence_(default_confidence), deep_threshold_(deep_threshold) {}

// A single coding keyword is not enough, whereas one match decides the creative and analysis
// checks.
bool MetaCognitionRouter::is_coding(const std::string& problem) {
    return count_present(common::lower(problem), tables::coding_keywords()) >= 2;
}

bool MetaCognitionRouter::is_creative(const std::string& problem) {
    return count_present(common::lower(problem), tables::creative_keywords()) > 0;
}

bool MetaCognitionRouter::is_analysis(const std::string& problem) {
    return count_present(common::lower(problem), tables::analysis_keywords()) > 0;
}

// Counts numbers followed by a comparison sign, with optional spaces between. "1 <= n <= 100"
// gives 1: the 1 is followed by "<", but nothing follows the 100. "n <= 5" gives 0, since the
// number stands after the sign.
int MetaCognitionRouter::count_constraints(std::string_view problem) {
    // Works on code points because signs such as ≤ take several bytes in UTF-8.
    const std::u32string text = common::to_u32(problem);
    int count = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        if (!common::is_digit(text[i])) {
            ++i;
            continue;
        }
        while (i < text.size() && common::is_digit(text[i])) ++i;
        // Looks ahead past spaces without moving `i`, which already stands behind the digits, so
        // the loop advances even when no sign follows.
        std::size_t j = i;
        while (j < text.size() && common::is_space(text[j])) ++j;
        if (j < text.size() && is_comparison(text[j])) {
            ++count;
            i = j + 1;
        }
    }
    return count;
}

// The score is not clamped to 1: the parts can add up to 0.8 + 0.2 + 0.25 + 0.1 + 0.15 + 0.1 =
// 1.6. It is meant for comparison with the bounds in assess_difficulty.
double MetaCognitionRouter::difficulty_raw_score(const std::string& problem) const {
    const std::string lowered = common::lower(problem);
    double score = 0.0;
    double largest = 0.0;
    for (const auto& [keyword, weight] : tables::complexity_keywords()) {
        if (!has(lowered, keyword)) continue;
        // Each match adds 30% of its weight and the largest weight is added once in full. Weights
        // 0.5 and 0.4 give 0.27 + 0.5 = 0.77, just under the cap of 0.8.
        score += weight * 0.3;
        largest = std::max(largest, weight);
    }
    score = std::min(score + largest, 0.8);

    const std::size_t length = common::cp_length(problem);
    score += length < 30 ? 0.05 : length < 100 ? 0.1 : length < 300 ? 0.15 : 0.2;
    // The cap takes effect at the fourth hard keyword: three give 0.24, four would give 0.32 and
    // are cut to 0.25.
    score += std::min(0.08 * count_present(lowered, tables::hard_keywords()), 0.25);
    if (count_present(lowered, tables::coding_keywords()) >= 2) score += 0.1;
    // Constraints stop adding after the third, and step indicators below after the second.
    score += std::min(0.05 * count_constraints(problem), 0.15);
    score += std::min(0.05 * count_present(lowered, tables::step_indicators()), 0.1);
    return score;
}

// Each bound belongs to the level above it. A text of 120 characters with no matches scores
// exactly 0.15 and is easy, not trivial; one of 20 characters scores 0.05 and is trivial.
Difficulty MetaCognitionRouter::assess_difficulty(const std::string& problem) const {
    const double score = difficulty_raw_score(problem);
    if (score < 0.15) return Difficulty::trivial;
    if (score < 0.3) return Difficulty::easy;
    if (score < 0.5) return Difficulty::medium;
    if (score < 0.7) return Difficulty::hard;
    return Difficulty::extreme;
}

// With a default of 0.5, a memory confidence of 0.8 and a hard problem, the result is 0.5 + 0.3 -
// 0.7 * 0.3 = 0.59. The clamp keeps extreme settings between 0 and 1.
double MetaCognitionRouter::assess_confidence(const std::string& problem, double memory_confidence) const {
    double confidence = default_confidence_;
    if (memory_confidence > 0.7) confidence += 0.3;
    else if (memory_confidence > 0.4) confidence += 0.15;
    confidence -= difficulty_score(assess_difficulty(problem)) * 0.3;
    return std::clamp(confidence, 0.0, 1.0);
}

// Confidence matters only up to medium; hard and extreme return fixed lists.
std::vector<ThinkingType> MetaCognitionRouter::select_strategies(Difficulty difficulty, double confidence,
                                                                 const std::string& problem) const {
    using T = ThinkingType;
    switch (difficulty) {
        case Difficulty::trivial:
        case Difficulty::easy:
            if (confidence > 0.6) return {T::dual_system};
            return {T::pattern_cache, T::meta_cognition};
        case Difficulty::medium: {
            std::vector<T> out{T::pattern_cache, T::fail_fast};
            // The two checks are independent, so a problem that is both creative and analytical
            // gets both pairs, in this order.
            if (is_creative(problem)) out.insert(out.end(), {T::cross_domain, T::pattern_fusion});
            if (is_analysis(problem)) out.insert(out.end(), {T::adversarial, T::multi_perspective});
            if (confidence < 0.4) out.push_back(T::meta_cognition);
            return out;
        }
        case Difficulty::hard:
            return {T::hypothesis_test, T::fail_fast, T::adversarial, T::explain_simply, T::meta_cognition};
        case Difficulty::extreme:
            return {T::hypothesis_test, T::fail_fast,        T::adversarial,       T::explain_simply,
                    T::cross_domain,    T::first_principles, T::multi_perspective, T::meta_cognition};
    }
    return {};
}

// Separate from select_strategies, and the lists differ: meta_cognition never appears here, and
// divergent appears only here. For medium problems confidence plays no part.
std::vector<ThinkingType> MetaCognitionRouter::build_pipeline(Difficulty difficulty, double confidence,
                                                              const std::string& problem) const {
    using T = ThinkingType;
    switch (difficulty) {
        case Difficulty::trivial:
        case Difficulty::easy:
            if (confidence > 0.6) return {T::dual_system};
            return {T::pattern_cache, T::fail_fast};
        case Difficulty::medium: {
            std::vector<T> out{T::pattern_cache, T::fail_fast};
            if (is_creative(problem)) out.insert(out.end(), {T::cross_domain, T::divergent});
            if (is_analysis(problem)) out.push_back(T::multi_perspective);
            return out;
        }
        case Difficulty::hard:
            return {T::hypothesis_test, T::fail_fast,        T::adversarial,      T::explain_simply,
                    T::cross_domain,    T::first_principles, T::multi_perspective};
        case Difficulty::extreme:
            return {T::hypothesis_test, T::fail_fast,         T::adversarial,
                    T::explain_simply,  T::divergent,         T::pattern_fusion,
                    T::cross_domain,    T::first_principles,  T::multi_perspective};
    }
    return {};
}

// Trivial and easy problems never use search, even when they are about coding. At medium level
// confidence must be strictly below the threshold.
bool MetaCognitionRouter::should_use_search(Difficulty difficulty, double confidence,
                                            const std::string& problem) const {
    if (!is_coding(problem)) return false;
    if (difficulty == Difficulty::hard || difficulty == Difficulty::extreme) return true;
    return difficulty == Difficulty::medium && confidence < deep_threshold_;
}

Json MetaCognitionRouter::assess(const std::string& problem, double memory_confidence) const {
    const Difficulty difficulty = assess_difficulty(problem);
    // Works out the difficulty again from the same text, so it agrees with the level above.
    const double confidence = assess_confidence(problem, memory_confidence);
    const auto strategies = select_strategies(difficulty, confidence, problem);
    const bool deep = should_use_search(difficulty, confidence, problem);
    const auto pipeline = build_pipeline(difficulty, confidence, problem);
    Json out = Json::object();
    out["difficulty"] = std::string(difficulty_value(difficulty));
    out["confidence"] = confidence;
    out["strategies"] = values_of(strategies);
    out["use_deep_search"] = deep;
    out["is_coding"] = is_coding(problem);
    out["is_creative"] = is_creative(problem);
    out["is_analysis"] = is_analysis(problem);
    out["pipeline"] = values_of(pipeline);
    meta_router_log().debug("assess: difficulty={} confidence={} deep_search={} pipeline={}",
                            out["difficulty"].dump(), confidence, deep, out["pipeline"].dump());
    return out;
}

}  // namespace pipeline::brain::cognition
