/*
 * Looks for an answer to a question in three places, in a fixed order, and returns the first that
 * scores high enough. The question is reduced to keywords once; conversation messages and files
 * are scored by the share of those keywords they hold, while the memory service receives the whole
 * question and scores it itself. A later source is not consulted once an earlier one has answered,
 * so a fair conversation match wins over a perfect file match.
 */
#include "pipeline/brain/memory/data_gate.h"

#include <algorithm>
#include <set>

#include "common/text.h"
#include "pipeline/brain/memory/memory_keywords.h"

namespace pipeline::brain::memory {
namespace {

DataGateResult found_in(const std::string& source, std::string data, double confidence) {
    return {true, source, std::move(data), std::min(confidence, 1.0), "use_found_data"};
}

}  // namespace

DataGate::DataGate(std::string memory_url) : client_(std::move(memory_url), 5.0) {}

std::string DataGate::relevant_section(const std::string& content, const std::vector<std::string>& keywords) {
    const auto lines = common::split(content, "\n");
    std::set<std::size_t> keep;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Only the line is lowered, so the keywords must already be in lower case to match.
        const auto low = common::lower(lines[i]);
        const bool hit = std::any_of(keywords.begin(), keywords.end(),
                                     [&](const std::string& k) { return low.find(k) != std::string::npos; });
        if (!hit) continue;
        for (std::size_t j = i >= 3 ? i - 3 : 0; j <= std::min(lines.size() - 1, i + 3); ++j) keep.insert(j);
    }
    if (keep.empty()) return common::cp_prefix(content, 500);
    std::vector<std::string> picked;
    for (auto i : keep) picked.push_back(lines[i]);
    return common::cp_prefix(common::join(picked, "\n"), 1000);
}

DataGateResult DataGate::check(const std::string& question,
                               const std::optional<std::vector<std::string>>& conversation_history,
                               const std::optional<std::vector<std::string>>& uploaded_files,
                               const std::string& user_id) const {
    const auto keywords = memory_keywords(question, KeywordStopWords::Gate);

    if (conversation_history && !conversation_history->empty() && !keywords.empty()) {
        double best = 0.0;
        const std::string* best_message = nullptr;
        for (const auto& message : *conversation_history) {
            const double score = keyword_share(keywords, common::lower(message));
            // The strict comparison keeps the earliest message on a tie; the null check makes the
            // first message the starting candidate even with a score of 0.
            if (!best_message || score > best) {
                best = score;
                best_message = &message;
            }
        }
        if (best >= KEYWORD_MATCH_THRESHOLD) return found_in("conversation", *best_message, best);
    }

    const auto items = client_.get(question, 3, user_id);
    // Just the first item is judged, so this relies on the service putting its best match first.
    if (!items.empty() && items.front().score >= MEMORY_SIMILARITY_THRESHOLD)
        return found_in("memory", items.front().text, items.front().score);

    if (uploaded_files && !uploaded_files->empty() && !keywords.empty()) {
        double best = 0.0;
        std::string section;
        for (const auto& content : *uploaded_files) {
            const double score = keyword_share(keywords, common::lower(content));
            // The excerpt is built only when a file beats the best so far; on a tie the earlier
            // file stays.
            if (score > best) {
                best = score;
                section = relevant_section(content, keywords);
            }
        }
        if (best >= KEYWORD_MATCH_THRESHOLD) return found_in("file", section, best);
    }
    return DataGateResult{};
}

}  // namespace pipeline::brain::memory
