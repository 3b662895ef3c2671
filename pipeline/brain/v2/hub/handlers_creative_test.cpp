/*
 * Drives the creative and long-form handlers through a test hub whose teacher, composer, knowledge
 * search and thinking pipeline are scripted. Some tests go through _process to prove that the
 * dispatch reaches the handler; others call the handler directly to pin down one step. They tell
 * which step answered by the result's method_used and confidence, and check what was handed on by
 * capturing hook arguments and the teacher's prompts. Each hub is built inside its test, so what
 * one teacher or memory has learned does not reach another test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/text.h"
#include "pipeline/brain/v2/hub/brain.h"
#include "pipeline/brain/v2/hub/brain_test_support.h"
#include "pipeline/brain/v2/reasoning/answer_gate.h"

namespace pipeline::brain::v2::hub {
namespace {

using common::Json;
using language::IntentType;
using testing::HubRig;
using testing::intent_of;

// Thai prose of exactly `n` characters.
std::string creative_text_of_length(std::size_t n) {
    // The loop overshoots by up to one phrase and the cut brings the text back to n, so a case can
    // sit right at a length limit.
    std::string s;
    while (common::cp_length(s) < n) s += "นกน้อยบินกลับรังยามเย็น ";
    return common::cp_prefix(s, n);
}

// Returns a copy taken under the teacher's mutex, so the checks can read it while the teacher
// stays free to record further prompts.
std::vector<std::string> creative_prompts(testing::ScriptedTeacher& t) {
    std::lock_guard lock(t.mu);
    return t.prompts;
}

// The generative engine is process-wide and may hold a model from elsewhere; these hubs go without it.
HubRig creative_rig(const std::function<void(BrainOptions&)>& more = {}) {
    // `more` is captured by value because the default argument is a temporary that ends with the
    // call.
    return HubRig([more](BrainOptions& o) {
        o.before_row = [](std::string_view row) {
            if (row == "_generative") throw std::runtime_error("left out of this test");
        };
        // Runs after the default hook is set, so a test may replace before_row as well as add its
        // own options.
        if (more) more(o);
    });
}

TEST(CreativeHandlerTest, PoemRequestIsAnsweredByTheVerseWriterThroughTheDispatch) {
    HubRig rig = creative_rig();
    Json context = Json::object();
    // The 8 has no บท after it, so it is not read as a count and one stanza is asked for.
    auto intent = intent_of("แต่งกลอน 8 เรื่องนก");
    const ProcessResult r = rig->_process(intent, context);
    ASSERT_TRUE(r.result);
    EXPECT_EQ(r.result->method_used, "generative_verse");
    EXPECT_DOUBLE_EQ(r.result->confidence, 0.7);
    EXPECT_GE(common::cp_length(r.reply), 40u);
    EXPECT_FALSE(r.used_teacher);
    // The verse step returns before the principle lookup, so not even the rules of the form are
    // asked for.
    EXPECT_EQ(rig.teacher->asks.load(), 0);
}

TEST(CreativeHandlerTest, ComposerOutputIsKeptOnlyFromTheTypesLeastLength) {
    struct Case {
        const char* message;
        std::size_t composed;
        bool accepted;
        const char* type;
        const char* topic;
    };
    // Each type is tried on both sides of its least length, which differs by type: 150 characters
    // are too few for a tale, though 25 are enough for a saying.
    const Case cases[] = {
        {"ขอคำคมเกี่ยวกับความเพียร", 25, true, "สุภาษิต", "ความเพียร"},
        {"ขอคำคมเกี่ยวกับความเพียร", 19, false, "สุภาษิต", "ความเพียร"},
        {"แต่งนิทาน เรื่อง แมว", 150, false, "นิทาน", "แมว"},
        {"แต่งนิทาน เรื่อง แมว", 200, true, "นิทาน", "แมว"},
    };
    for (const auto& c : cases) {
        // Declared before the rig because the hook writes to them by reference; they outlive the
        // hub that holds it.
        std::string seen_type, seen_topic;
        HubRig rig = creative_rig();
        rig->creative_compose = [&](const std::string& type, const std::string& topic, int) {
            seen_type = type;
            seen_topic = topic;
            return creative_text_of_length(c.composed);
        };
        Json context = Json::object();
        const ProcessResult r = rig->_handle_creative(intent_of(c.message), context);
        EXPECT_EQ(seen_type, c.type) << c.message;
        EXPECT_EQ(seen_topic, c.topic) << c.message;
        if (c.accepted) {
            ASSERT_TRUE(r.result) << c.message;
            EXPECT_EQ(r.result->method_used, "creative_engine");
            EXPECT_DOUBLE_EQ(r.result->confidence, 0.75);
            EXPECT_EQ(common::cp_length(r.reply), c.composed);
            // The composer's text is a template: marked generic, it never counts as an answer.
            EXPECT_TRUE(r.provenance.generic) << c.message;
            // The judge is run on the real reply and provenance, so the test fails if the handler
            // stops marking the text generic or the judge stops heeding the mark.
            EXPECT_EQ(reasoning::judge_reply(c.message, r.reply, r.provenance), reasoning::AnswerVerdict::Generic);
        } else {
            // A silent teacher leaves the fixed reply.
            EXPECT_EQ(r.reply, "ไม่สามารถสร้างเนื้อหาได้ครับ ลองถามใหม่อีกครั้ง") << c.message;
            EXPECT_FALSE(r.result);
        }
    }
}

// Follows one request through the whole chain: no stored principle, a teacher call for it, a
// composed tale of 150 characters that is too short, then a second teacher call held to the
// principle.
TEST(CreativeHandlerTest, ShortTaleGoesToTheTeacherUnderALearnedPrinciple) {
    // Starts at -1, a value the handler does not pass for this request, so a hook that was never
    // called would show.
    int stanzas_asked = -1;
    HubRig rig = creative_rig();
    rig->creative_compose = [&](const std::string&, const std::string&, int stanzas) {
        stanzas_asked = stanzas;
        return creative_text_of_length(150);
    };
    // Longer than the 30 characters _get_creative_principle demands; a shorter text would be saved
    // but not found again below.
    const std::string principle = "นิทานมีตัวละคร ปัญหา การคลี่คลาย และข้อคิดตอนจบเสมอ";
    const std::string tale = "กาลครั้งหนึ่งนานมาแล้ว มีแมวตัวหนึ่งหลงทาง แล้วได้นกช่วยพากลับบ้าน";
    // The keys are pieces of the prompts: this one opens the request for rules, the next stands in
    // the middle of the guided prompt. Neither occurs in the other prompt, so the two answers
    // cannot be mixed up.
    rig.teacher->answers["สอนหลักการเขียนนิทาน"] = principle;
    rig.teacher->answers["จงเขียนนิทาน"] = tale;
    // The summary must turn up in the order given to the teacher but not in the topic, which stays
    // "แมว".
    Json context{{"_perception_summary", "👁️ การมองเห็น:"}};

    const ProcessResult r = rig->_handle_creative(intent_of("แต่งนิทาน 2 บท เรื่อง แมว"), context);
    EXPECT_EQ(r.reply, tale);
    EXPECT_TRUE(r.used_teacher);
    ASSERT_TRUE(r.result);
    EXPECT_EQ(r.result->method_used, "creative_principle");
    EXPECT_DOUBLE_EQ(r.result->confidence, 0.85);
    EXPECT_TRUE(r.result->asked_teacher);
    EXPECT_EQ(stanzas_asked, 2);

    const auto prompts = creative_prompts(*rig.teacher);
    ASSERT_EQ(prompts.size(), 2u);
    EXPECT_EQ(prompts[0],
              "สอนหลักการเขียนนิทานอย่างละเอียด\n"
              "1. โครงสร้าง (จำนวนบท วรรค คำ)\n"
              "2. กฎสัมผัส (สัมผัสนอก สัมผัสใน)\n"
              "3. ข้อบังคับที่ต้องปฏิบัติ\n"
              "4. เคล็ดลับให้ได้งานดี\n"
              "ตอบเป็นภาษาไทย กระชับ ชัดเจน");
    // Pins the order of the parts: principle, order to write, the request with its perception
    // block, topic, closing line.
    EXPECT_EQ(prompts[1], "หลักการนิทาน:\n" + principle +
                              "\n\nจงเขียนนิทานตามหลักการข้างต้น ปฏิบัติตามกฎทุกข้ออย่างเคร่งครัด\n"
                              "คำสั่ง: แต่งนิทาน 2 บท เรื่อง แมว\n\n[บริบทจากการรับรู้]\n👁️ "
                              "การมองเห็น:\n"
                              "หัวข้อ: แมว\n"
                              "ตอบเป็นผลงานเท่านั้น ไม่ต้องอธิบายหลักการซ้ำ");
    // The principle was saved and serves the next request without asking for it again.
    EXPECT_EQ(rig->_get_creative_principle("นิทาน"), principle);
    Json again = Json::object();
    rig->_handle_creative(intent_of("เขียนนิทานเรื่องหมา"), again);
    const auto later = creative_prompts(*rig.teacher);
    // One more prompt, not two: the second tale needs the teacher for the writing alone.
    ASSERT_EQ(later.size(), 3u);
    EXPECT_TRUE(later[2].starts_with("หลักการนิทาน:\n")) << later[2];
}

TEST(CreativeHandlerTest, StanzaCountsBeyondTheWritersLimitFallThroughWithoutFailing) {
    // The first message is a poem and so meets the verse writer with 999 stanzas. The second skips
    // that step as a tale, and its count overflows a long long, so the composer is given INT_MAX.
    // Both must end with the teacher.
    const char* messages[] = {"แต่งกลอน 999 บท เรื่องฝน", "แต่งนิทาน 99999999999999999999 บท เรื่องแมว"};
    for (const char* message : messages) {
        HubRig rig = creative_rig();
        // The key names no type, so the same answer serves the poem and the tale.
        rig.teacher->answers["จงเขียน"] = "ผลงานจากครูที่เขียนตามคำขอทั้งหมด";
        rig.teacher->answers["สอนหลักการเขียน"] = "หลักการเขียนที่ยาวพอจะใช้เป็นหลักได้จริงทุกครั้ง";
        Json context = Json::object();
        const ProcessResult r = rig->_handle_creative(intent_of(message), context);
        ASSERT_TRUE(r.result) << message;
        EXPECT_EQ(r.result->method_used, "creative_principle") << message;
    }
}

TEST(LongFormHandlerTest, KnowledgeFactsAreLaidOutAsSections) {
    std::string asked_query;
    int asked_top = 0;
    // Long enough to meet both cuts: 600 characters become 500 as a fact, and the introduction
    // shows 300 of those.
    const std::string first(600, 'a');
    const std::string second = "Black holes bend light so strongly that nothing escapes past the horizon.";
    HubRig rig = creative_rig([&](BrainOptions& o) {
        o.learned_search = [&](const std::string& query, int top_n, const std::string&) {
            asked_query = query;
            asked_top = top_n;
            // "too short" has 9 characters, under the 20 a fact needs, so it must be missing from
            // the reply and the second entry must supply the introduction.
            return std::vector<Json>{{{"answer", "too short"}}, {{"answer", first}}, {{"answer", second}}};
        };
    });
    Json context = Json::object();
    auto intent = intent_of("อธิบายละเอียด เรื่องหลุมดำ", IntentType::EXPLAIN);
    intent.topic = "หลุมดำ";
    const ProcessResult r = rig->_process(intent, context);  // dispatch step 6
    // The search gets the whole message; the shorter topic serves as heading and in the closing
    // sentence.
    EXPECT_EQ(asked_query, "อธิบายละเอียด เรื่องหลุมดำ");
    EXPECT_EQ(asked_top, 10);
    ASSERT_TRUE(r.result);
    EXPECT_EQ(r.result->method_used, "longform_km");
    EXPECT_DOUBLE_EQ(r.result->confidence, 0.65);
    // The introduction takes 300 characters of the first usable fact (itself cut to 500), then the rest.
    EXPECT_EQ(r.reply, "หลุมดำ\n\n" + std::string(300, 'a') + "\n\n" + second +
                           "\n\nสรุปแล้ว หลุมดำ เป็นเรื่องที่น่าสนใจและมีรายละเอียดหลายด้าน");
}

TEST(LongFormHandlerTest, WithoutFactsThePipelineAnswersAndElseTheLanguageEngine) {
    // The hook reads this by reference, so flipping it later makes the same hub's pipeline fail
    // without building a new one.
    bool pipeline_answers = true;
    HubRig rig = creative_rig([&](BrainOptions& o) {
        // An empty search result rules out the facts step, and the rig has no generative engine,
        // which leaves the pipeline next in line.
        o.learned_search = [](const std::string&, int, const std::string&) { return std::vector<Json>{}; };
        o.pipeline_think = [&](const std::string&, const language::Intent&, const Json&) {
            return pipeline_answers ? testing::pipeline_answer("คำตอบจากการคิดหลายขั้นตอนของระบบ", 0.62)
                                    : testing::pipeline_failure();
        };
    });
    Json context = Json::object();
    const ProcessResult r = rig->_handle_longform(intent_of("สอนวิธีปลูกผักบนดาดฟ้า"), context);
    EXPECT_EQ(r.reply, "คำตอบจากการคิดหลายขั้นตอนของระบบ");
    ASSERT_TRUE(r.result);
    // The method name and the 0.62 are the pipeline's own, which shows that the handler does not
    // put its own values over them.
    EXPECT_EQ(r.result->method_used, "scripted");
    EXPECT_DOUBLE_EQ(r.result->confidence, 0.62);
    EXPECT_EQ(r.result->problem, "สอนวิธีปลูกผักบนดาดฟ้า");

    // Then only the language engine's words are left, with no result; when it has none for the intent the
    // dispatch goes on to the intent handlers.
    pipeline_answers = false;
    const ProcessResult plain = rig->_handle_longform(intent_of("สอนวิธีปลูกผักบนดาดฟ้า"), context);
    EXPECT_FALSE(plain.result);
    EXPECT_FALSE(plain.used_teacher);
    auto intent = intent_of("สอนวิธีปลูกผักบนดาดฟ้า");
    EXPECT_FALSE(rig->_process(intent, context).reply.empty());
}

}  // namespace
}  // namespace pipeline::brain::v2::hub
