/*
 * Turns a problem into a query, asks the memory service for candidates and ranks them again with a
 * weighted score of its own. `match` does the fetching, scoring, sorting and cutting, and
 * `find_similar_problems` filters its result by source. Importance rating is a separate path:
 * `rate_importance` may ask a model first and otherwise ends in `heuristic_importance`. The
 * scoring reads the injected clock, so recency can be tested with a fixed time.
 */
#include "pipeline/brain/memory/snapshot_matcher.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "common/log.h"
#include "common/num.h"
#include "common/regex.h"
#include "common/text.h"
#include "pipeline/ai_client/claude_cli.h"
#include "pipeline/brain/memory/memory_keywords.h"

namespace pipeline::brain::memory {
namespace {

spdlog::logger& snapshot_matcher_log() { return common::logger("pipeline.brain.snapshot_matcher"); }

// Finds substrings, not whole words, so "fix" is also found in "prefix". The comparison is
// case-sensitive; callers that want to ignore case pass lowercased text.
bool contains_any(const std::string& text, std::initializer_list<std::string_view> words) {
    return std::any_of(words.begin(), words.end(),
                       [&](std::string_view w) { return text.find(w) != std::string::npos; });
}

}  // namespace

SnapshotMatcher::SnapshotMatcher(std::string memory_url, common::Clock clock)
    : client_(std::move(memory_url), 5.0), clock_(std::move(clock)) {}

// The name must match exactly, including case, so "Feedback" gets the fallback 0.3 and not 1.0.
double SnapshotMatcher::source_score(const std::string& source) {
    static const std::pair<std::string_view, double> scores[] = {
        {"feedback", 1.0}, {"pipeline", 0.8}, {"claude-code", 0.7}, {"brain", 0.6},
        {"chat", 0.5},     {"system", 0.4},   {"manual", 0.3}};
    for (const auto& [name, score] : scores)
        if (name == source) return score;
    return 0.3;
}

MatchResult SnapshotMatcher::match(const std::string& problem, const std::string& context,
                                   const std::string& user_id, int top_k, double min_similarity) const {
    // A steady clock measures the duration because the wall clock, or the injected one, may jump
    // or stand still.
    const auto started = std::chrono::steady_clock::now();
    // Stripping removes the space left at the end when the context is empty.
    const std::string query = common::strip(problem + " " + context);
    const auto keywords = memory_keywords(query);
    // Asks for twice `top_k` because the order changes below: an item outside the service's first
    // `top_k` can still win on keywords, recency or importance.
    const auto items = client_.get(query, 2 * top_k, user_id, std::nullopt, 100);
    const double now = clock_();

    MatchResult result;
    for (const auto& item : items) {
        const auto low = common::lower(item.text);
        std::vector<std::string> matched;
        for (const auto& k : keywords)
            if (low.find(k) != std::string::npos) matched.push_back(k);
        // Without keywords the ratio is 0, which avoids dividing by zero.
        const double keyword_ratio =
            keywords.empty() ? 0.0 : static_cast<double>(matched.size()) / keywords.size();
        // An item without a timestamp counts as a full window old and so gets recency 0. One that
        // is 302400 s old, half the window, gets 0.5, and anything older than the window stays at
        // 0.
        const double age = item.ts > 0 ? now - item.ts : RECENCY_WINDOW_SECONDS;
        const double recency = std::max(0.0, 1.0 - age / RECENCY_WINDOW_SECONDS);
        const double src = source_score(item.source.empty() ? "manual" : item.source);
        // Logarithmic, so early accesses count most: 0 gives 0, 7 gives about 0.53, and 50 gives
        // log 51 / log 51 = 1, the cap. Negative counts are read as 0.
        const double access =
            std::min(1.0, std::log(1.0 + static_cast<double>(std::max<int64_t>(0, item.access_count))) /
                              std::log(51.0));
        // An unrated item is taken as 0.5, so with no accesses its importance is 0.6 * 0.5 = 0.3.
        const double importance = 0.6 * (item.has_importance ? item.importance : 0.5) + 0.4 * access;
        // The five weights add up to 1.0; keep that sum when changing one, or the thresholds shift
        // in meaning. A vector score of 0.8 from a manual, undated, unrated item with no shared
        // keyword gives 0.36 + 0 + 0 + 0.015 + 0.06 = 0.435.
        const double composite = std::min(1.0, VECTOR_WEIGHT * item.score + KEYWORD_WEIGHT * keyword_ratio +
                                                   RECENCY_WEIGHT * recency + SOURCE_WEIGHT * src +
                                                   IMPORTANCE_WEIGHT * importance);
        if (composite < min_similarity) continue;
        SnapshotMatch m;
        m.snapshot_id = item.id;
        m.content = item.text;
        // A missing source is scored as "manual" above but reported as "unknown", so callers can
        // tell the two apart.
        m.source = item.source.empty() ? "unknown" : item.source;
        m.similarity = composite;
        m.vector_score = item.score;
        // The composite decides first; the keyword ratio only separates the two weaker types.
        m.relevance_type = composite >= EXACT_MATCH_THRESHOLD ? "same_problem"
                           : keyword_ratio >= 0.5             ? "similar_pattern"
                                                              : "related_context";
        m.matched_keywords = std::move(matched);
        m.timestamp = item.ts;
        result.matches.push_back(std::move(m));
    }
    // Stable, so equal scores keep the order in which the service returned them.
    std::stable_sort(
        result.matches.begin(), result.matches.end(),
        [](const SnapshotMatch& a, const SnapshotMatch& b) { return a.similarity > b.similarity; });
    // A negative `top_k` is treated as 0 and leaves an empty list.
    if (result.matches.size() > static_cast<std::size_t>(std::max(0, top_k)))
        result.matches.resize(std::max(0, top_k));
    for (const auto& m : result.matches)
        result.has_exact_match = result.has_exact_match || m.similarity >= EXACT_MATCH_THRESHOLD;
    // The list is sorted, so the front is the best match. With no matches the default "ignore"
    // stays, and it also applies to a best score from `min_similarity` up to just under 0.5.
    if (!result.matches.empty()) {
        const double best = result.matches.front().similarity;
        result.suggested_action = best >= EXACT_MATCH_THRESHOLD ? "reuse" : best >= 0.5 ? "adapt" : "ignore";
    }
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    result.search_time_ms = common::py_round(ms, 1);
    return result;
}

// `limit` cuts the list inside `match`, before the source filter here, so the result can be
// shorter than `limit`.
std::vector<SnapshotMatch> SnapshotMatcher::find_similar_problems(const std::string& problem,
                                                                  const std::string& user_id,
                                                                  int limit) const {
    auto result = match(problem, "", user_id, limit, MIN_USEFUL_SCORE);
    std::vector<SnapshotMatch> out;
    for (auto& m : result.matches)
        if (m.source == "brain" || m.source == "feedback" || m.source == "claude-code" ||
            m.source == "pipeline")
            out.push_back(std::move(m));
    return out;
}

// Starts at 0.3 and adds each rule at most once, however many of its words occur. All rules
// together reach 0.3 + 0.1 + 0.15 + 0.15 + 0.1 + 0.1 = 0.9, so the cap at 1.0 matters only if
// rules are added or raised.
double SnapshotMatcher::heuristic_importance(const std::string& content) {
    static const common::Regex numbers(R"(\d+\.?\d*%|\d+\.\d+|score[:\s]+\d)");
    if (content.empty()) return 0.0;
    double score = 0.3;
    const auto length = common::cp_length(content);
    if (length > 500)
        score += 0.1;
    else if (length > 100)
        score += 0.05;
    const auto low = common::lower(content);
    if (contains_any(low, {"decision", "selected", "approved", "chose", "architecture", "strategy"}))
        score += 0.15;
    if (contains_any(low, {"error", "fix", "bug", "critical", "failed", "resolved", "solution"}))
        score += 0.15;
    // Reads the original text, not the lowercased one, so "Class " at the start of a sentence does
    // not count as code.
    if (contains_any(content, {"```", "def ", "class "})) score += 0.1;
    if (numbers.test(low)) score += 0.1;
    return std::min(score, 1.0);
}

double SnapshotMatcher::rate_importance(const std::string& content, bool use_llm) const {
    if (!use_llm) return heuristic_importance(content);
    // Order matters: the decimal forms come before the bare digits, or "0.75" would be read as 0.
    // An answer of "10" matches its leading 1 and gives 1.0.
    static const common::Regex rating(R"((0\.\d+|1\.0|0|1))");
    try {
        const ai_client::ClaudeCLI cli("haiku", 15);
        const std::string answer = common::strip(cli.generate(
            "Rate the importance of this memory item on a scale of 0.0 to 1.0.\nConsider: Is it a key "
            "decision? "
            "An error fix? A reusable pattern?\nReply with ONLY a number between 0.0 and 1.0.\n\nMemory:\n" +
            common::cp_prefix(content, 500)));
        if (!answer.empty()) {
            if (auto m = rating.search(answer)) return std::clamp(std::stod(m->str(1)), 0.0, 1.0);
        }
    } catch (const std::exception& e) {
        // The failure ends here and control goes on to the rules below, as it does for an empty
        // answer or one without a usable number.
        snapshot_matcher_log().debug("LLM importance rating failed, using heuristic: {}", e.what());
    }
    return heuristic_importance(content);
}

}  // namespace pipeline::brain::memory
