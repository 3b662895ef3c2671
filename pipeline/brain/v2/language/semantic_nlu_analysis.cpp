// The combined analysis: references to the recent conversation, key concepts, topic, and the windows of
// recent messages kept per conversation.

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "common/log.h"
#include "common/regex.h"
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

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& words, std::string_view w) {
    return std::find(words.begin(), words.end(), w) != words.end();
}

// A pattern that gives up counts as no match, so one difficult text cannot stop the analysis. The
// log gets the size of the text and not its content.
std::vector<common::Match> find_all(const common::Regex& re, std::string_view text) {
    try {
        return re.finditer(text);
    } catch (const std::runtime_error& e) {
        common::logger("cognara.v2.semantic_nlu").warn("name pattern gave up on a {}-byte text: {}", text.size(), e.what());
        return {};
    }
}

// Takes the last match, so the name nearest the end of the message wins. A word needs at least two
// letters, which keeps "I" out.
std::optional<std::string> last_capitalised(std::string_view message) {
    static const common::Regex word(R"(\b([A-Z][a-zA-Z]+)\b)");
    const auto all = find_all(word, message);
    if (all.empty()) return std::nullopt;
    return all.back().str(1);
}

// Also accepts two capitalised words as one name: "saw Red Fox" gives "Red Fox", where
// last_capitalised gives "Fox". Matches do not overlap, so three in a row split as two and one,
// and the result is the third alone.
std::optional<std::string> last_name(std::string_view message) {
    static const common::Regex name(R"(\b([A-Z][a-z]+(?:\s[A-Z][a-z]+)?)\b)");
    const auto all = find_all(name, message);
    if (all.empty()) return std::nullopt;
    return all.back().str(1);
}

// The text from the marker's first occurrence to `after` characters past its end, trimmed.
std::string around(const std::u32string& text, std::size_t pos, std::size_t marker_length, std::size_t before,
                   std::size_t after) {
    // Stops at 0 instead of wrapping below it. With pos 3, before 5, a marker of 4 and after 10,
    // the cut starts at 0 and takes 17 characters, or fewer if the text ends sooner.
    const std::size_t from = pos >= before ? pos - before : 0;
    return common::strip(common::from_u32(text.substr(from, pos - from + marker_length + after)));
}

}  // namespace

// Returns at most ten distinct concepts: first the English words in reading order, then the known
// Thai words, longest first and not by position. The caller must hold the mutex, since learned
// words are read here.
std::vector<std::string> SemanticNLU::extract_concepts_locked(std::string_view text) const {
    std::vector<std::string> concepts;
    const auto add = [&](std::string c) {
        if (concepts.size() < 10 && std::find(concepts.begin(), concepts.end(), c) == concepts.end())
            concepts.push_back(std::move(c));
    };
    static const common::Regex english(R"([a-zA-Z]+)");
    for (const auto& m : find_all(english, text)) {
        std::string w = common::lower(m.str(0));
        if (w.size() > 1 && !listed(tb::STOPWORDS_EN, w)) add(std::move(w));
    }
    static const common::Regex latin_runs(R"([a-zA-Z0-9\s]+)");
    // Each Latin run becomes one space, so the Thai text on either side of it cannot join into a
    // word that was never written.
    std::u32string rest = common::to_u32(latin_runs.sub(text, " "));
    // The known words are the sentiment words and direct negations, with learned ones, and the
    // built-in phrase table. Phrases that were learned into the trie are not among them.
    std::vector<std::u32string> known;
    for (const auto& [w, p] : sentiment_words_) known.push_back(w);
    for (const auto& row : tb::PHRASE_PATTERNS) known.push_back(common::to_u32(row.phrase));
    for (const auto& w : direct_negations_) known.push_back(w);
    known = longest_first(std::move(known));
    for (const auto& w : known) {
        if (concepts.size() >= 10) break;
        const auto pos = rest.find(w);
        if (pos == std::u32string::npos) continue;
        const std::string word = common::from_u32(w);
        // A skipped stopword is left in the text, so shorter known words inside it can still be
        // found.
        if (listed(tb::STOPWORDS_TH, word) || w.size() <= 1) continue;
        add(word);
        // Blanks the word just found, so that a shorter known word inside this occurrence is not
        // reported as well. The space keeps its neighbours apart.
        rest.replace(pos, w.size(), U" ");
    }
    return concepts;
}

