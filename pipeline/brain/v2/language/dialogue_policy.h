#pragma once
// Dialogue policy: a conversation state machine that decides for each user message whether to answer, ask
// back for missing information (in Thai), confirm its understanding, guide the user one step per message
// through a planned tutorial, or close the task.
//
// One policy serves the whole process. Each conversation key has its own context (a bounded number of keys,
// least recently used dropped); calls without a key share one context. Every member may be called from any
// thread.

#include <array>
#include <cstddef>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/json.h"
#include "pipeline/brain/v2/language/language_engine.h"

namespace pipeline::brain::v2::language {

namespace DialogueState {
inline constexpr std::string_view IDLE = "idle";
inline constexpr std::string_view UNDERSTANDING = "understanding";
inline constexpr std::string_view CLARIFYING = "clarifying";
inline constexpr std::string_view PROCESSING = "processing";
inline constexpr std::string_view CONFIRMING = "confirming";
inline constexpr std::string_view GUIDING = "guiding";
inline constexpr std::string_view COMPLETING = "completing";
}  // namespace DialogueState

// Topics too vague to answer without asking back; the hub reads them for short messages.
extern const std::array<std::string_view, 24> VAGUE_TOPICS;
bool is_vague_topic(std::string_view topic);

struct ClarificationQuestion {
    std::string question;
    std::string reason;
    std::vector<std::string> options;
    bool required = true;
    std::string field_name;
    common::Json to_dict() const;
};

struct DialogueContext {
    std::string state = std::string(DialogueState::IDLE);
    std::string task_type;
    std::vector<std::string> missing_info;
    int clarifications_asked = 0;
    int max_clarifications = 3;
    int steps_completed = 0;
    int total_steps = 0;
    common::Json confirmed_facts = common::Json::object();
    std::optional<ClarificationQuestion> pending_question;
    std::vector<std::string> guide_steps;
    std::string current_topic;
    std::optional<int> last_intent_type;
    common::Json to_dict() const;
};

struct DialogueAction {
    std::string action_type;  // "respond", "clarify", "confirm", "guide" or "complete"
    std::string message;
    DialogueContext context;  // the conversation's context as the action left it
    std::vector<std::string> suggestions;
    double confidence = 0.0;
    common::Json to_dict() const;
};

// The intent forms `decide` accepts: an Intent, a map with "type" (a number or a name), a bare number, or
// nothing.
struct DialogueIntent {
    std::optional<int> type;
    std::string topic;
    common::Json entities = common::Json::object();

    DialogueIntent() = default;
    DialogueIntent(std::nullopt_t) {}
    DialogueIntent(const Intent& intent);
    DialogueIntent(IntentType t) : type(static_cast<int>(t)) {}
    DialogueIntent(int number) : type(number) {}
    DialogueIntent(const common::Json& value);
};

class DialoguePolicy {
  public:
    explicit DialoguePolicy(int max_clarifications = 3, std::size_t max_conversations = 10000);

    // `entities` defaults to the intent's own; `session_context` is only passed through.
    DialogueAction decide(std::string_view message, const DialogueIntent& intent,
                          const std::optional<common::Json>& entities = std::nullopt,
                          const std::optional<common::Json>& session_context = std::nullopt,
                          const std::optional<std::string>& conversation_key = std::nullopt);
    void reset(const std::optional<std::string>& conversation_key = std::nullopt);
    DialogueContext get_state(const std::optional<std::string>& conversation_key = std::nullopt) const;
    // {"total_dialogues", "clarifications_asked", "avg_clarifications_per_dialogue", "guides_generated",
    //  "completions", "completion_rate", "current_state"} (current_state of the keyless context)
    common::Json stats() const;

  private:
    DialogueContext& context_for(const std::optional<std::string>& key);
    DialogueAction decide_in(DialogueContext& ctx, std::string_view message, const DialogueIntent& intent,
                             const common::Json& entities);
    DialogueAction clarify(DialogueContext& ctx);
    DialogueAction confirm(DialogueContext& ctx, const std::string& topic, const common::Json& entities) const;
    DialogueAction guide(DialogueContext& ctx, const std::string& topic);
    DialogueAction complete(DialogueContext& ctx, const std::string& topic);
    DialogueAction respond(DialogueContext& ctx, const std::string& topic) const;

    const int max_clarifications_;
    const std::size_t max_conversations_;
    mutable std::mutex mu_;  // guards the contexts and the counters
    DialogueContext default_context_;
    std::list<std::pair<std::string, DialogueContext>> keyed_;  // most recently used first
    std::unordered_map<std::string, std::list<std::pair<std::string, DialogueContext>>::iterator> index_;
    std::size_t total_dialogues_ = 0;
    std::size_t total_clarifications_ = 0;
    std::size_t guides_generated_ = 0;
    std::size_t completions_ = 0;
};

}  // namespace pipeline::brain::v2::language
