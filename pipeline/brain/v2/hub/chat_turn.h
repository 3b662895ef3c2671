#pragma once
// One chat turn of the hub: caches that answer at once, understanding, the dispatch, the output quality
// gate, correction, and the learning and bookkeeping after the answer. The turn reaches every engine
// through `ChatPorts`, one function per call it makes; the hub fills them from its engine table
// (RerudI2::chat_ports) and tests from fakes. An empty optional port means the engine is absent and its
// step is skipped; the required ones are the engines whose failure ends the turn with the error.
//
// Threads: turns may run on many threads at once. Everything one turn keeps between its steps lives in
// the turn itself, never in the ports' owner; the counters are atomics and the summary counts guard
// themselves.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "pipeline/brain/v2/cognitive/engine.h"
#include "pipeline/brain/v2/hub/brain.h"
#include "pipeline/brain/v2/hub/percept.h"
#include "pipeline/brain/v2/knowledge/conversation.h"
#include "pipeline/brain/v2/knowledge/user_memory.h"
#include "pipeline/brain/v2/koopman/koopman_brain_layer.h"
#include "pipeline/brain/v2/language/dialogue_policy.h"
#include "pipeline/brain/v2/language/probability_matrix.h"

namespace pipeline::brain::v2::hub {

// Turns per session id, for the summary after every fifth; shared by all turns.
class SessionTurnCounts {
  public:
    // Adds one turn to the session and returns its new count.
    int64_t add(const std::string& session_id);

  private:
    std::mutex mu_;  // guards counts_
    std::map<std::string, int64_t> counts_;
};

// What the answer fusion weighs: the dispatch's reply, the abacus flash hint, and the knowledge-memory
// results of the math handler, every confidence within [0, 1].
struct FusionSource {
    std::string answer;
    double confidence = 0.0;
    store::ReplyProvenance provenance;  // where the answer came from; a cached one without it is never served
};
struct FusionInputs {
    FusionSource brain;
    std::optional<FusionSource> flash;
    std::vector<FusionSource> memory;
    std::map<std::string, int> domain_weights;  // domain -> 0..255
};
struct FusionOutput {
    std::string answer;
    double confidence = 0.0;
    std::string source;
    int sources = 0;
};

// The fusion's inputs for one turn: memory scores are search scores / 20 and, like every input, clamped to
// [0, 1] (core facts score 35, which would otherwise outweigh everything). Memory answers under 10
// characters are left out.
FusionInputs fusion_inputs(const std::string& reply, double brain_confidence, const common::Json& memory_results,
                           const std::optional<FusionSource>& flash);

// What the metrics collector records of one turn.
struct TurnMetrics {
    double latency_ms = 0.0;
    std::string intent_type;
    std::string method_used;      // empty without a reasoning result
    int64_t thinking_levels = 0;  // the result's steps, 0 without one
    double confidence = 0.0;
    bool success = false;
    bool escalated = false;       // the teacher answered
    int64_t response_length = 0;  // words of the reply
    std::string session_id;
    std::string category;         // the intent's topic, else its type name
    bool learned = false;
};

struct ChatPorts {
    // Required: a failure of any of these reaches the caller.
    std::function<std::shared_ptr<knowledge::ConversationSession>(const std::string& session_id)> session;
    std::function<language::UnderstandResult(const std::string& text, const std::string& prev_intent)> understand;
    std::function<void(const std::string& prev, const std::string& next)> record_transition;
    std::function<language::RoutingResult(const std::string& text, const std::string& domain)> route;
    std::function<language::AxisVector(const std::string& text, const language::UnderstandResult&,
                                       const language::RoutingResult&)>
        assess_axes;
    std::function<ProcessResult(language::Intent& intent, common::Json& context)> process;
    // The next source of the chain when the answer gate refuses the dispatch's reply: the teacher chain, the
    // compact engine last. Empty: the refused reply ends in the no-data reply.
    std::function<std::optional<store::SourcedReply>(const std::string& question)> next_source;
    std::function<std::string(const language::Intent&, const std::optional<common::Json>& result,
                              const common::Json& context)>
        generate_reply;

    // The emotion engine's reading of the message in map form. Empty when the engine is absent; when present
    // its failure reaches the caller like the required ports.
    std::function<common::Json(const std::string& text)> analyse_emotion;

