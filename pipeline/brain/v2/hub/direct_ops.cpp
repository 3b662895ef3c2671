// The hub's direct operations beside the chat path: deep thinking, explanation, long text and the built-in
// knowledge as single-engine replies; teaching procedures, intent patterns and reply templates; and the
// maintenance at the end of a session.

#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/log.h"
#include "common/text.h"
#include "pipeline/brain/v2/generate/explainer.h"
#include "pipeline/brain/v2/generate/response_generator.h"
#include "pipeline/brain/v2/hub/brain.h"
#include "pipeline/brain/v2/hub/brain_internal.h"
#include "pipeline/brain/v2/hub/message_secrets.h"
#include "pipeline/brain/v2/knowledge/background_learner.h"
#include "pipeline/brain/v2/knowledge/conversation.h"
#include "pipeline/brain/v2/knowledge/knowledge_base.h"
#include "pipeline/brain/v2/knowledge/knowledge_compressor.h"
#include "pipeline/brain/v2/knowledge/knowledge_expander.h"
#include "pipeline/brain/v2/knowledge/unified_knowledge.h"
#include "pipeline/brain/v2/language/language_engine.h"
#include "pipeline/brain/v2/language/probability_matrix.h"
#include "pipeline/brain/v2/reasoning/curiosity.h"
#include "pipeline/brain/v2/reasoning/procedure_map.h"
#include "pipeline/brain/v2/reasoning/self_analyzer.h"
#include "pipeline/brain/v2/store/procedure_store.h"
#include "pipeline/brain/v2/thinking/delphi.h"
#include "pipeline/brain/v2/thinking/multi_brain.h"
#include "pipeline/brain/v2/thinking/wisdom_crowds.h"

