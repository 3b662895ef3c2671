// content_analysis, text_stats and keyword_extract.

#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/hash.h"
#include "common/num.h"
#include "common/regex.h"
#include "common/text.h"
#include "velk/compute/tasks.h"
#include "velk/compute/tasks_tables.h"
#include "velk/compute/tasks_util.h"

namespace velk::compute {

using common::Json;
namespace tb = tables;

namespace {

// Counts maximal runs of at least two characters from `marks` (re.findall("[marks]{2,}") has one
// match per such run).
std::size_t runs_of_two(std::string_view text, std::string_view marks) {
    // A run is counted at the moment its length reaches 2, so longer runs add nothing more:
    // "a!!!b!" gives 1. With several marks a mixed run such as "?!" counts too.
    std::size_t runs = 0, len = 0;
    for (char c : text) {
        if (marks.find(c) != std::string_view::npos) {
            if (++len == 2) ++runs;
        } else {
            len = 0;
        }
    }
    return runs;
}

// Compiled on first use and kept for the life of the process, so later calls do not pay for
// building the patterns again.
const std::vector<common::Regex>& spam_patterns() {
    static const auto* p = [] {
        auto* v = new std::vector<common::Regex>();
        for (auto pat : tb::SPAM_PATTERNS) v->emplace_back(util::py_pattern(pat), common::RE_IGNORECASE);
        return v;
    }();
    return *p;
}

const common::Regex& link_pattern() {
    static const auto* re = new common::Regex(util::py_pattern(tb::LINK_PATTERN));
    return *re;
}

// Counts how many of the phrases occur, not how often: a repeated phrase adds 1. The match is on
// substrings, so a phrase also counts inside a longer word.
std::size_t count_phrases(std::string_view text, std::span<const std::string_view> phrases) {
    std::size_t n = 0;
    for (auto p : phrases)
        if (text.find(p) != std::string_view::npos) ++n;
    return n;
}

double clamp01(double x) { return std::max(0.0, std::min(1.0, x)); }

// Word counts that keep the order of first appearance, for "most frequent first, ties in order of
// first appearance".
class OrderedCounter {
  public:
    // index_ maps a word to its position in items_. A new word gets a slot with count 0 and is
    // then incremented like a known one, so "b a b" yields (b, 2), (a, 1).
    void add(const std::string& w) {
        auto [it, fresh] = index_.try_emplace(w, items_.size());
        if (fresh) items_.emplace_back(w, 0);
        ++items_[it->second].second;
    }
    const std::vector<std::pair<std::string, long>>& items() const { return items_; }
    // Stable order by count descending.
    std::vector<std::pair<std::string, long>> most_common() const {
        // Sorts a copy, because items_ must keep its order for the positions in index_ to stay
        // valid.
        auto out = items_;
        std::stable_sort(out.begin(), out.end(),
                         [](const auto& a, const auto& b) { return a.second > b.second; });
        return out;
    }
    bool empty() const { return items_.empty(); }

