/*
 * Splits lower-cased text into words, drops the stop words of the chosen list, and measures what
 * share of such words a second text contains. The share compares bytes as they are, so its text
 * must be lower-cased by the caller to match.
 */
#include "pipeline/brain/memory/memory_keywords.h"

#include <algorithm>
#include <set>

#include "common/regex.h"
#include "common/text.h"
#include "pipeline/brain/memory/memory_gate_tables.h"

namespace pipeline::brain::memory {

std::vector<std::string> memory_keywords(std::string_view text, KeywordStopWords stop) {
    static const common::Regex word(R"([\w\u0E00-\u0E7F]+)");
    static const std::set<std::string_view> matcher(tables::MATCH_STOP_WORDS.begin(),
                                                    tables::MATCH_STOP_WORDS.end());
    // Starts as a copy of the matcher's set, which must therefore be declared first. Both sets are
    // built once, on the first call.
    static const std::set<std::string_view> gate = [] {
        std::set<std::string_view> s = matcher;
        s.insert(tables::GATE_EXTRA_STOP_WORDS.begin(), tables::GATE_EXTRA_STOP_WORDS.end());
        return s;
    }();
    const auto& stops = stop == KeywordStopWords::Gate ? gate : matcher;
    std::vector<std::string> out;
    for (auto& w : word.findall(common::lower(text))) {
        // Length is counted in code points, because a single Thai character takes three bytes in
        // UTF-8 and would pass a byte count.
        if (common::cp_length(w) <= 1 || stops.count(w)) continue;
        out.push_back(std::move(w));
    }
    return out;
}

double keyword_share(const std::vector<std::string>& keywords, std::string_view lowered_text) {
    if (keywords.empty()) return 0.0;
    const auto found = std::count_if(keywords.begin(), keywords.end(), [&](const std::string& k) {
        // A hit may lie inside a longer word: "art" is found in "start".
        return lowered_text.find(k) != std::string_view::npos;
    });
    return static_cast<double>(found) / static_cast<double>(keywords.size());
}

}  // namespace pipeline::brain::memory
