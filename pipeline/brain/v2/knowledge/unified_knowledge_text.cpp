// Text measures of the knowledge layer: character bigrams plus words, no model.

#include <algorithm>
#include <unordered_map>

#include "common/sorted_sets.h"
#include "common/text.h"
#include "pipeline/brain/v2/knowledge/unified_knowledge.h"
#include "pipeline/brain/v2/knowledge/unified_knowledge_tables.h"

namespace pipeline::brain::v2::knowledge {
namespace {

// An underscore or a Thai character continues a word, so "foo_bar-x" splits into "foo_bar" and
// "x", and a run of Thai letters without spaces comes out as one word.
bool is_word_char(char32_t c) { return c == U'_' || common::is_alnum(c) || common::is_thai_char(c); }

std::vector<std::string> words_of_lowered(std::u32string_view low) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < low.size()) {
        if (!is_word_char(low[i])) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < low.size() && is_word_char(low[j])) ++j;
        out.push_back(common::from_u32(low.substr(i, j - i)));
        i = j;
    }
    return out;
}

template <typename T>
double jaccard(const std::vector<T>& a, const std::vector<T>& b) {
    // An empty side scores 0.0, which also keeps two empty sets from dividing zero by zero.
    if (a.empty() || b.empty()) return 0.0;
    // Both vectors must be sorted and free of duplicates, as text_sets leaves them. For "abcd" and
    // "bcd" the bigram sets have 3 and 2 members and share 2, so the union is 3 and the score 2/3.
    const std::size_t inter = common::sorted_intersection_size(a, b);
    const std::size_t uni = a.size() + b.size() - inter;
    return static_cast<double>(inter) / static_cast<double>(uni);
}

}  // namespace

TextSets text_sets(std::string_view text) {
    TextSets s;
    s.norm = common::strip(common::lower(text));
    const std::u32string u = common::to_u32(s.norm);
    // Testing i + 1 keeps an empty text from wrapping below zero; a text of one character gets no
    // bigrams.
    for (std::size_t i = 0; i + 1 < u.size(); ++i) {
        // Two code points fit in one integer, so sorting and intersecting need no string compares.
        s.bigrams.push_back((static_cast<uint64_t>(u[i]) << 32) | static_cast<uint64_t>(u[i + 1]));
    }
    std::sort(s.bigrams.begin(), s.bigrams.end());
    s.bigrams.erase(std::unique(s.bigrams.begin(), s.bigrams.end()), s.bigrams.end());
    // Words come from the lower-cased text; stripping never changes them.
    s.words = words_of_lowered(u);
    std::sort(s.words.begin(), s.words.end());
    s.words.erase(std::unique(s.words.begin(), s.words.end()), s.words.end());
    return s;
}

std::vector<std::string> words_of(std::string_view text) {
    return words_of_lowered(common::to_u32(common::lower(text)));
}

std::vector<std::string> keywords_of(std::string_view text,
                                     const std::unordered_set<std::string_view>& stop) {
    std::vector<std::string> out;
    for (auto& w : words_of(text)) {
        // Length is counted in code points, so a single Thai letter is dropped although it takes
        // three bytes. Repeats are kept.
        if (common::cp_length(w) < 2 || stop.count(w) > 0) continue;
        out.push_back(std::move(w));
    }
    return out;
}

const std::unordered_set<std::string_view>& unified_stop_words() {
    static const auto* set =
        new std::unordered_set<std::string_view>(UNIFIED_STOP_WORDS.begin(), UNIFIED_STOP_WORDS.end());
    return *set;
}

std::vector<std::string> extract_keywords(std::string_view text) {
    return keywords_of(text, unified_stop_words());
}

double bigram_similarity(const TextSets& a, const TextSets& b) {
    if (a.norm.empty() || b.norm.empty()) return 0.0;
    // Equal texts are settled here because two equal one-character texts have no bigrams and would
    // score 0.0 below.
    if (a.norm == b.norm) return 1.0;
    return jaccard(a.bigrams, b.bigrams);
}

double word_similarity(const TextSets& a, const TextSets& b) { return jaccard(a.words, b.words); }

double combined_similarity(const TextSets& a, const TextSets& b) {
    // The weights add up to 1. Equal texts without any word character, such as "?!", still reach
    // only 0.6, since their word sets are empty.
    return 0.6 * bigram_similarity(a, b) + 0.4 * word_similarity(a, b);
}

double bigram_similarity(std::string_view a, std::string_view b) {
    return bigram_similarity(text_sets(a), text_sets(b));
}
double word_similarity(std::string_view a, std::string_view b) {
    return word_similarity(text_sets(a), text_sets(b));
}
double combined_similarity(std::string_view a, std::string_view b) {
    return combined_similarity(text_sets(a), text_sets(b));
}

std::vector<std::pair<std::string, int>> most_common(const std::vector<std::string>& words, std::size_t n) {
    std::vector<std::pair<std::string, int>> counts;
    // Maps a word to its index in counts, which stays in first-seen order.
    std::unordered_map<std::string, std::size_t> at;
    for (const auto& w : words) {
        auto it = at.find(w);
        if (it == at.end()) {
            at.emplace(w, counts.size());
            counts.emplace_back(w, 1);
        } else {
            ++counts[it->second].second;
        }
    }
    // The stable sort leaves ties in first-seen order: b a a b c with n = 2 gives b 2, a 2.
    std::stable_sort(counts.begin(), counts.end(),
                     [](const auto& x, const auto& y) { return x.second > y.second; });
    if (counts.size() > n) counts.resize(n);
    return counts;
}

}  // namespace pipeline::brain::v2::knowledge
