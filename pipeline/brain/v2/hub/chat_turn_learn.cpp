// The last phases of a chat turn: what the turn learns and counts once its reply stands, and the result.
#include <algorithm>
#include <cmath>
#include <utility>

#include "common/log.h"
#include "common/text.h"
#include "pipeline/brain/v2/hub/chat_tables.h"
#include "pipeline/brain/v2/hub/chat_turn_cache.h"
#include "pipeline/brain/v2/hub/chat_turn_phases.h"
#include "pipeline/brain/v2/hub/message_secrets.h"
#include "pipeline/brain/v2/language/axis_vector.h"
#include "pipeline/brain/v2/language/language_engine.h"
#include "pipeline/brain/v2/language/routing_matrices.h"

namespace pipeline::brain::v2::hub {

using common::Json;
namespace ct = chat_tables;

void turn_learn_and_count(const ChatPorts& p, TurnState& t) {
    const std::string& message = t.message;
    const std::string& session_id = t.session_id;
    const language::Intent& intent = t.intent;
    std::string& reply = t.reply;
    std::optional<reasoning::ThinkResult>& result = t.result;
    const bool used_teacher = t.used_teacher;
    language::AxisVector& axes = t.axes;

    // The reply joins the session; a summary after every fifth turn of a user's session.
    t.session->add_assistant_message(reply);
    if (t.user && p.turn_counts && p.save_summary) {
        const int64_t turns = p.turn_counts->add(session_id);
        if (turns % 5 == 0)
            turn_guarded("UserMemory save error: {}", [&] { save_session_summary(p, *t.session, session_id, *t.user); });
    }

    // Enhanced learning from the message.
    if (p.learner_message) turn_guarded("BackgroundLearner error: {}", [&] { p.learner_message(message); });
    if (p.expand_facts) turn_guarded("KnowledgeExpander error: {}", [&] { p.expand_facts(message); });

    // Self-analysis of a turn with a result.
    if (result && (p.record_success || p.record_failure))
        turn_guarded("SelfAnalyzer record error: {}", [&] {
            const std::string method = result->method_used.empty() ? "unknown" : result->method_used;
            const Json inputs = intent.entities.is_object() ? intent.entities : Json::object();
            if (result->success()) {
                if (p.record_success)
                    p.record_success(message, method, result->procedure_used, inputs, reply, t.elapsed());
            } else if (p.record_failure) {
                p.record_failure(message, method, result->procedure_used, inputs,
                                 result->error.empty() ? "no_answer" : result->error);
            }
        });
    // Trend of the turn's topic.
    if (p.add_trend_point)
        turn_guarded("TrendProjection error: {}", [&] {
            p.add_trend_point(intent.topic.empty() ? intent.type_name() : intent.topic,
                              result ? result->success() : !reply.empty());
        });

    // Counters and the elapsed time.
    if (used_teacher) {
        if (p.total_teacher_calls) p.total_teacher_calls->fetch_add(1);
    } else if (p.total_self_answers) {
        p.total_self_answers->fetch_add(1);
    }
    t.elapsed_ms = t.elapsed();
    t.learned = result && result->learned;
    // A turn that ends in the no-data reply, or in a reply the gate refused, did not answer: it is no
    // success, and no self-sufficient one, however long the reply.
    const bool answered = !t.refused && reasoning::reply_answers(t.resolved, reply, t.provenance);
    if (!answered) t.provenance = {};
    const bool success = (result ? result->success() : !reply.empty()) && answered;
    const double confidence = result ? result->confidence : 0.5;

    // Metrics; like the required steps, a failure here ends the turn.
    if (p.record_metrics) {
        TurnMetrics m;
        m.latency_ms = t.elapsed_ms;
        m.intent_type = intent.type_name();
        m.method_used = result ? result->method_used : "";
        m.thinking_levels = result ? static_cast<int64_t>(result->steps_taken.size()) : 0;
        m.confidence = result ? result->confidence : 0.0;
        m.success = success;
        m.escalated = used_teacher;
        m.response_length = static_cast<int64_t>(common::split(reply).size());
        m.session_id = session_id;
        m.category = intent.topic.empty() ? intent.type_name() : intent.topic;
        m.learned = t.learned;
        p.record_metrics(m);
    }
    // Cognitive post-pass over this turn's board.
    if (p.cognitive_post && t.cognition)
        turn_guarded("Cognitive post_process error: {}", [&] {
            const auto decided = p.cognitive_post(*t.cognition, confidence, success, used_teacher, reply);
            if (!decided) return;
            // Another text than the one the answer gate judged replaces it only when the gate admits it too.
            if (decided->response != reply && answered &&
                reasoning::reply_answers(t.resolved, decided->response, t.provenance))
                reply = decided->response;
            t.out.decision_type = std::string(cognitive::decision_value(decided->decision));
            t.out.cognitive_confidence = decided->confidence;
            t.out.cognitive_reasoning = decided->reasoning;
        });

    // Axis gate.
    if (!reply.empty()) {
        // The disclaimer joins an admitted answer only, judged with it.
        if (axes.risk_score > 0.6 && axes.sensitivity > 0.5 && axes.sensitivity > 0.7 && !turn_has(reply, ct::DISCLAIMER)) {
            std::string noted = common::rstrip(reply) + "\n\n" + std::string(ct::DISCLAIMER);
            if (answered && reasoning::reply_answers(t.resolved, noted, t.provenance)) reply = std::move(noted);
        }
        if (axes.anomaly_score > 0.7)
            turn_log().info("Axes anomaly gate: score={:.2f} for message: {}", axes.anomaly_score,
                              common::cp_prefix(message, 60));
    }

    // Experience capture of a good answer from memory.
    if (p.capture_experience && result) {
        const double threshold = axes.learning_value > 0.7 ? 0.65 : 0.75;
        const std::string& method = result->method_used;
        if (result->success() && result->confidence >= threshold && !used_teacher && !t.refused &&
            (turn_has(method, "knowledge_memory") || turn_has(method, "retrieve")) && common::cp_length(reply) >= 20 &&
            reasoning::storable_answer(message, reply, t.provenance))
            turn_guarded("Experience capture error: {}", [&] {
                p.capture_experience(message, reply, result->confidence,
                                     intent.topic.empty() ? std::string("general") : intent.topic, t.provenance);
            });
    }

    // Predictive cache update; only answers from memory or math may be served again.
    if (p.koopman_post) {
        // Never an answer about now, nor a reply the gate refused.
        bool cacheable = !result && !t.refused && reasoning::storable_answer(message, reply, t.provenance);
        if (result) {
            const std::string& m = result->method_used;
            cacheable = (turn_has(m, "knowledge_memory") || turn_has(m, "retrieve") || turn_has(m, "math")) &&
                        !t.refused && reasoning::storable_answer(message, reply, t.provenance);
        }
        turn_guarded("Koopman post_chat error: {}", [&] {
            p.koopman_post(message, reply, confidence, t.elapsed_ms, cacheable && success, t.provenance);
        });
    }

    // Axes, second phase.
    turn_guarded("AxisComputer phase2 error: {}", [&] {
        language::AxisComputer::update_phase2(axes, result && result->confidence > 0.5 ? 1 : 0,
                                              result ? result->method_used : "", true, common::cp_length(reply) > 10);
    });
    // The returned confidence follows the axes; metrics and the cache saw the value before.
    if (result) {
        double delta = 0;
        if (axes.evidence_strength > 0.7 && axes.consistency > 0.7) delta += 0.05;
        if (axes.knowledge_distance > 0.7 && axes.evidence_strength < 0.3) delta -= 0.05;
        if (axes.anomaly_score > 0.5) delta -= 0.03;
        result->confidence = std::clamp(result->confidence + delta, 0.0, 1.0);
    }

    // The abacus outcome: the query is counted with whether the answer was good.
    if (p.abacus_outcome && t.abacus_context.is_object()) {
        turn_guarded("Abacus outcome error (non-fatal): {}",
                [&] { p.abacus_outcome(t.abacus_context, common::cp_length(reply) > 10 && !used_teacher && !t.refused); });
    }
}

ChatResult turn_result(TurnState& t) {
    ChatResult& out = t.out;
    out.response = t.reply;
    out.intent = t.intent;
    out.think_result = t.result;
    out.routing = t.routing;
    out.used_teacher = t.used_teacher;
    out.learned = t.learned;
    if (t.percept) {
        out.perception_modalities = t.percept->modalities;
        out.perception_signals = static_cast<int64_t>(t.percept->signals.size());
    }
    out.axes = t.axes;
    out.elapsed_ms = t.elapsed_ms;
    out.provenance = t.provenance;
    return out;
}

}  // namespace pipeline::brain::v2::hub
