// summarize, text_classify and language_detect.

#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>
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

// Python's str.isdigit(): decimal digits and other digits (superscripts, circled digits).
bool py_isdigit(char32_t c) {
    // Values beyond the last code point are turned away before the cast to ICU's signed type.
    if (c > 0x10FFFF) return false;
    const auto t = u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE);
    // Characters that are numeric without being digits, such as the fraction one half, have
    // another type and give false.
    return t == U_NT_DECIMAL || t == U_NT_DIGIT;
}

// A map that keeps insertion order and lets a later assignment replace a value in place.
class OrderedScores {
  public:
    // The candidate index is items_.size() before the append, which is exactly where a new key's
    // item will land. An existing key keeps its position, and that position later decides ties in
    // text_classify.
    void set(const std::string& key, double value) {
        auto [it, fresh] = index_.try_emplace(key, items_.size());
        if (fresh)
            items_.emplace_back(key, value);
        else
            items_[it->second].second = value;
    }
    const std::vector<std::pair<std::string, double>>& items() const { return items_; }

  private:
    // Maps a key to its position in items_. Nothing is ever removed or reordered, so the positions
    // stay valid.
    std::unordered_map<std::string, std::size_t> index_;
    std::vector<std::pair<std::string, double>> items_;
};

std::unordered_set<std::string> word_set(const std::vector<std::string>& words) {
    return {words.begin(), words.end()};
}

}  // namespace

// Text takes one of four ways out: blank, no sentence long enough, few enough sentences to return
// whole, or ranking by word frequency. Outside the blank case the hash is taken over the summary
// alone.
Json summarize(const Json& payload) {
    util::require_map(payload);
    const std::string text = util::get_text(payload, "text");
    if (util::blank(text)) {
        return Json{{"summary", ""},
                    {"key_points", Json::array()},
                    {"word_reduction_pct", 0.0},
                    {"verification_hash", "empty"}};
    }
    const int64_t max_sentences = util::get_int(payload, "max_sentences", 3);
    static const common::Regex boundary(util::py_pattern(tb::SUMMARY_SPLIT_PATTERN));
    std::vector<std::string> sentences;
    for (const auto& piece : boundary.split(common::strip(text))) {
        std::string s = common::strip(piece);
        // Pieces of 10 code points or fewer are not sentences. They can't be chosen, yet their
        // words still count in the frequencies and in the original length below.
        if (common::cp_length(s) > 10) sentences.push_back(std::move(s));
    }
    if (sentences.empty()) {
        // The prefix comes from the unstripped text, and the reduction is a fixed 0.0 here, not a
        // measured value.
        const std::string summary = common::cp_prefix(text, 200);
        return Json{{"summary", summary},
                    {"key_points", Json::array()},
                    {"word_reduction_pct", 0.0},
                    {"verification_hash", verification_hash(summary)}};
    }

    std::string summary;
    std::vector<std::string> key_points;
    // The sign is tested before the cast, because a negative limit would become a huge unsigned
    // number and every text would be returned whole.
    if (max_sentences >= 0 && sentences.size() <= static_cast<uint64_t>(max_sentences)) {
        summary = common::join(sentences, " ");
        // Key points are whole sentences in this branch but single words in the other.
        key_points = sentences;
    } else {
        static const util::WordSet stop(tb::SIMILARITY_STOP_WORDS);
        // Remembers words by first appearance. The hash map has no dependable order, so ties among
        // key points could otherwise change.
        std::vector<std::string> order;
        std::unordered_map<std::string, double> freq;
        for (const auto& w : common::split(common::lower(text))) {
            std::string c = util::clean_word(w);
            if (c.empty() || common::cp_length(c) <= 2 || stop.contains(c)) continue;
            auto [it, fresh] = freq.try_emplace(c, 0.0);
            if (fresh) order.push_back(c);
            it->second += 1.0;
        }
        double highest = 0.0;
        for (const auto& [w, n] : freq) highest = std::max(highest, n);
        // Scales the most frequent word to 1.0. With counts 3, 2 and 1 the weights are 1, 0.667
        // and 0.333. If no word qualified, the map is empty and nothing is divided by the zero in
        // `highest`.
        for (auto& [w, n] : freq) n /= highest;

        std::vector<double> scores;
        for (std::size_t i = 0; i < sentences.size(); ++i) {
            const auto sw = common::split(common::lower(sentences[i]));
            double score = 0.0;
            for (const auto& w : sw) {
                const auto it = freq.find(util::clean_word(w));
                if (it != freq.end()) score += it->second;
            }
            // Dividing by the square root of the length softens the advantage of long sentences.
            // Stop words add no score but do count in the length.
            if (!sw.empty()) score /= std::sqrt(static_cast<double>(sw.size()));
            // The opening and closing sentences are favoured. A lone sentence, ranked when the
            // limit is below 1, gets both factors.
            if (i == 0) score *= 1.3;
            if (i == sentences.size() - 1) score *= 1.1;
            scores.push_back(score);
        }
        auto ranked = util::order_desc(scores);
        // The new size must not exceed the old one: a larger resize would append zeros, which mean
        // the first sentence again.
        ranked.resize(util::py_head(max_sentences, ranked.size()));
        // Sorting the kept indexes restores text order after the selection by score.
        std::sort(ranked.begin(), ranked.end());
        std::vector<std::string> chosen;
        for (std::size_t i : ranked) chosen.push_back(sentences[i]);
        summary = common::join(chosen, " ");

        std::vector<double> norm;
        // `norm` runs parallel to `order`, so the indexes ranked from it can be used on `order`
        // directly.
        for (const auto& w : order) norm.push_back(freq[w]);
        const auto top = util::order_desc(norm);
        for (std::size_t i = 0; i < top.size() && i < 5; ++i) key_points.push_back(order[top[i]]);
    }

    // Both lengths are whitespace-separated words. The floor of 1 keeps the divisor from being
    // zero.
    const double original = static_cast<double>(std::max<std::size_t>(common::split(text).size(), 1));
    const double kept = static_cast<double>(common::split(summary).size());
    const double reduction = common::py_round((1 - kept / original) * 100, 1);
    // Without a positive reduction the value is the integer 0, so the JSON number type differs
    // from the other cases.
    Json pct = reduction > 0 ? Json(reduction) : Json(0);
    return Json{{"summary", summary},
                {"key_points", key_points},
                {"word_reduction_pct", pct},
                {"verification_hash", verification_hash(summary)}};
}

