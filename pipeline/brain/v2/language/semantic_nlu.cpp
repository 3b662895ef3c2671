/*
 * Finds negations and fixed phrases in a message and reports them with code-point offsets. Text is
 * decoded to UTF-32 first, so that an offset counts characters and not UTF-8 bytes. The
 * constructor loads the built-in tables into sorted word lists and a trie, and the learn methods
 * extend these later. Negation is searched in order of strength: double negation ends the search,
 * then negation phrases claim their spans, then single words fill what is left. Public methods
 * take the mutex and hand over to the "_locked" variants, which expect it to be held already,
 * because the mutex cannot be taken twice by one thread.
 */
#include "pipeline/brain/v2/language/semantic_nlu.h"

#include <algorithm>

#include <unicode/uchar.h>

#include "common/text.h"
#include "pipeline/brain/v2/language/semantic_nlu_internal.h"
#include "pipeline/brain/v2/language/semantic_nlu_tables.h"

namespace pipeline::brain::v2::language {

using common::Json;
namespace tb = tables;

namespace detail {

// Uses the one-to-one case mapping, not full case conversion, which may turn one character into
// several and shift the later offsets.
std::u32string lower_aligned(std::u32string_view s) {
    // One code point for one code point, so offsets found in the lower-cased text hold in the original.
    std::u32string out(s);
    for (auto& c : out) c = static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
    return out;
}

bool is_ascii(std::u32string_view s) {
    return std::all_of(s.begin(), s.end(), [](char32_t c) { return c < 0x80; });
}

std::u32string strip32(std::u32string_view s) {
    std::size_t a = 0, b = s.size();
    while (a < b && common::is_space(s[a])) ++a;
    while (b > a && common::is_space(s[b - 1])) --b;
    return std::u32string(s.substr(a, b - a));
}

// Longer words come first so that a search meets a long word before a shorter one inside it. The
// stable sort keeps table order among words of equal length.
std::vector<std::u32string> longest_first(std::vector<std::u32string> words) {
    std::stable_sort(words.begin(), words.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
    return words;
}

bool starts_with_connector(std::u32string_view rest) {
    for (const auto connector : tb::CONTRAST_CONNECTORS) {
        const std::u32string c = common::to_u32(connector);
        if (rest.substr(0, c.size()) == c) return true;
    }
    return false;
}

// Returns the exclusive end of what a negation covers when its word ends at `position`: normally
// the next word and the one after it. For "not good at all" with position 3, the walk passes
// "good", meets the space at 8 and, if "at" opens no contrast connector, takes that word too and
// returns 11.
std::size_t negation_scope_end(std::u32string_view text, std::size_t position) {
    const std::size_t n = text.size();
    if (position >= n) return n;
    std::size_t i = position;
    while (i < n && (text[i] == U' ' || text[i] == U'\t')) ++i;
    const auto is_stop = [](char32_t c) { return c == U'.' || c == U'!' || c == U'?' || c == U'。' || c == U'\n'; };
    std::size_t walked = 0;
    // The limit of 15 characters matters for Thai, where a clause may run on without any space to
    // stop at. Sentence marks and line breaks end the scope earlier.
    while (i < n && walked < 15) {
        const char32_t c = text[i];
        if (is_stop(c)) return i;
        // A contrast connector after the space starts a new clause, so the scope ends before the
        // space and the other clause is not negated.
        if (c == U' ' && walked > 0) {
            std::size_t r = i;
            while (r < n && common::is_space(text[r])) ++r;
            if (starts_with_connector(text.substr(r))) return i;
            ++i;
            while (i < n && text[i] != U' ' && text[i] != U'\t' && text[i] != U'.' && text[i] != U'!' &&
                   text[i] != U'?' && text[i] != U'\n')
                ++i;
            return i;
        }
        ++i;
        ++walked;
    }
    return i;
}

}  // namespace detail

using namespace detail;

Json NegationResult::to_dict() const {
    Json scopes = Json::array();
    // Each scope becomes a two-element array, start then exclusive end.
    for (const auto& [a, b] : negation_scope) scopes.push_back(Json::array({a, b}));
    return Json{{"has_negation", has_negation},
                {"negated_terms", negated_terms},
                {"negation_scope", scopes},
                {"is_double_negation", is_double_negation},
                {"confidence", confidence}};
}

Json PhraseMatch::to_dict() const {
    return Json{{"phrase", phrase}, {"meaning", meaning}, {"type", phrase_type},
                {"start", start},   {"end", end},         {"confidence", confidence}};
}

// Walks the phrase one code point at a time and adds nodes where the path ends. Inserting a known
// phrase replaces its meaning and type. An empty phrase marks the root, which search_all never
// reports because it tests a node only after a step.
void PhraseTrie::insert(std::string_view phrase, PhraseValue value) {
    std::size_t node = 0;
    for (char32_t c : common::to_u32(phrase)) {
        auto& children = nodes_[node].children;
        const auto it = std::find_if(children.begin(), children.end(), [c](const auto& e) { return e.first == c; });
        if (it != children.end()) {
            node = it->second;
        } else {
            nodes_.emplace_back();
            // Adding a node may move the whole vector and leave `children` dangling, so the parent
            // is looked up again by index. For the same reason children are stored as indices, not
            // pointers.
            nodes_[node].children.emplace_back(c, nodes_.size() - 1);
            node = nodes_.size() - 1;
        }
    }
    nodes_[node].terminal = true;
    nodes_[node].value = std::move(value);
    ++size_;
}

// Collects every match from every start, then keeps a non-overlapping set from left to right. With
// the phrases "ab", "abc" and "cd" in the text "abcd", the sorted hits are [0,3), [0,2) and [2,4);
// the first is kept and the other two start before 3, so they go.
std::vector<PhraseTrie::Hit> PhraseTrie::search_all(std::string_view text) const {
    const std::u32string t = common::to_u32(text);
    std::vector<Hit> all;
    for (std::size_t start = 0; start < t.size(); ++start) {
        std::size_t node = 0;
        for (std::size_t i = start; i < t.size(); ++i) {
            const auto& children = nodes_[node].children;
            const auto it = std::find_if(children.begin(), children.end(), [&](const auto& e) { return e.first == t[i]; });
            if (it == children.end()) break;
            node = it->second;
            if (nodes_[node].terminal)
                all.push_back({start, i + 1, common::from_u32(t.substr(start, i + 1 - start)), nodes_[node].value});
        }
    }
    std::stable_sort(all.begin(), all.end(), [](const Hit& a, const Hit& b) {
        if (a.start != b.start) return a.start < b.start;
        return (a.end - a.start) > (b.end - b.start);
    });
    std::vector<Hit> kept;
    std::size_t last_end = 0;
    for (auto& h : all) {
        if (h.start < last_end) continue;
        last_end = h.end;
        kept.push_back(std::move(h));
    }
    return kept;
}

SemanticNLU::SemanticNLU() {
    for (const auto w : tb::DIRECT_NEGATIONS) direct_negations_.push_back(common::to_u32(w));
    for (const auto w : tb::ENGLISH_NEG_CONTRACTIONS) contractions_.push_back(common::to_u32(w));
    // Must follow the two loops above, since it builds the sorted lists from the words they load.
    rebuild_negation_words();
    std::vector<std::u32string> phrases, doubles;
    for (const auto p : tb::NEGATION_PHRASES) phrases.push_back(common::to_u32(p));
    for (const auto p : tb::DOUBLE_NEGATION_PATTERNS) doubles.push_back(common::to_u32(p));
    negation_phrases_ = longest_first(std::move(phrases));
    double_patterns_ = longest_first(std::move(doubles));
    for (const auto& row : tb::PHRASE_PATTERNS)
        trie_.insert(row.phrase, PhraseValue{std::string(row.meaning), std::string(row.type)});
    init_sentiment_tables();
}

// Works on copies, so direct_negations_ keeps its own order with learned words at the end.
void SemanticNLU::rebuild_negation_words() {
    std::vector<std::u32string> all = direct_negations_;
    all.insert(all.end(), contractions_.begin(), contractions_.end());
    negation_words_ = longest_first(std::move(all));
    direct_by_length_ = longest_first(direct_negations_);
}

NegationResult SemanticNLU::detect_negation(std::string_view text) {
    const std::u32string t = common::to_u32(text);
    std::lock_guard lock(mu_);
    return detect_negation_locked(t);
}

// Confidence tells which pass decided: 0.9 for a double negation, 0.85 for phrases or single
// words, 0.95 when nothing was found. An empty text returns at once with confidence 0.
NegationResult SemanticNLU::detect_negation_locked(const std::u32string& text) {
    NegationResult r;
    if (text.empty()) return r;
    const auto finish = [&](double confidence) {
        r.has_negation = !r.negation_scope.empty();
        // Counts texts with a negation, not the number of scopes in them.
        if (r.has_negation) ++total_negations_found_;
        r.confidence = r.has_negation ? confidence : 0.95;
        return r;
    };
    for (const auto& pattern : double_patterns_) {
        const auto pos = text.find(pattern);
        if (pos == std::u32string::npos) continue;
        const std::size_t after = pos + pattern.size();
        // The scope of a double negation is simply the next ten characters, cut at the end of the
        // text. A pattern of 6 characters found at 4 in a text of 30 gives the scope [4, 20).
        const std::size_t end = std::min(after + 10, text.size());
        r.is_double_negation = true;
        r.negation_scope.emplace_back(pos, end);
        const std::u32string term = strip32(std::u32string_view(text).substr(after, end - after));
        if (!term.empty()) r.negated_terms.push_back(common::from_u32(term));
        // Returning here keeps the words inside the pattern from being reported again as plain
        // negations.
        return finish(0.9);
    }

    std::vector<std::pair<std::size_t, std::size_t>> taken;
    const auto overlaps = [&](std::size_t a, std::size_t b) {
        // Spans are half-open, so two that only touch do not overlap.
        return std::any_of(taken.begin(), taken.end(), [&](const auto& r2) { return a < r2.second && r2.first < b; });
    };
    // The scope includes the negation word itself, while the negated term is only the trimmed text
    // behind it. A scope without text behind the word adds no term.
    const auto add_scope = [&](std::size_t start, std::size_t word_end, std::size_t scope_end) {
        r.negation_scope.emplace_back(start, scope_end);
        taken.emplace_back(start, scope_end);
        if (scope_end > word_end) {
            const std::u32string term = strip32(std::u32string_view(text).substr(word_end, scope_end - word_end));
            if (!term.empty()) r.negated_terms.push_back(common::from_u32(term));
        }
    };
    // Phrases go before single words so that their spans are already taken when a word inside them
    // turns up. Only the first occurrence of each phrase is used.
    for (const auto& phrase : negation_phrases_) {
        const auto pos = text.find(phrase);
        if (pos == std::u32string::npos) continue;
        const std::size_t end = pos + phrase.size();
        add_scope(pos, end, negation_scope_end(text, end));
    }

    const std::u32string lowered = lower_aligned(text);
    for (const auto& word : negation_words_) {
        if (word.empty()) continue;
        const bool ascii = is_ascii(word);
        // ASCII words are searched in the lower-cased copy, others in the text as written; both
        // have the same length, so `pos` fits either.
        const std::u32string& hay = ascii ? lowered : text;
        for (auto pos = hay.find(word); pos != std::u32string::npos; pos = hay.find(word, pos + 1)) {
            const std::size_t end = pos + word.size();
            // An ASCII word must stand alone: "not" would be refused inside "nothing" because a
            // letter follows it.
            if (ascii && ((pos > 0 && common::is_alpha(hay[pos - 1])) || (end < hay.size() && common::is_alpha(hay[end]))))
                continue;
            if (overlaps(pos, end)) continue;
            const tb::PhraseRow* phrase = nullptr;
            std::u32string phrase32;
            // Looks for a fixed phrase that contains this word and really stands around this
            // occurrence. If the word sits at offset 1 in the phrase and was found at 5, the
            // phrase must start at 4. The first fitting row in table order decides.
            for (const auto& row : tb::PHRASE_PATTERNS) {
                const std::u32string p = common::to_u32(row.phrase);
                if (p == word) continue;
                const auto offset = p.find(word);
                // An offset beyond `pos` would put the phrase before the start of the text and
                // make the unsigned subtraction below wrap around.
                if (offset == std::u32string::npos || offset > pos) continue;
                if (hay.compare(pos - offset, p.size(), p) != 0) continue;
                phrase = &row;
                phrase32 = p;
                break;
            }
            if (!phrase) {
                add_scope(pos, end, negation_scope_end(text, end));
                continue;
            }
            if (phrase->type != "negation_phrase") continue;  // "ไม่เป็นไร", "อย่างไร": not a negation
            const std::size_t span_end = std::min(pos + phrase32.size(), text.size());
            r.negation_scope.emplace_back(pos, span_end);
            taken.emplace_back(pos, span_end);
            std::u32string rest = phrase32;
            // Drops the leading negation from the phrase, trying the longest first: with both "ab"
            // and "abc" as leads, "abcd" leaves "d", not "cd".
            for (const auto& lead : direct_by_length_)
                if (rest.compare(0, lead.size(), lead) == 0) {
                    rest = rest.substr(lead.size());
                    break;
                }
            rest = strip32(rest);
            if (!rest.empty()) r.negated_terms.push_back(common::from_u32(rest));
        }
    }
    return finish(0.85);
}

std::vector<PhraseMatch> SemanticNLU::match_phrases(std::string_view text) {
    std::lock_guard lock(mu_);
    return match_phrases_locked(text);
}

std::vector<PhraseMatch> SemanticNLU::match_phrases_locked(std::string_view text) {
    std::vector<PhraseMatch> out;
    for (auto& hit : trie_.search_all(text))
        out.push_back(PhraseMatch{hit.text, hit.value.meaning, hit.value.type, hit.start, hit.end, 0.95});
    total_phrases_found_ += out.size();
    return out;
}

void SemanticNLU::learn_phrase(std::string_view phrase, std::string_view meaning, std::string_view phrase_type) {
    std::lock_guard lock(mu_);
    trie_.insert(phrase, PhraseValue{std::string(meaning), std::string(phrase_type)});
}

// Detection reads only the lists sorted by length, so the new word has no effect on it until they
// are rebuilt.
void SemanticNLU::learn_negation_word(std::string_view word) {
    std::lock_guard lock(mu_);
    direct_negations_.push_back(common::to_u32(word));
    rebuild_negation_words();
}

}  // namespace pipeline::brain::v2::language
