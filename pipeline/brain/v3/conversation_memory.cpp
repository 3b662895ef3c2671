/*
 * Keeps the recent turns, current topic and entities of each chat session in memory, and uses the
 * topic to replace pronouns in follow-up messages. The methods that record or read a conversation
 * all enter through get_session, which creates, expires and refreshes sessions and now and then
 * sweeps the whole map. A session that expires or is pushed out first passes through
 * write_summary, which appends one JSON line to a file of bounded size. A topic recorded with a
 * user turn is what resolve_pronoun later puts in place of a pronoun.
 */
#include "pipeline/brain/v3/conversation_memory.h"

#include <algorithm>
#include <exception>
#include <string_view>
#include <system_error>
#include <utility>

#include "common/fs.h"
#include "common/hash.h"
#include "common/settings.h"
#include "common/text.h"
#include "pipeline/brain/v3/conversation_memory_tables.h"

namespace pipeline::brain::v3 {

namespace {

// Counted in calls to get_session, not in time. Up to 100 new sessions can therefore join before
// the session limit is enforced again.
constexpr uint64_t SWEEP_EVERY = 100;
constexpr std::size_t SUMMARY_ENTITIES = 20;
// Measured in code points, like the other text limits here, so a cut never falls inside a Thai
// character.
constexpr std::size_t CONTEXT_TEXT = 100;

// Cleaning comes first, so the limit is counted on valid UTF-8.
std::string bounded(const std::string& s, std::size_t max_cp) {
    return common::cp_prefix(common::sanitize_utf8(s), max_cp);
}

// Keeps the order of first appearance and drops empty values. The scan is linear, which suits the
// short lists it is used on.
void add_distinct(std::vector<std::string>& list, const std::string& value) {
    if (value.empty()) return;
    if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(value);
}

// Continuation bytes have the bit pattern 10xxxxxx; the mask keeps the top two bits.
bool is_utf8_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The code point that ends just before byte `pos`, or 0 at the start.
char32_t code_point_before(const std::string& s, std::size_t pos) {
    // Zero lies outside the Thai ranges tested below, so a pronoun at the very start or end of the
    // text is not rejected for its neighbour.
    if (pos == 0) return 0;
    // Walks back to the lead byte and decodes only that slice. For a three-byte Thai letter ending
    // at byte 3, start goes 2, 1, 0.
    std::size_t start = pos - 1;
    while (start > 0 && is_utf8_continuation(static_cast<unsigned char>(s[start]))) --start;
    const std::u32string cps = common::to_u32(std::string_view(s).substr(start, pos - start));
    return cps.empty() ? 0 : cps.back();
}

// The code point that starts at byte `pos`, or 0 at the end.
char32_t code_point_at(const std::string& s, std::size_t pos) {
    if (pos >= s.size()) return 0;
    std::size_t end = pos + 1;
    while (end < s.size() && is_utf8_continuation(static_cast<unsigned char>(s[end]))) ++end;
    const std::u32string cps = common::to_u32(std::string_view(s).substr(pos, end - pos));
    return cps.empty() ? 0 : cps.front();
}

// Thai leading vowels (เ แ โ ใ ไ) are written before the consonant they follow in speech, so one right
// before a pronoun's first letter makes that letter part of another syllable.
bool is_leading_vowel(char32_t c) { return c >= 0x0E40 && c <= 0x0E44; }

// Vowel signs, tone marks and the like attach to the letter before them: a pronoun whose last letter
// carries one is the start of a longer syllable.
bool attaches_to_previous(char32_t c) {
    // The gaps are deliberate boundaries: U+0E40 to U+0E44 are the leading vowels handled above,
    // and the repetition mark U+0E46 is left out, so a pronoun followed by it can still stand
    // alone.
    return (c >= 0x0E30 && c <= 0x0E3A) || c == 0x0E45 || (c >= 0x0E47 && c <= 0x0E4E);
}

// Tells whether the pronoun at pos is part of a listed longer word. For each place k where the
// compound contains the pronoun, the compound would have to begin at pos - k, so the text is
// compared from there.
bool inside_compound(const std::string& text, std::size_t pos, std::string_view pronoun) {
    for (const auto& compound : tables::PRONOUN_COMPOUNDS) {
        for (std::size_t k = compound.find(pronoun); k != std::string_view::npos;
             k = compound.find(pronoun, k + 1)) {
            // The pos >= k test must come first: the positions are unsigned and the subtraction
            // would wrap around. Near the end of the text compare sees a shorter piece, which
            // simply does not match.
            if (pos >= k && text.compare(pos - k, compound.size(), compound) == 0) return true;
        }
    }
    return false;
}

// Thai puts no spaces between words, so a word border cannot be looked up. A match is accepted
// only if it is in no known compound, follows no leading vowel and carries no attached sign.
bool stands_alone(const std::string& text, std::size_t pos, std::string_view pronoun) {
    if (inside_compound(text, pos, pronoun)) return false;
    if (is_leading_vowel(code_point_before(text, pos))) return false;
    return !attaches_to_previous(code_point_at(text, pos + pronoun.size()));
}

}  // namespace

common::Json Turn::to_dict() const {
    common::Json j = common::Json::object();
    j["role"] = role;
    j["text"] = text;
    j["intent"] = intent;
    j["topic"] = topic;
    j["entities"] = entities;
    j["timestamp"] = timestamp;
    return j;
}

// Scans the source once from left to right and writes to a separate string. The inserted topic is
// never scanned again, so a topic that itself contains a pronoun cannot loop, and neighbours are
// always judged in the original text.
std::string replace_pronouns(const std::string& text, const std::string& topic) {
    const std::string replacement = " " + topic + " ";
    std::string out;
    out.reserve(text.size() + replacement.size());
    std::size_t i = 0;
    while (i < text.size()) {
        bool replaced = false;
        // The first entry that matches and stands alone wins, so table order decides between
        // pronouns where one begins with the other.
        for (const auto& pronoun : tables::PRONOUNS) {
            if (text.compare(i, pronoun.size(), pronoun) == 0 && stands_alone(text, i, pronoun)) {
                out += replacement;
                i += pronoun.size();
                replaced = true;
                break;
            }
        }
        if (replaced) continue;
        // Copy one whole code point, so a pronoun is only ever looked for at a character's start.
        std::size_t next = i + 1;
        while (next < text.size() && is_utf8_continuation(static_cast<unsigned char>(text[next]))) ++next;
        out.append(text, i, next - i);
        i = next;
    }
    return out;
}

ConversationMemory::ConversationMemory(std::size_t max_turns, double session_ttl, std::size_t max_sessions,
                                       MemoryOptions options)
    : max_turns_(max_turns),
      session_ttl_(session_ttl),
      max_sessions_(max_sessions),
      options_(std::move(options)) {
    // The code below calls the clock without testing it, so it must be set here. The session
    // lifetime is compared with differences of this clock and has to use the same unit.
    if (!options_.clock) options_.clock = common::system_clock();
}

// Worked out at each write; a path given in the options wins over the data directory.
std::filesystem::path ConversationMemory::summaries_path() const {
    if (!options_.summaries_path.empty()) return options_.summaries_path;
    return common::brain_data_dir() / SESSION_SUMMARIES_FILE;
}

std::string ConversationMemory::session_key(const std::string& session_id) const {
    if (session_id.empty()) return std::string(DEFAULT_SESSION_ID);
    // Over-long or malformed ids are not stored as given, but each keeps a session of its own: folding
    // them all into the shared session would hand one caller's topic to another's follow-up.
    if (!common::is_valid_utf8(session_id) || common::cp_length(session_id) > MAX_SESSION_ID_LENGTH) {
        // The digest depends only on the id, so the same odd id finds its session again. The 32
        // hex digits keep 128 bits of it.
        return std::string(DEFAULT_SESSION_ID) + "-" + common::sha256_hex(session_id).substr(0, 32);
    }
    return session_id;
}

// Returns a reference into the map. Do not hold it across another call that takes a session id,
// because that call may sweep and erase the entry. Even a read refreshes the session's age, and an
// unknown id creates a session.
Session& ConversationMemory::get_session(const std::string& session_id) {
    const std::string key = session_key(session_id);
    const double now = options_.clock();
    ++access_count_;
    // Runs before the lookup, so the sweep cannot erase the session about to be returned.
    if (access_count_ % SWEEP_EVERY == 0) sweep(now);

    auto [it, created] = sessions_.try_emplace(key);
    Session& session = it->second;
    if (created) {
        session.session_id = key;
        // Gives a new session age 0, so the expiry test just below does not fire on it.
        session.last_active = now;
    }
    // Expiry is strict: with a lifetime of 1800, a session idle for exactly 1800 continues and one
    // idle for 1801 starts afresh. The summary has to be written before the contents are cleared;
    // the entry and its id stay in the map.
    if (now - session.last_active > session_ttl_) {
        write_summary(session, now);
        session.turns.clear();
        session.current_topic.clear();
        session.entities.clear();
    }
    session.last_active = now;
    return session;
}

// Removes expired sessions first, and only if the map is still over its limit drops the least
// recently active ones. Each is summarized before it is erased.
void ConversationMemory::sweep(double now) {
    for (auto it = sessions_.begin(); it != sessions_.end();) {
        if (now - it->second.last_active > session_ttl_) {
            write_summary(it->second, now);
            it = sessions_.erase(it);
        } else {
            ++it;
        }
    }
    if (sessions_.size() <= max_sessions_) return;
    std::vector<std::pair<double, std::string>> by_age;
    by_age.reserve(sessions_.size());
    for (const auto& [key, session] : sessions_) by_age.emplace_back(session.last_active, key);
    // Pairs sort by last activity and then by key, so ties are settled predictably. With 12
    // sessions and a limit of 10, the first two in this order go.
    std::sort(by_age.begin(), by_age.end());
    const std::size_t excess = sessions_.size() - max_sessions_;
    for (std::size_t i = 0; i < excess; ++i) {
        auto it = sessions_.find(by_age[i].second);
        write_summary(it->second, now);
        sessions_.erase(it);
    }
}

void ConversationMemory::write_summary(const Session& session, double now) const {
    // A single turn is not worth a line; such a session vanishes without a summary.
    if (session.turns.size() < 2) return;
    try {
        common::Json topics = common::Json::array();
        common::Json intents = common::Json::array();
        std::vector<std::string> seen_topics;
        std::vector<std::string> seen_intents;
        for (const auto& turn : session.turns) {
            add_distinct(seen_topics, turn.topic);
            add_distinct(seen_intents, turn.intent);
        }
        for (const auto& t : seen_topics) topics.push_back(t);
        for (const auto& t : seen_intents) intents.push_back(t);
        common::Json entities = common::Json::array();
        for (std::size_t i = 0; i < session.entities.size() && i < SUMMARY_ENTITIES; ++i) {
            entities.push_back(session.entities[i]);
        }
        common::Json line = common::Json::object();
        line["session_id"] = session.session_id;
        line["timestamp"] = now;
        line["turns"] = session.turns.size();
        line["topics"] = std::move(topics);
        line["intents"] = std::move(intents);
        line["entities"] = std::move(entities);
        line["last_topic"] = session.current_topic;
        // JSON escapes line breaks inside strings, so each summary takes exactly one line and the
        // file can be split into records at newlines.
        const std::string text = common::dumps(line, {.ensure_ascii = false});

        const std::filesystem::path path = summaries_path();
        std::error_code ec;
        const std::uintmax_t size = std::filesystem::file_size(path, ec);
        // If the size cannot be read, for instance because the file does not exist yet, rotation
        // is skipped. The extra 1 is the newline.
        if (!ec && size + text.size() + 1 > options_.summary_max_bytes) {
            // Keep the newest lines that fill half the bound, so rotation happens rarely.
            const std::string old = common::read_text(path).value_or("");
            const std::vector<std::string> lines = common::split(old, "\n");
            std::vector<std::string> kept;
            // Starts with the new line, which is appended after the rewrite. With a bound of 1000,
            // a file of 950 and a line of 99 bytes, 1050 is too much; old lines then fill up to
            // 400 bytes, and the file ends at no more than 500.
            std::uintmax_t kept_bytes = text.size() + 1;
            for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
                if (it->empty()) continue;
                // Stops at the first line that does not fit instead of looking for shorter ones,
                // so what remains is an unbroken run of the newest records.
                if (kept_bytes + it->size() + 1 > options_.summary_max_bytes / 2) break;
                kept_bytes += it->size() + 1;
                kept.push_back(*it);
            }
            std::string rewritten;
            // The lines were gathered newest first; reversing them again restores the file's
            // order.
            for (auto it = kept.rbegin(); it != kept.rend(); ++it) rewritten += *it + "\n";
            common::write_atomic(path, rewritten, 0600);
        }
        common::append_line(path, text);
        // The summaries hold what users said: the owner's alone, whoever made the file first.
        std::error_code mode_ec;
        // The error-code form does not throw, so failing to set the mode does not undo the summary
        // already written.
        std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::replace, mode_ec);
    } catch (const std::exception&) {
        // A summary is a by-product of the conversation; losing one never fails the caller.
    }
}

