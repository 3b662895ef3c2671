// Sentiment of each clause and how it moves across contrast connectors.

#include <algorithm>

#include "common/num.h"
#include "common/text.h"
#include "pipeline/brain/v2/language/semantic_nlu.h"
#include "pipeline/brain/v2/language/semantic_nlu_internal.h"
#include "pipeline/brain/v2/language/semantic_nlu_sentiment_tables.h"
#include "pipeline/brain/v2/language/semantic_nlu_tables.h"

namespace pipeline::brain::v2::language {

using common::Json;
namespace tb = tables;
using namespace detail;

namespace {

// substr clamps the count, so a text shorter than the prefix compares unequal and nothing throws.
bool starts_with(std::u32string_view s, std::u32string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// The size check must come first: the subtraction is unsigned and would wrap for a text shorter
// than the suffix.
bool ends_with(std::u32string_view s, std::u32string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Clause boundaries: contrast connectors (longest first) and the comma and semicolon family.
std::vector<std::pair<std::size_t, std::size_t>> segment_ranges(const std::u32string& text) {
    // Built on the first call and kept for the life of the process, so no destructor runs at exit.
    static const auto* connectors = [] {
        std::vector<std::u32string> v;
        for (const auto c : tb::CONTRAST_CONNECTORS) v.push_back(common::to_u32(c));
        return new std::vector<std::u32string>(longest_first(std::move(v)));
    }();
    std::vector<std::pair<std::size_t, std::size_t>> pieces;
    std::size_t start = 0, i = 0;
    while (i < text.size()) {
        std::size_t cut = 0;
        const char32_t c = text[i];
        if (c == U',' || c == U';' || c == U'。' || c == U'，' || c == U'；') {
            cut = 1;
        } else {
            // With the longest connector first, the first hit is the longest one at this position.
            // In another order, a connector that begins a longer one would win and leave the
            // remainder at the head of the next clause.
            for (const auto& conn : *connectors)
                if (text.compare(i, conn.size(), conn) == 0) {
                    cut = conn.size();
                    break;
                }
        }
        if (cut == 0) {
            ++i;
            continue;
        }
        // The separator belongs to neither clause. "good, bad" is cut at 4 into (0, 4) and (5, 9),
        // and the trimming below turns the second into (6, 9).
        pieces.emplace_back(start, i);
        i += cut;
        start = i;
    }
    pieces.emplace_back(start, text.size());
    std::vector<std::pair<std::size_t, std::size_t>> kept;
    for (auto [a, b] : pieces) {
        while (a < b && common::is_space(text[a])) ++a;
        while (b > a && common::is_space(text[b - 1])) --b;
        // Pieces with nothing but spaces vanish, so "a,,b" gives two clauses and clause positions
        // count kept clauses only.
        if (a < b) kept.emplace_back(a, b);
    }
    // A text of separators or spaces still yields one range. The caller divides by the sum of
    // clause weights and relies on having at least one.
    if (kept.empty()) kept.emplace_back(0, text.size());
    return kept;
}

}  // namespace

// Rounding happens only on output; the flow is computed from the unrounded values.
Json SentimentSegment::to_dict() const {
    return Json{{"text", text},
                {"polarity", common::py_round(polarity, 3)},
                {"intensity", common::py_round(intensity, 3)},
                {"position", position}};
}

Json SentimentFlow::to_dict() const {
    Json segs = Json::array();
    for (const auto& s : segments) segs.push_back(s.to_dict());
    return Json{{"overall_polarity", common::py_round(overall_polarity, 3)},
                {"overall_intensity", common::py_round(overall_intensity, 3)},
                {"flow_direction", flow_direction},
                {"segments", segs}};
}

Json Reference::to_dict() const {
    return Json{{"pronoun", pronoun}, {"resolved_to", resolved_to}, {"confidence", confidence}};
}

Json SemanticResult::to_dict() const {
    Json phrase_list = Json::array(), refs = Json::array();
    for (const auto& p : phrases) phrase_list.push_back(p.to_dict());
    for (const auto& r : references) refs.push_back(r.to_dict());
    return Json{{"negation", negation.to_dict()},
                {"phrases", phrase_list},
                {"sentiment", sentiment.to_dict()},
                {"references", refs},
                {"key_concepts", key_concepts},
                {"topic", topic},
                {"confidence", common::py_round(confidence, 3)},
                {"elapsed_ms", common::py_round(elapsed_ms, 3)}};
}

// sentiment_words_ stays in insertion order and is the list that learning edits;
// sentiment_by_length_ is the sorted copy that scoring scans. The sort has to be stable so that
// table order still decides between words of equal length.
void SemanticNLU::init_sentiment_tables() {
    for (const auto& w : tb::SENTIMENT_WORDS) sentiment_words_.emplace_back(common::to_u32(w.word), w.weight);
    for (const auto& w : tb::INTENSIFIERS) intensifiers_.emplace_back(common::to_u32(w.word), w.weight);
    sentiment_by_length_ = sentiment_words_;
    std::stable_sort(sentiment_by_length_.begin(), sentiment_by_length_.end(),
                     [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
}

// Looks for an intensifier next to the word at [start, end), first in the 10 code points after it,
// then in the 15 before it. Only spaces may stand between the two. A following intensifier beats a
// preceding one, and within a side the first match in list order wins, not the longest. 1.0 leaves
// the score as it is.
double SemanticNLU::intensifier_for(const std::u32string& segment, std::size_t start, std::size_t end) const {
    const std::u32string after = common::to_u32(common::lstrip(common::from_u32(segment.substr(end, 10))));
    for (const auto& [word, multiplier] : intensifiers_)
        if (starts_with(after, word)) return multiplier;
    // Keeps the unsigned subtraction from wrapping near the start: start 20 gives 5, start 4 gives
    // 0.
    const std::size_t from = start >= 15 ? start - 15 : 0;
    const std::u32string before = common::to_u32(common::rstrip(common::from_u32(segment.substr(from, start - from))));
    for (const auto& [word, multiplier] : intensifiers_)
        if (ends_with(before, word)) return multiplier;
    return 1.0;
}

// Scans the lexicon longest word first and scores each word at most once, at its first occurrence,
// so repeating a word does not add weight. The offset and length are code points into the whole
// text; position is left for the caller to set.
SentimentSegment SemanticNLU::score_segment(const std::u32string& text, std::size_t offset, std::size_t length,
                                            const NegationResult& negation) const {
    const std::u32string segment = text.substr(offset, length);
    const std::u32string lowered = lower_aligned(segment);
    std::vector<std::pair<std::size_t, std::size_t>> found;
    std::vector<double> scores;
    // One decision for the whole text: a double negation anywhere turns flipping off in every
    // clause.
    const bool flip = negation.has_negation && !negation.is_double_negation;
    for (const auto& [word, polarity] : sentiment_by_length_) {
        if (word.empty()) continue;
        // lower_aligned keeps one code point per code point, so a position found in either string
        // is valid in both.
        const std::u32string& hay = is_ascii(word) ? lowered : segment;
        const auto pos = hay.find(word);
        if (pos == std::u32string::npos) continue;
        const std::size_t end = pos + word.size();
        // Ranges are half-open, so words that merely touch both count. Longer words claim their
        // range first, which stops a shorter word inside one from being scored again.
        const bool overlaps =
            std::any_of(found.begin(), found.end(), [&](const auto& r) { return pos < r.second && r.first < end; });
        if (overlaps) continue;
        found.emplace_back(pos, end);
        // Intensifiers are matched case-blind; Thai has no case, so the lowered segment serves both.
        double score = polarity * intensifier_for(lowered, pos, end);
        if (flip) {
            // Negation scopes are offsets into the whole text while pos is relative to the clause,
            // so the offset is added before comparing.
            const std::size_t at = offset + pos;
            const bool scoped = std::any_of(negation.negation_scope.begin(), negation.negation_scope.end(),
                                            [&](const auto& s) { return s.first <= at && at < s.second; });
            // Negation reverses the sign and weakens the score: 0.5 with a 1.5 intensifier is
            // 0.75, and becomes -0.6 when negated.
            if (scoped) score *= -0.8;
        }
        scores.push_back(score);
    }
    SentimentSegment s;
    s.text = common::from_u32(segment);
    if (scores.empty()) return s;
    double sum = 0.0, strongest = 0.0;
    for (double v : scores) {
        sum += v;
        strongest = std::max(strongest, std::abs(v));
    }
    // Polarity is the mean and intensity the largest magnitude, so opposing words cancel in one
    // but not in the other: 0.8 and -0.6 give polarity 0.1 and intensity 0.8. The limits matter
    // because an intensifier can lift a score past 1.
    s.polarity = std::clamp(sum / static_cast<double>(scores.size()), -1.0, 1.0);
    s.intensity = std::min(strongest, 1.0);
    return s;
}

// The caller must hold mu_, and the negation must come from this same text because its scopes are
// offsets into it.
SentimentFlow SemanticNLU::sentiment_flow_locked(const std::u32string& text, const NegationResult& negation) const {
    SentimentFlow flow;
    if (text.empty()) return flow;
    const auto ranges = segment_ranges(text);
    double weighted = 0.0, weights = 0.0;
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        SentimentSegment seg = score_segment(text, ranges[i].first, ranges[i].second - ranges[i].first, negation);
        seg.position = i;
        // Later clauses weigh more: 1.0, 1.3, 1.6 and so on. Polarities 0.5 then -0.5 give (0.5 -
        // 0.65) / 2.3, about -0.065, so the ending tips the balance.
        const double w = 1.0 + 0.3 * static_cast<double>(i);
        weighted += seg.polarity * w;
        weights += w;
        flow.overall_intensity = std::max(flow.overall_intensity, seg.intensity);
        flow.segments.push_back(std::move(seg));
    }
    flow.overall_polarity = std::clamp(weighted / weights, -1.0, 1.0);
    // Only neighbouring clauses are compared, and a step must exceed 0.3. Polarities 0.0, 0.2, 0.4
    // therefore stay "stable" although the total rise is 0.4.
    bool up = false, down = false;
    for (std::size_t i = 1; i < flow.segments.size(); ++i) {
        const double change = flow.segments[i].polarity - flow.segments[i - 1].polarity;
        if (change > 0.3) up = true;
        else if (change < -0.3) down = true;
    }
    flow.flow_direction = up && down ? "mixed" : up ? "improving" : down ? "declining" : "stable";
    return flow;
}

// Does not detect negation itself: without an argument it uses a default NegationResult.
SentimentFlow SemanticNLU::analyze_sentiment_flow(std::string_view text, const std::optional<NegationResult>& negation) {
    const std::u32string t = common::to_u32(text);
    std::lock_guard lock(mu_);
    return sentiment_flow_locked(t, negation.value_or(NegationResult{}));
}

// Detection and scoring run under one lock, so a word learned on another thread cannot change the
// vocabulary between them.
double SemanticNLU::get_sentiment_score(std::string_view text) {
    const std::u32string t = common::to_u32(text);
    std::lock_guard lock(mu_);
    const NegationResult negation = detect_negation_locked(t);
    return sentiment_flow_locked(t, negation).overall_polarity;
}

// Both tests are strict, so a score from -0.2 to 0.2 is neither negative nor positive.
bool SemanticNLU::is_negative(std::string_view text) { return get_sentiment_score(text) < -0.2; }

bool SemanticNLU::is_positive(std::string_view text) { return get_sentiment_score(text) > 0.2; }

// A known word gets its new weight in place and keeps its rank among words of equal length; a new
// word goes last and loses such ties.
void SemanticNLU::learn_sentiment_word(std::string_view word, double polarity) {
    const std::u32string w = common::to_u32(word);
    const double p = std::clamp(polarity, -1.0, 1.0);
    std::lock_guard lock(mu_);
    auto it = std::find_if(sentiment_words_.begin(), sentiment_words_.end(), [&](const auto& e) { return e.first == w; });
    if (it != sentiment_words_.end()) it->second = p;
    else sentiment_words_.emplace_back(w, p);
    // The sorted copy must be rebuilt before the lock is released, or scoring would go on using
    // the old weights.
    sentiment_by_length_ = sentiment_words_;
    std::stable_sort(sentiment_by_length_.begin(), sentiment_by_length_.end(),
                     [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
}

void SemanticNLU::learn_intensifier(std::string_view word, double multiplier) {
    const std::u32string w = common::to_u32(word);
    // A learned intensifier can only strengthen: 0.5 is stored as 1.0, which has no effect.
    const double m = std::clamp(multiplier, 1.0, 2.0);
    std::lock_guard lock(mu_);
    // No sorted copy to refresh here, since intensifier_for reads this list in its own order. A
    // new entry is tried last.
    auto it = std::find_if(intensifiers_.begin(), intensifiers_.end(), [&](const auto& e) { return e.first == w; });
    if (it != intensifiers_.end()) it->second = m;
    else intensifiers_.emplace_back(w, m);
}

}  // namespace pipeline::brain::v2::language
