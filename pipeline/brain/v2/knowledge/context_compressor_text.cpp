// Context compressor: token estimates, text sets, sentence cutting and the four compression levels.

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "common/sorted_sets.h"
#include "common/regex.h"
#include "common/text.h"
#include "pipeline/brain/v2/knowledge/context_compressor.h"
#include "pipeline/brain/v2/knowledge/context_compressor_tables.h"

namespace pipeline::brain::v2::knowledge {
namespace {

// This and the pattern functions below build their regex on the first call and never delete it.
// The static initialisation is thread-safe, and a pattern stays usable while other statics are
// being destroyed at exit.
const common::Regex& latin_run() {
    static const auto* re = new common::Regex("[A-Za-z]+");
    return *re;
}
// Expects lower-cased text, as upper-case letters match neither part. Digits and single letters
// are left out: "port a 8080" gives only "port".
const common::Regex& keyword_run() {
    static const auto* re = new common::Regex(R"([a-z]{2,}|[\u0E00-\u0E7F]{2,})");
    return *re;
}
// The lookbehind leaves the end mark on its sentence, and white space is required after it, so
// "10.5" or "file.txt" is not cut.
const common::Regex& sentence_cut() {
    static const auto* re = new common::Regex(R"((?<=[.!?])\s+)");
    return *re;
}
const common::Regex& code_like() {
    static const auto* re = new common::Regex(CTX_CODE_PATTERN);
    return *re;
}
const common::Regex& digit() {
    static const auto* re = new common::Regex(R"(\d)");
    return *re;
}
const common::Regex& spaces_tabs() {
    static const auto* re = new common::Regex(R"([ \t]+)");
    return *re;
}
const common::Regex& many_newlines() {
    static const auto* re = new common::Regex(R"(\n{3,})");
    return *re;
}
const common::Regex& any_space() {
    static const auto* re = new common::Regex(R"(\s+)");
    return *re;
}

// Thai fillers go only before white space, ",", "." or the end; English fillers as whole words.
const std::vector<common::Regex>& filler_regexes() {
    static const auto* list = [] {
        auto* v = new std::vector<common::Regex>();
        // The lookahead consumes nothing, so a comma or blank after the filler survives, while the
        // white space before it goes.
        for (auto f : CTX_THAI_FILLERS)
            v->emplace_back(R"(\s*)" + common::regex_escape(f) + R"((?=[\s,.]|$))");
        // The comma and blanks after the word go with it, so "um, server" becomes "server" and not
        // ", server".
        for (auto f : CTX_ENGLISH_FILLERS) {
            v->emplace_back(R"(\b)" + common::regex_escape(f) + R"(\b,?\s*)", common::RE_IGNORECASE);
        }
        return v;
    }();
    return *list;
}

// Plain substring search without word limits: a short table word also matches inside a longer one.
// The text must already be lower case.
template <std::size_t N>
bool contains_any(const std::string& low, const std::array<std::string_view, N>& words) {
    for (auto w : words) {
        if (low.find(w) != std::string::npos) return true;
    }
    return false;
}

bool has_key_word(const std::string& low) {
    return contains_any(low, CTX_THAI_ACTION_WORDS) || contains_any(low, CTX_ENGLISH_ACTION_WORDS) ||
           contains_any(low, CTX_THAI_DECISION_WORDS) || contains_any(low, CTX_ENGLISH_DECISION_WORDS) ||
           contains_any(low, CTX_THAI_FACT_WORDS) || contains_any(low, CTX_ENGLISH_FACT_WORDS);
}

std::string remove_fillers(std::string_view text) {
    std::string s(text);
    // Each pattern works on what the previous ones left, so table order matters: removing one
    // filler can put another at the end of the text, where a later pattern then finds it.
    for (const auto& re : filler_regexes()) s = re.sub(s, "");
    return s;
}

// Packs each pair of neighbouring code points into one number, the first in the upper 32 bits, so
// Thai and Latin pairs compare as plain integers. The result is sorted without duplicates, as
// shared() needs: "abab" gives two entries, ab and ba. Text of fewer than two code points gives an
// empty set.
std::vector<uint64_t> bigram_set(std::string_view text) {
    const std::u32string u = common::to_u32(common::lower(text));
    std::vector<uint64_t> out;
    // Written as i + 1 < size because size() - 1 would wrap round to a huge value on empty text.
    for (std::size_t i = 0; i + 1 < u.size(); ++i)
        out.push_back((static_cast<uint64_t>(u[i]) << 32) | u[i + 1]);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// Sorted and free of duplicates, so two sets can be intersected, or compared with == as
// compress_heavy does.
std::vector<std::string> keyword_set(std::string_view text) {
    auto kw = keyword_run().findall(common::lower(text));
    std::sort(kw.begin(), kw.end());
    kw.erase(std::unique(kw.begin(), kw.end()), kw.end());
    return kw;
}

// Both inputs must be sorted and free of duplicates, which bigram_set and keyword_set ensure.
template <typename T>
std::size_t shared(const std::vector<T>& a, const std::vector<T>& b) {
    return common::sorted_intersection_size(a, b);
}

// Cuts a sentence into subject|predicate|object at a predicate from the tables. Thai predicates
// are tried before English ones, and table order decides, not position in the sentence. For each
// predicate only its first occurrence is tried; if either side is then shorter than two code
// points, the next predicate gets its turn.
std::optional<std::string> triple_of(const std::string& sentence) {
    const std::string s = common::strip(sentence);
    if (common::cp_length(s) < 5) return std::nullopt;
    auto make = [](const std::string& left, const std::string& pred,
                   const std::string& right) -> std::optional<std::string> {
        // The subject keeps its last 50 code points and the object its first 50, so both keep the
        // words nearest the predicate.
        const std::string subj = common::cp_suffix(common::strip(left), 50);
        const std::string obj = common::cp_prefix(common::strip(right), 50);
        if (common::cp_length(subj) < 2 || common::cp_length(obj) < 2) return std::nullopt;
        return common::replace_all(subj, " ", "_") + "|" + pred + "|" + common::replace_all(obj, " ", "_");
    };
    for (auto p : CTX_THAI_PREDICATES) {
        const auto at = s.find(p);
        if (at == std::string::npos) continue;
        if (auto t = make(s.substr(0, at), std::string(p), s.substr(at + p.size()))) return t;
    }
    const std::string low = common::lower(s);
    // Lower-casing keeps every code point's place unless a rare letter changes length; then the lowered
    // text is split instead.
    const bool aligned = common::cp_length(low) == common::cp_length(s);
    for (auto p : CTX_ENGLISH_PREDICATES) {
        const auto at = low.find(p);
        if (at == std::string::npos) continue;
        // `at` is a byte offset into `low`, so it may be applied to `s` only when the byte sizes
        // agree too; the original spelling is then kept, as in "The_sky|is|blue_today.".
        const std::string& base = aligned && low.size() == s.size() ? s : low;
        if (auto t = make(base.substr(0, at), common::strip(p), base.substr(at + p.size()))) return t;
    }
    return std::nullopt;
}

}  // namespace

// Weighs Thai by letter (1.5 to a token) and Latin by run (1.3 tokens each), then rounds the sum
// down: three Thai letters and "ok" give 2 + 1.3, so 3. Digits and punctuation count only when the
// text has neither script, at four code points to a token. Text that is not empty costs at least
// 1, so no stored entry is free.
int64_t estimate_tokens(std::string_view text) {
    if (text.empty()) return 0;
    const double thai = static_cast<double>(common::thai_count(text)) / 1.5;
    const double english = static_cast<double>(latin_run().findall(text).size()) * 1.3;
    if (thai == 0.0 && english == 0.0) {
        return std::max<int64_t>(1, static_cast<int64_t>(common::cp_length(text) / 4));
    }
    return std::max<int64_t>(1, static_cast<int64_t>(std::floor(thai + english)));
}

std::vector<uint64_t> context_bigrams(std::string_view text) { return bigram_set(text); }
std::vector<std::string> context_keywords(std::string_view text) { return keyword_set(text); }

double context_relevance(const std::vector<uint64_t>& qb, const std::vector<std::string>& qk,
                         const std::vector<uint64_t>& tb, const std::vector<std::string>& tk) {
    const double b = (qb.empty() || tb.empty()) ? 0.0 : static_cast<double>(shared(qb, tb)) / qb.size();
    const double k = (qk.empty() || tk.empty()) ? 0.0 : static_cast<double>(shared(qk, tk)) / qk.size();
    return 0.4 * b + 0.6 * k;
}

double context_relevance(std::string_view query, std::string_view text) {
    if (query.empty() || text.empty()) return 0.0;
    return context_relevance(bigram_set(query), keyword_set(query), bigram_set(text), keyword_set(text));
}

// Cuts at line breaks first, so a line without an end mark is still its own sentence, then after
// ".", "!" or "?". Pieces of one or two code points are dropped, so the result can be empty for
// text that is not.
std::vector<std::string> context_sentences(std::string_view text) {
    std::vector<std::string> out;
    for (const auto& line : common::split(text, "\n")) {
        for (const auto& piece : sentence_cut().split(line)) {
            std::string p = common::strip(piece);
            if (common::cp_length(p) > 2) out.push_back(std::move(p));
        }
    }
    return out;
}

// Adds up fixed marks: 0.3 for a key word, 0.2 for a digit, 0.2 for a code-like part, 0.15 for 21
// to 199 code points or 0.1 from 200 on, and 0.15 for a specialised word. The highest sum is 1.0.
double ContextCompressor::sentence_importance(std::string_view sentence) {
    const std::string low = common::lower(sentence);
    double score = 0.0;
    if (has_key_word(low)) score += 0.3;
    if (digit().test(sentence)) score += 0.2;
    if (code_like().test(sentence)) score += 0.2;
    const std::size_t len = common::cp_length(sentence);
    if (len > 20 && len < 200) score += 0.15;
    if (len >= 200) score += 0.1;
    for (auto w : CTX_SPECIALISED_WORDS) {
        if (low.find(common::lower(w)) != std::string::npos) {
            score += 0.15;
            // The mark is given once, however many specialised words occur.
            break;
        }
    }
    return std::min(score, 1.0);
}

std::string ContextCompressor::compress_light(std::string_view text) {
    std::string s = remove_fillers(text);
    // Newlines are left alone here because context_sentences later cuts at them.
    s = spaces_tabs().sub(s, " ");
    s = many_newlines().sub(s, "\n\n");
    // Stripping comes last, since an English filler at the end leaves the blank before it behind.
    return common::strip(s);
}

// Keeps about the best quarter of the sentences, in order of score and not of the text.
std::string ContextCompressor::compress_moderate(std::string_view text) {
    const std::string light = compress_light(text);
    const auto sentences = context_sentences(light);
    if (sentences.size() <= 2) return light;
    std::vector<std::string> kept;
    for (const auto& s : sentences) {
        const std::string low = common::lower(s);
        const bool greeting =
            contains_any(low, CTX_THAI_GREETINGS) || contains_any(low, CTX_ENGLISH_GREETINGS);
        // From 50 code points on, a sentence stays even with a greeting in it, as it probably says
        // more than hello.
        if (common::cp_length(s) < 50 && greeting) continue;
        kept.push_back(s);
    }
    // When the text was nothing but short greetings, the light form is returned instead of an
    // empty one.
    if (kept.empty()) return light;
    std::vector<std::pair<double, std::string>> scored;
    for (auto& s : kept) scored.emplace_back(sentence_importance(s), s);
    // The stable sort leaves sentences of equal score in text order.
    std::stable_sort(scored.begin(), scored.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    // Nine sentences leave two, and fewer than eight leave one. Repeats are removed only after
    // this cut and no lower-ranked sentence takes their place.
    scored.resize(std::max<std::size_t>(1, scored.size() / 4));
    std::vector<std::string> accepted;
    std::vector<std::vector<uint64_t>> accepted_sets;
    for (const auto& [score, s] : scored) {
        const auto b = bigram_set(s);
        bool repeat = false;
        for (const auto& a : accepted_sets) {
            const std::size_t larger = std::max(a.size(), b.size());
            // Dividing by the larger set keeps a short sentence from counting as a repeat just
            // because a longer one contains it.
            if (larger > 0 && static_cast<double>(shared(a, b)) / static_cast<double>(larger) > 0.7) {
                repeat = true;
                break;
            }
        }
        if (repeat) continue;
        accepted.push_back(s);
        accepted_sets.push_back(b);
    }
    return common::join(accepted, " ");
}

std::string ContextCompressor::compress_heavy(std::string_view text) {
    const auto sentences = context_sentences(text);
    if (sentences.empty()) return std::string(text);
    std::vector<std::string> kept;
    for (const auto& s : sentences) {
        const std::string low = common::lower(s);
        // The test reads the sentence before its fillers are removed; the cleaning below cannot
        // change which sentences are kept.
        if (!has_key_word(low) && !digit().test(s) && !code_like().test(s)) continue;
        std::string core = common::strip(any_space().sub(remove_fillers(s), " "));
        // Counted in code points, so a Thai letter is never split in the middle of its bytes.
        if (common::cp_length(core) > 150) core = common::cp_prefix(core, 147) + "...";
        kept.push_back(std::move(core));
    }
    if (kept.empty()) {
        if (sentences.size() >= 2) return sentences.front() + " ... " + sentences.back();
        return sentences.front();
    }
    std::vector<std::string> out;
    std::vector<std::vector<std::string>> seen;
    for (const auto& k : kept) {
        const auto kw = keyword_set(k);
        // Sentences without any keyword, such as bare numbers, have equal empty sets; they skip
        // this check so that they do not erase one another.
        if (!kw.empty() && std::find(seen.begin(), seen.end(), kw) != seen.end()) continue;
        if (!kw.empty()) seen.push_back(kw);
        out.push_back(k);
    }
    return common::join(out, " | ");
}

// Once one sentence gives a triple, the sentences without one are left out. The keyword list is
// used only when there is no triple at all.
std::string ContextCompressor::compress_maximal(std::string_view text) {
    const auto sentences = context_sentences(text);
    if (sentences.empty()) return std::string(text);
    std::vector<std::string> triples;
    for (const auto& s : sentences) {
        if (auto t = triple_of(s); t && std::find(triples.begin(), triples.end(), *t) == triples.end()) {
            triples.push_back(*t);
        }
    }
    if (!triples.empty()) return common::join(triples, "\n");
    auto kw = keyword_set(text);  // sorted, so equal lengths keep alphabetical order
    std::stable_sort(kw.begin(), kw.end(), [](const auto& a, const auto& b) {
        return common::cp_length(a) > common::cp_length(b);
    });
    // Cut after sorting, so the ten longest keywords are the ones that stay.
    if (kw.size() > 10) kw.resize(10);
    return common::join(kw, "; ");
}

// Both sets are derived from entry.text and go stale when it changes, so they have to be rebuilt
// after each rewrite of the text.
void ContextCompressor::refresh_sets(Stored& s) const {
    s.bigrams = bigram_set(s.entry.text);
    s.keywords = keyword_set(s.entry.text);
}

}  // namespace pipeline::brain::v2::knowledge