namespace pipeline::brain::v2::hub {

using common::Json;

namespace {

// Fixed replies for when an engine is absent, fails or finds nothing, so that the session gets a
// non-empty answer in those cases too.
constexpr const char* NO_ANALYSIS = "ยังวิเคราะห์ไม่ได้ครับ";
constexpr const char* NO_KNOWLEDGE = "ยังไม่มีความรู้เรื่องนี้ครับ";

// The topic passed in is the masked one, so echoing it does not bring a secret back.
std::string cannot_explain(const std::string& topic) { return "ยังอธิบายเรื่อง " + topic + " ไม่ได้ครับ"; }
std::string cannot_generate(const std::string& topic) { return "ยังสร้างข้อความเรื่อง " + topic + " ไม่ได้ครับ"; }

}  // namespace

// Shared frame of the four question-like operations: counts the chat, records the user message,
// runs `answer`, then records and returns the reply. `answer` runs between the two session writes,
// so it has to handle its own engine failures; an exception leaving it would end the call with the
// user message recorded and no reply beside it. `intent_type` matters only when `intent` is empty.
ChatResult RerudI2::direct_reply(const std::string& input, const std::string& session_id,
                                 const std::string& intent_type, const std::optional<language::Intent>& intent,
                                 bool self_answer, const std::function<std::string()>& answer) {
    const auto start = std::chrono::steady_clock::now();
    _total_chats.fetch_add(1);
    // Without a conversation engine the session stays null and both writes are skipped; the reply
    // and the counters work as usual.
    std::shared_ptr<knowledge::ConversationSession> session =
        engines.conversations ? engines.conversations->get_or_create(session_id) : nullptr;
    if (session) {
        // An understood intent supplies type, entities and topic. Otherwise the caller's type is
        // stored with no entities, and the whole input serves as the topic.
        if (intent) session->add_user_message(input, intent->type_name(), intent->entities, intent->topic);
        else session->add_user_message(input, intent_type, Json::object(), input);
    }
    // The reply is built from the masked input; a value masked before that comes back from a store goes too.
    const std::string reply = mask_known_secrets(answer());
    // The session stores the same masked text the caller receives.
    if (session) session->add_assistant_message(reply);
    // Counted by operation and not by outcome: a fixed "no knowledge" reply from a self-answering
    // operation counts as well.
    if (self_answer) _total_self_answers.fetch_add(1);
    ChatResult out;
    out.response = reply;
    out.intent = intent;
    out.session_id = session_id;
    out.elapsed_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return out;
}

// Each direct operation masks its input first, as the chat turn does: the engines, the session, the log
// lines and the reply that echoes the input never see a pasted secret.
ChatResult RerudI2::think_deep(const std::string& message_in, const std::string& session_id) {
    const std::string message = mask_message_secrets(message_in, session_id);
    // Stays empty without a language engine; the message is then recorded with an empty type and
    // itself as the topic.
    std::optional<language::Intent> intent;
    if (engines.language) intent = engines.language->understand(message);
    // Capturing by reference is sound because direct_reply calls the lambda before it returns,
    // while the locals here still exist.
    return direct_reply(message, session_id, "", intent, false, [&] {
        // Declared outside the try block so that partial work survives: if a later engine throws,
        // the synthesis already assigned is still returned.
        std::string reply;
        try {
            if (engines.reasoning_multi_brain) reply = engines.reasoning_multi_brain->think(message).synthesis;
            // Both panels below work from this one set of procedures. Without a reasoning engine
            // the map is empty, and the two sections are left out.
            const auto procedures =
                engines.reasoning ? reasoning::ProcedureMap::copy_of(*engines.reasoning) : reasoning::ProcedureMap();
            if (!procedures.empty()) {
                if (engines.delphi) {
                    const std::string insight = engines.delphi->deliberate(message, procedures).final_answer;
                    // An empty insight adds no heading, so a bare label never appears in the
                    // reply.
                    if (!insight.empty()) reply += "\n\n[Delphi Consensus]: " + insight;
                }
                if (engines.wisdom) {
                    const std::string insight = engines.wisdom->aggregate(message, procedures).aggregated_answer;
                    if (!insight.empty()) reply += "\n\n[Wisdom of Crowds]: " + insight;
                }
            }
        } catch (const std::exception& e) {
            brain_log().warn("think_deep failed: {}", e.what());
        }
        // If the synthesis is empty but a panel answered, the reply begins with the blank lines
        // put before its label, and they are removed here. A reply of whitespace alone becomes
        // empty and gets the fixed text.
        reply = common::strip(reply);
        return reply.empty() ? std::string(NO_ANALYSIS) : reply;
    });
}

// Returns the explainer's text for the topic at the given level, or the fixed reply naming the
// topic. It is recorded under the type "explain" without consulting the language engine.
ChatResult RerudI2::explain(const std::string& topic_in, const std::string& level, const std::string& session_id) {
    const std::string topic = mask_message_secrets(topic_in, session_id);
    return direct_reply(topic, session_id, "explain", std::nullopt, true, [&] {
        std::string reply;
        try {
            // The reasoning engine is needed for its store mutex, so the explainer is not used
            // without it.
            if (engines.explainer && engines.reasoning) {
                // The explainer reads the stores and keeps no lock of its own.
                std::unique_lock lock(engines.reasoning->store_mutex());
                const generate::Explanation e = engines.explainer->explain(topic, std::nullopt, std::nullopt, level);
                // The reasoning text is preferred; the summary stands in only when that is empty.
                reply = !e.reasoning.empty() ? e.reasoning : e.summary;
            }
        } catch (const std::exception& e) {
            brain_log().warn("explain failed: {}", e.what());
        }
        return reply.empty() ? cannot_explain(topic) : reply;
    });
}

// Works like explain, but the response generator writes the text, guided by the structure and the
// target word count. The session and the generator both get "explain" as the intent type.
ChatResult RerudI2::generate(const std::string& topic_in, const std::string& structure, int target_words,
                             const std::string& session_id) {
    const std::string topic = mask_message_secrets(topic_in, session_id);
    return direct_reply(topic, session_id, "explain", std::nullopt, true, [&] {
        std::string reply;
        try {
            if (engines.response_gen && engines.reasoning) {
                // Exclusive for the whole generation, so other users of the stores wait. It is
                // released at the end of this block, before the reply is masked and recorded.
                std::unique_lock lock(engines.reasoning->store_mutex());
                reply = engines.response_gen->generate(topic, "explain", {}, target_words, structure).text;
            }
        } catch (const std::exception& e) {
            brain_log().warn("generate failed: {}", e.what());
        }
        return reply.empty() ? cannot_generate(topic) : reply;
    });
}

// Answers from the knowledge engine alone, taking the best answer of one query; an empty best
// answer gives the fixed reply.
ChatResult RerudI2::ask_knowledge(const std::string& question_in, const std::string& session_id) {
    const std::string question = mask_message_secrets(question_in, session_id);
    return direct_reply(question, session_id, "question", std::nullopt, true, [&] {
        std::string reply;
        try {
            if (engines.knowledge && engines.reasoning) {
                // A shared lock is taken here, unlike in explain and generate, so queries can run
                // beside other readers of the stores.
                std::shared_lock lock(engines.reasoning->store_mutex());
                reply = engines.knowledge->query(question).best_answer;
            }
        } catch (const std::exception& e) {
            brain_log().warn("ask_knowledge failed: {}", e.what());
        }
        return reply.empty() ? std::string(NO_KNOWLEDGE) : reply;
    });
}

// Unlike the operations above, the teaching methods report failure by throwing and leave the
// session and the counters alone. Omitted tests are passed on as an empty list.
void RerudI2::learn_procedure(const std::string& name, const std::string& description,
                              const std::vector<std::string>& params, const Json& steps,
                              const std::optional<Json>& tests) {
    if (!engines.reasoning) throw std::runtime_error("no reasoning engine to learn the procedure");
    // Built whole before it is registered: a malformed step or test throws here and nothing is stored.
    store::Procedure proc = store::make_procedure(name, description, params, steps, tests.value_or(Json::array()));
    engines.reasoning->register_procedure(std::move(proc));
}

// The language engine is required, the probability matrix optional: without the matrix the
// patterns are learned by the language engine only.
void RerudI2::learn_intent_pattern(language::IntentType intent_type, const std::vector<std::string>& patterns) {
    if (!engines.language) throw std::runtime_error("no language engine to learn the patterns");
    engines.language->learn_pattern(intent_type, patterns);
    if (!engines.prob_matrix) return;
    const std::string domain = language::intent_name(intent_type);
    // Each pattern becomes a concept of its own, named after domain and pattern, with the pattern
    // as the sole entry of its list. Two patterns therefore make two add_concept calls.
    for (const std::string& pattern : patterns)
        engines.prob_matrix->add_concept("learned_" + domain + "_" + pattern, domain, {pattern}, intent_type, 5.0);
}

void RerudI2::learn_response_template(language::IntentType intent_type, const std::string& template_text) {
    if (!engines.language) throw std::runtime_error("no language engine to learn the template");
    engines.language->learn_template(intent_type, template_text);
}

// Comparisons and how-to questions have a layout of their own; an intent type not named here falls
// to prose, so a new type needs a case only if it wants something else.
std::string RerudI2::_select_format_hint(const language::Intent& intent) {
    switch (intent.type) {
        case language::IntentType::COMPARE:
            return "comparison";
        case language::IntentType::HOW_TO:
            return "steps";
        default:
            return "prose";
    }
}

// Callers must read "status" first: the counts are present only with "compressed", and "error"
// comes with a message. Standard exceptions are turned into that result and do not reach the
// caller.
Json RerudI2::compress_knowledge() {
    if (!enhanced) return Json{{"status", "enhanced mode disabled"}};
    try {
        // Thrown inside the try block so that a missing compressor takes the same path as a failed
        // compression.
        if (!engines.kb_compressor) throw std::runtime_error("no knowledge compressor");
        const knowledge::CompressionResult r = engines.kb_compressor->compress();
        return Json{{"status", "compressed"},
                    {"total_before", r.total_before},
                    {"total_after", r.total_after},
                    {"ratio", r.compression_ratio},
                    {"facts_compressed", r.facts_compressed},
                    {"patterns_created", r.patterns_created}};
    } catch (const std::exception& e) {
        return Json{{"status", "error"}, {"error", e.what()}};
    }
}

// The id is unused: the maintenance concerns the engines as a whole, not one conversation.
void RerudI2::end_session(const std::string& /*session_id*/) {
    // Each step stands alone: a failure is logged and the next one runs.
    const auto step = [](const char* what, auto&& fn) {
        try {
            fn();
        } catch (const std::exception& e) {
            brain_log().debug("{} error: {}", what, e.what());
        }
    };
    if (enhanced) {
        step("BackgroundLearner", [&] {
            if (engines.bg_learner) engines.bg_learner->on_session_end();
        });
        step("KnowledgeCompressor", [&] {
            // Compresses only when the compressor asks for it, whereas compress_knowledge runs it
            // on every call.
            if (engines.kb_compressor && engines.kb_compressor->should_compress()) engines.kb_compressor->compress();
        });
    }
    // From here on the steps do not depend on enhanced mode.
    step("SelfAnalyzer", [&] {
        if (!engines.self_analyzer) return;
        const reasoning::AnalysisResult r = engines.self_analyzer->analyze();
        // Principles found without any rule are not logged.
        if (!r.rules_extracted.empty())
            brain_log().info("L5 SelfAnalyzer: extracted {} rules, {} principles", r.rules_extracted.size(),
                             r.principles_extracted.size());
    });
    step("Curiosity", [&] {
        if (!engines.curiosity) return;
        const auto gaps = engines.curiosity->scan_gaps(5);
        if (gaps.empty()) return;
        brain_log().info("L8 Curiosity: found {} knowledge gaps", gaps.size());
        // At most three gaps are written out. With five found, the line above says 5 and three of
        // them follow.
        for (std::size_t i = 0; i < gaps.size() && i < 3; ++i)
            brain_log().info("  Gap: {} ({}) — {}", gaps[i].concept_name, gaps[i].gap_type, gaps[i].question);
    });
}

// A key is present only if its engine is, and outside enhanced mode the object is empty, so
// callers should test for a key before reading it.
Json RerudI2::get_unified_knowledge_stats() {
    Json out = Json::object();
    if (!enhanced) return out;
    if (engines.unified_kb) {
        out["unified_kb_size"] = engines.unified_kb->size();
        out["unified_kb_stats"] = engines.unified_kb->get_stats();
    }
    if (engines.fact_expander) out["fact_expander"] = engines.fact_expander->get_stats();
    if (engines.bg_learner) out["bg_learner"] = engines.bg_learner->get_stats().to_dict();
    return out;
}

}  // namespace pipeline::brain::v2::hub