// The type of the pronoun selects how a message is searched; an unknown type, or a message without
// a fitting marker or word, gives no referent.
std::optional<std::string> SemanticNLU::find_referent(std::string_view type, const std::string& message) const {
    const std::u32string m = common::to_u32(message);
    // Table order decides, not position: an earlier marker in the table wins even if another one
    // stands earlier in the message.
    const auto first_of = [&](const auto& markers) -> std::optional<std::pair<std::size_t, std::size_t>> {
        for (const auto marker : markers) {
            const std::u32string k = common::to_u32(marker);
            if (const auto pos = m.find(k); pos != std::u32string::npos) return std::make_pair(pos, k.size());
        }
        return std::nullopt;
    };
    // Prefers a capitalised word over a concept, because concepts are lower-cased common words and
    // known Thai terms.
    const auto noun = [&]() -> std::optional<std::string> {
        if (auto name = last_capitalised(message)) return name;
        const auto concepts = extract_concepts_locked(message);
        if (!concepts.empty()) return concepts.front();
        return std::nullopt;
    };
    if (type == "thing" || type == "that_thing" || type == "this_thing" || type == "that_one" || type == "this_one")
        return noun();
    if (type == "person" || type == "person_female" || type == "that_person" || type == "this_person") {
        if (const auto hit = first_of(tb::PERSON_MARKERS)) {
            const std::string marker = common::from_u32(m.substr(hit->first, hit->second));
            const auto words = common::split(common::from_u32(m.substr(hit->first + hit->second)));
            // Joins the marker and the first word behind it without a space, as Thai is written. A
            // marker at the very end of the message is returned alone.
            return words.empty() ? marker : marker + words.front();
        }
        return last_name(message);
    }
    if (type == "people") {
        if (const auto hit = first_of(tb::PEOPLE_MARKERS)) return around(m, hit->first, hit->second, 5, 10);
        return noun();
    }
    if (type == "that_place" || type == "this_place") {
        for (const auto marker : tb::PLACE_MARKERS) {
            const std::u32string k = common::to_u32(marker);
            const auto pos = m.find(k);
            if (pos == std::u32string::npos) continue;
            std::string place = around(m, pos, k.size(), 0, 15);
            // Fifteen characters may end in punctuation or a space, which is trimmed here so that
            // the place name ends cleanly.
            while (!place.empty() && std::string_view(".,!? ").find(place.back()) != std::string_view::npos)
                place.pop_back();
            // Both sides count code points. If only the marker itself is left, no place was named,
            // and the next marker is tried.
            if (common::cp_length(place) > k.size()) return place;
        }
        return std::nullopt;
    }
    if (type == "that_way" || type == "this_way") {
        if (const auto hit = first_of(tb::WAY_MARKERS)) return around(m, hit->first, hit->second, 0, 20);
        return std::nullopt;
    }
    if (type == "aforementioned" || type == "that_topic" || type == "this_topic") {
        if (const auto hit = first_of(tb::TOPIC_MARKERS)) return around(m, hit->first, hit->second, 0, 20);
        const auto concepts = extract_concepts_locked(message);
        if (concepts.empty()) return std::nullopt;
        // Two concepts describe a topic better than one, so the first two are joined when there
        // are that many.
        return concepts.size() == 1 ? concepts[0] : concepts[0] + " " + concepts[1];
    }
    if (type == "again") {
        // Runs through the table backwards, so the last entry has priority here, unlike the other
        // marker searches.
        for (auto it = tb::AGAIN_MARKERS.rbegin(); it != tb::AGAIN_MARKERS.rend(); ++it) {
            const std::u32string k = common::to_u32(*it);
            if (const auto pos = m.find(k); pos != std::u32string::npos) return around(m, pos, k.size(), 0, 15);
        }
    }
    return std::nullopt;
}

// Searches the context from the newest message back and stops at the first one that yields a
// referent, so a pronoun gets at most one reference. An empty text or context gives none.
std::vector<Reference> SemanticNLU::resolve_references_locked(std::string_view text,
                                                              const std::vector<std::string>& context) const {
    std::vector<Reference> refs;
    if (text.empty() || context.empty()) return refs;
    for (const auto& p : tb::THAI_PRONOUNS) {
        if (text.find(p.pronoun) == std::string_view::npos) continue;
        for (std::size_t back = 0; back < context.size(); ++back) {
            const std::string& message = context[context.size() - 1 - back];
            const auto referent = find_referent(p.type, message);
            if (!referent || referent->empty()) continue;
            refs.push_back(Reference{std::string(p.pronoun), *referent,
                                     std::max(0.3, 0.9 - 0.15 * static_cast<double>(back))});
            break;
        }
    }
    return refs;
}

std::vector<Reference> SemanticNLU::resolve_references(std::string_view text, const std::vector<std::string>& context) {
    std::lock_guard lock(mu_);
    return resolve_references_locked(text, context);
}

// Returns the window of a key, creating it when new, and moves it to the front as the most
// recently used. The caller must hold the mutex for as long as it uses the reference.
std::deque<std::string>& SemanticNLU::window_for(const std::optional<std::string>& key) {
    if (!key) return default_window_;
    if (const auto it = window_index_.find(*key); it != window_index_.end()) {
        // Splicing relinks the list node without copying it, so the iterators stored in
        // window_index_ stay valid.
        windows_.splice(windows_.begin(), windows_, it->second);
        return it->second->second;
    }
    windows_.emplace_front(*key, Window{});
    window_index_[*key] = windows_.begin();
    if (windows_.size() > MAX_CONVERSATIONS) {
        // The index entry goes first, because its key is read from the list node that pop_back
        // destroys. The new window is at the front and so is not the one dropped.
        window_index_.erase(windows_.back().first);
        windows_.pop_back();
    }
    return windows_.front().second;
}

