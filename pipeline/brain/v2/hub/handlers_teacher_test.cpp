#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "common/text.h"
#include "pipeline/brain/v2/hub/brain.h"
#include "pipeline/brain/v2/hub/brain_test_support.h"

namespace pipeline::brain::v2::hub {
namespace {

using common::Json;
using language::IntentType;
using testing::HubRig;
using testing::intent_of;

// Up to a minute: only a failing test waits that long.
template <class Pred>
bool teacher_eventually(Pred done) {
    for (int i = 0; i < 12000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

int principle_prompts(testing::ScriptedTeacher& t) {
    std::lock_guard lock(t.mu);
    int n = 0;
    for (const auto& p : t.prompts)
        if (p.starts_with("สอนหลักการ")) ++n;
    return n;
}

HubRig failing_pipeline_rig(double wait_s) {
    return HubRig([wait_s](BrainOptions& o) {
        o.teacher_wait_s = wait_s;
        o.pipeline_think = [](const std::string&, const language::Intent&, const Json&) {
            return testing::pipeline_failure();
        };
    });
}

TEST(TeacherFallbackTest, SlowTeacherGivesTheFixedTextAndItsLateAnswerIsNeverSaved) {
    HubRig rig = failing_pipeline_rig(0.05);
    rig.teacher->fallback = "คำตอบที่มาช้าเกินไปจากครู";
    rig.teacher->delay_ms = 5000;  // a hundred times the wait
    Json context = Json::object();
    auto intent = intent_of("หลุมดำเกิดขึ้นได้อย่างไร", IntentType::EXPLAIN);
    intent.topic = "หลุมดำ";
    const ProcessResult r = rig->_handle_knowledge(intent, context);
    EXPECT_EQ(r.reply, "ยังไม่มีความรู้เรื่อง หลุมดำ ครับ กำลังเรียนรู้...");
    EXPECT_FALSE(r.result);
    EXPECT_FALSE(r.used_teacher);
    // The worker finishes later; nothing of it reaches the memory or its files.
    rig.teacher->release();
    ASSERT_TRUE(teacher_eventually([&] { return RerudI2::abandoned_teacher_workers() == 0; }));
    EXPECT_EQ(rig->memory->read().maps.size(), 0u);
    EXPECT_FALSE(std::filesystem::exists(rig.data_dir() / "rerudi2_teacher_memory.json"));
}

// Without a topic of its own the no-data reply names none: the message may hold what the masker missed.
TEST(TeacherFallbackTest, TheNoDataReplyWithoutATopicQuotesNothingOfTheMessage) {
    HubRig rig = failing_pipeline_rig(2.0);
    Json context = Json::object();
    const ProcessResult r =
        rig->_handle_knowledge(intent_of("ส่วนที่สองของกุญแจ Zq9xLm คืออะไร", IntentType::EXPLAIN), context);
    EXPECT_EQ(r.reply, "ยังไม่มีความรู้เรื่องนี้ครับ กำลังเรียนรู้...");
    EXPECT_FALSE(r.result);
}

TEST(TeacherFallbackTest, TeacherAnswerIsSavedAndAPrincipleIsLearnedInTheBackground) {
    HubRig rig = failing_pipeline_rig(2.0);
    rig.teacher->fallback = "คำตอบยาวพอสมควรจากครูผู้รู้เรื่องฟิสิกส์และพลังงานทั้งหมด";
    Json context = Json::object();
    const std::string question = "ฟิสิกส์ของพลังงานคืออะไร";
    const ProcessResult r = rig->_handle_knowledge(intent_of(question, IntentType::EXPLAIN), context);
    EXPECT_TRUE(r.used_teacher);
    ASSERT_TRUE(r.result);
    EXPECT_EQ(r.result->method_used, "teacher_principle_guided");
    EXPECT_DOUBLE_EQ(r.result->confidence, 0.85);
    {
        std::lock_guard lock(rig.teacher->mu);
        EXPECT_EQ(rig.teacher->prompts.front(), question);  // no principle yet: the bare problem
    }
    ASSERT_TRUE(teacher_eventually([&] { return rig->_get_domain_principle("science", "explain").has_value(); }));
    {
        std::lock_guard lock(rig.teacher->mu);
        EXPECT_EQ(rig.teacher->prompts.at(1),
                  "สอนหลักการอธิบายเรื่องscienceอย่างเป็นระบบ\n"
                  "1. โครงสร้างการตอบ (ควรเริ่มอย่างไร จบอย่างไร)\n"
                  "2. องค์ประกอบสำคัญที่ต้องมี\n"
                  "3. ลำดับการนำเสนอข้อมูล\n"
                  "4. เคล็ดลับให้คำตอบดี\n"
                  "\n"
                  "ตัวอย่างคำถาม: " + question + "\n"
                  "ตอบเป็นภาษาไทย กระชับ ชัดเจน เน้นวิธีการ ไม่ใช่เนื้อหาเฉพาะเจาะจง");
    }
    // With the principle learned, the next fallback prompt is guided by it.
    rig->_handle_knowledge(intent_of("แรงโน้มถ่วงคืออะไร ในฟิสิกส์", IntentType::EXPLAIN), context);
    std::lock_guard lock(rig.teacher->mu);
    EXPECT_TRUE(rig.teacher->prompts.back().starts_with("หลักการการตอบ:\n")) << rig.teacher->prompts.back();
}

TEST(TeacherFallbackTest, PastEightAbandonedWorkersTheFallbackAnswersAtOnce) {
    ASSERT_TRUE(teacher_eventually([] { return RerudI2::abandoned_teacher_workers() == 0; }));
    HubRig rig = failing_pipeline_rig(0.01);
    rig.teacher->fallback = "คำตอบที่มาช้าเสมอจากครู";
    // Held far past the wait and the nine calls, which take up to 5 s on a loaded machine: no worker may
    // finish before the ninth call counts them. Released once it has.
    rig.teacher->delay_ms = 50000;
    Json context = Json::object();
    for (int i = 0; i < 9; ++i) {
        const ProcessResult r = rig->_handle_unknown(intent_of("คำถามที่ครูตอบช้ามากจริงๆ ข้อ " + std::to_string(i)), context);
        EXPECT_EQ(r.reply, "ไม่เข้าใจคำถามครับ ช่วยอธิบายเพิ่มเติมได้ไหม?");
    }
    // The ninth found eight workers still running and never started one (it would be the ninth abandoned).
    EXPECT_EQ(RerudI2::abandoned_teacher_workers(), 8);
    // Each of the eight reaches the teacher on its own thread, however late that thread gets going.
    EXPECT_TRUE(teacher_eventually([&] { return rig.teacher->asks.load() == 8; })) << rig.teacher->asks.load();
    rig.teacher->release();
    ASSERT_TRUE(teacher_eventually([] { return RerudI2::abandoned_teacher_workers() == 0; }));
}

TEST(TeacherFallbackTest, UnknownHandlerFallsBackToItsOwnText) {
    HubRig rig = failing_pipeline_rig(0.2);
    Json context = Json::object();
    EXPECT_EQ(rig->_handle_unknown(intent_of("อะไรคือความหมายของสิ่งนี้ในบริบทนั้น"), context).reply,
              "ไม่เข้าใจคำถามครับ ช่วยอธิบายเพิ่มเติมได้ไหม?");
}

TEST(PrincipleRequestTest, OneRequestPerDomainAndIntentWhileInFlight) {
    HubRig rig([](BrainOptions& o) {
        o.pipeline_think = [](const std::string&, const language::Intent&, const Json&) {
            return testing::pipeline_answer("ครูตอบผ่านไปป์ไลน์เรื่องเคมีครับ", 0.8, /*asked_teacher=*/true);
        };
    });
    rig.teacher->fallback = "หลักการอธิบายเคมี: เริ่มจากนิยาม แล้วยกตัวอย่าง แล้วสรุปให้ชัดเจนเสมอ";
    rig.teacher->delay_ms = 200;
    Json context = Json::object();
    for (int i = 0; i < 4; ++i) {
        const ProcessResult r = rig->_handle_knowledge(intent_of("เคมีอินทรีย์คืออะไร", IntentType::EXPLAIN), context);
        EXPECT_TRUE(r.used_teacher);
    }
    ASSERT_TRUE(teacher_eventually([&] { return rig->_get_domain_principle("science", "explain").has_value(); }));
    EXPECT_EQ(principle_prompts(*rig.teacher), 1);
}

TEST(DomainTest, DetectionCountsKeywordsAndAINeverMatches) {
    struct Case {
        const char* text;
        const char* domain;
    };
    const Case cases[] = {
        {"ฟิสิกส์ควอนตัมคืออะไร", "science"},
        {"ประวัติศาสตร์สงครามโลก", "history"},
        {"AI คืออะไร", "general"},
        {"Machine learning algorithm", "technology"},
        {"สมการกำลังสอง", "science"},  // one hit each for science and math: the first wins
        {"สมการพีชคณิต", "math"},
        {"สวัสดีตอนเช้า", "general"},
    };
    HubRig rig;
    for (const auto& c : cases) EXPECT_EQ(rig->_detect_knowledge_domain(c.text), c.domain) << c.text;
}

TEST(DomainTest, PrincipleLookupNeedsAPrincipleEntryOfThirtyCharacters) {
    HubRig rig;
    const std::string long_principle = "เริ่มด้วยนิยาม ต่อด้วยหลักฐาน และจบด้วยตัวอย่างที่ชัดเจน";
    rig->_save_teacher_answer("หลักการ_explain_health", Json("สั้นไป"), "principle", store::ReplyProvenance::knowledge("teacher", "หลักการ_explain_health"));
    rig->_save_teacher_answer("ทำไมต้องดื่มน้ำ health", Json(long_principle), "answer", store::ReplyProvenance::knowledge("teacher", "ทำไมต้องดื่มน้ำ health"));  // an answer, not a principle
    EXPECT_FALSE(rig->_get_domain_principle("health", "explain"));
    rig->_save_teacher_answer("methodology_health", Json(long_principle), "principle", store::ReplyProvenance::knowledge("teacher", "methodology_health"));
    EXPECT_EQ(rig->_get_domain_principle("health"), long_principle);
}

}  // namespace
}  // namespace pipeline::brain::v2::hub
