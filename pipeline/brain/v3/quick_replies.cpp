/*
 * Answers simple intents from fixed texts without looking anything up. sourced_quick_reply first
 * decides whether the message calls for such a reply and which provenance it carries, and only
 * then asks quick_reply for the words. quick_reply branches on the intent: some intents pick one
 * of several equal texts, small talk and date questions walk a rule table in order, and date
 * templates are filled from local time. The thread-local seeded_choices pointer is the shared
 * mutable state; it redirects the default random pick while a SeededReplyChoices scope lives on
 * the thread.
 */
#include "pipeline/brain/v3/quick_replies.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <string_view>

#include "common/mt19937.h"
#include "common/random.h"
#include "common/regex.h"
#include "common/text.h"
#include "pipeline/brain/v3/pipeline_tables.h"
#include "pipeline/brain/v3/quick_replies_tables.h"
#include "pipeline/brain/v3/understanding.h"

namespace pipeline::brain::v3 {

namespace {

// The generator of the innermost SeededReplyChoices on this thread, if any.
thread_local common::MT19937* seeded_choices = nullptr;

// The default choice, used when no picker is injected. A picker supplied by the caller bypasses
// this function, and with it any seeded scope on the thread.
std::size_t random_pick(std::size_t n) {
    if (seeded_choices) return static_cast<std::size_t>(seeded_choices->randbelow(n));
    return static_cast<std::size_t>(common::random_u64() % n);
}

template <std::size_t N>
std::string pick_one(const std::array<std::string_view, N>& texts, const ReplyPicker& pick) {
    // Guarantees that a picker is never called with 0 and that N - 1 below cannot wrap around.
    static_assert(N > 0);
    std::size_t i = pick ? pick(N) : random_pick(N);
    // An injected picker may return any number, so the index is clamped: 5 with three texts gives
    // index 2, the last one.
    if (i >= N) i = N - 1;
    return std::string(texts[i]);
}

bool quick_replies_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// An English word counts only whole ("time" is not in "sometimes", "lifetime" or "timezone"); a Thai word,
// written without blanks between words, anywhere.
bool quick_replies_holds_word(const std::string& lowered, std::string_view w) {
    const bool english = std::all_of(w.begin(), w.end(), quick_replies_ascii_letter);
    // A rejected occurrence does not end the search. In "sometimes time" the hit at 4 fails on the
    // letters around it, and the one at 10 is accepted.
    for (std::size_t at = lowered.find(w); at != std::string::npos; at = lowered.find(w, at + 1)) {
        if (!english) return true;
        // Only ASCII letters join onto a word. Blanks, digits, punctuation and the bytes of Thai
        // characters all count as boundaries, as do both ends of the text.
        const bool before = at > 0 && quick_replies_ascii_letter(lowered[at - 1]);
        const bool after = at + w.size() < lowered.size() && quick_replies_ascii_letter(lowered[at + w.size()]);
        if (!before && !after) return true;
    }
    return false;
}

bool has_any(const std::string& lowered, const std::array<std::string_view, 3>& words) {
    for (const auto& w : words) {
        // Unused places in a rule are empty, and find("") succeeds at position 0, so without this
        // check a rule with a spare place would match a text that begins in Thai.
        if (!w.empty() && quick_replies_holds_word(lowered, w)) return true;
    }
    return false;
}

std::string two_digits(int n) {
    std::string s = std::to_string(n);
    return s.size() < 2 ? "0" + s : s;
}

// Replaces each placeholder wherever it occurs. The braces belong to the searched token, so {day}
// does not hit inside {weekday}, nor {year} inside {ce_year}. A placeholder not listed here would
// stay in the reply as written.
std::string fill(std::string_view templ, const std::tm& tm) {
    // tm_year counts from 1900: 126 gives 2026, and adding 543 below gives the Buddhist-era year
    // 2569.
    const int ce_year = tm.tm_year + 1900;
    std::string out(templ);
    out = common::replace_all(out, "{hour}", two_digits(tm.tm_hour));
    out = common::replace_all(out, "{minute}", two_digits(tm.tm_min));
    out = common::replace_all(out, "{month}", tables::THAI_MONTHS.at(tm.tm_mon));
    out = common::replace_all(out, "{year}", std::to_string(ce_year + 543));
    out = common::replace_all(out, "{ce_year}", std::to_string(ce_year));
    // tm_wday counts from Sunday; the names start on Monday.
    out = common::replace_all(out, "{weekday}", tables::THAI_WEEKDAYS.at((tm.tm_wday + 6) % 7));
    out = common::replace_all(out, "{day}", std::to_string(tm.tm_mday));
    out = common::replace_all(out, "{dd}", two_digits(tm.tm_mday));
    out = common::replace_all(out, "{mm}", two_digits(tm.tm_mon + 1));
    out = common::replace_all(out, "{yyyy}", std::to_string(ce_year));
    return out;
}

}  // namespace

bool asks_what_to_eat(const std::string& text) {
    // Compiled once, on the first call, and shared by later ones.
    static const common::Regex meal(tables::MEAL_REQUEST_PATTERN, common::RE_IGNORECASE);
    try {
        return meal.test(text);
    } catch (const std::exception&) {
        // A match that throws counts as no request for a meal, so the opinion intent falls back to
        // its general reply.
        return false;
    }
}

StageReply sourced_quick_reply(const std::string& intent, const std::string& text, const std::string& language,
                               const common::Clock& clock, const ReplyPicker& pick) {
    ReplyProvenance source;
    if (intent == "farewell") {
        source = ReplyProvenance::conversational("farewell");
    } else if (intent == "greeting" || intent == "laugh" || intent == "affirm") {
        source = ReplyProvenance::conversational("greeting");
    } else if (intent == "gratitude") {
        source = ReplyProvenance::conversational("thanks");
    } else if (intent == "chitchat") {
        if (asks_about_self(text)) source = ReplyProvenance::conversational("self");
    } else if (intent == "opinion") {
        if (asks_for_advice(text)) source = ReplyProvenance::conversational("advice");
    } else if (intent == "datetime") {
        source = ReplyProvenance::clock();
    } else if (intent == "unclear") {
        // Length is taken after stripping: " ok " leaves 2 and gets the request to say more, while
        // "okay" has 4 and gets no quick reply.
        if (common::cp_length(common::strip(text)) <= 2) source = ReplyProvenance::conversational("unclear");
    }
    // Leaving before quick_reply also means that a declined message draws no number from a seeded
    // generator, so later choices in that scope do not shift.
    if (!source.known()) return {};
    std::string reply = quick_reply(intent, text, language, clock, pick);
    // Each intent given a source above has its own branch in quick_reply. Keep the two chains in
    // step: an intent added only above would end here with an empty reply.
    if (reply.empty()) return {};
    return StageReply(std::move(reply), std::move(source));
}

// previous_ must take the old pointer before the body overwrites it. Scopes have to end in reverse
// order on the thread that opened them, as block-scoped objects do.
SeededReplyChoices::SeededReplyChoices(uint64_t seed)
    : previous_(seeded_choices), rng_(std::make_unique<common::MT19937>(seed)) {
    seeded_choices = rng_.get();
}

// Runs before rng_ is destroyed, so the thread's pointer is moved off the generator before its
// memory is freed.
SeededReplyChoices::~SeededReplyChoices() { seeded_choices = previous_; }

std::string chitchat_reply(const std::string& text) {
    // Only the text is lowered, so English words in the rule tables must themselves be lower case
    // to match.
    const std::string lowered = common::lower(text);
    for (const auto& rule : tables::CHITCHAT_RULES) {
        if (has_any(lowered, rule.words)) return std::string(rule.reply);
    }
    return std::string(tables::CHITCHAT_FALLBACK);
}

std::string datetime_reply(const std::string& text, double epoch_seconds) {
    // floor rounds towards the past for times before the epoch too: -0.5 becomes -1, where a plain
    // cast would give 0.
    const std::time_t t = static_cast<std::time_t>(std::floor(epoch_seconds));
    std::tm tm{};
    // localtime_r writes into the local tm, whereas localtime may share one static buffer between
    // threads.
    localtime_r(&t, &tm);
    const std::string lowered = common::lower(text);
    for (const auto& rule : tables::DATETIME_RULES) {
        if (has_any(lowered, rule.words)) return fill(rule.reply, tm);
    }
    return fill(tables::DATE_REPLY, tm);
}

std::string quick_reply(const std::string& intent, const std::string& text, const std::string& language) {
    // Passing random_pick explicitly still honours a seeded scope, because the scope is checked at
    // each pick.
    return quick_reply(intent, text, language, common::system_clock(), random_pick);
}

std::string quick_reply(const std::string& intent, const std::string& text, const std::string& /*language*/,
                        const common::Clock& clock, const ReplyPicker& pick) {
    if (intent == "greeting") return pick_one(tables::GREETING_REPLIES, pick);
    if (intent == "gratitude") return pick_one(tables::GRATITUDE_REPLIES, pick);
    if (intent == "farewell") return pick_one(tables::FAREWELL_REPLIES, pick);
    if (intent == "laugh") return pick_one(tables::LAUGH_REPLIES, pick);
    if (intent == "affirm") return pick_one(tables::AFFIRM_REPLIES, pick);
    if (intent == "unclear") return pick_one(tables::UNCLEAR_REPLIES, pick);
    if (intent == "opinion") {
        if (asks_what_to_eat(text)) return pick_one(tables::MEAL_SUGGESTIONS, pick);
        return std::string(tables::OPINION_REPLY);
    }
    if (intent == "chitchat") return chitchat_reply(text);
    // An empty clock is allowed and falls back to the current time; calling an empty std::function
    // would throw.
    if (intent == "datetime") return datetime_reply(text, clock ? clock() : common::now());
    return "";
}

}  // namespace pipeline::brain::v3