// One lock covers all steps, so tables and window cannot change halfway through. That is why only
// the "_locked" variants are called here; the public ones would lock the same mutex again.
SemanticResult SemanticNLU::analyze(std::string_view text, const std::optional<std::vector<std::string>>& context,
                                    const std::optional<std::string>& conversation_key) {
    const auto start = std::chrono::steady_clock::now();
    SemanticResult r;
    std::lock_guard lock(mu_);
    ++total_analyses_;
    // A blank text counts as an analysis but returns an empty result with confidence 0 and leaves
    // the windows alone.
    if (common::strip(text).empty()) return r;
    const std::u32string t = common::to_u32(text);
    r.negation = detect_negation_locked(t);
    r.phrases = match_phrases_locked(text);
    r.sentiment = sentiment_flow_locked(t, r.negation);
    // Fetched even when the caller passes its own context, because the text joins this window in
    // either case.
    Window& window = window_for(conversation_key);
    const std::vector<std::string> recent = context ? *context : std::vector<std::string>(window.begin(), window.end());
    r.references = resolve_references_locked(text, recent);
    r.key_concepts = extract_concepts_locked(text);
    if (!r.key_concepts.empty()) {
        // The topic is the first three concepts at most. Without any, it is the trimmed text, cut
        // to 30 characters with "..." when longer.
        std::vector<std::string> first(r.key_concepts.begin(),
                                       r.key_concepts.begin() + static_cast<long>(std::min<std::size_t>(3, r.key_concepts.size())));
        r.topic = common::join(first, " ");
    } else {
        const std::string trimmed = common::strip(text);
        r.topic = common::cp_length(trimmed) > 30 ? common::cp_prefix(trimmed, 30) + "..." : trimmed;
    }
    // Comes after the references are resolved, otherwise a pronoun could be resolved to its own
    // message.
    window.emplace_back(text);
    while (window.size() > WINDOW_SIZE) window.pop_front();

    // Averages the negation confidence, the mean phrase confidence if there are phrases, and the
    // sentiment intensity plus 0.5, capped at 1. A text with no negation, no phrase and intensity
    // 0 gives (0.95 + 0.5) / 2 = 0.725; one matched phrase makes it (0.95 + 0.95 + 0.5) / 3 = 0.8.
    double sum = r.negation.confidence;
    double parts = 1;
    if (!r.phrases.empty()) {
        double phrase_sum = 0;
        for (const auto& p : r.phrases) phrase_sum += p.confidence;
        sum += phrase_sum / static_cast<double>(r.phrases.size());
        ++parts;
    }
    sum += std::min(r.sentiment.overall_intensity + 0.5, 1.0);
    ++parts;
    r.confidence = std::min(sum / parts, 1.0);
    // The clock started before the lock was taken, so time spent waiting for other threads is
    // included.
    r.elapsed_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return r;
}

void SemanticNLU::clear_context(const std::optional<std::string>& conversation_key) {
    std::lock_guard lock(mu_);
    // Empties the window but keeps its key, which now counts as the most recently used.
    window_for(conversation_key).clear();
}

void SemanticNLU::set_context(const std::vector<std::string>& messages,
                              const std::optional<std::string>& conversation_key) {
    std::lock_guard lock(mu_);
    Window& window = window_for(conversation_key);
    // With 14 messages the copy starts at index 4 and keeps the last ten; with ten or fewer it
    // starts at 0. What the window held before is replaced.
    const std::size_t from = messages.size() > WINDOW_SIZE ? messages.size() - WINDOW_SIZE : 0;
    window.assign(messages.begin() + static_cast<long>(from), messages.end());
}

// Looks the key up directly instead of through window_for, so reading neither creates a window nor
// changes which one is dropped next. An unknown key gives an empty list.
std::vector<std::string> SemanticNLU::context(const std::optional<std::string>& conversation_key) const {
    std::lock_guard lock(mu_);
    if (!conversation_key) return {default_window_.begin(), default_window_.end()};
    if (const auto it = window_index_.find(*conversation_key); it != window_index_.end())
        return {it->second->second.begin(), it->second->second.end()};
    return {};
}

Json SemanticNLU::stats() const {
    std::lock_guard lock(mu_);
    // The negation word count covers the direct words, learned ones included, but not the English
    // contractions. The window size is that of the shared window used by calls without a key.
    return Json{{"total_analyses", total_analyses_},
                {"total_negations_found", total_negations_found_},
                {"total_phrases_found", total_phrases_found_},
                {"sentiment_words_count", sentiment_words_.size()},
                {"phrase_patterns_count", trie_.size()},
                {"negation_words_count", direct_negations_.size()},
                {"intensifiers_count", intensifiers_.size()},
                {"context_window_size", default_window_.size()}};
}

}  // namespace pipeline::brain::v2::language
