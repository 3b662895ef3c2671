#include "pipeline/brain/v2/hub/chat_turn_phases.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "common/log.h"
#include "common/text.h"
#include "pipeline/brain/v2/hub/chat_tables.h"
#include "pipeline/brain/v2/hub/chat_turn_cache.h"
#include "pipeline/brain/v2/hub/message_secrets.h"
#include "pipeline/brain/v2/language/axis_vector.h"
#include "pipeline/brain/v2/language/language_engine.h"
#include "pipeline/brain/v2/language/routing_matrices.h"
#include "pipeline/brain/v2/store/reply_marks.h"

namespace pipeline::brain::v2::hub {

using common::Json;
namespace ct = chat_tables;

spdlog::logger& turn_log() { return common::logger("cognara.v2.brain"); }

bool turn_has(std::string_view s, std::string_view w) { return s.find(w) != std::string_view::npos; }

namespace {

bool arithmetic_message(const std::string& m) {
    const auto in = [&](const auto& list) {
        return std::any_of(list.begin(), list.end(), [&](std::string_view w) { return turn_has(m, w); });
    };
    return in(ct::ARITHMETIC_CHARS) || in(ct::ARITHMETIC_WORDS);
}

std::string fallback_reply(const language::Intent& intent,
                           const std::optional<reasoning::ThinkResult>& result) {
    // The intent's topic, never the message itself.
    const std::string topic = !intent.topic.empty() ? intent.topic : std::string(ct::NO_DATA_NO_TOPIC);
    std::vector<std::string> stages;
    if (result)
        for (std::size_t i = 0; i < result->steps_taken.size() && i < 5; ++i) stages.push_back(result->steps_taken[i]);
    if (stages.size() > 4) stages.resize(4);
    const std::string tried = stages.empty() ? std::string(ct::NO_DATA_STAGES_NONE) : common::join(stages, ", ");
    return std::string(ct::NO_DATA_HEAD) + "\"" + common::cp_prefix(topic, 60) + "\"" +
           fmt::format(fmt::runtime(ct::NO_DATA_TAIL), tried);
}

// What a reply fused from the knowledge memory's results of this turn is declared by: the entry whose answer
// it is, by the question that entry was kept under, else every entry it may draw on. An entry kept under
// nothing declares nothing, and the gate hands the reply out as no data.
store::ReplyProvenance memory_fusion_provenance(const Json& results, const std::string& fused) {
    std::vector<store::ReplyProvenance> sources;
    if (results.is_array()) {
        for (const Json& r : results) {
            if (!r.is_object()) continue;
            const auto text = [&](const char* key) {
                const auto it = r.find(key);
                return it != r.end() && it->is_string() ? it->get<std::string>() : std::string();
            };
            const std::string kept_under = !text("question").empty() ? text("question") : text("title");
            store::ReplyProvenance entry = store::ReplyProvenance::knowledge("knowledge_memory", kept_under);
            if (text("answer") == fused) return entry;
            sources.push_back(std::move(entry));
        }
    }
    if (sources.empty()) return store::ReplyProvenance::knowledge("knowledge_memory", "");
    return store::ReplyProvenance::composed(std::move(sources));
}

}  // namespace

std::optional<std::string> turn_intake(const ChatPorts& p, const std::string& message_in, TurnState& t) {
    if (p.total_chats) p.total_chats->fetch_add(1);
    t.out.session_id = t.session_id;
    // A message past the cap is refused before any step spends time on it: no teacher, no learning.
    if (const std::size_t length = common::cp_length(message_in); length > MAX_MESSAGE_CHARS) {
        if (p.record_metrics) {
            TurnMetrics m;
            m.intent_type = "unknown";
            m.method_used = "too_long";
            m.session_id = t.session_id;
            m.category = "too_long";
            m.latency_ms = t.elapsed();
            p.record_metrics(m);
        }
        return fmt::format(fmt::runtime(ct::MESSAGE_TOO_LONG), length, MAX_MESSAGE_CHARS);
    }
    // A secret pasted into the message goes no further than this: no search, teacher or state file sees it.
    // What the senses heard or read is the user's text too (a spoken password, a photographed key): the
    // turn sees only its masked copy. A spoken message stands for an empty typed one, so it takes the
    // session's memory of a secret still to come.
    const bool spoken = common::strip(message_in).empty();
    if (t.percept) {
        Percept& masked = t.masked_percept.emplace(*t.percept);
        for (SensorySignal& s : masked.signals) {
            const std::string raw = s.content;
            s.content = spoken && s.feature_type == "speech" ? mask_message_secrets(raw, t.session_id)
                                                             : mask_message_secrets(raw);
            if (s.content != raw && !raw.empty())
                masked.fused_context = common::replace_all(masked.fused_context, raw, s.content);
        }
        masked.fused_context = mask_message_secrets(masked.fused_context);
        t.percept = &masked;
    }
    t.message = spoken ? mask_message_secrets(message_in) : mask_message_secrets(message_in, t.session_id);
    t.percept_signals = t.percept && !t.percept->signals.empty();
    return std::nullopt;
}

std::optional<std::string> turn_abacus_caches(const ChatPorts& p, TurnState& t) {
    const std::string& message = t.message;
    t.abacus_user = session_user(t.session_id).value_or("default");
    if (p.abacus_process) {
        try {
            const Json r = p.abacus_process(message, t.abacus_user);
            const std::string answer = common::json_text(r, "answer");
            const store::ReplyProvenance kept =
                store::ReplyProvenance::from_dict(r.contains("provenance") ? r["provenance"] : Json());
            // An empty cached answer, or one the answer gate would not keep by where it came from, is no
            // answer: the turn goes on as a miss.
            if (common::json_text(r, "type") == "flash_hit" && servable_cached_answer(message, answer, kept)) {
                t.provenance = kept;
                turn_log().info("Abacus Flash HIT: trace={} elapsed={:.2f}ms", common::json_text(r, "trace_id"),
                                  t.elapsed());
                const double c = r.contains("confidence") && r["confidence"].is_number() ? r["confidence"].get<double>() : 0.0;
                record_cached_answer(p, "abacus_flash", c, answer, t.session_id, t.elapsed());
                return answer;
            }
            if (r.contains("context") && r["context"].is_object()) t.abacus_context = r["context"];
            if (r.contains("flash_hint") && r["flash_hint"].is_string()) {
                const Json& c = r.contains("flash_confidence") ? r["flash_confidence"] : Json();
                t.flash_hint = FusionSource{r["flash_hint"].get<std::string>(), c.is_number() ? c.get<double>() : 0.0,
                                            store::ReplyProvenance::from_dict(r.contains("flash_provenance")
                                                                                  ? r["flash_provenance"]
                                                                                  : Json())};
            }
            if (r.contains("columns") && r["columns"].is_object()) {
                for (auto it = r["columns"].begin(); it != r["columns"].end(); ++it)
                    if (it.value().is_number_integer()) t.abacus_columns.emplace_back(it.key(), it.value().get<int>());
            }
        } catch (const std::exception& e) {
            turn_log().debug("Abacus error (non-fatal): {}", e.what());
            t.abacus_context = Json();
            t.flash_hint.reset();
            t.abacus_columns.clear();
        }
    }
    t.abacus_hash = t.abacus_context.is_object() ? common::json_text(t.abacus_context, "query_hash") : std::string();
    // A confident distilled answer of the same query answers at once.
    if (p.distiller_lookup && !t.abacus_hash.empty()) {
        std::optional<FusionSource> distilled;
        turn_guarded("Distiller lookup error (non-fatal): {}", [&] {
            const auto rec = p.distiller_lookup(t.abacus_hash);
            if (!rec || rec->confidence < 0.75 || !servable_cached_answer(message, rec->answer, rec->provenance))
                return;
            turn_log().info("Distiller CoT HIT: hash={} conf={:.2f} elapsed={:.2f}ms", t.abacus_hash.substr(0, 16),
                              rec->confidence, t.elapsed());
            distilled = rec;
        });
        if (distilled) {
            if (p.abacus_outcome)
                turn_guarded("Abacus outcome error (non-fatal): {}",
                        [&] { p.abacus_outcome(t.abacus_context, common::cp_length(distilled->answer) > 10); });
            record_cached_answer(p, "distiller", distilled->confidence, distilled->answer, t.session_id, t.elapsed());
            t.provenance = distilled->provenance;
            return distilled->answer;
        }
    }
    return std::nullopt;
}

void turn_perceive(const ChatPorts&, TurnState& t) {
    const Percept* percept = t.percept;
    if (t.percept_signals) {
        t.perception_context = percept->fused_context;
        if (common::strip(t.message).empty() && percept->has_audio()) {
            for (const SensorySignal& s : percept->get_signals("audio"))
                if (s.feature_type == "speech" && !s.content.empty()) {
                    t.message = s.content;
                    break;
                }
        }
        turn_log().info("Perception: {}, {} signals → context {} chars", common::join(percept->modalities, ", "),
                          percept->signals.size(), common::cp_length(*t.perception_context));
    }
    // What the message asks for and about what, for the search and the cache.
    try {
        t.comm = get_communication_gate().decode(t.message);
    } catch (const std::exception& e) {
        turn_log().debug("Communication gate error: {}", e.what());
    }
}

std::optional<std::string> turn_predictive_cache(const ChatPorts& p, TurnState& t) {
    if (!p.koopman_pre || t.percept_signals || arithmetic_message(t.message)) return std::nullopt;
    try {
        auto hit = p.koopman_pre(t.message, t.comm ? std::optional<int>(t.comm->worlds_hint) : std::nullopt);
        if (hit && servable_cached_answer(t.message, hit->answer, hit->provenance)) {
            t.provenance = hit->provenance;
            turn_log().info("Koopman cache HIT: '{}' → {:.0f}ms, conf={:.2f}", common::cp_prefix(t.message, 40),
                              t.elapsed(), hit->confidence);
            return hit->answer;
        }
        turn_log().debug("Koopman cache miss");
    } catch (const std::exception& e) {
        turn_log().debug("Koopman pre_chat error: {}", e.what());
    }
    return std::nullopt;
}

std::optional<std::string> turn_understand(const ChatPorts& p, TurnState& t) {
    const std::string& message = t.message;
    const std::string& session_id = t.session_id;
    // Emotion; semantic analysis advances its window.
    if (p.analyse_emotion) t.emotion = p.analyse_emotion(message);
    if (p.semantic_analyse) turn_guarded("SemanticNLU error: {}", [&] { p.semantic_analyse(message); });

    // Session and understanding.
    t.session = p.session(session_id);
    t.prev_intent = t.session->last_intent();
    t.understanding = p.understand(message, t.prev_intent);
    t.intent = t.understanding.intent;
    language::Intent& intent = t.intent;

    if (p.tensor)
        turn_guarded("ProbabilityTensor error: {}", [&] {
            p.tensor(message, Json{{"emotion", t.emotion}, {"intent", intent.type_name()}, {"session_id", session_id}});
        });

    // References to earlier turns; a message with a topic of its own speaks for itself.
    t.resolved = message;
    if (intent.topic.empty()) {
        t.resolved = t.session->resolve_reference(message);
        if (t.resolved != message) intent = p.understand(t.resolved, t.prev_intent).intent;
    }

    // The user's message joins the session.
    t.session->add_user_message(message, intent.type_name(), intent.entities, intent.topic);
    t.context = t.session->build_context();
    if (!t.context.is_object()) t.context = Json::object();
    Json& context = t.context;

    // What the user memory knows of this user.
    t.user = session_user(session_id);
    if (t.user) {
        turn_guarded("UserMemory context error: {}", [&] {
            if (p.user_context) {
                const std::string ctx = p.user_context(*t.user);
                if (!ctx.empty()) context["user_memory"] = ctx;
            }
            if (p.user_entities) {
                const Json ents = p.user_entities(*t.user);
                if (!ents.empty() && !ents.is_null()) context["user_entities"] = ents;
            }
        });
    }

    // Perception into the context.
    if (t.perception_context) {
        const Percept* percept = t.percept;
        context["perception"] = *t.perception_context;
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

    // Context compressor; intent transition.
    if (p.compress_context)
        turn_guarded("ContextCompressor error: {}", [&] {
            p.compress_context(message, {{"intent", intent.type_name()}, {"session_id", session_id}, {"topic", intent.topic}});
        });
    if (!t.prev_intent.empty()) p.record_transition(t.prev_intent, intent.type_name());

    // Routing by the most probable domain; axes, first phase.
    std::string domain;
    double best = -1;
    for (const auto& [name, prob] : t.understanding.domain_probs)
        if (prob > best) {
            best = prob;
            domain = name;
        }
    t.routing = p.route(message, domain);
    t.axes = p.assess_axes(message, t.understanding, t.routing);
    t.understanding.axes = t.axes;

    // Dialogue policy: an unsure clarification ends the turn.
    if (p.dialogue) {
        std::optional<language::DialogueAction> action;
        turn_guarded("DialoguePolicy error: {}", [&] { action = p.dialogue(message, intent, context); });
        if (action && action->action_type == "clarify" && action->confidence < 0.4) {
            t.session->add_assistant_message(action->message);
            t.out.intent = intent;
            t.out.routing = t.routing;
            return action->message;
        }
    }
    return std::nullopt;
}

void turn_decide(const ChatPorts& p, TurnState& t) {
    const std::string& message = t.message;
    Json& context = t.context;
    // Cognitive pre-pass; its board stays with this turn for the post-pass.
    if (p.cognitive_pre)
        turn_guarded("Cognitive pre_process error: {}", [&] {
            const bool owner = t.user && p.owner_user_id && !p.owner_user_id->empty() && *t.user == *p.owner_user_id;
            t.cognition = p.cognitive_pre(message, t.understanding.confidence,
                                          static_cast<int>(t.session->messages().size()), owner);
            if (t.cognition && t.cognition->is_routine) turn_log().info("Cognitive: routine query — fast path");
        });

    // The signal and the axes into the context.
    if (t.comm) {
        context["comm_subject"] = t.comm->subject;
        context["comm_intent"] = t.comm->intent;
        context["comm_format"] = t.comm->response_format;
        context["comm_worlds"] = t.comm->worlds_hint;
    }
    context["axes"] = t.axes.to_dict();
    if (t.axes.freshness_need > 0.6) context["skip_cache"] = true;

    // The math handler widens its knowledge search with the abacus columns of this turn.
    if (!t.abacus_columns.empty()) {
        Json cols = Json::array();
        for (const auto& [name, value] : t.abacus_columns) cols.push_back(Json::array({name, value}));
        context["_abacus_columns"] = std::move(cols);
    }
    // Decide.
    ProcessResult decided = p.process(t.intent, context);
    t.provenance = turn_reply_provenance(decided);
    t.reply = decided.reply;
    t.result = std::move(decided.result);
    t.used_teacher = decided.used_teacher;
    std::string& reply = t.reply;
    std::optional<reasoning::ThinkResult>& result = t.result;

    // Fusion with the memory results of this turn and the abacus flash hint.
    if (!reply.empty()) {
        FusionInputs in = fusion_inputs(reply, result ? result->confidence : 0.5,
                                        context.contains("_km_results") ? context["_km_results"] : Json(),
                                        t.flash_hint);
        for (const auto& [name, value] : t.abacus_columns) in.domain_weights[name] = value;
        if (p.user_domains && session_user(t.session_id) && !t.abacus_columns.empty()) {
            turn_guarded("Abacus user domains error (non-fatal): {}", [&] {
                for (const auto& [domain, count] : p.user_domains(t.abacus_user)) {
                    auto it = in.domain_weights.find(domain);
                    if (it == in.domain_weights.end()) continue;
                    it->second = static_cast<int>(std::min<int64_t>(255, it->second + std::min<int64_t>(count * 5, 50)));
                }
            });
        }
        if (p.fuse && (in.flash || !in.memory.empty())) {
            turn_guarded("RAG Fusion error (non-fatal): {}", [&] {
                const auto fused = p.fuse(in);
                if (!fused || fused->answer.empty()) return;
                const double confidence = std::isfinite(fused->confidence) ? std::clamp(fused->confidence, 0.0, 1.0) : 0.0;
                if (confidence <= in.brain.confidence) return;
                reply = fused->answer;
                // The flash hint is a similar question's answer, found by likeness, not by this one's words:
                // it is judged by its own provenance; the memory results are entries of the knowledge memory.
                t.fused = fused->source.find("flash") != std::string::npos;
                if (t.fused && in.flash)
                    t.provenance = in.flash->provenance;
                else if (fused->source.find("memory") != std::string::npos || fused->source.find("chroma") != std::string::npos)
                    t.provenance = memory_fusion_provenance(context.value("_km_results", Json()), fused->answer);
                if (result) result->confidence = confidence;
                turn_log().info("RAG Fusion applied: source={} conf={:.4f} sources={}", fused->source, confidence,
                                  fused->sources);
            });
        }
    }
    context.erase("_km_results");
    context.erase("_abacus_columns");
    turn_gate(p, t);
    // Distill a confident answer of our own under the query's hash.
    if (p.distill && !reply.empty() && !t.refused && result && result->success() && result->confidence >= 0.7 &&
        !t.used_teacher && !t.abacus_hash.empty() &&
        distillable_turn(message, t.resolved, reply, t.axes.freshness_need, t.provenance)) {
        turn_guarded("Distill error (non-fatal): {}", [&] {
            p.distill(t.abacus_hash, reply, result->method_used,
                      t.abacus_columns.empty() ? "general" : t.abacus_columns.front().first, result->confidence,
                      t.provenance);
        });
    }
}

store::ReplyProvenance turn_reply_provenance(const ProcessResult& decided) {
    return decided.provenance.known() || !decided.result ? decided.provenance : decided.result->provenance;
}

namespace {

// The next source of the chain gets its turn whenever nothing was admitted (an empty reply included),
// once a turn; a teacher that already answered this turn is not asked again. True when it answered.
bool turn_next_source(const ChatPorts& p, TurnState& t) {
    if (!p.next_source || t.used_teacher || t.next_source_asked) return false;
    t.next_source_asked = true;
    std::optional<store::SourcedReply> next;
    turn_guarded("Next source error (non-fatal): {}", [&] { next = p.next_source(t.resolved); });
    if (!next || !reasoning::reply_answers(t.resolved, next->text, next->provenance)) return false;
    turn_log().info("Answer gate: the next source answers '{}'", common::cp_prefix(t.message, 60));
    t.reply = next->text;
    t.provenance = next->provenance;
    t.used_teacher = true;
    t.refused = false;
    if (t.result) {
        t.result->answer = t.reply;
        t.result->method_used = "next_source";
        t.result->provenance = t.provenance;
        t.result->error.clear();
    }
    return true;
}

}  // namespace

void turn_gate(const ChatPorts& p, TurnState& t) {
    std::string& reply = t.reply;
    // An empty reply without a result to make one from admits nothing: the next source is asked.
    if (reply.empty()) {
        if (!t.result) turn_next_source(p, t);
        return;
    }
    const reasoning::AnswerVerdict verdict = reasoning::judge_reply(t.resolved, reply, t.provenance);
    if (verdict == reasoning::AnswerVerdict::Answers) return;
    turn_log().info("Answer gate: '{}' is no answer to '{}' ({})", common::cp_prefix(reply, 60),
                      common::cp_prefix(t.message, 60), reasoning::verdict_name(verdict));
    if (turn_next_source(p, t)) return;
    // A handler's own no-data reply is already the honest one; anything else gives way to it.
    if (verdict != reasoning::AnswerVerdict::NoData) reply.clear();
    t.refused = true;
    t.provenance = {};
    if (t.result) t.result->error = "no_answer";
}

namespace {

// True when any part of the provenance is a computed value or a reading of the clock.
bool turn_holds_worked_value(const store::ReplyProvenance& p) {
    if (p.kind == store::ProvenanceKind::Computed || p.kind == store::ProvenanceKind::Clock) return true;
    return std::any_of(p.sources.begin(), p.sources.end(), turn_holds_worked_value);
}

}  // namespace

void turn_output(const ChatPorts& p, TurnState& t) {
    const std::string& message = t.message;
    std::string& reply = t.reply;
    const std::optional<reasoning::ThinkResult>& result = t.result;
    // Output quality gate. A text it cleans is another text than the one the answer gate admitted: the
    // cleaned text is judged too, or handed out as nothing.
    if (!reply.empty()) {
        std::string cleaned = output_gate(reply, message, p.garbage_file).value_or("");
        if (!cleaned.empty() && cleaned != reply && !t.refused &&
            !reasoning::reply_answers(t.resolved, cleaned, t.provenance))
            cleaned.clear();
        reply = std::move(cleaned);
    }
    // A reply from the result, else the honest fallback; what the generator makes passes the answer gate too.
    if (reply.empty() && result && !t.refused) {
        reply = p.generate_reply(t.intent, result->to_dict(), t.context);
        if (!reply.empty() && !reasoning::reply_answers(t.resolved, reply, t.provenance)) {
            reply.clear();
            t.refused = true;
        }
    }
    // Nothing admitted yet (an empty reply, or one the output gate or the answer gate took back): the next
    // source has its turn before the fallback.
    if (reply.empty()) turn_next_source(p, t);
    if (reply.empty()) reply = fallback_reply(t.intent, result);

    // The second compass's reading joins the context; correction.
    if (p.detect_emotion)
        turn_guarded("EmotionalCompass error: {}", [&] { t.context["_emotion"] = p.detect_emotion(message); });
    // Only a reasoned answer is corrected: an exact sum, a worked-out sequence or a reply of a fixed form
    // has nothing to mend, and the corrector's word heuristics misread their numbers as conflicts. What
    // the reply is made of decides it, whatever method names it: a value the gate worked out again or a
    // reading of the clock is checked already, and no line of the corrector's is sound on it.
    const std::string& method_used = result ? result->method_used : std::string();
    const bool reasoned = result && method_used.find("math") != 0 &&
                          method_used.find("math_fast_path") == std::string::npos &&
                          method_used.find("sequence") == std::string::npos &&
                          !turn_holds_worked_value(t.provenance) && !store::is_about_now_text(reply);
    if (p.correct && !reply.empty() && reasoned) {
        turn_guarded("SelfCorrector error: {}", [&] {
            const auto [corrected, fixes] = p.correct(reply, message, t.context, result ? result->confidence : 0.5);
            // The corrected text is handed out only when the answer gate admits it as it stands: the text
            // the gate judged is the text the user gets.
            if (!corrected.empty() && corrected != reply && !t.refused &&
                reasoning::reply_answers(t.resolved, corrected, t.provenance)) {
                reply = corrected;
                turn_log().info("SelfCorrector applied {} fixes", fixes);
                if (p.total_corrections) p.total_corrections->fetch_add(1);
            }
        });
    }
}

}  // namespace pipeline::brain::v2::hub