    // Optional: empty when the engine is absent; a failure is logged and the step skipped.
    std::function<void()> pause_loops;   // self-thinking and study group
    std::function<void()> resume_loops;
    std::function<std::optional<koopman::PreChatHit>(const std::string& message, std::optional<int> worlds)>
        koopman_pre;
    std::function<void(const std::string& message, const std::string& reply, double confidence, double elapsed_ms,
                       bool success, const store::ReplyProvenance& provenance)>
        koopman_post;
    std::function<void(const std::string& text)> semantic_analyse;
    std::function<void(const std::string& text, const common::Json& context)> tensor;
    std::function<language::DialogueAction(const std::string& message, const language::Intent&,
                                           const common::Json& context)>
        dialogue;
    std::function<std::string(const std::string& user_id)> user_context;
    std::function<common::Json(const std::string& user_id)> user_entities;
    std::function<bool(const knowledge::ConversationSummary&)> save_summary;
    std::function<void(const std::string& text, const std::map<std::string, std::string>& metadata)>
        compress_context;
    // The corrector's reply and how many fixes it made.
    std::function<std::pair<std::string, int>(const std::string& reply, const std::string& message,
                                              const common::Json& context, double confidence)>
        correct;
    // The abacus answer fusion.
    std::function<std::optional<FusionOutput>(const FusionInputs&)> fuse;
    // The abacus memory (all empty until it exists): its result map for the message and user; the
    // distilled answer and confidence of a query hash; the user's domain counts; distilling a confident
    // answer (query hash, answer, method, domain, confidence); and the turn's outcome report (the kept
    // context map and whether the answer was good).
    std::function<common::Json(const std::string& message, const std::string& user_id)> abacus_process;
    std::function<std::optional<FusionSource>(const std::string& query_hash)> distiller_lookup;
    std::function<std::map<std::string, int64_t>(const std::string& user_id)> user_domains;
    std::function<void(const std::string& query_hash, const std::string& answer, const std::string& method,
                       const std::string& domain, double confidence, const store::ReplyProvenance& provenance)>
        distill;
    std::function<void(const common::Json& context, bool success)> abacus_outcome;
    std::function<void(const std::string& text)> learner_message;
    std::function<void(const std::string& text)> expand_facts;
    std::function<void(const std::string& message, const std::string& reply, double confidence,
                       const std::string& subject, const store::ReplyProvenance& provenance)>
        capture_experience;

    // The second compass's primary emotion of the message ("neutral" when it finds none).
    std::function<std::string(const std::string& text)> detect_emotion;
    // The self-analyser's log of each turn that has a result.
    std::function<void(const std::string& problem, const std::string& method, const std::string& procedure,
                       const common::Json& inputs, const std::string& output, double elapsed_ms)>
        record_success;
    std::function<void(const std::string& problem, const std::string& method, const std::string& procedure,
                       const common::Json& inputs, const std::string& error)>
        record_failure;
    // One success or failure point of the turn's topic for the trend engine.
    std::function<void(const std::string& topic, bool success)> add_trend_point;
    // The turn as the metrics collector records it; unlike the other optional ports, its failure reaches
    // the caller.
    std::function<void(const TurnMetrics&)> record_metrics;
    // The cognitive layer: the pre-pass gives this turn's own board (nothing when the layer takes no part)
    // and the post-pass decides over it. `owner_user_id` names the owner; nothing: nobody is the owner.
    std::function<std::optional<cognitive::CognitivePass>(const std::string& message, double intent_confidence,
                                                          int conversation_turns, bool sender_is_owner)>
        cognitive_pre;
    std::function<std::optional<cognitive::CognitiveOutput>(const cognitive::CognitivePass& pass, double confidence,
                                                            bool sufficient, bool used_teacher,
                                                            const std::string& reply)>
        cognitive_post;
    std::optional<std::string> owner_user_id;

    // Where the output gate records rejected replies; empty: nowhere.
    std::filesystem::path garbage_file;

    // Counters of the owner; null ones are not counted.
    std::atomic<int64_t>* total_chats = nullptr;
    std::atomic<int64_t>* total_teacher_calls = nullptr;
    std::atomic<int64_t>* total_self_answers = nullptr;
    std::atomic<int64_t>* total_corrections = nullptr;
    std::shared_ptr<SessionTurnCounts> turn_counts;
};

// The user of a session id "chat:<user>" (none for "", "anon" or any other form).
std::optional<std::string> session_user(const std::string& session_id);
// Hands the session's summary to `p.save_summary`, unless the summary is shorter than 10 characters.
void save_session_summary(const ChatPorts& p, const knowledge::ConversationSession& session,
                          const std::string& session_id, const std::string& user);

// A longer message (in code points) is refused at once with "Message too long: N characters (max 10000)".
inline constexpr std::size_t MAX_MESSAGE_CHARS = 10000;

// Runs one turn. Throws only what a required port throws, after resuming the loops it paused.
ChatResult run_chat_turn(const ChatPorts& ports, const std::string& message, const std::string& session_id = "default",
                         const Percept* percept = nullptr);

// The output quality gate: the reply as it may go out (possibly cut after a scraped source prefix), or
// nothing when it is rejected. A rejected reply's first 60 characters are recorded in `garbage_file`.
std::optional<std::string> output_gate(const std::string& reply, const std::string& message,
                                       const std::filesystem::path& garbage_file);

}  // namespace pipeline::brain::v2::hub
