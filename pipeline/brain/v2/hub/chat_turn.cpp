/*
 * Runs one chat turn as a fixed chain of steps over one local TurnState, reaching the engines
 * through ChatPorts. Each early step may return a finished result, which ends the turn and skips
 * the learning and counting at the end. The helpers here also prepare the fusion inputs and store
 * session summaries.
 */
#include "pipeline/brain/v2/hub/chat_turn.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>

#include "common/log.h"
#include "common/text.h"
#include "pipeline/brain/v2/hub/chat_turn_phases.h"
#include "pipeline/brain/v2/language/language_engine.h"

namespace pipeline::brain::v2::hub {

using common::Json;

int64_t SessionTurnCounts::add(const std::string& session_id) {
    std::lock_guard lock(mu_);
    // A new session starts from zero, so its first turn returns 1; the lock covers the read too,
    // so two turns never get the same count.
    return ++counts_[session_id];
}

FusionInputs fusion_inputs(const std::string& reply, double brain_confidence, const Json& memory_results,
                           const std::optional<FusionSource>& flash) {
    // The finite check comes first because std::clamp would pass NaN through.
    const auto unit = [](double x) { return std::isfinite(x) ? std::clamp(x, 0.0, 1.0) : 0.0; };
    FusionInputs in;
    in.brain = {reply, unit(brain_confidence), {}};
    if (flash) in.flash = FusionSource{flash->answer, unit(flash->confidence), flash->provenance};
    if (memory_results.is_array()) {
        for (const Json& r : memory_results) {
            if (!r.is_object() || !r.contains("answer")) continue;
            const Json& a = r["answer"];
            const std::string text = a.is_string() ? a.get<std::string>() : language::value_text(a);
            if (common::cp_length(text) < 10) continue;
            const auto score = r.find("_search_score");
            const double s = score != r.end() && score->is_number() ? score->get<double>() : 0.0;
            // A score of 10 gives 0.5, 35 gives 1.75 and is cut to 1, and a missing or non-numeric
            // score gives 0.
            in.memory.push_back({text, unit(s / 20.0), {}});
        }
    }
    return in;
}

std::optional<std::string> session_user(const std::string& session_id) {
    // "chat:anon", "chat:" and "default" all give no user.
    if (!session_id.starts_with("chat:")) return std::nullopt;
    std::string user = session_id.substr(5);
    if (user.empty() || user == "anon") return std::nullopt;
    return user;
}

// Needs `p.save_summary` to be set, since calling an empty std::function throws.
void save_session_summary(const ChatPorts& p, const knowledge::ConversationSession& session,
                          const std::string& session_id, const std::string& user) {
    const std::string text = knowledge::summarize_session(session.messages(), session.topics());
    if (common::cp_length(text) < 10) return;
    knowledge::ConversationSummary s;
    s.session_id = session_id;
    s.user_id = user;
    const auto& topics = session.topics();
    // Keeps the last five topics: of 8, those at index 3 to 7.
    s.topics.assign(topics.size() > 5 ? topics.end() - 5 : topics.begin(), topics.end());
    s.summary = text;
    s.key_entities = Json::object();
    // Non-string entities and those of 100 characters or more are dropped.
    for (auto it = session.entities().begin(); it != session.entities().end(); ++it)
        if (it.value().is_string() && common::cp_length(it.value().get<std::string>()) < 100)
            s.key_entities[it.key()] = it.value();
    s.turn_count = static_cast<int64_t>(session.turn_count());
    s.last_question = session.last_user_message().value_or("");
    s.last_answer = common::cp_prefix(session.last_assistant_message().value_or(""), 200);
    p.save_summary(s);
}

namespace {

// Logs a std::exception and carries on, so a failing optional step cannot end the turn.
// LoopPause's destructor relies on this, as an exception leaving a destructor ends the program.
void chat_turn_guarded(const char* what, const std::function<void()>& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        common::logger("cognara.v2.brain").debug("{} error: {}", what, e.what());
    }
}

// Resumes the background loops however the turn ends, an error included.
class LoopPause {
  public:
    explicit LoopPause(const ChatPorts& p) : p_(p) {
        // Even if pausing fails, the object is complete, so the destructor still resumes.
        if (p_.pause_loops) chat_turn_guarded("Pause loops", p_.pause_loops);
    }
    ~LoopPause() {
        if (p_.resume_loops) chat_turn_guarded("Resume loops", p_.resume_loops);
    }
    // A copy would resume the loops a second time.
    LoopPause(const LoopPause&) = delete;
    LoopPause& operator=(const LoopPause&) = delete;

  private:
    // Held by reference, so the ports must outlive this object.
    const ChatPorts& p_;
};

}  // namespace

ChatResult run_chat_turn(const ChatPorts& p, const std::string& message, const std::string& session_id,
                         const Percept* percept) {
    TurnState t;
    t.session_id = session_id;
    t.percept = percept;
    // An engaged optional is the final reply; an empty one lets the turn go on.
    if (auto refused = turn_intake(p, message, t)) return t.finish(std::move(*refused));
    if (auto cached = turn_abacus_caches(p, t)) return t.finish(std::move(*cached));
    turn_perceive(p, t);
    // The background learners wait for the rest of this turn.
    LoopPause paused(p);
    if (auto cached = turn_predictive_cache(p, t)) return t.finish(std::move(*cached));
    if (auto clarification = turn_understand(p, t)) return t.finish(std::move(*clarification));
    turn_decide(p, t);
    turn_output(p, t);
    turn_learn_and_count(p, t);
    // The result is built before `paused` is destroyed, so the loops resume only after it is
    // ready.
    return turn_result(t);
}

}  // namespace pipeline::brain::v2::hub