void ConversationMemory::add_user_turn(const std::string& session_id, const std::string& text,
                                       const std::string& intent, const std::string& topic,
                                       const std::vector<std::string>& entities) {
    Session& session = get_session(session_id);
    Turn turn;
    turn.role = "user";
    turn.text = bounded(text, MAX_TURN_TEXT);
    turn.intent = bounded(intent, MAX_TOPIC_TEXT);
    turn.topic = bounded(topic, MAX_TOPIC_TEXT);
    for (const auto& e : entities) {
        // Caps one turn's list; the session's own list has the same cap below. Once that is full,
        // the earliest entities stay and later ones are not added.
        if (turn.entities.size() >= MAX_SESSION_ENTITIES) break;
        turn.entities.push_back(bounded(e, MAX_TOPIC_TEXT));
    }
    turn.timestamp = options_.clock();
    // A turn without a topic leaves the current one in place, which is what lets a follow-up
    // question refer back to it.
    if (!turn.topic.empty()) session.current_topic = turn.topic;
    for (const auto& e : turn.entities) {
        if (session.entities.size() >= MAX_SESSION_ENTITIES) break;
        add_distinct(session.entities, e);
    }
    // The turn is moved from here, so its topic and entities must have been copied to the session
    // before this line.
    session.turns.push_back(std::move(turn));
    // Drops the oldest turns, counting both roles. The session's topic and entities survive even
    // when the turns that brought them are gone.
    if (session.turns.size() > max_turns_) {
        session.turns.erase(
            session.turns.begin(),
            session.turns.begin() + static_cast<std::ptrdiff_t>(session.turns.size() - max_turns_));
    }
}