// Built-in categories are scored first and the caller's names second, in one ordered list. That
// order settles ties both for the primary category and for the tags.
Json text_classify(const Json& payload) {
    util::require_map(payload);
    const std::string text = util::get_text(payload, "text");
    if (util::blank(text)) {
        return Json{{"primary_category", "unknown"},
                    {"scores", Json::object()},
                    {"tags", Json::array()},
                    {"verification_hash", "empty"}};
    }
    std::vector<std::string> extra;
    if (const auto it = payload.find("categories"); it != payload.end()) {
        if (!it->is_array()) throw TaskError("categories must be a list of texts");
        // The number of entries is checked before any is copied, and a single bad entry rejects
        // the whole request.
        if (it->size() > MAX_LIST_ITEMS)
            throw TaskError("categories has too many entries (max " + std::to_string(MAX_LIST_ITEMS) + ")");
        for (const auto& c : *it) {
            if (!c.is_string()) throw TaskError("categories must be a list of texts");
            // The name is sanitized before it is measured, so the length limit applies to the text
            // that is actually kept.
            extra.push_back(common::sanitize_utf8(c.get<std::string>()));
            if (common::cp_length(extra.back()) > MAX_TEXT_CHARS)
                throw TaskError("category name is too long");
        }
    }

    const auto words = word_set(common::split(util::keep_chars(common::lower(text), [](char32_t c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || common::is_space(c);
    })));
    OrderedScores scores;
    for (const auto& cat : tb::CATEGORIES) {
        std::size_t hits = 0;
        for (auto w : cat.words) hits += words.count(std::string(w));
        // The score is the share of the category's own word list that occurs in the text: 5 hits
        // in 24 words give 0.2083. Zero scores are stored too, so the list isn't empty when the
        // best entry is read.
        scores.set(std::string(cat.name),
                   common::py_round(static_cast<double>(hits) / static_cast<double>(cat.words.size()), 4));
    }
    for (const auto& name : extra) {
        // The name is lowered and split but not filtered like the text, so only parts made of a-z
        // and 0-9 can match.
        const auto parts = common::split(common::lower(name));
        std::size_t hits = 0;
        for (const auto& w : parts) hits += words.count(w);
        // This test also prevents a division by zero for a name without words, and keeps a name
        // without hits from overwriting a built-in score with 0.
        if (hits > 0)
            scores.set(name,
                       common::py_round(static_cast<double>(hits) / static_cast<double>(parts.size()), 4));
    }

    const auto& items = scores.items();
    std::size_t best = 0;
    for (std::size_t i = 1; i < items.size(); ++i)
        if (items[i].second > items[best].second) best = i;
    const std::string primary = items[best].second == 0 ? "general" : items[best].first;

    std::vector<double> values;
    for (const auto& [name, v] : items) values.push_back(v);
    std::vector<std::string> tags;
    Json positive = Json::object();
    for (std::size_t i : util::order_desc(values)) {
        // Values come in descending order, so the first zero ends the list. The tag limit does not
        // stop the loop, because `positive` must receive the remaining scores.
        if (items[i].second <= 0) break;
        if (tags.size() < 5) tags.push_back(items[i].first);
        positive[items[i].first] = items[i].second;
    }
    return Json{{"primary_category", primary},
                {"scores", positive},
                {"tags", tags},
                {"verification_hash", verification_hash(primary + ":" + util::join_first(tags, 3, ","))}};
}

