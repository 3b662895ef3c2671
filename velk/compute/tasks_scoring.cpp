// similarity_score and sentiment_analysis.

#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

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

// The sets are ordered, so whatever is built by walking them comes out sorted by bytes. `all`
// keeps repeats because the cosine needs term counts, while the other two only answer whether a
// word occurs.
struct Tokens {
    std::vector<std::string> all;   // cleaned tokens, empty ones included
    std::set<std::string> words;    // non-empty tokens
    std::set<std::string> content;  // non-empty, longer than 2 characters, not a stop word
};

Tokens tokenize(const std::string& text) {
    static const util::WordSet stop(tb::SIMILARITY_STOP_WORDS);
    Tokens t;
    for (const auto& w : common::split(common::lower(text))) {
        t.all.push_back(util::clean_word(w));
        // This reference points into the vector and stays valid only until the next push_back,
        // which is why it is taken afresh in each pass.
        const auto& c = t.all.back();
        if (c.empty()) continue;
        t.words.insert(c);
        // Length is measured in code points. A two-letter Thai word takes six bytes in UTF-8 and
        // would wrongly pass a byte test.
        if (common::cp_length(c) > 2 && !stop.contains(c)) t.content.insert(c);
    }
    return t;
}

// Both arguments must be sets: count then gives 0 or 1 per word and the sum is the size of the
// intersection.
template <class Set>
std::size_t common_count(const Set& a, const Set& b) {
    std::size_t n = 0;
    for (const auto& w : a) n += b.count(w);
    return n;
}

// The patterns are compiled on the first call and kept for the life of the process. The vector is
// never deleted, so no destructor runs at exit while another thread may still be using it.
const std::vector<common::Regex>& toxic_patterns() {
    static const auto* p = [] {
        auto* v = new std::vector<common::Regex>();
        for (auto pat : tb::TOXIC_PATTERNS) v->emplace_back(util::py_pattern(pat), common::RE_IGNORECASE);
        return v;
    }();
    return *p;
}

// Counts list entries found in the text's word set, so a word repeated in the text still adds one.
std::size_t hits(const std::unordered_set<std::string>& words, std::span<const std::string_view> list) {
    std::size_t n = 0;
    for (auto w : list) n += words.count(std::string(w));
    return n;
}

}  // namespace

Json similarity_score(const Json& payload) {
    util::require_map(payload);
    const std::string a = util::get_text(payload, "text_a");
    const std::string b = util::get_text(payload, "text_b");
    if (util::blank(a) && util::blank(b)) {
        // This early result has no cosine key, and its verification_hash is the plain word
        // "empty", not a hash.
        return Json{{"word_overlap", 0.0},
                    {"jaccard", 0.0},
                    {"shared_keywords", Json::array()},
                    {"verification_hash", "empty"}};
    }
    const Tokens ta = tokenize(a), tb_ = tokenize(b);

    double overlap = 0.0;
    // Stop words count here, and the larger vocabulary is the divisor. "Cats like fish and milk"
    // against "Dogs like fish and bones" shares 3 of 5 words, giving 0.6.
    if (!ta.words.empty() && !tb_.words.empty())
        overlap = static_cast<double>(common_count(ta.words, tb_.words)) /
                  static_cast<double>(std::max(ta.words.size(), tb_.words.size()));

    // Jaccard uses content words only. In the same example "fish" and "like" are shared out of six
    // distinct words, so 2 / 6 rounds to 0.3333.
    std::set<std::string> shared, uni = ta.content;
    for (const auto& w : ta.content)
        if (tb_.content.count(w)) shared.insert(w);
    uni.insert(tb_.content.begin(), tb_.content.end());
    const double jaccard =
        uni.empty() ? 0.0 : static_cast<double>(shared.size()) / static_cast<double>(uni.size());

    // Term counts are integers, so the dot product and squared norms are exact whatever the order.
    double cosine = 0.0;
    // Only words in the union are counted, which also drops the empty tokens held in `all`.
    if (!uni.empty()) {
        std::unordered_map<std::string, long long> ca, cb;
        for (const auto& w : ta.all)
            if (uni.count(w)) ++ca[w];
        for (const auto& w : tb_.all)
            if (uni.count(w)) ++cb[w];
        long long dot = 0, na = 0, nb = 0;
        for (const auto& w : uni) {
            // The count test comes first because operator[] would insert a zero entry for each
            // missing word.
            const long long x = ca.count(w) ? ca[w] : 0, y = cb.count(w) ? cb[w] : 0;
            dot += x * y;
            na += x * x;
            nb += y * y;
        }
        const double ma = std::sqrt(static_cast<double>(na)), mb = std::sqrt(static_cast<double>(nb));
        // A text without content words has norm 0. Skipping the division leaves the cosine at 0.0
        // instead of NaN.
        if (ma != 0.0 && mb != 0.0) cosine = static_cast<double>(dot) / (ma * mb);
    }

    Json keywords = Json::array();
    for (const auto& w : shared) {
        if (keywords.size() >= 20) break;
        keywords.push_back(w);
    }
    const double o4 = common::py_round(overlap, 4), j4 = common::py_round(jaccard, 4),
                 c4 = common::py_round(cosine, 4);
    // The hash covers the rounded scores, the same numbers the caller receives. Shared keywords
    // are not part of it.
    const std::string vs =
        common::float_text(o4) + ":" + common::float_text(j4) + ":" + common::float_text(c4);
    return Json{{"word_overlap", o4},
                {"jaccard", j4},
                {"cosine", c4},
                {"shared_keywords", keywords},
                {"verification_hash", verification_hash(vs)}};
}

