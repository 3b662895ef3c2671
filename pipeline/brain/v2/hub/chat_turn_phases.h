#pragma once
// The phases of one chat turn, in the order the turn runs them: intake and limits, the caches that answer
// at once, understanding, the decision (handlers and fusion), the output, and learning and counters.
// Everything the phases hand each other lives in one `TurnState` of the turn; a phase that ends the turn
// early returns the reply it ends with.

#include <chrono>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/log.h"

#include "pipeline/brain/v2/hub/chat_turn.h"
#include "pipeline/brain/v2/hub/communication_gate.h"
#include "pipeline/brain/v2/reasoning/answer_gate.h"

namespace pipeline::brain::v2::hub {

// The phases' logger (the brain's own), and whether `w` stands anywhere in `s`.
spdlog::logger& turn_log();
bool turn_has(std::string_view s, std::string_view w);

// Runs an optional step of a phase; its failure is logged under the component's name and the turn goes on.
template <class Fn>
void turn_guarded(const char* format, Fn&& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        turn_log().debug(fmt::runtime(format), e.what());
    }
}

struct TurnState {
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    std::string session_id;
    const Percept* percept = nullptr;  // the caller's, then its masked copy below
    std::optional<Percept> masked_percept;
    bool percept_signals = false;
    std::string message;  // the typed message, or the spoken one when nothing was typed
    ChatResult out;

    // The abacus memory of this turn: its context, flash hint and columns (strongest first).
    std::string abacus_user;
    common::Json abacus_context;
    std::optional<FusionSource> flash_hint;
    std::vector<std::pair<std::string, int>> abacus_columns;
    std::string abacus_hash;

    std::optional<std::string> perception_context;
    std::optional<CommunicationSignal> comm;

    // Understanding.
    common::Json emotion = common::Json::object();
    std::shared_ptr<knowledge::ConversationSession> session;
    std::string prev_intent;
    language::UnderstandResult understanding;
    language::Intent intent;
    std::string resolved;
    common::Json context = common::Json::object();
    std::optional<std::string> user;
    language::RoutingResult routing;
    language::AxisVector axes;
    std::optional<cognitive::CognitivePass> cognition;

    // The decision and the reply.
    std::string reply;
    std::optional<reasoning::ThinkResult> result;
    bool used_teacher = false;
    bool fused = false;    // the fusion put the flash hint (a similar question's answer) in the dispatch's place
    bool refused = false;  // the answer gate found the reply no answer to the message
    bool next_source_asked = false;  // the chain's next source had its turn (it is asked once a turn)
    store::ReplyProvenance provenance;  // where the reply came from, as its maker said
    double elapsed_ms = 0.0;  // taken once the answer stands, before the bookkeeping after it
    bool learned = false;

    double elapsed() const {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    // Ends the turn with `reply`.
    ChatResult finish(std::string reply_text) {
        out.response = std::move(reply_text);
        out.provenance = provenance;
        out.elapsed_ms = elapsed();
        return out;
    }
};

// Counts the turn; a message past the cap ends it with the refusal, recorded as "too_long".
std::optional<std::string> turn_intake(const ChatPorts& p, const std::string& message_in, TurnState& t);
// The abacus memory: a flash hit or a confident distilled answer ends the turn; otherwise the turn keeps
// the abacus context, hint and columns.
std::optional<std::string> turn_abacus_caches(const ChatPorts& p, TurnState& t);
// The percept's fused context (and a spoken message) and the communication gate's signal.
void turn_perceive(const ChatPorts& p, TurnState& t);
// The predictive cache's answer, never for arithmetic or a message with percept signals.
std::optional<std::string> turn_predictive_cache(const ChatPorts& p, TurnState& t);
// Emotion, session, understanding, references, context, routing and axes; an unsure clarification of the
// dialogue policy ends the turn.
std::optional<std::string> turn_understand(const ChatPorts& p, TurnState& t);
// The cognitive pre-pass, the signal and axes into the context, the dispatch and the answer fusion, and
// distilling a confident answer.
void turn_decide(const ChatPorts& p, TurnState& t);
// Where the dispatch's reply came from: the reply's own provenance, else its result's; unknown when neither
// says.
store::ReplyProvenance turn_reply_provenance(const ProcessResult& decided);
// The answer gate over the turn's reply; a refused reply gives way to the next source of the chain (the
// teacher chain, the compact engine last), and to the no-data reply when that is refused too.
void turn_gate(const ChatPorts& p, TurnState& t);
// The output gate, the reply from the result or the honest fallback, and correction.
void turn_output(const ChatPorts& p, TurnState& t);
// The session, the learners, self-analysis, trend, counters, metrics, the cognitive post-pass, the axis
// gate, experience capture, the predictive cache update, the second axes phase and the abacus outcome.
void turn_learn_and_count(const ChatPorts& p, TurnState& t);
// The turn's result.
ChatResult turn_result(TurnState& t);

}  // namespace pipeline::brain::v2::hub
