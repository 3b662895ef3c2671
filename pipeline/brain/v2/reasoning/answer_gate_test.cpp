// The answer gate: one table of questions and replies with the verdict each earns.

#include <gtest/gtest.h>

#include "pipeline/brain/v2/reasoning/answer_gate.h"
#include "pipeline/brain/v2/store/reply_marks.h"

namespace pipeline::brain::v2::reasoning {
namespace {

TEST(AnswerGateTest, EachReplyEarnsItsVerdict) {
    const std::string verdict_text = store::mark_generic("Supported: pro wins 3/3 rounds");
    const std::string clock_text = store::mark_about_now("ตอนนี้เวลา 18:13 น. ครับ");
    struct Row {
        const char* question;
        std::string reply;
        ReplyOrigin origin;
        AnswerVerdict expected;
    };
    const Row rows[] = {
        {"น้ำคืออะไร", "น้ำคือสารประกอบของไฮโดรเจนและออกซิเจน", {}, AnswerVerdict::Answers},
        {"น้ำคืออะไร", "  ", {}, AnswerVerdict::Empty},
        {"น้ำคืออะไร", "ขออภัยครับ ผมยังไม่มีข้อมูลเกี่ยวกับ น้ำ", {}, AnswerVerdict::NoData},
        {"explain recursion", verdict_text, {}, AnswerVerdict::Generic},
        // a later step's notes after a blank line leave the mark
        {"explain recursion", verdict_text + "\n\nข้อมูลอาจยังไม่ครบถ้วน", {}, AnswerVerdict::Generic},
        {"2 ** 10", "=", {true, false}, AnswerVerdict::NoValue},
        {"2 ** 10", "2 ** 10 = 1024", {true, false}, AnswerVerdict::Answers},
        {"10/(5-5)", "หารด้วยศูนย์ไม่ได้", {true, false}, AnswerVerdict::Answers},
        {"ตอนนี้กี่โมง", clock_text, {}, AnswerVerdict::Answers},
        {"What time zone is Thailand in?", clock_text, {}, AnswerVerdict::NotAsked},
        {"I feel so sad and lonely today", clock_text, {}, AnswerVerdict::NotAsked},
        {"How many apples does Mary have?", "John has 5 apples", {false, true}, AnswerVerdict::OffSubject},
        {"How many apples does Mary have?", "Mary has 3 apples", {false, true}, AnswerVerdict::Answers},
        {"what is photosynthesis", "Plants turn light into sugar by photosynthesis", {false, true},
         AnswerVerdict::Answers},
        {"2 ** 10", "การลบ (subtraction) คือการนำจำนวนหนึ่งออก", {false, true}, AnswerVerdict::OffSubject},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.question) + " -> " + row.reply);
        EXPECT_EQ(verdict_name(judge_reply(row.question, row.reply, row.origin)), verdict_name(row.expected));
    }
}

TEST(AnswerGateTest, AnswersAboutNowAreNeverStored) {
    const std::string date = store::mark_about_now("วันนี้วันพุธที่ 16 ธันวาคม พ.ศ. 2569 ครับ");
    EXPECT_TRUE(reply_answers("วันนี้วันที่เท่าไร", date));
    EXPECT_FALSE(storable_answer("วันนี้วันที่เท่าไร", date));
    EXPECT_FALSE(storable_answer("ข่าวล่าสุดเรื่องน้ำท่วม", "น้ำท่วมภาคเหนือเมื่อเช้านี้"));
    EXPECT_FALSE(storable_answer("what is the latest news", "Markets rose on Monday"));
    EXPECT_TRUE(storable_answer("น้ำคืออะไร", "น้ำคือสารประกอบของไฮโดรเจนและออกซิเจน"));
    for (const char* asks : {"ตอนนี้กี่โมง", "what time is it?", "วันนี้วันอะไร", "what is today's date",
                            "do you know what time it is?", "เวลาตอนนี้", "what date is it today?"})
        EXPECT_TRUE(asks_for_clock(asks)) << asks;
    for (const char* not_asking : {"What time zone is Thailand in?", "timeline of the roman empire", "เวลาคืออะไร"})
        EXPECT_FALSE(asks_for_clock(not_asking)) << not_asking;
}

}  // namespace
}  // namespace pipeline::brain::v2::reasoning