Json sentiment_analysis(const Json& payload) {
    util::require_map(payload);
    const std::string text = util::get_text(payload, "text");
    if (util::blank(text)) {
        return Json{{"sentiment", "neutral"},
                    {"confidence", 0.0},
                    {"emotions", Json::object()},
                    {"toxicity_score", 0.0},
                    {"verification_hash", "empty"}};
    }
    const std::string low = common::lower(text);
    // Other characters are removed, not replaced by spaces, so the parts of "well-known" join into
    // "wellknown".
    const std::string letters_only =
        util::keep_chars(low, [](char32_t c) { return (c >= 'a' && c <= 'z') || common::is_space(c); });
    const auto split_words = common::split(letters_only);
    const std::unordered_set<std::string> words(split_words.begin(), split_words.end());

    const std::size_t p = hits(words, tb::POSITIVE_WORDS), n = hits(words, tb::NEGATIVE_WORDS);
    std::string sentiment = "neutral";
    double confidence = 0.5;
    // With r the positive share, one positive word gives 0.5 + 0.4 = 0.9. Three positive and two
    // negative give r = 0.6, which stays neutral at 0.4 + 0.2 * 0.1 = 0.42. Without any hit the
    // confidence keeps its starting 0.5.
    if (p + n > 0) {
        const double r = static_cast<double>(p) / static_cast<double>(p + n);
        if (r > 0.6) {
            sentiment = "positive";
            confidence = std::min(0.5 + 0.4 * r, 0.95);
        } else if (r < 0.4) {
            sentiment = "negative";
            confidence = std::min(0.5 + 0.4 * (1 - r), 0.95);
        } else {
            confidence = 0.4 + 0.2 * std::fabs(r - 0.5);
        }
        // The bonus depends on five distinct list hits, not on text length. It is what can push a
        // score to the 0.95 cap.
        if (p + n >= 5) confidence = std::min(confidence + 0.1, 0.95);
    }
    confidence = common::py_round(confidence, 3);

    Json emotions = Json::object();
    for (const auto& e : tb::EMOTIONS) {
        // Each distinct word adds 0.2, so five reach the cap of 1.0. An emotion without hits gets
        // no key.
        const std::size_t h = hits(words, e.words);
        if (h > 0)
            emotions[std::string(e.name)] = common::py_round(std::min(0.2 * static_cast<double>(h), 1.0), 3);
    }

    double toxicity = 0.0;
    for (const auto& re : toxic_patterns()) toxicity += static_cast<double>(re.finditer(low).size()) * 0.15;
    std::size_t letters = 0, upper = 0;
    // Capitals are counted in the original text, since `low` no longer has them.
    for (char32_t c : common::to_u32(text)) {
        if (!common::is_alpha(c)) continue;
        ++letters;
        if (u_isUUppercase(static_cast<UChar32>(c))) ++upper;
    }
    // The length test runs first and so also rules out a division by zero. "YOU ARE AN IDIOT" has
    // 13 letters, all upper case, and gains 0.3.
    if (letters > 10 && static_cast<double>(upper) / static_cast<double>(letters) > 0.7) toxicity += 0.3;
    toxicity = common::py_round(std::min(toxicity, 1.0), 3);

    const std::string vs =
        sentiment + ":" + common::float_text(confidence) + ":" + common::float_text(toxicity);
    return Json{{"sentiment", sentiment},
                {"confidence", confidence},
                {"emotions", emotions},
                {"toxicity_score", toxicity},
                {"verification_hash", verification_hash(vs)}};
}

}  // namespace velk::compute
