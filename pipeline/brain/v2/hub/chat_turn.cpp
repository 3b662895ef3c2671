#include "pipeline/brain/v2/hub/chat_turn.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include "common/log.h"
#include "common/text.h"
#include "pipeline/brain/v2/hub/chat_tables.h"
#include "pipeline/brain/v2/hub/chat_turn_cache.h"
#include "pipeline/brain/v2/hub/communication_gate.h"
#include "pipeline/brain/v2/language/axis_vector.h"
#include "pipeline/brain/v2/language/language_engine.h"
#include "pipeline/brain/v2/language/routing_matrices.h"

namespace pipeline::brain::v2::hub {

using common::Json;
namespace ct = chat_tables;

int64_t SessionTurnCounts::add(const std::string& session_id) {
    std::lock_guard lock(mu_);
    return ++counts_[session_id];
}

FusionInputs fusion_inputs(const std::string& reply, double brain_confidence, const Json& memory_results,
                           const std::optional<FusionSource>& flash) {
    const auto unit = [](double x) { return std::isfinite(x) ? std::clamp(x, 0.0, 1.0) : 0.0; };
    FusionInputs in;
    in.brain = {reply, unit(brain_confidence)};
    if (flash) in.flash = FusionSource{flash->answer, unit(flash->confidence)};
    if (memory_results.is_array()) {
        for (const Json& r : memory_results) {
            if (!r.is_object() || !r.contains("answer")) continue;
            const Json& a = r["answer"];
            const std::string text = a.is_string() ? a.get<std::string>() : language::value_text(a);
            if (common::cp_length(text) < 10) continue;
            const auto score = r.find("_search_score");
            const double s = score != r.end() && score->is_number() ? score->get<double>() : 0.0;
            in.memory.push_back({text, unit(s / 20.0)});
        }
    }
    return in;
}

std::optional<std::string> session_user(const std::string& session_id) {
    if (!session_id.starts_with("chat:")) return std::nullopt;
    std::string user = session_id.substr(5);
    if (user.empty() || user == "anon") return std::nullopt;
    return user;
}

void save_session_summary(const ChatPorts& p, const knowledge::ConversationSession& session,
                          const std::string& session_id, const std::string& user) {
    const std::string text = knowledge::summarize_session(session.messages(), session.topics());
    if (common::cp_length(text) < 10) return;
    knowledge::ConversationSummary s;
    s.session_id = session_id;
    s.user_id = user;
    const auto& topics = session.topics();
    s.topics.assign(topics.size() > 5 ? topics.end() - 5 : topics.begin(), topics.end());
    s.summary = text;
    s.key_entities = Json::object();
    for (auto it = session.entities().begin(); it != session.entities().end(); ++it)
        if (it.value().is_string() && common::cp_length(it.value().get<std::string>()) < 100)
            s.key_entities[it.key()] = it.value();
    s.turn_count = static_cast<int64_t>(session.turn_count());
    s.last_question = session.last_user_message().value_or("");
    s.last_answer = common::cp_prefix(session.last_assistant_message().value_or(""), 200);
    p.save_summary(s);
}

namespace {

spdlog::logger& chat_turn_log() { return common::logger("cognara.v2.brain"); }

bool has(std::string_view s, std::string_view w) { return s.find(w) != std::string_view::npos; }

// Runs an optional step; its failure is logged under the component's name and the turn goes on.
template <class Fn>
void guarded(const char* format, Fn&& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        chat_turn_log().debug(fmt::runtime(format), e.what());
    }
}

bool arithmetic_message(const std::string& m) {
    const auto in = [&](const auto& list) {
        return std::any_of(list.begin(), list.end(), [&](std::string_view w) { return has(m, w); });
    };
    return in(ct::ARITHMETIC_CHARS) || in(ct::ARITHMETIC_WORDS);
}

// Resumes the background loops however the turn ends, an error included.
class LoopPause {
  public:
    explicit LoopPause(const ChatPorts& p) : p_(p) {
        if (p_.pause_loops) guarded("Pause loops error: {}", [&] { p_.pause_loops(); });
    }
    ~LoopPause() {
        if (p_.resume_loops) guarded("Resume loops error: {}", [&] { p_.resume_loops(); });
    }
    LoopPause(const LoopPause&) = delete;
    LoopPause& operator=(const LoopPause&) = delete;

