// The creative handler (verse at once, then the composer guided by a learned principle, then the teacher)
// and the long-form handler (composition, knowledge-memory facts, generated paragraphs, the thinking
// pipeline). The text side of both lives in creative_perception.cpp.

#include <algorithm>
#include <charconv>
#include <climits>
#include <exception>
#include <random>
#include <string>
#include <vector>

#include "common/regex.h"
#include "common/text.h"
#include "pipeline/brain/v2/compose/composition_engine.h"
#include "pipeline/brain/v2/generate/creative_engine.h"
#include "pipeline/brain/v2/generate/generative_engine.h"
#include "pipeline/brain/v2/generate/verse_generator.h"
#include "pipeline/brain/v2/hub/brain.h"
#include "pipeline/brain/v2/hub/brain_internal.h"
#include "pipeline/brain/v2/hub/creative_perception.h"
#include "pipeline/brain/v2/thinking/thinking_pipeline.h"

namespace pipeline::brain::v2::hub {

using common::Json;

namespace {

// The number before "บท" in a request, or `otherwise`. A count too large for an int stays too large, so
// the writers refuse it instead of writing a wrapped-around number of stanzas.
int stanza_count(const std::string& text, int otherwise) {
    // Digits count only when บท follows them, with or without a space: "2 บท" gives 2, while the 8
    // of "แต่งกลอน 8 เรื่องนก" is passed over and `otherwise` is returned.
    static const common::Regex STANZAS(R"((\d+)\s*บท)");
    const auto m = safe_search(STANZAS, text);
    if (!m) return otherwise;
    const std::string digits = m->str(1);
    long long n = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // Two kinds of excess meet here. "99999999999999999999" does not fit a long long, so
    // from_chars reports an error and leaves n at 0; without the ec check that would read as zero
    // stanzas. "3000000000" parses, yet would wrap in the cast to int. Both become INT_MAX.
    if (ec != std::errc() || n > INT_MAX) return INT_MAX;
    return static_cast<int>(n);
}

// The type is joined straight onto the verb, so "นิทาน" gives "สอนหลักการเขียนนิทาน...". The tests
// script the teacher by this opening and compare the whole text, so a change of wording has to be
// made there too.
std::string principle_request(const std::string& creative_type) {
    return "สอนหลักการเขียน" + creative_type +
           "อย่างละเอียด\n"
           "1. โครงสร้าง (จำนวนบท วรรค คำ)\n"
           "2. กฎสัมผัส (สัมผัสนอก สัมผัสใน)\n"
           "3. ข้อบังคับที่ต้องปฏิบัติ\n"
           "4. เคล็ดลับให้ได้งานดี\n"
           "ตอบเป็นภาษาไทย กระชับ ชัดเจน";
}

// The principle stands before the order to write, and the closing line asks for the work alone,
// because the teacher's text is returned to the user as it comes. An empty topic leaves its line
// out rather than sending a bare label.
std::string guided_prompt(const std::string& creative_type, const std::string& principle,
                          const std::string& problem, const std::string& topic) {
    std::string p = "หลักการ" + creative_type + ":\n" + principle + "\n\nจงเขียน" + creative_type +
                    "ตามหลักการข้างต้น ปฏิบัติตามกฎทุกข้ออย่างเคร่งครัด\nคำสั่ง: " + problem + "\n";
    if (!topic.empty()) p += "หัวข้อ: " + topic + "\n";
    p += "ตอบเป็นผลงานเท่านั้น ไม่ต้องอธิบายหลักการซ้ำ";
    return p;
}

}  // namespace

// Scans the entries in stored order and returns the first usable principle whose question contains
// the type, compared in lower case. The match is by substring because _ask_teacher_principle saves
// the question as "หลักการ_" plus the type. Without a memory, or without a match, the caller gets
// nullopt and turns to the teacher.
std::optional<std::string> RerudI2::_get_creative_principle(const std::string& creative_type) const {
    if (!memory) return std::nullopt;
    const std::string wanted = common::lower(creative_type);
    auto reader = memory->read();
    for (const Json& entry : reader.maps.entries) {
        if (!entry.is_object() || entry.value("entry_type", Json("")) != "principle") continue;
        const std::string question = common::lower(answer_text(entry.value("question", Json(""))));
        if (question.find(wanted) == std::string::npos) continue;
        std::string answer = answer_text(entry.value("answer", Json(nullptr)));
        // An answer under 30 characters is skipped, not returned, and the scan goes on, so a later
        // and fuller entry for the same type can still serve.
        if (common::cp_length(answer) >= 30) return answer;
    }
    return std::nullopt;
}

// Asks once and stores the answer in the form _get_creative_principle looks for: the type inside
// the question and "principle" as the entry type. Change either side and each request would ask
// again. The text is moved out last, after the save and the log line have read it.
std::optional<std::string> RerudI2::_ask_teacher_principle(const std::string& creative_type) {
    auto answer = ask_teacher_bounded(principle_request(creative_type), "creative-princ");
    if (!answer) return std::nullopt;
    _save_teacher_answer("หลักการ_" + creative_type, Json(answer->text), "principle", answer->provenance);
    brain_log().info("Learned principle for '{}': {} chars", creative_type, common::cp_length(answer->text));
    return std::move(answer->text);
}

// Tries the writers in turn and returns the first text that is long enough. An exception in the
// verse or composer step is logged and counts as no text, so the next step still runs. If the
// teacher is silent too, a fixed apology goes out without a result.
ProcessResult RerudI2::_handle_creative(const language::Intent& intent, Json& context) {
    const std::string request = !intent.text.empty()    ? intent.text
                                : !intent.topic.empty() ? intent.topic
                                                        : "creative";
    // The kind and the topic come from the request itself: the percept's summary would otherwise become
    // part of the topic. The teacher sees the whole problem.
    const std::string problem = with_perception(request, context);
    const std::string topic = extract_creative_topic(request);
    const std::string type = detect_creative_type(request);

    // Verse at once for poems.
    if (type.find("กลอน") != std::string::npos) {
        try {
            // A poem whose request names no count gets one stanza; the composer further down is
            // given 0 in that case.
            const int stanzas = stanza_count(request, 1);
            const std::string verse_topic = topic.empty() ? "ธรรมชาติ" : topic;
            generate::GeneratedResult verse;
            if (engines._generative && engines._generative->is_ready()) {
                verse = engines._generative->generate_verse(verse_topic, "กลอนสุภาพ", stanzas);
            } else {
                // Seeded afresh for each request, so asking twice for the same topic need not give
                // the same verse.
                std::mt19937_64 rng{std::random_device{}()};
                verse = generate::VerseGenerator().generate_klon_suphap(rng, verse_topic, stanzas);
            }
            if (verse.success() && common::cp_length(verse.text) >= 40) {
                brain_log().info("Creative verse fast-path: '{}' → {} chars (NO API, <50ms)", verse_topic,
                                 common::cp_length(verse.text));
                // A topic the phrase lists do not know gets the default phrases, which are about no topic:
                // a template, whatever name stands in it.
                store::ReplyProvenance made = store::ReplyProvenance::creative(verse_topic);
                made.generic = !generate::VerseGenerator::has_phrases_for(verse_topic);
                return {verse.text, make_result(problem, verse.text, 0.7, "generative_verse"), false, std::move(made)};
            }
        } catch (const std::exception& e) {
            brain_log().debug("Creative verse fast-path error: {}", e.what());
        }
    }

    // A learned principle, else one asked of the teacher now.
    std::optional<std::string> principle = _get_creative_principle(type);
    // This comes before the composer, so the first request of a type may cost a teacher call even
    // when the composer then writes the piece. Later requests find the saved principle. If the
    // teacher gives none, the composer works without one.
    if (!principle) {
        brain_log().info("No principle for '{}' → asking teacher to teach rules", type);
        principle = _ask_teacher_principle(type);
    }

    // The composer by itself.
    try {
        // Taught before composing so that the engine has the principle for this very piece. An
        // exception here skips the composing too, and the request goes on to the teacher.
        if (principle && engines.creative) engines.creative->learn_from_principle(type, *principle);
        const int stanzas = stanza_count(request, 0);
        std::string composed;
        // The creative_compose hook, when set, takes the place of the engine. With neither, the
        // text stays empty.
        if (creative_compose) {
            composed = creative_compose(type, topic, stanzas);
        } else if (engines.creative) {
            composed = engines.creative->compose(type, topic, stanzas);
        }
        // The least length depends on the type: the tests see 25 characters accepted and 19
        // refused for สุภาษิต, 200 accepted and 150 refused for นิทาน.
        if (common::cp_length(composed) >= creative_min_length(type)) {
            brain_log().info("Creative self-composed: '{}' → {} chars (NO API)", type,
                             common::cp_length(composed));
            // The composer fills the topic into its stock lines, essays and tales: a template, marked so
            // where it is made, which no filled-in subject makes an answer.
            store::ReplyProvenance made = store::ReplyProvenance::creative(topic);
            made.generic = true;
            return {composed, make_result(problem, composed, 0.75, "creative_engine"), false, std::move(made)};
        }
    } catch (const std::exception& e) {
        brain_log().debug("Creative composer error: {}", e.what());
    }

    // The teacher, held to the principle when there is one.
    const std::string prompt = principle ? guided_prompt(type, *principle, problem, topic) : problem;
    if (auto answer = ask_teacher_bounded(prompt, "creative-teach")) {
        int learned = 0;
        // Learning from the example is a side gain with its own try: if it fails, the teacher's
        // text is still returned and `learned` stays 0.
        try {
            if (engines.creative) learned = engines.creative->learn_from_example(type, answer->text);
        } catch (const std::exception& e) {
            brain_log().debug("Creative composer could not learn the example: {}", e.what());
        }
        brain_log().info("Creative teacher fallback: '{}' → {} chars, learned {} new words", type,
                         common::cp_length(answer->text), learned);
        // The two flags inside make_result are asked_teacher and learned; the true after it is the
        // reply's own used_teacher. The provenance is the teacher's, not a creative one as in the
        // steps above.
        return {answer->text, make_result(problem, answer->text, 0.85, "creative_principle", true, true), true,
                answer->provenance};
    }
    return {"ไม่สามารถสร้างเนื้อหาได้ครับ ลองถามใหม่อีกครั้ง", std::nullopt, false};
}

// Goes from the composition engine to the facts alone, the generative engine, the thinking
// pipeline and at last the language engine. The facts are gathered first because the first two
// steps both lay them out. A step that throws or gives too little text hands over to the next.
ProcessResult RerudI2::_handle_longform(const language::Intent& intent, Json& context) {
    const std::string question = !intent.text.empty() ? intent.text : intent.topic;
    const std::string topic = !intent.topic.empty() ? intent.topic : question;

    std::vector<std::string> facts;
    std::vector<store::ReplyProvenance> fact_sources;  // the entries the facts came from
    for (const Json& hit : _search_learned(question, 10)) {
        if (!hit.is_object()) continue;
        const std::string answer = answer_text(hit.value("answer", Json(nullptr)));
        if (common::cp_length(answer) < 20) continue;
        // The fact and its source are pushed together, after the same checks, so the two lists
        // stay in step. Answers under 20 characters never get this far, and long ones are cut to
        // 500.
        facts.push_back(common::cp_prefix(answer, 500));
        const std::string title = answer_text(hit.value("title", hit.value("question", Json(""))));
        fact_sources.push_back(store::ReplyProvenance::knowledge(title, title));
    }

    // The composition engine, only when it is already built: building it takes minutes.
    std::shared_ptr<compose::CompositionEngine> built;
    {
        // The lock covers just the copy of the pointer. The copy keeps the engine alive while
        // compose runs, and a long compose does not hold up others who need the mutex.
        std::lock_guard lock(composition_mu_);
        built = _composition;
    }
    if (built) {
        try {
            if (built->heavy_built()) {
                const auto composed = built->compose(question, "explain", topic);
                if (composed && common::cp_length(composed->answer) >= 100) {
                    const std::string text = structure_longform(composed->answer, topic, facts);
                    // Laying the text out with facts earns 0.1 more confidence, up to 0.85: 0.6
                    // becomes 0.7, and 0.8 becomes 0.85.
                    return {text,
                            make_result(question, text, std::min(composed->confidence + 0.1, 0.85),
                                        "longform_compose"),
                            false};
                }
            }
        } catch (const std::exception& e) {
            brain_log().warn("Longform compose error: {}", e.what());
        }
    }

    if (!facts.empty()) {
        // With an empty body the text is built from the facts themselves, and its provenance names
        // the entries they came from. Under 100 characters it is dropped.
        const std::string text = structure_longform("", topic, facts);
        if (common::cp_length(text) >= 100)
            return {text, make_result(question, text, 0.65, "longform_km"), false,
                    store::ReplyProvenance::composed(fact_sources)};
    }

    if (engines._generative) {
        try {
            if (engines._generative->is_ready()) {
                const generate::GeneratedResult g = engines._generative->generate(topic, "explain", {}, 8);
                if (common::cp_length(g.text) >= 80)
                    return {g.text, make_result(question, g.text, 0.55, "longform_generative"), false};
            }
        } catch (const std::exception& e) {
            brain_log().debug("Longform generative error: {}", e.what());
        }
    }

    if (has_pipeline()) {
        try {
            const thinking::ThinkingResult tr = pipeline_think(question, intent, context);
            // An answer of nothing but whitespace counts as none. Otherwise the pipeline's own
            // confidence, method and teacher flags are passed through unchanged.
            if (tr.answer && !common::strip(*tr.answer).empty())
                return {*tr.answer,
                        make_result(question, *tr.answer, tr.confidence, tr.method_used, tr.asked_teacher,
                                    tr.learned),
                        tr.asked_teacher};
        } catch (const std::exception& e) {
            brain_log().debug("ThinkingPipeline(longform) error: {}", e.what());
        }
    }

    // An empty reply without a result tells the dispatch that nothing was written, and it goes on
    // to the intent handlers.
    if (!engines.language) return {"", std::nullopt, false};
    return {engines.language->generate(intent, std::nullopt, context), std::nullopt, false};
}

}  // namespace pipeline::brain::v2::hub