  private:
    std::unordered_map<std::string, std::size_t> index_;
    std::vector<std::pair<std::string, long>> items_;
};

}  // namespace

// Scores spam, bias and quality by adding fixed steps for simple text signals, then limits each to
// 0..1. Blank text returns early even when a title is given, and that result has no
// relevance_score or should_moderate key.
Json content_analysis(const Json& payload) {
    util::require_map(payload);
    const std::string text = util::get_text(payload, "text");
    const std::string title = util::get_text(payload, "title");
    const std::string context = util::get_text(payload, "context");
    if (util::blank(text)) {
        return Json{{"spam_score", 0},
                    {"bias_score", 0},
                    {"quality_score", 0},
                    {"flags", Json::array()},
                    {"verification_hash", "empty"}};
    }
    // Links and punctuation are looked for in full, with its case kept; spam patterns, bias
    // phrases and word counts use the lowered copy.
    const std::string full = title.empty() ? text : title + " " + text;
    const std::string low = common::lower(full);
    const auto words = common::split(low);

    double spam = 0.0;
    for (const auto& re : spam_patterns())
        if (re.test(low)) spam += 0.3;
    const std::size_t links = link_pattern().finditer(full).size();
    // Two links cost nothing, three add 0.6, and five or more add 1.0, enough to reach the maximum
    // alone.
    if (links > 2) spam += 0.2 * static_cast<double>(std::min<std::size_t>(links, 5));
    if (runs_of_two(full, "!?") > 3) spam += 0.2;
    // Catches repetition: ten words with two distinct ones give 0.2, below the 0.3 limit. Texts of
    // five words or fewer are exempt, as a ratio says little there.
    if (words.size() > 5) {
        const std::unordered_set<std::string> distinct(words.begin(), words.end());
        if (static_cast<double>(distinct.size()) / static_cast<double>(words.size()) < 0.3) spam += 0.4;
    }
    spam = std::min(spam, 1.0);

    double bias = 0.0;
    bias += static_cast<double>(count_phrases(low, tb::BIAS_STRONG)) * 0.25;
    bias += static_cast<double>(count_phrases(low, tb::BIAS_MODERATE)) * 0.1;
    // Balanced phrases offset loaded ones: two strong and one balanced give 0.5 - 0.15 = 0.35. The
    // sum may go below zero until the clamp after the last step, so the order of these steps
    // matters little but clamping earlier would change results.
    bias -= static_cast<double>(count_phrases(low, tb::BIAS_BALANCED)) * 0.15;
    if (const std::size_t runs = runs_of_two(full, "!"); runs > 0)
        bias += 0.1 * static_cast<double>(std::min<std::size_t>(runs, 3));
    bias = clamp01(bias);

    // Needs a newline directly before a single digit, so a numbered item on the first line, or one
    // numbered 10, does not match.
    static const common::Regex numbered_line(R"(\n\d\.)");
    static const common::Regex code_span("`[^`]+`");
    double quality = 0.5;
    if (!title.empty()) {
        const std::size_t tlen = common::cp_length(title);
        if (tlen > 10) quality += 0.05;
        if (tlen > 30) quality += 0.05;
        if (title.back() == '?') quality += 0.05;
    }
    // Length is in code points and leaves out the title. The bonuses stack: 400 code points earn
    // 0.2 and 600 earn 0.25.
    const std::size_t len = common::cp_length(text);
    if (len > 100) quality += 0.1;
    if (len > 300) quality += 0.1;
    if (len > 500) quality += 0.05;
    if (len < 20) quality -= 0.3;
    if (text.find("\n\n") != std::string::npos || text.find("\n-") != std::string::npos ||
        numbered_line.test(text))
        quality += 0.1;
    if (text.find("```") != std::string::npos || code_span.test(text)) quality += 0.05;
    // Up to three links count as a sign of quality, though the third also starts the spam penalty
    // above.
    if (links >= 1 && links <= 3) quality += 0.05;
    const auto pieces = util::split_at_sentence_marks(text);
    if (pieces.size() > 2) {
        std::size_t total = 0;
        for (const auto& p : pieces) total += common::split(p).size();
        // The divisor is the number of pieces, blank ones included, whereas text_stats leaves
        // blank pieces out of its sentence count.
        const double avg = static_cast<double>(total) / static_cast<double>(pieces.size());
        if (avg > 5 && avg < 25) quality += 0.1;
    }
    quality = clamp01(quality);

    double relevance = 0.0;
    if (!context.empty()) {
        const std::unordered_set<std::string> tw(words.begin(), words.end());
        const auto cwords = common::split(common::lower(context));
        const std::unordered_set<std::string> cw(cwords.begin(), cwords.end());
        if (!tw.empty() && !cw.empty()) {
            std::size_t both = 0;
            for (const auto& w : tw) both += cw.count(w);
            // Shared distinct words over the larger of the two sets: 2 shared words between sets
            // of 4 and 2 give 0.5. Title words count on the text side.
            relevance = static_cast<double>(both) / static_cast<double>(std::max(tw.size(), cw.size()));
        }
    }

    Json flags = Json::array();
    // Flags and should_moderate compare the unrounded scores, and the limits are strict. A score
    // can therefore be reported as 0.7 after rounding and still carry the flag for more than 0.7.
    if (spam > 0.7)
        flags.push_back("high_spam_risk");
    else if (spam > 0.4)
        flags.push_back("moderate_spam_risk");
    if (bias > 0.6)
        flags.push_back("high_bias");
    else if (bias > 0.3)
        flags.push_back("moderate_bias");
    if (quality < 0.3) flags.push_back("low_quality");
    if (quality > 0.7) flags.push_back("high_quality");

    const double s = common::py_round(spam, 3), b = common::py_round(bias, 3),
                 q = common::py_round(quality, 3);
    // The hash covers just the three rounded scores in this order. Relevance and flags are outside
    // it, and a change to rounding, order or separator gives another hash for the same payload.
    const std::string vs = common::float_text(s) + ":" + common::float_text(b) + ":" + common::float_text(q);
    return Json{{"spam_score", s},
                {"bias_score", b},
                {"quality_score", q},
                {"relevance_score", common::py_round(relevance, 3)},
                {"flags", flags},
                {"should_moderate", spam > 0.7},
                {"verification_hash", verification_hash(vs)}};
}

// Counts words, sentences and frequent terms. Unlike the other two processors here, it hashes the
// raw text rather than the computed results.
Json text_stats(const Json& payload) {
    util::require_map(payload);
    const std::string text = util::get_text(payload, "text");
    if (util::blank(text))
        return Json{{"word_count", 0}, {"char_count", 0}, {"sentence_count", 0}, {"content_hash", "empty"}};

    static const util::WordSet stop(tb::STATS_STOP_WORDS);
    const auto words = common::split(text);
    std::size_t sentences = 0;
    for (const auto& piece : util::split_at_sentence_marks(text))
        if (!util::blank(piece)) ++sentences;

    OrderedCounter freq;
    std::size_t total_len = 0;
    std::unordered_set<std::string> distinct;
    for (const auto& w : words) {
        // Word length and distinct words use the word before stripping, so "Cat" and "cat" are one
        // distinct word but "cat" and "cat." are two. Just the frequency count uses the stripped
        // form.
        total_len += common::cp_length(w);
        std::string low = common::lower(w);
        std::string bare = common::strip(low, tb::STATS_STRIP_CHARS);
        if (!bare.empty() && common::cp_length(bare) > 2 && !stop.contains(bare)) freq.add(bare);
        // low is moved from here, so this must stay after bare has been derived from it.
        distinct.insert(std::move(low));
    }
    Json top = Json::array();
    const auto ranked = freq.most_common();
    for (std::size_t i = 0; i < ranked.size() && i < 10; ++i)
        top.push_back(Json{{"word", ranked[i].first}, {"count", ranked[i].second}});

    // The floor of 1 keeps both ratios below from dividing by zero.
    const double n = static_cast<double>(std::max<std::size_t>(words.size(), 1));
    return Json{{"word_count", words.size()},
                {"char_count", common::cp_length(text)},
                {"sentence_count", sentences},
                {"avg_word_length", common::py_round(static_cast<double>(total_len) / n, 1)},
                {"unique_ratio", common::py_round(static_cast<double>(distinct.size()) / n, 3)},
                {"language_hint", util::language_hint(text)},
                {"top_words", top},
                {"content_hash", common::sha256_hex(text).substr(0, 16)}};
}

// Picks keywords by frequency, entities by pattern and topics from repeated word pairs. Keywords
// and topics work on lowered text; entities need the original case kept.
Json keyword_extract(const Json& payload) {
    util::require_map(payload);
    const std::string text = util::get_text(payload, "text");
    if (util::blank(text)) {
        return Json{{"keywords", Json::array()},
                    {"entities", Json::array()},
                    {"topics", Json::array()},
                    {"language", "unknown"},
                    {"verification_hash", "empty"}};
    }
    const int64_t max_keywords = util::get_int(payload, "max_keywords", 15);
    static const util::WordSet stop(tb::KEYWORD_STOP_WORDS);
    const auto words = common::split(common::lower(text));
    std::vector<std::string> cleaned;
    cleaned.reserve(words.size());
    OrderedCounter freq;
    for (const auto& w : words) {
        // Each word keeps its place in cleaned, even when nothing is left of it, so that the
        // bigram step does not join words that were not neighbours.
        cleaned.push_back(util::clean_word(w));
        const auto& c = cleaned.back();
        if (!c.empty() && common::cp_length(c) > 2 && !stop.contains(c)) freq.add(c);
    }
    auto by_count = freq.items();
    // Words are unique here, so breaking ties by the word itself gives one total order. Without it
    // std::sort could order equal counts differently between builds, and the hash would differ
    // too.
    std::sort(by_count.begin(), by_count.end(), [](const auto& a, const auto& b) {
        return a.second != b.second ? a.second > b.second : a.first < b.first;
    });
    std::vector<std::string> keywords;
    for (std::size_t i = 0; i < util::py_head(max_keywords, by_count.size()); ++i)
        keywords.push_back(by_count[i].first);

    static const common::Regex entity_re(util::py_pattern(tb::ENTITY_PATTERN));
    std::vector<std::string> entities;
    std::unordered_set<std::string> seen;
    for (const auto& m : entity_re.finditer(text)) {
        if (entities.size() >= 10) break;
        std::string e = m.str(1);
        std::string low = common::lower(e);
        // Duplicates are detected on the lowered form while the first spelling is stored, so
        // "Paris" followed by "PARIS" keeps "Paris".
        if (common::cp_length(e) > 2 && !seen.count(low) && !stop.contains(low)) {
            seen.insert(low);
            entities.push_back(std::move(e));
        }
    }

    std::vector<std::string> topics;
    if (words.size() > 2) {
        OrderedCounter bigrams;
        for (std::size_t i = 0; i + 1 < cleaned.size(); ++i) {
            const auto& a = cleaned[i];
            const auto& b = cleaned[i + 1];
            if (!a.empty() && !b.empty() && !stop.contains(a) && !stop.contains(b)) bigrams.add(a + " " + b);
        }
        for (const auto& [bigram, count] : bigrams.most_common()) {
            // The list is sorted by count, so the first pair seen once ends the search. In "red
            // fox saw red fox" the pair "red fox" occurs twice and is the one topic.
            if (count < 2 || topics.size() >= 8) break;
            topics.push_back(bigram);
        }
        // With no repeated pair, up to five keywords stand in as topics. Texts of one or two words
        // skip this block and have no topics.
        if (topics.empty())
            topics.assign(keywords.begin(), keywords.begin() + std::min<std::size_t>(5, keywords.size()));
    }

    const std::string language = util::language_hint(text);
    // Covers up to five keywords, three entities and the language; later keywords and the topics
    // do not affect the hash.
    const std::string vs =
        util::join_first(keywords, 5, ",") + ":" + util::join_first(entities, 3, ",") + ":" + language;
    return Json{{"keywords", keywords},
                {"entities", entities},
                {"topics", topics},
                {"language", language},
                {"verification_hash", verification_hash(vs)}};
}

}  // namespace velk::compute
