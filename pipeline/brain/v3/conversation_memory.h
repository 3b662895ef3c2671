#pragma once
// Per-session conversation memory of the answer engine: the recent turns, the current topic and the
// entities mentioned, so that a follow-up ("แล้วมันล่ะ") can be resolved against what came before. A
// session that ends (idle past its time to live, or among the oldest beyond the session cap) leaves a
// one-line summary in the summaries file, a JSONL log kept under a size bound (the oldest lines go first).
//
// Threads: no lock of its own; the answer engine's adapter serialises every call into the engine, and
// nothing else holds a ConversationMemory. References returned by get_session stay valid until a later
// call removes that session (a sweep).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "pipeline/brain/v3/stages.h"

namespace pipeline::brain::v3 {

inline constexpr std::string_view SESSION_SUMMARIES_FILE = "roreze3_session_summaries.jsonl";
inline constexpr std::string_view DEFAULT_SESSION_ID = "default";
// Session ids up to this many characters are kept as given.
inline constexpr std::size_t MAX_SESSION_ID_LENGTH = 128;
// What one session keeps of outside text: a user turn's text, a topic and an entity are cut to these
// lengths (code points), and at most this many entities are remembered.
inline constexpr std::size_t MAX_TURN_TEXT = 1000;
inline constexpr std::size_t MAX_TOPIC_TEXT = 200;
inline constexpr std::size_t MAX_SESSION_ENTITIES = 100;
// The summaries file is cut back to its newest lines once it reaches this size.
inline constexpr std::uintmax_t DEFAULT_SUMMARY_MAX_BYTES = 4u << 20;

struct Turn {
    std::string role;  // "user" or "bot"
    std::string text;
    std::string intent;
    std::string topic;
    std::vector<std::string> entities;
    double timestamp = 0.0;

    common::Json to_dict() const;
};

struct Session {
    std::string session_id;
    std::vector<Turn> turns;  // oldest first
    std::string current_topic;
    std::vector<std::string> entities;  // distinct, in order of first mention
    double last_active = 0.0;
};

// What the memory needs beyond the sizes: a clock, where summaries go and how large that file may grow.
struct MemoryOptions {
    common::Clock clock = common::system_clock();
    // Empty: common::brain_data_dir() / SESSION_SUMMARIES_FILE, resolved at each write.
    std::filesystem::path summaries_path;
    std::uintmax_t summary_max_bytes = DEFAULT_SUMMARY_MAX_BYTES;
};

class ConversationMemory : public ConversationSlot {
  public:
    explicit ConversationMemory(std::size_t max_turns = 20, double session_ttl = 1800,
                                std::size_t max_sessions = 5000, MemoryOptions options = {});

    // The session for `session_id`, created when absent. An empty id is the shared "default" session;
    // an id longer than MAX_SESSION_ID_LENGTH gets a session of its own keyed by a digest of the whole id.
    // A session idle for more than the time to live is summarised and emptied first.
    Session& get_session(const std::string& session_id);

    void add_user_turn(const std::string& session_id, const std::string& text, const std::string& intent = "",
                       const std::string& topic = "", const std::vector<std::string>& entities = {}) override;
    void add_bot_turn(const std::string& session_id, const std::string& text,
                      const std::string& topic = "") override;
    std::string get_topic(const std::string& session_id) override;
    // The last user turn and the bot answer after it (empty when none yet); nothing without a user turn.
    std::optional<PreviousExchange> get_last_turn(const std::string& session_id) override;
    // The text with the pronouns "มัน", "ตัวนั้น" and "สิ่งนั้น" replaced, where each stands as a word of
    // its own, by the current topic with a blank on each side; trimmed. Unchanged without a topic.
    std::string resolve_pronoun(const std::string& text, const std::string& session_id) override;
    // The last `max_turns` turns as "User: {text}" / "Bot: {text}" lines, each text cut to 100 characters.
    std::string get_recent_context(const std::string& session_id, std::size_t max_turns = 4);

    std::size_t session_count() const { return sessions_.size(); }
    std::filesystem::path summaries_path() const;

  private:
    std::string session_key(const std::string& session_id) const;
    void sweep(double now);
    void write_summary(const Session& session, double now) const;

    std::size_t max_turns_;
    double session_ttl_;
    std::size_t max_sessions_;
    MemoryOptions options_;
    std::unordered_map<std::string, Session> sessions_;
    uint64_t access_count_ = 0;
};

// Replaces each whole-word occurrence of the three pronouns in `text` by " {topic} " (one pass, so a
// topic that itself holds a pronoun is never replaced again). A pronoun inside a longer word is left
// alone: inside a listed compound ("น้ำมัน", "มันฝรั่ง", ...), or split from its syllable by a leading
// vowel before it or a vowel sign or mark after it.
std::string replace_pronouns(const std::string& text, const std::string& topic);

}  // namespace pipeline::brain::v3