  private:
    const ChatPorts& p_;
};

std::string fallback_reply(const language::Intent& intent, const std::string& message,
                           const std::optional<reasoning::ThinkResult>& result) {
    std::string topic = !intent.topic.empty() ? intent.topic : !intent.text.empty() ? intent.text
                                                                                      : common::cp_prefix(message, 50);
    std::vector<std::string> stages;
    if (result)
        for (std::size_t i = 0; i < result->steps_taken.size() && i < 5; ++i) stages.push_back(result->steps_taken[i]);
    if (stages.size() > 4) stages.resize(4);
    const std::string tried = stages.empty() ? std::string(ct::NO_DATA_STAGES_NONE) : common::join(stages, ", ");
    return std::string(ct::NO_DATA_HEAD) + "\"" + common::cp_prefix(topic, 60) + "\"" +
           fmt::format(fmt::runtime(ct::NO_DATA_TAIL), tried);
}

}  // namespace

ChatResult run_chat_turn(const ChatPorts& p, const std::string& message_in, const std::string& session_id,
                         const Percept* percept) {
    // 1. Clock and counter.
    const auto start = std::chrono::steady_clock::now();
    const auto elapsed = [&] {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    };
    if (p.total_chats) p.total_chats->fetch_add(1);
    ChatResult out;
    out.session_id = session_id;
    const auto finish = [&](std::string reply) {
        out.response = std::move(reply);
        out.elapsed_ms = elapsed();
        return out;
    };
    // A message past the cap is refused before any step spends time on it: no teacher, no learning.
    if (const std::size_t length = common::cp_length(message_in); length > MAX_MESSAGE_CHARS) {
        if (p.record_metrics) {
            TurnMetrics m;
            m.intent_type = "unknown";
            m.method_used = "too_long";
            m.session_id = session_id;
            m.category = "too_long";
            m.latency_ms = elapsed();
            p.record_metrics(m);
        }
        return finish(fmt::format(fmt::runtime(ct::MESSAGE_TOO_LONG), length, MAX_MESSAGE_CHARS));
    }
    std::string message = message_in;
    const bool percept_signals = percept && !percept->signals.empty();

    // 2. Abacus: a flash hit answers at once; otherwise its context, hint and columns are kept for the turn.
    const std::string abacus_user = session_user(session_id).value_or("default");
    Json abacus_context;
    std::optional<FusionSource> flash_hint;
    std::vector<std::pair<std::string, int>> abacus_columns;  // strongest first
    if (p.abacus_process) {
        try {
            const Json r = p.abacus_process(message, abacus_user);
            const std::string answer = common::json_text(r, "answer");
            // An empty cached answer is no answer: the turn goes on as a miss.
            if (common::json_text(r, "type") == "flash_hit" && !answer.empty()) {
                chat_turn_log().info("Abacus Flash HIT: trace={} elapsed={:.2f}ms",
                                     common::json_text(r, "trace_id"), elapsed());
                const double c = r.contains("confidence") && r["confidence"].is_number() ? r["confidence"].get<double>() : 0.0;
                record_cached_answer(p, "abacus_flash", c, answer, session_id, elapsed());
                return finish(answer);
            }
            if (r.contains("context") && r["context"].is_object()) abacus_context = r["context"];
            if (r.contains("flash_hint") && r["flash_hint"].is_string()) {
                const Json& c = r.contains("flash_confidence") ? r["flash_confidence"] : Json();
                flash_hint = FusionSource{r["flash_hint"].get<std::string>(), c.is_number() ? c.get<double>() : 0.0};
            }
            if (r.contains("columns") && r["columns"].is_object()) {
                for (auto it = r["columns"].begin(); it != r["columns"].end(); ++it)
                    if (it.value().is_number_integer()) abacus_columns.emplace_back(it.key(), it.value().get<int>());
            }
        } catch (const std::exception& e) {
            chat_turn_log().debug("Abacus error (non-fatal): {}", e.what());
            abacus_context = Json();
            flash_hint.reset();
            abacus_columns.clear();
        }
    }
    const std::string abacus_hash =
        abacus_context.is_object() ? common::json_text(abacus_context, "query_hash") : std::string();
    // 3. Distiller: a confident distilled answer of the same query answers at once.
    if (p.distiller_lookup && !abacus_hash.empty()) {
        std::optional<FusionSource> distilled;
        guarded("Distiller lookup error (non-fatal): {}", [&] {
            const auto rec = p.distiller_lookup(abacus_hash);
            if (!rec || rec->confidence < 0.75 || !servable_cached_answer(message, rec->answer)) return;
            chat_turn_log().info("Distiller CoT HIT: hash={} conf={:.2f} elapsed={:.2f}ms",
                                 abacus_hash.substr(0, 16), rec->confidence, elapsed());
            distilled = rec;
        });
        if (distilled) {
            if (p.abacus_outcome)
                guarded("Abacus outcome error (non-fatal): {}",
                        [&] { p.abacus_outcome(abacus_context, common::cp_length(distilled->answer) > 10); });
            record_cached_answer(p, "distiller", distilled->confidence, distilled->answer, session_id, elapsed());
            return finish(distilled->answer);
        }
    }

    // 4. Percept: its fused context, and a spoken message when nothing was typed.
    std::optional<std::string> perception_context;
    if (percept_signals) {
        perception_context = percept->fused_context;
        if (common::strip(message).empty() && percept->has_audio()) {
            for (const SensorySignal& s : percept->get_signals("audio"))
                if (s.feature_type == "speech" && !s.content.empty()) {
                    message = s.content;
                    break;
                }
        }
        chat_turn_log().info("Perception: {}, {} signals → context {} chars",
                             common::join(percept->modalities, ", "), percept->signals.size(),
                             common::cp_length(*perception_context));
    }

    // 5. Communication gate: what the message asks for and about what, for the search and the cache.
    std::optional<CommunicationSignal> comm;
    try {
        comm = get_communication_gate().decode(message);
    } catch (const std::exception& e) {
        chat_turn_log().debug("Communication gate error: {}", e.what());
    }

    // 6. The background learners wait for this turn.
    LoopPause paused(p);

    // 7. Predictive cache, never for arithmetic.
    if (p.koopman_pre && !percept_signals && !arithmetic_message(message)) {
        try {
            if (auto hit = p.koopman_pre(message, comm ? std::optional<int>(comm->worlds_hint) : std::nullopt)) {
                chat_turn_log().info("Koopman cache HIT: '{}' → {:.0f}ms, conf={:.2f}",
                                     common::cp_prefix(message, 40), elapsed(), hit->confidence);
                return finish(hit->answer);
            }
            chat_turn_log().debug("Koopman cache miss");
        } catch (const std::exception& e) {
            chat_turn_log().debug("Koopman pre_chat error: {}", e.what());
        }
    }

    // 8. Emotion. 9. Semantic analysis advances its window.
    Json emotion = Json::object();
    if (p.analyse_emotion) emotion = p.analyse_emotion(message);
    if (p.semantic_analyse) guarded("SemanticNLU error: {}", [&] { p.semantic_analyse(message); });

    // 10 and 11. Session and understanding.
    const std::shared_ptr<knowledge::ConversationSession> session = p.session(session_id);
    const std::string prev_intent = session->last_intent();
    language::UnderstandResult understanding = p.understand(message, prev_intent);
    language::Intent intent = understanding.intent;

    // 12. Tensor.
    if (p.tensor)
        guarded("ProbabilityTensor error: {}", [&] {
            p.tensor(message, Json{{"emotion", emotion}, {"intent", intent.type_name()}, {"session_id", session_id}});
        });

    // 13. References to earlier turns; a message with a topic of its own speaks for itself.
    std::string resolved = message;
    if (intent.topic.empty()) {
        resolved = session->resolve_reference(message);
        if (resolved != message) intent = p.understand(resolved, prev_intent).intent;
    }

    // 14. The user's message joins the session.
    session->add_user_message(message, intent.type_name(), intent.entities, intent.topic);
    Json context = session->build_context();
    if (!context.is_object()) context = Json::object();

    // 15. What the user memory knows of this user.
    const std::optional<std::string> user = session_user(session_id);
    if (user) {
        guarded("UserMemory context error: {}", [&] {
            if (p.user_context) {
                const std::string ctx = p.user_context(*user);
                if (!ctx.empty()) context["user_memory"] = ctx;
            }
            if (p.user_entities) {
                const Json ents = p.user_entities(*user);
                if (!ents.empty() && !ents.is_null()) context["user_entities"] = ents;
            }
        });
    }

    // 16. Perception into the context.
    if (perception_context) {
        context["perception"] = *perception_context;
        context["perception_modalities"] = percept->modalities;
        Json signals = Json::array();
        for (const SensorySignal& s : percept->signals)
            signals.push_back({{"sense_type", s.sense_type},
                               {"feature_type", s.feature_type},
                               {"content", s.content},
                               {"confidence", s.confidence},
                               {"metadata", s.metadata},
                               {"source", s.source},
                               {"timestamp", s.timestamp}});
        context["_percept_signals"] = std::move(signals);
        for (const SensorySignal& s : percept->get_signals("vision"))
            if (s.feature_type == "text_ocr" && !s.content.empty()) context["ocr_text"] = s.content;
    }

    // 17. Context compressor. 18. Intent transition.
    if (p.compress_context)
        guarded("ContextCompressor error: {}", [&] {
            p.compress_context(message, {{"intent", intent.type_name()}, {"session_id", session_id}, {"topic", intent.topic}});
        });
    if (!prev_intent.empty()) p.record_transition(prev_intent, intent.type_name());

    // 19. Routing by the most probable domain. 20. Axes, first phase.
    std::string domain;
    double best = -1;
    for (const auto& [name, prob] : understanding.domain_probs)
        if (prob > best) {
            best = prob;
            domain = name;
        }
    const language::RoutingResult routing = p.route(message, domain);
    language::AxisVector axes = p.assess_axes(message, understanding, routing);
    understanding.axes = axes;

    // 21. Dialogue policy: an unsure clarification ends the turn.
    if (p.dialogue) {
        std::optional<language::DialogueAction> action;
        guarded("DialoguePolicy error: {}", [&] { action = p.dialogue(message, intent, context); });
        if (action && action->action_type == "clarify" && action->confidence < 0.4) {
            session->add_assistant_message(action->message);
            out.intent = intent;
            out.routing = routing;
            return finish(action->message);
        }
    }

    // 22. Cognitive pre-pass; its board stays with this turn for the post-pass.
    std::optional<cognitive::CognitivePass> cognition;
    if (p.cognitive_pre)
        guarded("Cognitive pre_process error: {}", [&] {
            const bool owner = user && p.owner_user_id && !p.owner_user_id->empty() && *user == *p.owner_user_id;
            cognition = p.cognitive_pre(message, understanding.confidence,
                                        static_cast<int>(session->messages().size()), owner);
            if (cognition && cognition->is_routine)
                chat_turn_log().info("Cognitive: routine query — fast path");
        });

    // 23. The signal and the axes into the context.
    if (comm) {
        context["comm_subject"] = comm->subject;
        context["comm_intent"] = comm->intent;
        context["comm_format"] = comm->response_format;
        context["comm_worlds"] = comm->worlds_hint;
    }
    context["axes"] = axes.to_dict();
    if (axes.freshness_need > 0.6) context["skip_cache"] = true;

    // The math handler widens its knowledge search with the abacus columns of this turn.
    if (!abacus_columns.empty()) {
        Json cols = Json::array();
        for (const auto& [name, value] : abacus_columns) cols.push_back(Json::array({name, value}));
        context["_abacus_columns"] = std::move(cols);
    }
    // 24. Decide.
    ProcessResult decided = p.process(intent, context);
    std::string reply = decided.reply;
    std::optional<reasoning::ThinkResult>& result = decided.result;
    const bool used_teacher = decided.used_teacher;

    // 25. Fusion with the memory results of this turn (and the abacus flash hint, once the abacus exists).
    if (!reply.empty()) {
        FusionInputs in = fusion_inputs(reply, result ? result->confidence : 0.5,
                                        context.contains("_km_results") ? context["_km_results"] : Json(),
                                        flash_hint);
        for (const auto& [name, value] : abacus_columns) in.domain_weights[name] = value;
        if (p.user_domains && session_user(session_id) && !abacus_columns.empty()) {
            guarded("Abacus user domains error (non-fatal): {}", [&] {
                for (const auto& [domain, count] : p.user_domains(abacus_user)) {
                    auto it = in.domain_weights.find(domain);
                    if (it == in.domain_weights.end()) continue;
                    it->second = static_cast<int>(std::min<int64_t>(255, it->second + std::min<int64_t>(count * 5, 50)));
                }
            });
        }
        if (p.fuse && (in.flash || !in.memory.empty())) {
            guarded("RAG Fusion error (non-fatal): {}", [&] {
                const auto fused = p.fuse(in);
                if (!fused || fused->answer.empty()) return;
                const double confidence = std::isfinite(fused->confidence) ? std::clamp(fused->confidence, 0.0, 1.0) : 0.0;
                if (confidence <= in.brain.confidence) return;
                reply = fused->answer;
                if (result) result->confidence = confidence;
                chat_turn_log().info("RAG Fusion applied: source={} conf={:.4f} sources={}", fused->source,
                                     confidence, fused->sources);
            });
        }
    }
    context.erase("_km_results");
    context.erase("_abacus_columns");
    // 26. Distill a confident answer of our own under the query's hash.
    if (p.distill && !reply.empty() && result && result->success() && result->confidence >= 0.7 && !used_teacher &&
        !abacus_hash.empty() && distillable_turn(message, resolved, reply, axes.freshness_need)) {
        guarded("Distill error (non-fatal): {}", [&] {
            p.distill(abacus_hash, reply, result->method_used,
                      abacus_columns.empty() ? "general" : abacus_columns.front().first, result->confidence);
        });
    }

    // 27. Output quality gate.
    if (!reply.empty()) reply = output_gate(reply, message, p.garbage_file).value_or("");
    // 28 and 29. A reply from the result, else the honest fallback.
    if (reply.empty() && result) reply = p.generate_reply(intent, result->to_dict(), context);
    if (reply.empty()) reply = fallback_reply(intent, message, result);

    // 30. The second compass's reading joins the context. 31. Correction.
    if (p.detect_emotion)
        guarded("EmotionalCompass error: {}", [&] { context["_emotion"] = p.detect_emotion(message); });
    // Only a reasoned answer is corrected: an exact sum, a worked-out sequence or a reply of a fixed form
    // has nothing to mend, and the corrector's word heuristics misread their numbers as conflicts.
    const std::string& method_used = result ? result->method_used : std::string();
    const bool reasoned = result && method_used.find("math") != 0 &&
                          method_used.find("math_fast_path") == std::string::npos &&
                          method_used.find("sequence") == std::string::npos;
    if (p.correct && !reply.empty() && reasoned) {
        guarded("SelfCorrector error: {}", [&] {
            const auto [corrected, fixes] = p.correct(reply, message, context, result ? result->confidence : 0.5);
            if (!corrected.empty() && corrected != reply) {
                reply = corrected;
                chat_turn_log().info("SelfCorrector applied {} fixes", fixes);
                if (p.total_corrections) p.total_corrections->fetch_add(1);
            }
        });
    }

    // 32. The reply joins the session. 33. A summary after every fifth turn of a user's session.
    session->add_assistant_message(reply);
    if (user && p.turn_counts && p.save_summary) {
        const int64_t turns = p.turn_counts->add(session_id);
        if (turns % 5 == 0)
            guarded("UserMemory save error: {}", [&] { save_session_summary(p, *session, session_id, *user); });
    }

    // 34. Enhanced learning from the message.
    if (p.learner_message) guarded("BackgroundLearner error: {}", [&] { p.learner_message(message); });
    if (p.expand_facts) guarded("KnowledgeExpander error: {}", [&] { p.expand_facts(message); });

    // 35. Self-analysis of a turn with a result.
    if (result && (p.record_success || p.record_failure))
        guarded("SelfAnalyzer record error: {}", [&] {
            const std::string method = result->method_used.empty() ? "unknown" : result->method_used;
            const Json inputs = intent.entities.is_object() ? intent.entities : Json::object();
            if (result->success()) {
                if (p.record_success)
                    p.record_success(message, method, result->procedure_used, inputs, reply, elapsed());
            } else if (p.record_failure) {
                p.record_failure(message, method, result->procedure_used, inputs,
                                 result->error.empty() ? "no_answer" : result->error);
            }
        });
    // 36. Trend of the turn's topic.
    if (p.add_trend_point)
        guarded("TrendProjection error: {}", [&] {
            p.add_trend_point(intent.topic.empty() ? intent.type_name() : intent.topic,
                              result ? result->success() : !reply.empty());
        });

    // 37. Counters. 38. Elapsed.
    if (used_teacher) {
        if (p.total_teacher_calls) p.total_teacher_calls->fetch_add(1);
    } else if (p.total_self_answers) {
        p.total_self_answers->fetch_add(1);
    }
    const double elapsed_ms = elapsed();
    const bool learned = result && result->learned;
    const bool success = result ? result->success() : !reply.empty();
    const double confidence = result ? result->confidence : 0.5;

    // 39. Metrics; like the required steps, a failure here ends the turn.
    if (p.record_metrics) {
        TurnMetrics m;
        m.latency_ms = elapsed_ms;
        m.intent_type = intent.type_name();
        m.method_used = result ? result->method_used : "";
        m.thinking_levels = result ? static_cast<int64_t>(result->steps_taken.size()) : 0;
        m.confidence = result ? result->confidence : 0.0;
        m.success = success;
        m.escalated = used_teacher;
        m.response_length = static_cast<int64_t>(common::split(reply).size());
        m.session_id = session_id;
        m.category = intent.topic.empty() ? intent.type_name() : intent.topic;
        m.learned = learned;
        p.record_metrics(m);
    }
    // 40. Cognitive post-pass over this turn's board.
    if (p.cognitive_post && cognition)
        guarded("Cognitive post_process error: {}", [&] {
            const auto decided = p.cognitive_post(*cognition, confidence, success, used_teacher, reply);
            if (!decided) return;
            reply = decided->response;
            out.decision_type = std::string(cognitive::decision_value(decided->decision));
            out.cognitive_confidence = decided->confidence;
            out.cognitive_reasoning = decided->reasoning;
        });

    // 41. Axis gate.
    if (!reply.empty()) {
        if (axes.risk_score > 0.6 && axes.sensitivity > 0.5 && axes.sensitivity > 0.7 &&
            !has(reply, ct::DISCLAIMER))
            reply = common::rstrip(reply) + "\n\n" + std::string(ct::DISCLAIMER);
        if (axes.anomaly_score > 0.7)
            chat_turn_log().info("Axes anomaly gate: score={:.2f} for message: {}", axes.anomaly_score,
                                 common::cp_prefix(message, 60));
    }

    // 42. Experience capture of a good answer from memory.
    if (p.capture_experience && result) {
        const double threshold = axes.learning_value > 0.7 ? 0.65 : 0.75;
        const std::string& method = result->method_used;
        if (result->success() && result->confidence >= threshold && !used_teacher &&
            (has(method, "knowledge_memory") || has(method, "retrieve")) && common::cp_length(reply) >= 20)
            guarded("Experience capture error: {}", [&] {
                p.capture_experience(message, reply, result->confidence,
                                     intent.topic.empty() ? std::string("general") : intent.topic);
            });
    }

    // 43. Predictive cache update; only answers from memory or math may be served again.
    if (p.koopman_post) {
        bool cacheable = !result;
        if (result) {
            const std::string& m = result->method_used;
            cacheable = has(m, "knowledge_memory") || has(m, "retrieve") || has(m, "math");
        }
        guarded("Koopman post_chat error: {}",
                [&] { p.koopman_post(message, reply, confidence, elapsed_ms, cacheable && success); });
    }

    // 44. The loops resume when `paused` ends. 45. Axes, second phase.
    guarded("AxisComputer phase2 error: {}", [&] {
        language::AxisComputer::update_phase2(axes, result && result->confidence > 0.5 ? 1 : 0,
                                              result ? result->method_used : "", true,
                                              common::cp_length(reply) > 10);
    });
    // 46. The returned confidence follows the axes; metrics and the cache saw the value before.
    if (result) {
        double delta = 0;
        if (axes.evidence_strength > 0.7 && axes.consistency > 0.7) delta += 0.05;
        if (axes.knowledge_distance > 0.7 && axes.evidence_strength < 0.3) delta -= 0.05;
        if (axes.anomaly_score > 0.5) delta -= 0.03;
        result->confidence = std::clamp(result->confidence + delta, 0.0, 1.0);
    }

    // 47. The abacus outcome: the query is counted with whether the answer was good.
    if (p.abacus_outcome && abacus_context.is_object()) {
        guarded("Abacus outcome error (non-fatal): {}", [&] {
            p.abacus_outcome(abacus_context, common::cp_length(reply) > 10 && !used_teacher);
        });
    }
    // 48. The result.
    out.response = reply;
    out.intent = intent;
    out.think_result = result;
    out.routing = routing;
    out.used_teacher = used_teacher;
    out.learned = learned;
    if (percept) {
        out.perception_modalities = percept->modalities;
        out.perception_signals = static_cast<int64_t>(percept->signals.size());
    }
    out.axes = axes;
    out.elapsed_ms = elapsed_ms;
    return out;
}

}  // namespace pipeline::brain::v2::hub
