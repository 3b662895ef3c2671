// The answer gate admits a reply by where it came from: one table per provenance kind, questions of many
// subjects in English and Thai, each with the reply it must get and the reply it must not.

#include <gtest/gtest.h>

#include "pipeline/brain/v2/reasoning/answer_gate.h"
#include "pipeline/brain/v2/store/reply_marks.h"

namespace pipeline::brain::v2::reasoning {
namespace {

using store::ReplyProvenance;

struct GateRow {
    const char* question;
    std::string reply;
    ReplyProvenance provenance;
    AnswerVerdict expected;
};

void expect_rows(const std::vector<GateRow>& rows) {
    for (const GateRow& row : rows) {
        SCOPED_TRACE(std::string(row.question) + " -> " + row.reply + " " + row.provenance.to_dict().dump());
        EXPECT_EQ(verdict_name(judge_reply(row.question, row.reply, row.provenance)), verdict_name(row.expected));
    }
}

TEST(AnswerGateTest, ComputedOnlyFromEveryOperandOfTheMessage) {
    const auto from = [](const char* q, const char* reply) { return computed_from(q, reply); };
    using V = AnswerVerdict;
    expect_rows({
        {"10 divided by (5-5)", "5 - 5 = 0", from("10 divided by (5-5)", "5 - 5 = 0"), V::NotFromMessage},
        {"10 หาร (5-5) ได้เท่าไร", "10 / 5 = 2", from("10 หาร (5-5) ได้เท่าไร", "10 / 5 = 2"), V::NotFromMessage},
        {"ซื้อปากกา 3 ด้าม ด้ามละ 15 บาท จ่ายแบงก์ 100 ได้เงินทอนเท่าไร", "3 × 15 = 45 บาท",
         from("ซื้อปากกา 3 ด้าม ด้ามละ 15 บาท จ่ายแบงก์ 100 ได้เงินทอนเท่าไร", "3 × 15 = 45 บาท"), V::NotFromMessage},
        {"ค่าเฉลี่ยของ 4, 8 และ 12", "เฉลี่ยของ 4, 8 = 6", from("ค่าเฉลี่ยของ 4, 8 และ 12", "เฉลี่ยของ 4, 8 = 6"),
         V::NotFromMessage},
        {"3 + 4", "7 + 9 = 16", ReplyProvenance::computed({"7", "9"}), V::NotFromMessage},
        {"5 + 5", "5 + 5", from("5 + 5", "5 + 5"), V::NoValue},
        {"2 ** 10", "=", ReplyProvenance::computed({"2", "10"}), V::NoValue},
        {"What is 7 times 6?", "7 × 6 = 42", from("What is 7 times 6?", "7 × 6 = 42"), V::Answers},
        {"2 ** 10", "2 ** 10 = 1,024", from("2 ** 10", "2 ** 10 = 1,024"), V::Answers},
        {"what is 15% of 80", "15% of 80 = 12", from("what is 15% of 80", "15% of 80 = 12"), V::Answers},
        {"10/(5-5)", "10/(5-5) ไม่นิยาม — หารด้วยศูนย์ไม่ได้ครับ", from("10/(5-5)", "10/(5-5) ไม่นิยาม"), V::Answers},
        {"แม่มีส้ม 5 ผล ให้ลูกไป 2 ผล เหลือกี่ผล", "เหลือ 3 ผล", from("แม่มีส้ม 5 ผล ให้ลูกไป 2 ผล", "เหลือ 3 ผล"),
         V::Answers},
        {"๑๒ คูณ ๓", "12 × 3 = 36", from("๑๒ คูณ ๓", "12 × 3 = 36"), V::Answers},
        // a deduction from a message without numbers holds something the message did not say
        {"A เป็นพ่อของ B และ B เป็นพ่อของ C แล้ว A เป็นอะไรของ C", "A เป็นปู่ของ C",
         from("A เป็นพ่อของ B และ B เป็นพ่อของ C", "A เป็นปู่ของ C"), V::Answers},
        {"A is the father of B and B is the father of C; what is A to C?", "A is the father of B",
         from("A is the father of B", "A is the father of B"), V::Echo},
    });
}

TEST(AnswerGateTest, KnowledgeOnlyWhenTheEntryIsAboutWhatIsAsked) {
    using V = AnswerVerdict;
    const auto kb = [](const char* subject) { return ReplyProvenance::knowledge("kb:1", subject); };
    expect_rows({
        {"How many apples does Mary have?", "John then has 8 apples in total.", kb("How many apples does John have?"),
         V::OffSubject},
        {"What is the capital of Japan?", "Paris is the capital of France.", kb("capital of France"), V::OffSubject},
        {"เมืองหลวงของญี่ปุ่นคืออะไร", "ปารีสเป็นเมืองหลวงของฝรั่งเศส", kb("เมืองหลวงของฝรั่งเศส"), V::OffSubject},
        {"What causes shoulder pain?", "ขึ้นอยู่กับความชอบของคุณเลยครับ ถ้าบอกเพิ่มเติมได้จะช่วยแนะนำได้ตรงกว่านี้ครับ",
         kb(""), V::OffSubject},
        {"How do vaccines work?", "Photosynthesis turns light into sugar.", kb("photosynthesis"), V::OffSubject},
        {"What is quantum entanglement?", "Quantum entanglement.", kb(""), V::Echo},
        {"What is the capital of France?", "Paris is the capital of France.", kb("capital of France"), V::Answers},
        {"น้ำคืออะไร", "น้ำคือสารประกอบของไฮโดรเจนและออกซิเจน", kb("น้ำ"), V::Answers},
        {"What causes shoulder pain?", "Shoulder pain is often caused by a rotator cuff injury.", kb(""), V::Answers},
        {"How many apples does Mary have?", "Mary has 3 apples", kb("Mary's apples"), V::Answers},
    });
}

TEST(AnswerGateTest, ConversationalOnlyToTalkOfThatKind) {
    using V = AnswerVerdict;
    const auto talk = [](const char* kind) { return ReplyProvenance::conversational(kind); };
    expect_rows({
        {"นายกรัฐมนตรีคนแรกของไทยเป็นใคร", "ผมชื่อ PLOVEX ครับ เป็นผู้ช่วย AI", talk("self"), V::NotConversational},
        {"สุนัขพันธุ์นี้ชื่ออะไร", "ผมชื่อ PLOVEX ครับ เป็นผู้ช่วย AI", talk("self"), V::NotConversational},
        {"Who is my mother's brother's son to me?", "I am Plovex, your assistant.", talk("self"),
         V::NotConversational},
        {"How old is the universe?", "I am a young assistant.", talk("self"), V::NotConversational},
        {"hello world program in python", "Hello! Welcome.", talk("greeting"), V::NotConversational},
        {"What causes shoulder pain?", "It depends on what you like.", talk(""), V::NotConversational},
        {"ขอบคุณมากครับ", "สวัสดีครับ! ยินดีต้อนรับ", talk("greeting"), V::NotConversational},
        {"สวัสดีครับ", "สวัสดีครับ! ยินดีต้อนรับ", talk("greeting"), V::Answers},
        {"hello", "Hello! Welcome.", talk("greeting"), V::Answers},
        {"ขอบคุณมากครับ", "ยินดีครับ!", talk("thanks"), V::Answers},
        {"who are you?", "I am Plovex, an assistant.", talk("self"), V::Answers},
        {"คุณชื่ออะไร", "ผมชื่อ PLOVEX ครับ", talk("self"), V::Answers},
        {"I feel so sad and lonely today", "I'm sorry you feel this way.", talk("feeling"), V::Answers},
    });
}

TEST(AnswerGateTest, CreativeOnlyForARequestHoldingItsSubject) {
    using V = AnswerVerdict;
    const std::string essay = "Life is a journey of learning and growth, full of lessons for everyone.";
    expect_rows({
        {"Write a short poem about the ocean", essay, ReplyProvenance::creative("ocean"), V::NotRequested},
        {"แต่งกลอนเกี่ยวกับทะเล", "ชีวิตคือการเดินทาง เรียนรู้ทุกวัน", ReplyProvenance::creative("ทะเล"), V::NotRequested},
        {"What is photosynthesis?", essay, ReplyProvenance::creative("photosynthesis"), V::NotRequested},
        {"Write a short poem about the ocean", "The ocean rolls its silver waves to shore.",
         ReplyProvenance::creative("ocean"), V::Answers},
        {"แต่งกลอนเกี่ยวกับทะเล", "ทะเลสีครามงามตา คลื่นซัดมาไม่ขาดสาย", ReplyProvenance::creative("ทะเล"), V::Answers},
    });
}

TEST(AnswerGateTest, TheClockOnlyWhenTheLocalTimeOrDateIsAsked) {
    using V = AnswerVerdict;
    const std::string now = "ตอนนี้เวลา 18:13 น. ครับ";
    const ReplyProvenance clock = ReplyProvenance::clock();
    expect_rows({
        {"What time is it in London?", now, clock, V::NotAsked},
        {"What day is it today in Japan if it is Monday in Thailand?", "วันนี้วันพุธที่ 16 ธันวาคม", clock,
         V::NotAsked},
        {"ตอนนี้ที่โตเกียวกี่โมง", now, clock, V::NotAsked},
        {"What time zone is Thailand in?", now, clock, V::NotAsked},
        {"I feel so sad and lonely today", now, clock, V::NotAsked},
        {"ตอนนี้กี่โมง", now, clock, V::Answers},
        {"do you know what time it is?", now, clock, V::Answers},
        {"what is today's date", "วันนี้วันพุธที่ 16 ธันวาคม พ.ศ. 2569 ครับ", clock, V::Answers},
        // a text its maker marked as a clock reading is judged as one, whatever else is said of it
        {"What time is it in London?", store::mark_about_now("ตอนนี้เวลา 02:41 น. ครับ"), {}, V::NotAsked},
    });
}

TEST(AnswerGateTest, ComposedByWhatItWasComposedFrom) {
    using V = AnswerVerdict;
    const auto kb = [](const char* subject) { return ReplyProvenance::knowledge(subject, subject); };
    expect_rows({
        {"ช้างกับมดต่างกันอย่างไร", "ช้างตัวใหญ่กว่ามดมาก", ReplyProvenance::composed({kb("ช้าง"), kb("มด")}), V::Answers},
        {"ช้างกับมดต่างกันอย่างไร", "ช้างตัวใหญ่กว่ามดมาก", ReplyProvenance::composed({}), V::Unknown},
        {"ช้างกับมดต่างกันอย่างไร", "ช้างตัวใหญ่กว่ามดมาก", ReplyProvenance::composed({kb("ช้าง"), {}}), V::Unknown},
        {"How do elephants and ants differ?", "France is a country in Europe.",
         ReplyProvenance::composed({kb("France")}), V::OffSubject},
        {"How do elephants and ants differ?", "Elephants are large; it is 18:13 now.",
         ReplyProvenance::composed({kb("elephants"), ReplyProvenance::clock()}), V::NotAsked},
    });
}

// Whatever says nothing of where it came from is refused, however well it reads: a fixed text nobody listed
// included.
TEST(AnswerGateTest, AReplyOfUnknownProvenanceIsRefused) {
    const char* questions[] = {"What causes shoulder pain?", "นายกรัฐมนตรีคนแรกของไทยเป็นใคร",
                               "Write a short poem about the ocean", "ช้างกับมดต่างกันอย่างไร",
                               "สรุป: แมวเป็นสัตว์เลี้ยงที่นิยมมาก แมวชอบนอนทั้งวัน", "what is photosynthesis"};
    const char* fixed[] = {"**14**: เทคโนโลยี/แนวคิดที่มีจุดเด่นเฉพาะตัว", "Supported: pro wins 3/3 rounds",
                           "A brand-new stock sentence nobody has seen before.", "แมวเป็นสัตว์เลี้ยงที่นิยมมาก"};
    for (const char* q : questions)
        for (const char* reply : fixed) EXPECT_EQ(judge_reply(q, reply, {}), AnswerVerdict::Unknown) << q << " -> " << reply;
    // A maker's generic mark refuses whatever the provenance says.
    EXPECT_EQ(judge_reply("explain recursion", store::mark_generic("Supported: pro wins 3/3 rounds"),
                          ReplyProvenance::knowledge("x", "recursion")),
              AnswerVerdict::Generic);
    EXPECT_EQ(judge_reply("น้ำคืออะไร", "ขออภัยครับ ผมยังไม่มีข้อมูลเกี่ยวกับ น้ำ", ReplyProvenance::knowledge("x", "น้ำ")),
              AnswerVerdict::NoData);
    EXPECT_EQ(judge_reply("น้ำคืออะไร", "  ", ReplyProvenance::knowledge("x", "น้ำ")), AnswerVerdict::Empty);
}

TEST(AnswerGateTest, AnswersAboutNowAreNeverStored) {
    const std::string date = "วันนี้วันพุธที่ 16 ธันวาคม พ.ศ. 2569 ครับ";
    EXPECT_TRUE(reply_answers("วันนี้วันที่เท่าไร", date, ReplyProvenance::clock()));
    EXPECT_FALSE(storable_answer("วันนี้วันที่เท่าไร", date, ReplyProvenance::clock()));
    EXPECT_FALSE(storable_answer("what is the latest news on floods", "Floods hit the north this morning",
                                 ReplyProvenance::knowledge("web", "")));
    EXPECT_FALSE(storable_answer("ข่าวล่าสุดเรื่องน้ำท่วม", "น้ำท่วมภาคเหนือเมื่อเช้านี้", ReplyProvenance::knowledge("web", "")));
    EXPECT_FALSE(storable_answer("สวัสดีครับ", "สวัสดีครับ", ReplyProvenance::composed({ReplyProvenance::clock()})));
    EXPECT_TRUE(storable_answer("น้ำคืออะไร", "น้ำคือสารประกอบของไฮโดรเจนและออกซิเจน", ReplyProvenance::knowledge("kb", "น้ำ")));
    for (const char* asks : {"ตอนนี้กี่โมง", "what time is it?", "วันนี้วันอะไร", "what is today's date",
                            "do you know what time it is?", "เวลาตอนนี้", "what date is it today?"})
        EXPECT_TRUE(asks_for_local_clock(asks)) << asks;
    for (const char* not_asking : {"What time zone is Thailand in?", "timeline of the roman empire", "เวลาคืออะไร",
                                   "What time is it in New York?", "what day is it 3 days after Friday?"})
        EXPECT_FALSE(asks_for_local_clock(not_asking)) << not_asking;
}

TEST(AnswerGateTest, NumbersAreReadAsTheMessageWritesThem) {
    EXPECT_EQ(message_numbers("1,000 and 2.50 and ๑๒ and x² and 007"),
              (std::vector<std::string>{"1000", "2.5", "12", "2", "7"}));
    EXPECT_EQ(message_numbers("no numbers here"), std::vector<std::string>{});
    EXPECT_EQ(computed_from("10 / (5 - 5)", "10 / (5 - 5) = ไม่นิยาม").operands,
              (std::vector<std::string>{"10", "5", "5"}));
}

}  // namespace
}  // namespace pipeline::brain::v2::reasoning