void ConversationMemory::add_bot_turn(const std::string& session_id, const std::string& text,
                                      const std::string& topic) {
    Session& session = get_session(session_id);
    Turn turn;
    turn.role = "bot";
    turn.text = common::sanitize_utf8(text);
    // Stored on the turn only: a reply does not change the session's current topic, so pronouns
    // keep following the user's topics.
    turn.topic = bounded(topic, MAX_TOPIC_TEXT);
    turn.timestamp = options_.clock();
    session.turns.push_back(std::move(turn));
}

std::string ConversationMemory::get_topic(const std::string& session_id) {
    return get_session(session_id).current_topic;
}

// Finds the latest user turn and the last reply after it. For user A, bot 1, user B the result is
// B with an empty answer; replies before the first user turn are passed over.
std::optional<PreviousExchange> ConversationMemory::get_last_turn(const std::string& session_id) {
    const Session& session = get_session(session_id);
    const Turn* candidate = nullptr;
    std::string answer;
    for (const auto& turn : session.turns) {
        if (turn.role == "user") {
            candidate = &turn;
            // Forgets the reply to the previous question, so an unanswered one is not paired with
            // an older answer.
            answer.clear();
        } else if (turn.role == "bot" && candidate) {
            answer = turn.text;
        }
    }
    if (!candidate) return std::nullopt;
    return PreviousExchange{candidate->text, answer, candidate->intent, candidate->topic};
}

std::string ConversationMemory::resolve_pronoun(const std::string& text, const std::string& session_id) {
    const std::string topic = get_session(session_id).current_topic;
    // Without a topic the text comes back untouched. Otherwise both ends are trimmed, which
    // removes the padding around a topic placed first or last.
    if (topic.empty()) return text;
    return common::strip(replace_pronouns(text, topic));
}

std::string ConversationMemory::get_recent_context(const std::string& session_id, std::size_t max_turns) {
    const Session& session = get_session(session_id);
    // Clamping keeps the unsigned start index below from wrapping when fewer turns exist than were
    // asked for.
    const std::size_t n = std::min(max_turns, session.turns.size());
    std::vector<std::string> lines;
    for (std::size_t i = session.turns.size() - n; i < session.turns.size(); ++i) {
        const Turn& turn = session.turns[i];
        lines.push_back((turn.role == "user" ? "User: " : "Bot: ") +
                        common::cp_prefix(turn.text, CONTEXT_TEXT));
    }
    return common::join(lines, "\n");
}

}  // namespace pipeline::brain::v3
