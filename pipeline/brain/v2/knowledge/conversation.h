#pragma once
// Session memory: ConversationManager keeps up to 100 live sessions, each with its last 50 messages, its
// topics and merged entities; a session builds the context map for reasoning and replaces a reference
// word ("มัน", "it", ...) by the last topic. English reference words match as whole words only, so
// "with" never becomes "w" + topic + "h".
//
// Threads: a manager is guarded by its own mutex; a session handed out belongs to the caller's chat turn
// (the hub serves one turn of a session at a time).

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/json.h"

namespace pipeline::brain::v2::knowledge {

struct Message {
    std::string role;  // "user" or "assistant"
    std::string text;
    double timestamp = 0.0;
    std::string intent_type;
    common::Json entities = common::Json::object();
    std::string topic;
};

class ConversationSession {
  public:
    explicit ConversationSession(std::string session_id, double created_at = 0.0,
                                 std::size_t max_history = 50, common::Clock clock = common::system_clock());

    void add_user_message(std::string_view text, std::string_view intent_type = "",
                          const common::Json& entities = common::Json::object(), std::string_view topic = "");
    void add_assistant_message(std::string_view text);

    std::size_t turn_count() const;
    std::string last_topic() const { return topics_.empty() ? "" : topics_.back(); }
    std::optional<std::string> last_user_message() const;
    std::optional<std::string> last_assistant_message() const;
    std::string last_intent() const;
    std::vector<Message> get_recent_messages(std::size_t count = 10) const;
    common::Json build_context() const;
    std::string resolve_reference(std::string_view text) const;

    const std::string& session_id() const { return session_id_; }
    const std::vector<Message>& messages() const { return messages_; }
    const std::vector<std::string>& topics() const { return topics_; }
    const common::Json& entities() const { return entities_; }
    double created_at() const { return created_at_; }

  private:
    void trim();

    std::string session_id_;
    std::vector<Message> messages_;
    std::vector<std::string> topics_;
    common::Json entities_ = common::Json::object();
    double created_at_;
    std::size_t max_history_;
    common::Clock clock_;
};

// True when the text holds a reference word (Thai anywhere, English as a whole word), whatever topic a
// session would put in its place: such a message means something only after the turns before it.
bool holds_reference_word(std::string_view text);

class ConversationManager {
  public:
    explicit ConversationManager(std::size_t max_sessions = 100,
                                 common::Clock clock = common::system_clock());

    // The session of that id, created (evicting the oldest-created one when full) when missing.
    std::shared_ptr<ConversationSession> get_or_create(const std::string& session_id);
    std::shared_ptr<ConversationSession> get(const std::string& session_id) const;
    bool remove(const std::string& session_id);  // `delete`
    std::size_t session_count() const;
    common::Json stats() const;

  private:
    std::size_t max_sessions_;
    common::Clock clock_;
    mutable std::mutex mu_;                                       // guards sessions_
    std::vector<std::shared_ptr<ConversationSession>> sessions_;  // insertion order
};

}  // namespace pipeline::brain::v2::knowledge
