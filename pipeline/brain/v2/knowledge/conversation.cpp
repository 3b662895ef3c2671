/*
 * Keeps chat sessions in memory and puts the last topic in place of words such as "it". A
 * ConversationManager finds or creates sessions by id under its mutex and hands them out as shared
 * pointers. Messages added to a session are trimmed to a fixed history, while their topics and
 * entities are gathered separately and outlive the trimming. build_context and resolve_reference
 * then read that gathered state. Reference matching goes two ways, by cut words for Thai and by
 * regex for English, split at REFERENCE_THAI_COUNT.
 */
#include "pipeline/brain/v2/knowledge/conversation.h"

#include <algorithm>
#include <optional>

#include "common/regex.h"
#include "common/text.h"
#include "pipeline/brain/v2/knowledge/conversation_tables.h"
#include "pipeline/brain/v2/store/word_match.h"

namespace pipeline::brain::v2::knowledge {
namespace {

// Whole-word patterns of the English reference words: caseless to find, exact to replace.
struct WordRegexes {
    // The three lists run in parallel: index k in each belongs to
    // REFERENCE_WORDS[REFERENCE_THAI_COUNT + k].
    std::vector<common::Regex> find;
    std::vector<common::Regex> plain;
    std::vector<common::Regex> capital;
};

// Changes only an ASCII first letter, so "that one" becomes "That one" and the bytes of a
// multi-byte letter are left as they are.
std::string capitalised(std::string_view w) {
    std::string s(w);
    if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = static_cast<char>(s[0] - 'a' + 'A');
    return s;
}

const WordRegexes& word_regexes() {
    static const auto* r = [] {
        auto* w = new WordRegexes();
        for (std::size_t i = REFERENCE_THAI_COUNT; i < REFERENCE_WORDS.size(); ++i) {
            const std::string word(REFERENCE_WORDS[i]);
            // Both limits are zero-width, so the neighbouring characters stay: in "(it)" only the
            // word is replaced.
            auto whole = [](const std::string& x) {
                return "(?<!\\w)" + common::regex_escape(x) + "(?!\\w)";
            };
            w->find.emplace_back(whole(word), common::RE_IGNORECASE);
            w->plain.emplace_back(whole(word));
            w->capital.emplace_back(whole(capitalised(word)));
        }
        return w;
    }();
    return *r;
}

// Thai is written without spaces between words: a reference word counts only as a whole cut
// word, so "มัน" is not found in "น้ำมัน". The cut of `low` is made once, on the first word that
// occurs in it at all.
bool holds_thai_word(const std::string& low, std::string_view word,
                     std::optional<std::vector<std::string>>& cut) {
    // The cheap substring search goes first, so text without any candidate is never cut into
    // words. `cut` belongs to one `low`; a caller must start with an empty one for each new text.
    if (low.find(word) == std::string::npos) return false;
    if (!cut) cut = store::text_words(low);
    return std::find(cut->begin(), cut->end(), word) != cut->end();
}

}  // namespace

// An empty clock is replaced by the system clock, so clock_ can be called without a check.
ConversationSession::ConversationSession(std::string session_id, double created_at, std::size_t max_history,
                                         common::Clock clock)
    : session_id_(std::move(session_id)),
      max_history_(max_history),
      clock_(clock ? std::move(clock) : common::system_clock()) {
    // Zero or a negative time means now. This is set in the body because created_at_ is declared
    // before clock_: in the initialiser list it would call a clock not yet constructed.
    created_at_ = created_at > 0.0 ? created_at : clock_();
}

// Drops the oldest messages beyond the limit. Topics and entities taken from them remain in the
// session.
void ConversationSession::trim() {
    if (messages_.size() > max_history_) {
        messages_.erase(messages_.begin(),
                        messages_.begin() + static_cast<long>(messages_.size() - max_history_));
    }
}

void ConversationSession::add_user_message(std::string_view text, std::string_view intent_type,
                                           const common::Json& entities, std::string_view topic) {
    Message m;
    m.role = "user";
    m.text = std::string(text);
    m.timestamp = clock_();
    m.intent_type = std::string(intent_type);
    // Anything but an object becomes an empty one, since the merge below reads keys.
    m.entities = entities.is_object() ? entities : common::Json::object();
    m.topic = std::string(topic);
    // A later value replaces an earlier one under the same key; other keys stay.
    for (auto it = m.entities.begin(); it != m.entities.end(); ++it) entities_[it.key()] = it.value();
    // A topic already listed keeps its place: after A, B, A the list is A, B and last_topic()
    // gives B. An empty topic leaves the list unchanged.
    if (!m.topic.empty() && std::find(topics_.begin(), topics_.end(), m.topic) == topics_.end()) {
        topics_.push_back(m.topic);
    }
    // The move has to follow the merge and the topic check, which still read m.
    messages_.push_back(std::move(m));
    trim();
}

void ConversationSession::add_assistant_message(std::string_view text) {
    Message m;
    m.role = "assistant";
    m.text = std::string(text);
    m.timestamp = clock_();
    messages_.push_back(std::move(m));
    trim();
}

// Counts only the messages still held, so with a limit of 50 and strictly alternating roles it
// stops rising at 25.
std::size_t ConversationSession::turn_count() const {
    return static_cast<std::size_t>(
        std::count_if(messages_.begin(), messages_.end(), [](const Message& m) { return m.role == "user"; }));
}

std::optional<std::string> ConversationSession::last_user_message() const {
    for (auto it = messages_.rbegin(); it != messages_.rend(); ++it) {
        if (it->role == "user") return it->text;
    }
    return std::nullopt;
}

std::optional<std::string> ConversationSession::last_assistant_message() const {
    for (auto it = messages_.rbegin(); it != messages_.rend(); ++it) {
        if (it->role == "assistant") return it->text;
    }
    return std::nullopt;
}

// User messages without an intent are passed over, so the result may come from an earlier turn
// than the last one.
std::string ConversationSession::last_intent() const {
    for (auto it = messages_.rbegin(); it != messages_.rend(); ++it) {
        if (it->role == "user" && !it->intent_type.empty()) return it->intent_type;
    }
    return "";
}

std::vector<Message> ConversationSession::get_recent_messages(std::size_t count) const {
    // The comparison comes before the subtraction because the sizes are unsigned: 3 messages and a
    // count of 10 start at 0 and do not wrap round.
    const std::size_t from = messages_.size() > count ? messages_.size() - count : 0;
    return std::vector<Message>(messages_.begin() + static_cast<long>(from), messages_.end());
}

// Bounds what goes into reasoning: the last 5 topics (of 7, those from index 2 on), the last 6
// messages and 200 code points of each. The entities are passed whole.
common::Json ConversationSession::build_context() const {
    common::Json c = common::Json::object();
    c["session_id"] = session_id_;
    c["turn_count"] = static_cast<int64_t>(turn_count());
    c["last_topic"] = last_topic();
    const std::size_t from = topics_.size() > 5 ? topics_.size() - 5 : 0;
    c["topics"] = std::vector<std::string>(topics_.begin() + static_cast<long>(from), topics_.end());
    c["entities"] = entities_;
    common::Json recent = common::Json::array();
    for (const auto& m : get_recent_messages(6)) {
        recent.push_back({{"role", m.role}, {"text", common::cp_prefix(m.text, 200)}});
    }
    c["recent_messages"] = recent;
    return c;
}

// Replaces one reference word only, the first in table order that occurs, at its matching places.
// Without a topic or a match the text comes back unchanged.
std::string ConversationSession::resolve_reference(std::string_view text) const {
    const std::string topic = last_topic();
    if (topic.empty()) return std::string(text);
    const std::string low = common::lower(text);
    std::optional<std::vector<std::string>> cut;
    for (std::size_t i = 0; i < REFERENCE_WORDS.size(); ++i) {
        if (i < REFERENCE_THAI_COUNT) {
            if (!holds_thai_word(low, REFERENCE_WORDS[i], cut)) continue;
            // Thai has no upper and lower case, so a word found in the lowered text is spelled the
            // same in the original.
            return common::replace_all(text, REFERENCE_WORDS[i], topic);
        }
        const std::size_t k = i - REFERENCE_THAI_COUNT;
        if (!word_regexes().find[k].test(low)) continue;
        // Backslashes are doubled for the replacement syntax of sub(), so that a topic containing
        // one comes out as it was.
        const std::string escaped = common::replace_all(topic, "\\", "\\\\");
        const std::string once = word_regexes().plain[k].sub(text, escaped);
        // The second pass handles the word at the start of a sentence. "IT" is found by the
        // caseless search but matches neither pass, so it stays in the text.
        return word_regexes().capital[k].sub(once, escaped);
    }
    return std::string(text);
}

// Uses the same matching as resolve_reference but needs no topic.
bool holds_reference_word(std::string_view text) {
    const std::string low = common::lower(text);
    std::optional<std::vector<std::string>> cut;
    for (std::size_t i = 0; i < REFERENCE_WORDS.size(); ++i) {
        if (i < REFERENCE_THAI_COUNT) {
            if (holds_thai_word(low, REFERENCE_WORDS[i], cut)) return true;
        } else if (word_regexes().find[i - REFERENCE_THAI_COUNT].test(low)) {
            return true;
        }
    }
    return false;
}

ConversationManager::ConversationManager(std::size_t max_sessions, common::Clock clock)
    : max_sessions_(max_sessions), clock_(clock ? std::move(clock) : common::system_clock()) {}

std::shared_ptr<ConversationSession> ConversationManager::get_or_create(const std::string& session_id) {
    std::lock_guard<std::mutex> lock(mu_);
    for (const auto& s : sessions_) {
        if (s->session_id() == session_id) return s;
    }
    // The check for an empty list matters when max_sessions_ is 0: there would be no oldest
    // session to erase. Such a manager still holds one session at a time.
    if (sessions_.size() >= max_sessions_ && !sessions_.empty()) {
        // Age is the time of creation, not of last use, so a busy old session can be the one to
        // go; on a tie the earlier inserted one goes.
        auto oldest = std::min_element(sessions_.begin(), sessions_.end(), [](const auto& a, const auto& b) {
            return a->created_at() < b->created_at();
        });
        // Only the manager's pointer is dropped. A caller still holding the session can go on
        // using it, but its id now leads to a new one.
        sessions_.erase(oldest);
    }
    auto s = std::make_shared<ConversationSession>(session_id, clock_(), 50, clock_);
    sessions_.push_back(s);
    return s;
}

// Never creates a session: an unknown id gives a null pointer, which the caller has to check.
std::shared_ptr<ConversationSession> ConversationManager::get(const std::string& session_id) const {
    std::lock_guard<std::mutex> lock(mu_);
    for (const auto& s : sessions_) {
        if (s->session_id() == session_id) return s;
    }
    return nullptr;
}

// Returns false for an unknown id. As with eviction, a session someone still holds lives on until
// released.
bool ConversationManager::remove(const std::string& session_id) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = std::find_if(sessions_.begin(), sessions_.end(),
                           [&](const auto& s) { return s->session_id() == session_id; });
    if (it == sessions_.end()) return false;
    sessions_.erase(it);
    return true;
}

std::size_t ConversationManager::session_count() const {
    std::lock_guard<std::mutex> lock(mu_);
    return sessions_.size();
}

common::Json ConversationManager::stats() const {
    std::lock_guard<std::mutex> lock(mu_);
    int64_t total = 0;
    // Counts messages still held, so what trimming removed is not in the total.
    for (const auto& s : sessions_) total += static_cast<int64_t>(s->messages().size());
    common::Json out = common::Json::object();
    out["sessions"] = static_cast<int64_t>(sessions_.size());
    out["total_messages"] = total;
    out["max_sessions"] = static_cast<int64_t>(max_sessions_);
    return out;
}

}  // namespace pipeline::brain::v2::knowledge
