// The code, knowledge, advice and unknown-intent handlers over the code memory, the knowledge memory, the
// thinking pipeline and the teacher.

#include <algorithm>
#include <exception>
#include <string>

#include "common/text.h"
#include "pipeline/brain/v2/hub/brain.h"
#include "pipeline/brain/v2/hub/brain_internal.h"
#include "pipeline/brain/v2/koopman/parallel_worlds.h"
#include "pipeline/brain/v2/koopman/probability_radar.h"
#include "pipeline/brain/v2/reasoning/no_data_reply.h"
#include "pipeline/brain/v2/store/reply_marks.h"
#include "pipeline/brain/v2/language/dialogue_policy.h"
#include "pipeline/brain/v2/thinking/thinking_pipeline.h"

namespace pipeline::brain::v2::hub {

using common::Json;

// The summary is added after the message under its own heading, so whatever takes the result sees
// both. A missing, empty or non-string summary leaves the message unchanged.
std::string with_perception(std::string problem, const Json& context) {
    const auto s = context.find("_perception_summary");
    if (s != context.end() && s->is_string() && !s->get<std::string>().empty())
        problem += "\n\n[บริบทจากการรับรู้]\n" + s->get<std::string>();
    return problem;
}

namespace {

// A long answer cut to about 500 characters: at the last "." within them, else (when allowed) at the last
// blank, else at 500; a cut that would keep fewer than 100 characters is not taken.
std::string cut_long_answer(const std::string& text, bool at_blank) {
    // Lengths are counted in characters and the cut is made on UTF-32, because a Thai letter takes
    // three bytes in UTF-8 and a cut by bytes could split one.
    if (common::cp_length(text) <= 500) return text;
    const std::u32string head = common::to_u32(text).substr(0, 500);
    std::u32string cut = head;
    const auto dot = head.rfind(U'.');
    // A full stop at position 320 keeps 321 characters, the stop included. One at position 40 is
    // passed over, and the blank is tried if allowed, or else all 500 characters stay.
    if (dot != std::u32string::npos && dot >= 100) {
        cut = head.substr(0, dot + 1);
    } else if (at_blank) {
        const auto blank = head.rfind(U' ');
        if (blank != std::u32string::npos && blank >= 100) cut = head.substr(0, blank);
    }
    return common::rstrip(common::from_u32(cut)) + "...";
}

bool is_vague(const std::string& word) {
    return std::find(language::VAGUE_TOPICS.begin(), language::VAGUE_TOPICS.end(), word) != language::VAGUE_TOPICS.end();
}

}  // namespace

std::optional<WorldWinner> RerudI2::run_worlds(const std::string& problem) {
    // A runner set in the options replaces the world engine altogether, so neither the layer check
    // nor the radar scan takes place.
    if (options_.world_runner) return options_.world_runner(problem);
    // The world engine thinks only once the Koopman layer has handed it the pipeline as its processor.
    if (!engines._koopman_layer) return std::nullopt;
    const koopman::RadarScan scan = koopman::get_radar().scan(problem);
    const koopman::WorldRun run = koopman::get_world_engine()->run(problem, scan);
    return WorldWinner{run.winner.answer, run.winner.eigenvalue, run.method, static_cast<int>(run.answers.size())};
}

// Must hold before pipeline_think is called: without the option, that method uses
// engines._thinking with no check of its own.
bool RerudI2::has_pipeline() const { return options_.pipeline_think || engines._thinking; }

thinking::ThinkingResult RerudI2::pipeline_think(const std::string& question, const language::Intent& intent,
                                                 const Json& context) {
    if (options_.pipeline_think) return options_.pipeline_think(question, intent, context);
    return engines._thinking->think(question, intent, context);
}

// An empty result tells the handler to go on to its next source. It stands for no pipeline, an
// unsuccessful result or an exception, which is logged and goes no further.
std::optional<ProcessResult> RerudI2::try_pipeline(const std::string& problem, const language::Intent& intent,
                                                   const Json& context, const PipelineStep& step) {
    if (!has_pipeline()) return std::nullopt;
    std::shared_ptr<compose::CompositionEngine> built;
    {
        // The lock covers only the copying of the pointer. The copy keeps the engine alive while
        // it is handed to the pipeline, and that call runs without holding the mutex.
        std::lock_guard lock(composition_mu_);
        built = _composition;
    }
    if (built && engines._thinking) engines._thinking->update_composition(built);
    try {
        thinking::ThinkingResult tr = pipeline_think(problem, intent, context);
        if (!tr.success()) return std::nullopt;
        brain_log().info("ThinkingPipeline({}): '{}' → stage={}, method={}, conf={:.2f}, {}ms", step.handler,
                         common::cp_prefix(problem, 50), tr.stage_reached, tr.method_used, tr.confidence,
                         static_cast<int64_t>(tr.elapsed_ms));
        const std::string type = intent.type_name();
        const auto flag = context.find("_from_parallel_worlds");
        // A context that carries this flag as true does not start the worlds again.
        const bool from_worlds = flag != context.end() && flag->is_boolean() && flag->get<bool>();
        // The worlds are a second try for weak answers: the step must allow them, the teacher must
        // not have been asked, the confidence must be under 0.55 and the intent one of three
        // types. An explain answer at 0.4 qualifies; one at 0.55 does not.
        if (step.parallel_worlds && !from_worlds && !tr.asked_teacher && tr.confidence < 0.55 &&
            (type == "explain" || type == "compare" || type == "creative")) {
            // This inner try keeps the pipeline's own answer when the worlds throw. With the outer
            // one alone, their failure would throw away an answer that is already there.
            try {
                if (auto w = run_worlds(problem); w && !w->answer.empty() && w->eigenvalue > 0.5) {
                    const double before = tr.confidence;
                    tr.answer = w->answer;
                    // The winner's eigenvalue serves as the confidence but is capped, so 0.97 is
                    // kept as 0.9.
                    tr.confidence = std::min(w->eigenvalue, 0.9);
                    tr.stage_reached = "parallel_worlds";
                    tr.method_used = "parallel_worlds_" + w->method;
                    tr.asked_teacher = tr.learned = false;
                    brain_log().info("ParallelWorlds improved: conf {:.2f}→{:.2f}, worlds={}, method={}", before,
                                     tr.confidence, w->worlds, w->method);
                }
            } catch (const std::exception& e) {
                brain_log().debug("ParallelWorlds error (non-critical): {}", e.what());
            }
        }
        // A question that needed the teacher points to a domain with little knowledge, so its
        // principle is requested if none is found. The answer of this turn does not use it.
        if (tr.asked_teacher) {
            const std::string domain = _detect_knowledge_domain(problem);
            if (!_get_domain_principle(domain, step.principle_type))
                request_principle_async(domain, step.request_type, "", step.request_thread);
        }
        // Built after the worlds have had their chance to overwrite the answer, stage and method,
        // so the result describes the answer that is returned.
        reasoning::ThinkResult result = tr.to_think_result();
        return ProcessResult{*tr.answer, std::move(result), tr.asked_teacher};
    } catch (const std::exception& e) {
        brain_log().debug("ThinkingPipeline({}) error: {}", step.handler, e.what());
        return std::nullopt;
    }
}

ProcessResult RerudI2::_handle_code(const language::Intent& intent, Json& context) {
    const std::string lowered = common::lower(intent.text);
    // Without one of these words the message is a question about code and not a request for it, so
    // the knowledge handler takes it. The word "code" alone is enough to stay here.
    if (!contains_any(lowered, {"เขียน", "สร้าง", "ทำ", "write", "create", "code", "implement"}))
        return _handle_knowledge(intent, context);
    if (search) {
        try {
            const auto hits = search->_search_code_memory(intent.text, 3);
            if (!hits.empty() && hits.front().is_object()) {
                // Three hits are asked for but the first one alone is used. If it has neither
                // "code" nor "answer" text, control goes on to the teacher.
                const Json& best = hits.front();
                std::string code = answer_text(best.value("code", Json(nullptr)));
                if (code.empty()) code = answer_text(best.value("answer", Json(nullptr)));
                if (!code.empty()) {
                    const std::string title = answer_text(best.value("title", Json("")));
                    brain_log().info("CodeMemory hit: '{}' → '{}'", common::cp_prefix(intent.text, 50),
                                     common::cp_prefix(title, 50));
                    const std::string reply = "**" + title + "**\n\n```python\n" + code + "\n```";
                    return {reply, make_result(intent.text, reply, 0.9, "code_memory"), false,
                            store::ReplyProvenance::knowledge(title, title)};
                }
            }
        } catch (const std::exception& e) {
            brain_log().debug("CodeMemory search error: {}", e.what());
        }
    }
    if (engines.teacher) {
        // Declared outside the try so that it stays empty when ask() throws; the answer is then
        // empty too and the handler ends at the no-code reply.
        std::optional<Json> reply;
        try {
            reply = engines.teacher->ask("เขียนโค้ด Python สำหรับ: " + intent.text + "\nตอบเป็นโค้ดพร้อม docstring สั้นๆ");
        } catch (const std::exception& e) {
            brain_log().debug("Teacher (code) error: {}", e.what());
        }
        const std::string answer = reply && reply->is_object() ? answer_text(reply->value("answer", Json(nullptr))) : "";
        // Blank answers and no-data replies are neither saved nor returned. An answer that passes
        // also proves that `reply` holds an object, which the provenance lookup below relies on.
        if (!common::strip(answer).empty() && !reasoning::is_no_data_reply(answer)) {
            const store::ReplyProvenance provenance =
                store::ReplyProvenance::from_dict(reply->contains("provenance") ? (*reply)["provenance"] : Json());
            _save_teacher_answer(intent.text, Json(answer), "answer", provenance);
            return {answer, make_result(intent.text, answer, 0.85, "teacher_code", true, true), true, provenance};
        }
    }
    const std::string topic = !intent.topic.empty() ? intent.topic : intent.text;
    return {"ยังไม่มีโค้ดสำหรับ " + topic + " ครับ", std::nullopt, false};
}

ProcessResult RerudI2::_handle_knowledge(const language::Intent& intent, Json& context) {
    const std::string problem = with_perception(!intent.text.empty() ? intent.text : intent.topic, context);
    const std::string type = intent.type_name();
    // The worlds are allowed here, though try_pipeline still limits them to its three intent
    // types. The intent type serves both to look up a principle and to request one.
    if (auto r = try_pipeline(problem, intent, context, {"knowledge", type, type, "domain-principl", true}))
        return std::move(*r);
    // Reached when the pipeline gave nothing. The domain is worked out from the text with its
    // perception block, the same text the teacher fallback gets.
    const std::string domain = _detect_knowledge_domain(problem);
    if (auto r = teacher_fallback(problem, domain, _get_domain_principle(domain, type), "domain-principl",
                                  type, true))
        return std::move(*r);
    // The no-data reply names the intent's topic, never the message itself.
    if (intent.topic.empty()) return {"ยังไม่มีความรู้เรื่องนี้ครับ กำลังเรียนรู้...", std::nullopt, false};
    return {"ยังไม่มีความรู้เรื่อง " + intent.topic + " ครับ กำลังเรียนรู้...", std::nullopt, false};
}

ProcessResult RerudI2::_handle_advice(const language::Intent& intent, Json& context) {
    // The topic comes before the full message here, the reverse of the knowledge handler, because
    // it is also written into the replies.
    const std::string topic = !intent.topic.empty() ? intent.topic : intent.text;
    const std::vector<Json> hits = _search_learned(topic, 3);
    if (!hits.empty() && hits.front().is_object()) {
        // A stored entry may keep its text under "answer" or under "a", and the second is read
        // only when the first is empty.
        std::string answer = answer_text(hits.front().value("answer", Json(nullptr)));
        if (answer.empty()) answer = answer_text(hits.front().value("a", Json(nullptr)));
        answer = cut_long_answer(answer, true);
        const std::string reply = "แนะนำเรื่อง " + topic + " ครับ:\n\n" + answer + "\n\nอยากรู้เพิ่มเติมเรื่องไหนครับ?";
        const std::string title = answer_text(hits.front().value("title", Json(topic)));
        store::ReplyProvenance provenance = store::ReplyProvenance::knowledge(title, title);
        // The provenance stored with the entry replaces the one made from its title, so the reply
        // keeps pointing to where the knowledge came from.
        if (const auto kept = hits.front().find("provenance"); kept != hits.front().end())
            provenance = store::ReplyProvenance::from_dict(*kept);
        return {reply, make_result(topic, reply, 0.7, "advice_knowledge"), false, std::move(provenance)};
    }
    if (has_pipeline()) {
        try {
            thinking::ThinkingResult tr = pipeline_think(topic, intent, context);
            if (tr.success()) {
                // A pipeline answer is cut at a full stop or at 500 characters and not at a blank,
                // unlike a stored one. The closing question is added after the cut, so it is not
                // lost.
                const std::string reply = cut_long_answer(*tr.answer, false) + "\n\nอยากรู้เพิ่มเติมเรื่องไหนครับ?";
                return {reply, tr.to_think_result(), tr.asked_teacher};
            }
        } catch (const std::exception& e) {
            brain_log().debug("ThinkingPipeline(advice) error: {}", e.what());
        }
    }
    return {"ยินดีแนะนำครับ! ช่วยบอกเพิ่มเติมได้ไหมว่าสนใจเรื่อง " + topic + " ด้านไหนเป็นพิเศษ?", std::nullopt, false};
}

ProcessResult RerudI2::_handle_unknown(const language::Intent& intent, Json& context) {
    // Text, then topic, then a fixed word, so the steps below never get an empty problem.
    const std::string base = !intent.text.empty() ? intent.text : !intent.topic.empty() ? intent.topic : "unknown";
    const std::string problem = with_perception(base, context);

    const std::string trimmed = common::strip(problem);
    // Only a short message whose intent is also unsure can be sent back with a question. The
    // length includes the perception block, whose heading alone takes nearly all of the 20
    // characters, so a message that carries one goes on to the pipeline.
    if (common::cp_length(trimmed) <= 20 && intent.confidence < 0.3) {
        bool vague = true;
        // One word longer than a character and not in the vague list is enough to go on. A message
        // that leaves no words at all counts as vague.
        for (const auto& w : common::split(trimmed))
            if (common::cp_length(w) > 1 && !is_vague(w)) vague = false;
        if (vague)
            return {"ช่วยบอกเพิ่มเติมได้ไหมครับว่าต้องการรู้เรื่องอะไร? จะได้ตอบได้ตรงจุดครับ", std::nullopt, false};
    }

    // The worlds are switched off for unknown intents. The principle is looked up with an empty
    // type but requested under "unknown".
    if (auto r = try_pipeline(problem, intent, context, {"unknown", "", "unknown", "domain-principl", false}))
        return std::move(*r);
    const std::string topic = !intent.topic.empty() ? intent.topic : !intent.text.empty() ? intent.text : "unknown";
    // An insight found for the topic is returned before the teacher fallback is tried, so that
    // fallback runs only for topics without one.
    if (auto insight = unknown_topic_insight(engines, topic)) return {std::move(*insight), std::nullopt, false};
    const std::string domain = _detect_knowledge_domain(problem);
    if (auto r = teacher_fallback(problem, domain, _get_domain_principle(domain), "domain-principl",
                                  "unknown", false))
        return std::move(*r);
    // The last fallback answers nothing: marked so, the turn gives the honest no-data reply instead.
    return {store::mark_generic("ไม่เข้าใจคำถามครับ ช่วยอธิบายเพิ่มเติมได้ไหม?"), std::nullopt, false};
}

}  // namespace pipeline::brain::v2::hub