// Counts characters per script range, takes the most frequent script as the language, and for
// Latin text refines that by looking for typical words.
Json language_detect(const Json& payload) {
    util::require_map(payload);
    const std::string text = util::get_text(payload, "text");
    if (util::blank(text)) {
        return Json{{"language", "unknown"},
                    {"confidence", 0.0},
                    {"scripts", Json::array()},
                    {"char_distribution", Json::object()},
                    {"verification_hash", "empty"}};
    }
    const std::u32string cps = common::to_u32(text);
    std::vector<std::size_t> seen;  // script indexes in order of first appearance
    std::array<std::size_t, tb::SCRIPTS.size()> counts{};
    std::size_t alpha = 0, digits = 0, spaces = 0, punct = 0;
    const std::u32string punct_set = common::to_u32(tb::DETECT_PUNCTUATION);
    for (char32_t c : cps) {
        for (std::size_t s = 0; s < tb::SCRIPTS.size(); ++s) {
            // The first range that holds the character wins, so a character adds to at most one
            // script. `alpha` therefore means "in some script range", not "is a letter".
            if (c < tb::SCRIPTS[s].lo || c > tb::SCRIPTS[s].hi) continue;
            if (counts[s]++ == 0) seen.push_back(s);
            ++alpha;
            break;
        }
        // This chain is independent of the script loop. One character can count in both, so the
        // figures need not add up to the total.
        if (py_isdigit(c))
            ++digits;
        else if (common::is_space(c))
            ++spaces;
        else if (punct_set.find(c) != std::u32string::npos)
            ++punct;
    }

    std::string language = "unknown";
    double confidence = 0.0;
    std::vector<std::string> scripts;
    if (!seen.empty()) {
        std::size_t primary = seen[0];
        // Strictly greater, so on equal counts the script seen first stays primary.
        for (std::size_t s : seen)
            if (counts[s] > counts[primary]) primary = s;
        language = std::string(tb::SCRIPTS[primary].language);
        // The share is taken among script characters only. Six Thai against five Latin give 6 / 11
        // + 0.1 = 0.645, and a single script is capped at 0.99.
        confidence = common::py_round(
            std::min(static_cast<double>(counts[primary]) / static_cast<double>(alpha) + 0.1, 0.99), 3);
        if (tb::SCRIPTS[primary].name == "latin") {
            // Words are split at whitespace with punctuation left attached, so "casa," is not the
            // same entry as "casa".
            const auto words = word_set(common::split(common::lower(text)));
            std::string best = "en";
            std::size_t best_hits = 0;
            for (const auto& hint : tb::LATIN_HINTS) {
                std::size_t h = 0;
                for (auto w : hint.words) h += words.count(std::string(w));
                if (h > best_hits) {
                    best = std::string(hint.name);
                    best_hits = h;
                }
            }
            // Below two hits the language from the script table stands.
            if (best_hits >= 2) language = best;
        }
        std::vector<std::size_t> ranked = seen;
        // Stability matters: tied scripts keep their order of appearance, so the first name listed
        // is the primary script chosen above.
        std::stable_sort(ranked.begin(), ranked.end(),
                         [&](std::size_t a, std::size_t b) { return counts[a] > counts[b]; });
        for (std::size_t s : ranked) scripts.emplace_back(tb::SCRIPTS[s].name);
    }

    Json dist = Json{{"alpha", alpha},
                     {"digits", digits},
                     {"spaces", spaces},
                     {"punctuation", punct},
                     {"total", cps.size()}};
    // Scripts that don't occur get no key at all, instead of a zero.
    for (std::size_t s : seen) dist["script_" + std::string(tb::SCRIPTS[s].name)] = counts[s];
    const std::string vs =
        language + ":" + common::float_text(confidence) + ":" + util::join_first(scripts, 3, ",");
    return Json{{"language", language},
                {"confidence", confidence},
                {"scripts", scripts},
                {"char_distribution", dist},
                {"verification_hash", verification_hash(vs)}};
}

}  // namespace velk::compute
