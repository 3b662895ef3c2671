/*
 * Turns Thai sentences into frames and answers questions about meaning from those frames and from
 * learned word vectors. A knowledge-base build feeds titles and answers to the vector space, then
 * splits the longer answers into sentences, parses them and caches the frames by title. Similarity
 * and composition go to the vectors, while frame queries look in the cache, which has its own
 * reader-writer lock. The simple segmenter depends on a second shared state, a process-wide word
 * set that vector builds extend, so the same text can be cut differently after a build.
 */
#include "pipeline/brain/v2/language/semantic_understanding.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <stdexcept>
#include <unordered_set>

#include "common/log.h"
#include "common/regex.h"
#include "common/text.h"
#include "pipeline/brain/v2/language/semantic_understanding_internal.h"
#include "pipeline/brain/v2/language/semantic_understanding_tables.h"

namespace pipeline::brain::v2::language {

using common::Json;
namespace tb = tables;

namespace {

struct KnownWords {
    std::shared_mutex mu;  // guards words
    std::unordered_set<std::u32string> words;
};

// The object is never deleted, so a thread still tokenizing during process exit cannot meet a
// destroyed set or mutex.
KnownWords& known_words() {
    static auto* k = new KnownWords();
    return *k;
}

bool is_ascii_alnum(char32_t c) {
    return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9');
}

// Greedy longest match over code points: at each position the lengths 6 down to 3 are tried
// against the known words, and a miss takes the next two characters as they stand. With ช่วย
// known, the six characters of ช่วยคน give ช่วย and คน; with nothing known they give ช่, วย and
// คน.
void segment_thai_simple(std::u32string_view run, std::vector<std::u32string>& out) {
    if (run.size() <= 4) {
        out.emplace_back(run);
        return;
    }
    auto& known = known_words();
    std::shared_lock lock(known.mu);
    std::size_t i = 0;
    while (i < run.size()) {
        bool hit = false;
        for (std::size_t len : {6, 5, 4, 3}) {
            if (i + len > run.size()) continue;
            std::u32string piece(run.substr(i, len));
            if (known.words.count(piece)) {
                out.push_back(std::move(piece));
                i += len;
                hit = true;
                break;
            }
        }
        if (hit) continue;
        // A run can end in a one-character piece here, which tokenize_thai drops.
        const std::size_t len = std::min<std::size_t>(2, run.size() - i);
        out.emplace_back(run.substr(i, len));
        i += len;
    }
}

std::optional<common::Match> limited_search(const common::Regex& re, std::string_view text) {
    try {
        return re.search(text);
    } catch (const std::runtime_error& e) {
        // Lazy patterns can pass the kit's match limit on very long sentences: no frame, not an error.
        common::logger(detail::SU_LOGGER).warn("frame pattern gave up on a {}-byte text: {}", text.size(), e.what());
        return std::nullopt;
    }
}

// Compiled once, in table order: parse_frame uses the index of the matching pattern to read the
// same row of CAUSAL_PATTERNS.
const std::vector<std::unique_ptr<common::Regex>>& causal_regexes() {
    static const auto* list = [] {
        auto* v = new std::vector<std::unique_ptr<common::Regex>>();
        for (const auto& row : tb::CAUSAL_PATTERNS) v->push_back(std::make_unique<common::Regex>(row.pattern));
        return v;
    }();
    return *list;
}

}  // namespace

namespace detail {

// Words are stored as UTF-32 because the segmenter compares slices counted in characters. It looks
// up lengths 3 to 6, so shorter or longer words in the set do not change how a run is cut.
void add_known_words(const std::vector<std::string>& words) {
    auto& known = known_words();
    std::unique_lock lock(known.mu);
    for (const auto& w : words) known.words.insert(common::to_u32(w));
}

}  // namespace detail

void reset_known_words_for_testing() {
    auto& known = known_words();
    std::unique_lock lock(known.mu);
    known.words.clear();
}

// Cause and effect are left out, so a purely causal frame gives an empty string.
std::string SemanticFrame::signature() const {
    std::vector<std::string> parts;
    if (!agent.empty()) parts.push_back("A:" + agent);
    if (!action.empty()) parts.push_back("V:" + action);
    if (!patient.empty()) parts.push_back("O:" + patient);
    return common::join(parts, "|");
}

Json SemanticFrame::to_dict() const {
    return Json{{"agent", agent},   {"action", action}, {"patient", patient},    {"instrument", instrument},
                {"cause", cause},   {"effect", effect}, {"modifiers", modifiers}};
}

std::vector<std::string> tokenize_thai(std::string_view text) {
    std::vector<std::u32string> pieces;
    for (const auto& piece : common::split(common::strip(common::lower(text)))) {
        const std::u32string p = common::to_u32(piece);
        std::size_t i = 0;
        while (i < p.size()) {
            if (common::is_thai_char(p[i])) {
                std::size_t j = i;
                while (j < p.size() && common::is_thai_char(p[j])) ++j;
                segment_thai_simple(std::u32string_view(p).substr(i, j - i), pieces);
                i = j;
            } else if (is_ascii_alnum(p[i])) {
                std::size_t j = i;
                while (j < p.size() && is_ascii_alnum(p[j])) ++j;
                pieces.push_back(p.substr(i, j - i));
                i = j;
            } else {
                // Any other character yields no token but ends the current run: ab-cd gives ab and
                // cd.
                ++i;
            }
        }
    }
    // Length is counted in characters, not bytes: a lone Thai letter takes three bytes in UTF-8
    // and is still dropped.
    std::vector<std::string> out;
    for (const auto& p : pieces)
        if (p.size() >= 2) out.push_back(common::from_u32(p));
    return out;
}

// Tries causal patterns, then the copula, then the verb list, and returns at the first hit, so a
// sentence gives at most one frame and causal wording wins over a verb it also contains. A causal
// hit fills just cause and effect; the other two fill agent, action and patient. No hit gives an
// empty frame.
SemanticFrame parse_frame(std::string_view input) {
    SemanticFrame frame;
    const std::string text = common::strip(input);
    if (text.empty()) return frame;
    const auto& causal = causal_regexes();
    for (std::size_t i = 0; i < causal.size(); ++i) {
        const auto m = limited_search(*causal[i], text);
        if (!m) continue;
        const std::string g1 = common::strip(m->str(1)), g2 = common::strip(m->str(2));
        // The table says which side is the cause: in น้ำท่วมเกิดจากฝนตก the first group, น้ำท่วม,
        // is the effect.
        if (tb::CAUSAL_PATTERNS[i].group1_is_cause) {
            frame.cause = g1;
            frame.effect = g2;
        } else {
            frame.effect = g1;
            frame.cause = g2;
        }
        return frame;
    }
    // The lazy first group stops at the earliest copula. Both copulas are stored as คือ, so
    // น้ำเป็นของเหลว and a คือ sentence give frames with the same action.
    static const common::Regex copula(R"((.+?)\s*(?:คือ|เป็น)\s*(.+))");
    if (const auto m = limited_search(copula, text)) {
        frame.agent = m->str(1);
        frame.action = "คือ";
        frame.patient = m->str(2);
        return frame;
    }
    // Table order decides, not position in the sentence: an earlier row wins even if a later row's
    // verb comes first in the text. Positions are byte offsets, and a whole UTF-8 verb can only
    // match at a character boundary, so the cuts do not split a character.
    for (const auto verb : tb::VERB_PATTERNS) {
        for (auto pos = text.find(verb); pos != std::string::npos; pos = text.find(verb, pos + 1)) {
            const std::string before = common::strip(text.substr(0, pos));
            const std::string after = common::strip(text.substr(pos + verb.size()));
            // A verb needs text on both sides; if this occurrence has none, later occurrences and
            // then later verbs are tried.
            if (before.empty() || after.empty()) continue;
            frame.agent = before;
            frame.action = std::string(verb);
            frame.patient = after;
            return frame;
        }
    }
    return frame;
}

std::vector<SemanticFrame> extract_frames(std::string_view text) {
    // A plain space does not end a sentence, except after ครับ or ค่ะ. The lookbehind leaves the
    // particle in the sentence and consumes just the space.
    static const common::Regex sentence_break(R"([.。\n;]|(?<=ครับ) |(?<=ค่ะ) )");
    std::vector<SemanticFrame> frames;
    std::vector<std::string> sentences;
    try {
        sentences = sentence_break.split(text);
    } catch (const std::runtime_error&) {
        // If the split gives up, the whole text is parsed as one sentence instead of being lost.
        sentences = {std::string(text)};
    }
    for (const auto& s : sentences) {
        const std::string sentence = common::strip(s);
        if (common::cp_length(sentence) < 5) continue;
        SemanticFrame f = parse_frame(sentence);
        // is_empty() ignores cause and effect, so causal frames need the two extra checks to be
        // kept.
        if (!f.is_empty() || !f.cause.empty() || !f.effect.empty()) frames.push_back(std::move(f));
    }
    return frames;
}

SemanticUnderstanding::SemanticUnderstanding(const store::ThaiWordCutter* cutter, SvdRoute route)
    : vectors_(cutter, route) {}

// Runs in three steps: collect texts, build the vectors, then parse and cache frames. The result
// of the vector build is not consulted, so frames are cached even when the texts are too few for
// vectors. Titles absent from this call keep the frames they had.
void SemanticUnderstanding::build(const Json& kb_entries) {
    if (!kb_entries.is_array()) return;
    std::vector<std::string> texts;
    std::vector<std::pair<std::string, std::string>> entries;
    for (const auto& e : kb_entries) {
        if (!e.is_object()) continue;
        std::string title = common::json_text(e, "title");
        if (title.empty()) title = common::json_text(e, "question");
        const std::string answer = common::json_text(e, "answer");
        if (!title.empty()) texts.push_back(title);
        if (!answer.empty()) texts.push_back(answer);
        entries.emplace_back(title, answer);
    }
    if (texts.empty()) return;
    vectors_.build(texts);
    std::vector<std::pair<std::string, std::vector<SemanticFrame>>> found;
    for (const auto& [title, answer] : entries) {
        // The limit is in characters: an answer of 10 is skipped, one of 11 is parsed.
        if (common::cp_length(answer) <= 10) continue;
        auto frames = extract_frames(answer);
        if (!frames.empty()) found.emplace_back(title, std::move(frames));
    }
    std::size_t cached = 0;
    {
        // Parsing is already done, so readers are blocked just for the merge. A title repeated in
        // the batch ends up with the frames of its last parsed entry.
        std::unique_lock lock(mu_);
        for (auto& [title, frames] : found) {
            // The init-capture gives the lambda an ordinary reference, since C++17 does not allow
            // capturing a structured binding directly.
            auto it = std::find_if(frame_cache_.begin(), frame_cache_.end(),
                                   [&, &title = title](const auto& e) { return e.first == title; });
            if (it != frame_cache_.end()) it->second = std::move(frames);
            else frame_cache_.emplace_back(title, std::move(frames));
        }
        cached = frame_cache_.size();
    }
    common::logger(detail::SU_LOGGER)
        .info("SemanticUnderstanding built: vectors={}, frames={}", is_built() ? "True" : "False", cached);
}

// Bigrams are collected in sets, so repeats count once, and lowercasing makes the comparison
// ignore case. The length check also keeps the divisor at 1 or more.
double SemanticUnderstanding::fallback_similarity(std::string_view a, std::string_view b) {
    const std::u32string x = common::to_u32(common::lower(a)), y = common::to_u32(common::lower(b));
    if (x.size() < 2 || y.size() < 2) return 0.0;
    std::set<std::u32string> bx, by;
    for (std::size_t i = 0; i + 1 < x.size(); ++i) bx.insert(x.substr(i, 2));
    for (std::size_t i = 0; i + 1 < y.size(); ++i) by.insert(y.substr(i, 2));
    std::size_t common_count = 0;
    for (const auto& g : bx) common_count += by.count(g);
    return static_cast<double>(common_count) / static_cast<double>(std::max(bx.size(), by.size()));
}

double SemanticUnderstanding::similarity(std::string_view text1, std::string_view text2) const {
    if (!vectors_.is_built()) return fallback_similarity(text1, text2);
    const double cosine = vectors_.text_similarity(text1, text2);
    // Covers texts without a known word, whose cosine is 0.0, as well as unrelated or opposed
    // ones. Halving keeps spelling overlap weaker than learned meaning: identical unknown texts
    // score 0.5, not 1.0.
    if (cosine < 0.01) return fallback_similarity(text1, text2) * 0.5;
    // Rounding can push the cosine of equal vectors slightly above 1.
    return std::min(cosine, 1.0);
}

// The cache is matched on the exact title, case included; any other text is parsed afresh and not
// cached.
std::vector<SemanticFrame> SemanticUnderstanding::understand(std::string_view text) const {
    {
        std::shared_lock lock(mu_);
        for (const auto& [title, frames] : frame_cache_)
            if (title == text) return frames;
    }
    return extract_frames(text);
}

// Confidence is 0.7 as soon as one word is known and 0.0 otherwise; the joined text is filled in
// either case.
MeaningVector SemanticUnderstanding::compose_meaning(const std::vector<std::string>& words) const {
    MeaningVector m;
    m.text = common::join(words, " ");
    if (!vectors_.is_built()) return m;
    m.vector = vectors_.compose(words);
    if (m.vector) m.confidence = 0.7;
    return m;
}

// Takes the five nearest neighbours of the word and appends the one closest to the context, as
// word(neighbour). Without vectors, a known context word or a close enough neighbour, the word
// comes back unchanged.
std::string SemanticUnderstanding::disambiguate(std::string_view word, std::string_view context) const {
    const std::string unchanged(word);
    if (!vectors_.is_built()) return unchanged;
    const auto context_vector = vectors_.text_vector(context);
    if (!context_vector) return unchanged;
    std::string best;
    // Starting value and threshold in one: neighbours at 0.25, 0.4 and 0.35 select 0.4, while 0.25
    // alone selects nothing.
    double best_cosine = 0.3;
    for (const auto& [neighbour, score] : vectors_.most_similar(word, 5)) {
        (void)score;
        const auto v = vectors_.get_vector(neighbour);
        if (!v) continue;
        double dot = 0, na = 0, nb = 0;
        for (std::size_t i = 0; i < v->size(); ++i) {
            dot += (*v)[i] * (*context_vector)[i];
            na += (*v)[i] * (*v)[i];
            nb += (*context_vector)[i] * (*context_vector)[i];
        }
        // These are squared lengths, so 1e-20 corresponds to a length of 1e-10.
        if (na < 1e-20 || nb < 1e-20) continue;
        const double cosine = dot / (std::sqrt(na) * std::sqrt(nb));
        if (cosine > best_cosine) {
            best_cosine = cosine;
            best = neighbour;
        }
    }
    return best.empty() ? unchanged : unchanged + "(" + best + ")";
}

std::vector<std::pair<std::string, double>> SemanticUnderstanding::find_related_concepts(std::string_view topic,
                                                                                         std::size_t top_n) const {
    // The topic is looked up as a single vocabulary word, so a phrase that is not itself an entry
    // gives an empty list.
    if (!vectors_.is_built()) return {};
    return vectors_.most_similar(topic, top_n);
}

// An exact title returns all its frames. Otherwise titles are compared by lowercase containment in
// either direction, and frames are gathered in cache order up to 10 in total.
std::vector<SemanticFrame> SemanticUnderstanding::get_frames_for_topic(std::string_view topic) const {
    std::shared_lock lock(mu_);
    for (const auto& [title, frames] : frame_cache_)
        if (title == topic) return frames;
    const std::string t = common::lower(topic);
    std::vector<SemanticFrame> out;
    for (const auto& [title, frames] : frame_cache_) {
        const std::string l = common::lower(title);
        if (l.find(t) == std::string::npos && t.find(l) == std::string::npos) continue;
        for (const auto& f : frames) {
            if (out.size() == 10) return out;
            out.push_back(f);
        }
    }
    return out;
}

Json SemanticUnderstanding::stats() const {
    std::shared_lock lock(mu_);
    return Json{{"built", is_built()}, {"vocab_size", vectors_.vocab_size()}, {"frame_cache_size", frame_cache_.size()}};
}

}  // namespace pipeline::brain::v2::language
