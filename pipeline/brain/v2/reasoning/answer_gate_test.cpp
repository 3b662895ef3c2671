// The answer gate admits a reply by where it came from: one table per provenance kind, questions of many
// subjects in English and Thai, each with the reply it must get and the reply it must not.

#include <gtest/gtest.h>

#include "pipeline/brain/v2/reasoning/answer_gate.h"
#include "pipeline/brain/v2/store/computation_record.h"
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

// A computation as its solver declares it: the operands it read, what it did, its value.
ReplyProvenance declared(std::vector<std::string> operands, std::string value, std::string kind = "number",
                         std::vector<store::SetAside> set_aside = {}, std::vector<std::size_t> places = {}) {
    ReplyProvenance p = ReplyProvenance::computed(std::move(operands), {"rule"}, std::move(value), std::move(kind));
    p.set_aside = std::move(set_aside);
    p.operand_places = std::move(places);
    return p;
}

// The same, carrying the working its solver wrote.
ReplyProvenance worked(ReplyProvenance p, std::string formula) {
    p.formula = std::move(formula);
    return p;
}

// Judged by what the solver declares it consumed, never by the numbers the reply restates: a reply that
// shows every number of the message is refused when the solver read fewer, and a bare value or a word is
// admitted when the solver read them all.
TEST(AnswerGateTest, ComputedOnlyWhenEveryNumberOfTheMessageWasConsumed) {
    using V = AnswerVerdict;
    const char* bill = "ซื้อปากกา 3 ด้าม ด้ามละ 10 บาท และสมุด 2 เล่ม เล่มละ 20 บาท รวมจ่ายเท่าไร";
    const char* bill_en = "I buy 4 pens at 6 baht each and 3 books at 25 baht each. What do I pay?";
    expect_rows({
        // wrong but stamped with every number by its reply: the solver read two of four
        {bill, "3 × 10 = 30 บาท (3, 10, 2, 20)", declared({"3", "10"}, "30"), V::NotFromMessage},
        {bill_en, "4 x 6 = 24 (4, 6, 3, 25)", declared({"4", "6"}, "24"), V::NotFromMessage},
        {"3 + 4", "7 + 9 = 16", declared({"7", "9"}, "16"), V::NotFromMessage},
        {"ค่าเฉลี่ยของ 4, 8 และ 12", "เฉลี่ยของ 4, 8 = 6", declared({"4", "8"}, "6"), V::NotFromMessage},
        {"In 2024 a shop sold 5 apples and 7 pears. How many fruits?", "12", declared({"5", "7"}, "12"),
         V::NotFromMessage},
        // an operand read at a place that holds another number
        {"10 - 4", "4 - 10 = -6", declared({"4", "10"}, "-6", "number", {}, {0, 5}), V::NotFromMessage},
        {"5 + 5", "5 + 5", declared({"5", "5"}, ""), V::NoValue},
        // sound, though the reply restates no operand or holds no digit at all
        {bill, "3 × 10 + 2 × 20 = 70 บาท",
         worked(declared({"3", "10", "2", "20"}, "70"), "#0 * #1 + #2 * #3"), V::Answers},
        {bill_en, "You pay 4 × 6 + 3 × 25 = 99 baht.",
         worked(declared({"4", "6", "3", "25"}, "99"), "#0 * #1 + #2 * #3"), V::Answers},
        {"Which is larger, 7 or 9?", "9", worked(declared({"7", "9"}, "9", "word"), "max(#0, #1)"),
         V::Answers},
        {"เลขไหนมากกว่ากัน 12 หรือ 21", "21", worked(declared({"12", "21"}, "21", "word"), "max(#0, #1)"),
         V::Answers},
        {"วันนี้วันจันทร์ อีก 3 วันเป็นวันอะไร", "วันพฤหัสบดี", declared({"3"}, "วันพฤหัสบดี", "word"), V::Answers},
        {"If today is Friday, what day is it 10 days from now?", "Monday", declared({"10"}, "Monday", "word"),
         V::Answers},
        {"In 2024 a shop sold 5 apples and 7 pears. How many fruits?", "12",
         worked(declared({"5", "7"}, "12", "number", {{"2024", "year"}}), "#0 + #1"), V::Answers},
        // a reason that names no role the message can show accounts for nothing
        {"In 2024 a shop sold 5 apples and 7 pears. How many fruits?", "12",
         declared({"5", "7"}, "12", "number", {{"2024", "the year says when, not how many"}}),
         V::NotFromMessage},
        {"10 - 4", "6", worked(declared({"10", "4"}, "6", "number", {}, {0, 5}), "#0 - #1"), V::Answers},
        {"What is 7 times 6?", "7 × 6 = 42", worked(declared({"7", "6"}, "42"), "#0 * #1"), V::Answers},
        {"2 ** 10", "1,024", worked(declared({"2", "10"}, "1024"), "#0 ** #1"), V::Answers},
        {"1,500 + 2.50", "1,502.5", worked(declared({"1500", "2.5"}, "1502.5"), "#0 + #1"), V::Answers},
        {"10/(5-5)", "10/(5-5) ไม่นิยาม — หารด้วยศูนย์ไม่ได้ครับ", declared({"10", "5", "5"}, "ไม่นิยาม", "word"),
         V::Answers},
        {"๑๒ คูณ ๓", "36", worked(declared({"12", "3"}, "36"), "#0 * #1"), V::Answers},
        // numbers written as words are numbers of the message, read as words or as digits
        {"สองยกกำลังสามเท่ากับเท่าไร", "8", worked(declared({"2", "3"}, "8"), "#0 ^ #1"), V::Answers},
        {"สองยกกำลังสามเท่ากับเท่าไร", "8", worked(declared({"สอง", "สาม"}, "8"), "#0 ^ #1"), V::Answers},
        {"seven times eight", "56", worked(declared({"7", "8"}, "56"), "#0 * #1"), V::Answers},
        {"what is twelve plus thirty", "42", worked(declared({"12", "30"}, "42"), "#0 + #1"), V::Answers},
        // a message without digits no longer passes with any operands
        {"seven times eight", "54", declared({"6", "9"}, "54"), V::NotFromMessage},
        {"seven times eight", "7", declared({"7"}, "7"), V::NotFromMessage},
        {"เจ็ดคูณแปด", "54", declared({"6", "9"}, "54"), V::NotFromMessage},
        // a deduction from a message without numbers holds something the message did not say
        {"A เป็นพ่อของ B และ B เป็นพ่อของ C แล้ว A เป็นอะไรของ C", "A เป็นปู่ของ C", declared({}, "ปู่", "word"),
         V::Answers},
        {"A is the father of B and B is the father of C; what is A to C?", "A is the father of B",
         declared({}, "grandfather", "word"), V::NoValue},
        {"A มากกว่า B, B มากกว่า C ใครมากที่สุด", "A มากที่สุดครับ", declared({}, "A", "word"), V::Answers},
    });
}

// No working, no computed number: a number is admitted only with the working that makes it, whatever kind
// its solver marked it; a word, a name or a list of words stands by the reply saying it.
TEST(AnswerGateTest, AComputedNumberWithoutItsWorkingIsRefused) {
    using V = AnswerVerdict;
    const char* digits = "ตัวเลข 1 ถึง 100 มีเลข 7 ปรากฏกี่ครั้ง";
    expect_rows({
        // a number of either kind, bare or inside the reply, with no working
        {"12 + 30", "42", declared({"12", "30"}, "42"), V::NoWorking},
        {"ค่ามัธยฐานของ 3, 9, 4", "มัธยฐานของ 3, 4, 9 = 4", declared({"3", "9", "4"}, "มัธยฐานของ 3, 4, 9 = 4"),
         V::NoWorking},
        {"Which is larger, 7 or 9?", "9", declared({"7", "9"}, "9", "word"), V::NoWorking},
        {"binary 1010 in decimal", "10", declared({"1010"}, "10", "word"), V::NoWorking},
        {"add 2 and 3", "๕", declared({"2", "3"}, "๕", "word"), V::NoWorking},
        // the same with the working that makes it, and a working that makes another value
        {"12 + 30", "42", worked(declared({"12", "30"}, "42"), "#0 + #1"), V::Answers},
        {"ค่ามัธยฐานของ 3, 9, 4", "มัธยฐานของ 3, 4, 9 = 4",
         worked(declared({"3", "9", "4"}, "4"), "median(#0, #1, #2)"), V::Answers},
        {"ค่ามัธยฐานของ 3, 9, 4, 8", "มัธยฐาน = 6",
         worked(declared({"3", "9", "4", "8"}, "6"), "median(#0, #1, #2, #3)"), V::Answers},
        {"ค่ามัธยฐานของ 3, 9, 4", "มัธยฐาน = 9", worked(declared({"3", "9", "4"}, "9"), "median(#0, #1, #2)"),
         V::WrongValue},
        {"Which is larger, 7 or 9?", "9", worked(declared({"7", "9"}, "9"), "max(#0, #1)"), V::Answers},
        {"Which is smaller, 7 or 9?", "9", worked(declared({"7", "9"}, "9"), "min(#0, #1)"), V::WrongValue},
        {"binary 1010 in decimal", "1010 = 10", worked(declared({"1010"}, "10"), "frombase(#0, 2)"),
         V::Answers},
        {"binary 1012 in decimal", "1012 = 11", worked(declared({"1012"}, "11"), "frombase(#0, 2)"),
         V::WrongValue},
        {"10 in binary", "10 in binary = 1010", worked(declared({"10"}, "1010"), "tobase(#0, 2)"),
         V::Answers},
        {digits, "ปรากฏ 20 ครั้ง", worked(declared({"1", "100", "7"}, "20"), "digitcount(#0, #1, #2)"),
         V::Answers},
        {digits, "ปรากฏ 19 ครั้ง", worked(declared({"1", "100", "7"}, "19"), "digitcount(#0, #1, #2)"),
         V::WrongValue},
        // word and list answers stand without one, said by the reply
        {"วันนี้วันจันทร์ อีก 3 วันเป็นวันอะไร", "วันพฤหัสบดี", declared({"3"}, "วันพฤหัสบดี", "word"), V::Answers},
        {"เรียงตัวเลขจากน้อยไปมาก: 9, 3, 7", "3, 7, 9", declared({"9", "3", "7"}, "3, 7, 9", "word"),
         V::Answers},
        // a list of numbers is an order of what was read, nothing changed
        {"เรียงตัวเลขจากน้อยไปมาก: 9, 3, 7", "3, 8, 9", declared({"9", "3", "7"}, "3, 8, 9", "word"),
         V::NoWorking},
        {"คำใดไม่เข้าพวก: แมว หมา ปลา รถ", "รถ ไม่เข้าพวก", declared({}, "รถ", "word"), V::Answers},
        {"คำใดไม่เข้าพวก: แมว หมา ปลา รถ", "ปลา ไม่เข้าพวก", declared({}, "รถ", "word"), V::NoValue},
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
        // an entry that declares nothing answers nothing, however well its reply reads
        {"What causes shoulder pain?", "Shoulder pain is often caused by a rotator cuff injury.", kb(""), V::OffSubject},
        {"What causes shoulder pain?", "Shoulder pain is often caused by a rotator cuff injury.",
         kb("What causes shoulder pain?"), V::Answers},
        {"How many apples does Mary have?", "Mary has 3 apples", kb("How many apples has Mary?"), V::Answers},
        // what a thing is answers no count of it
        {"How many apples does Mary have?", "Mary has 3 apples", kb("Mary's apples"), V::OffSubject},
    });
}

// An entry that declares its subject and the attribute it states answers only a question that asks that
// attribute of that subject; what the question that found it says of it counts for nothing.
TEST(AnswerGateTest, KnowledgeByTheSubjectAndAttributeItsMakerDeclared) {
    using V = AnswerVerdict;
    const auto entry = [](const char* subject, const char* attribute) {
        return ReplyProvenance::knowledge("kb:1", subject, attribute);
    };
    const ReplyProvenance paris = entry("ฝรั่งเศส|France", "capital");
    const ReplyProvenance tokyo = ReplyProvenance::knowledge("kb:1", "ญี่ปุ่น|Japan", "capital", "ประเทศ|country");
    const ReplyProvenance bangkok = entry("กรุงเทพ|กรุงเทพมหานคร|Bangkok", "population");
    const ReplyProvenance speed = entry("C++|Python", "comparison");
    const ReplyProvenance yen = entry("ญี่ปุ่น|Japan", "currency");
    expect_rows({
        // wrong but admitted by word overlap: another attribute, a part of the subject, another question
        {"What is the population of France?", "The capital of France is Paris.", paris, V::OffSubject},
        {"ฝรั่งเศสมีประชากรเท่าไร", "เมืองหลวงของฝรั่งเศสคือปารีส", paris, V::OffSubject},
        {"What is the capital of France and its population?", "Paris.", paris, V::OffSubject},
        {"ประชากรของเขตบางรักในกรุงเทพมีกี่คน", "กรุงเทพมีประชากรราว 5.5 ล้านคน", bangkok, V::OffSubject},
        {"How many people live in the Chatuchak district of Bangkok?", "Bangkok has about 5.5 million people.",
         bangkok, V::OffSubject},
        {"Python คืออะไร", "C++ เร็วกว่า Python ราว 10-100 เท่า", speed, V::OffSubject},
        {"What is Python used for?", "C++ is faster than Python.", speed, V::OffSubject},
        {"สกุลเงินของเกาหลีคืออะไร", "สกุลเงินของญี่ปุ่นคือเยน", yen, V::OffSubject},
        {"What is the capital of Japan's Hokkaido island?", "Tokyo.", tokyo, V::OffSubject},
        // sound but refused for not repeating the question's words
        {"เมืองหลวงของประเทศญี่ปุ่นคืออะไร", "โตเกียว (Tokyo) ครับ", tokyo, V::Answers},
        {"What's the capital city of Japan?", "Tokyo.", tokyo, V::Answers},
        {"What is the capital of France?", "Paris.", paris, V::Answers},
        {"กรุงเทพมีประชากรกี่คน", "ราว 5.5 ล้านคนครับ", bangkok, V::Answers},
        {"How many people live in Bangkok?", "About 5.5 million.", bangkok, V::Answers},
        {"Python กับ C++ ต่างกันอย่างไร", "C++ เร็วกว่า", speed, V::Answers},
        {"ญี่ปุ่นใช้สกุลเงินอะไร", "เยน (Yen, ¥) ครับ", yen, V::Answers},
    });
    // A stored entry declares itself by the text it was kept under, never by the question that found it.
    const ReplyProvenance kept = knowledge_entry("kb/7", "What is the capital of France?");
    EXPECT_EQ(kept.attribute, "capital");
    EXPECT_EQ(knowledge_entry("kb/8", "Python คืออะไร").attribute, "about");
    // A kind written before a name asks nothing of it: the Python language is what Python is.
    const ReplyProvenance python = knowledge_entry("kb/10", "ภาษา Python คืออะไร");
    EXPECT_EQ(python.attribute, "about");
    EXPECT_EQ(knowledge_entry("kb/11", "ภาษาราชการของบราซิลคืออะไร").attribute, "language");
    expect_rows({
        {"Python คืออะไร", "Python คือภาษาโปรแกรมระดับสูง", python, V::Answers},
        {"What is Python?", "Python is a high-level programming language.", python, V::Answers},
        {"ภาษา Python คืออะไร", "Python คือภาษาโปรแกรมระดับสูง", python, V::Answers},
        {"ใครสร้างภาษา Python", "Python คือภาษาโปรแกรมระดับสูง", python, V::OffSubject},
        {"Python มีกี่เวอร์ชัน", "Python คือภาษาโปรแกรมระดับสูง", python, V::OffSubject},
    });
    expect_rows({
        {"What is the population of France?", "Paris.", kept, V::OffSubject},
        {"ฝรั่งเศสมีประชากรกี่คน", "Paris.", knowledge_entry("kb/9", "เมืองหลวงของฝรั่งเศสคืออะไร"), V::OffSubject},
        {"Which city is the capital of France?", "Paris.", kept, V::Answers},
    });
    // Every word of the question that carries something is declared, or an asking word of either language:
    // "city" is nothing the area of Japan declares, and the largest is not the area ("largest city").
    const ReplyProvenance area = ReplyProvenance::knowledge("kb:2", "ญี่ปุ่น|Japan", "area", "ประเทศ|country");
    expect_rows({
        {"What is the largest city of Japan?", "378,000 km².", area, V::OffSubject},
        {"เมืองที่ใหญ่ที่สุดของญี่ปุ่นคืออะไร", "378,000 ตารางกิโลเมตร", area, V::OffSubject},
        {"What is the biggest island of Japan?", "378,000 km².", area, V::OffSubject},
        {"How big is Japan?", "378,000 km².", area, V::Answers},
        {"ประเทศญี่ปุ่นมีพื้นที่เท่าไร", "378,000 ตารางกิโลเมตร", area, V::Answers},
        // asking words, greetings and polite particles are never a second subject
        {"ขอถามหน่อยครับ เมืองหลวงของญี่ปุ่นชื่ออะไร", "โตเกียว", tokyo, V::Answers},
        {"สวัสดีครับ อยากรู้ว่าเมืองหลวงของญี่ปุ่นเรียกว่าอะไร", "โตเกียว", tokyo, V::Answers},
        {"Hi, I'd like to know the name of the capital of Japan, please", "Tokyo.", tokyo, V::Answers},
        {"ขอถามหน่อยครับ เมืองหลวงเก่าของญี่ปุ่นชื่ออะไร", "โตเกียว", tokyo, V::OffSubject},
    });
    // A record of the world answers the world, never one place of it.
    const ReplyProvenance everest = ReplyProvenance::knowledge("kb:3", "ภูเขา|mountain", "highest", "โลก|world");
    expect_rows({
        {"What is the highest mountain in Japan?", "Everest.", everest, V::OffSubject},
        {"ภูเขาที่สูงที่สุดในทวีปยุโรปคืออะไร", "เอเวอเรสต์", everest, V::OffSubject},
        {"How tall is the tallest mountain in Africa?", "Everest.", everest, V::OffSubject},
        {"What is the highest mountain in the world?", "Everest.", everest, V::Answers},
        {"ภูเขาที่สูงที่สุดคืออะไร", "เอเวอเรสต์", everest, V::Answers},
        // an entry that declares no attribute the gate can ask, or no subject, answers nothing
        {"What is the highest mountain?", "Everest.", ReplyProvenance::knowledge("kb:4", "mountain", "tallness"),
         V::OffSubject},
        {"What is the highest mountain?", "Everest.", ReplyProvenance::knowledge("kb:5", "", "highest"), V::OffSubject},
    });
    // A composed reply is admitted only when every source is.
    expect_rows({
        {"What are the capital and the currency of Japan?", "Tokyo; the yen.",
         ReplyProvenance::composed({tokyo, yen}), V::Answers},
        {"What are the capital and the currency of Japan?", "Tokyo; Paris.",
         ReplyProvenance::composed({tokyo, paris}), V::OffSubject},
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
        // an opinion and "please say more" answer nothing that was asked
        {"Should I take antibiotics for a cold?", "ขึ้นอยู่กับความชอบของคุณเลยครับ", talk("advice"),
         V::NotConversational},
        {"ควรลงทุนหุ้นตัวไหนดี", "It depends on what you prefer.", talk("advice"), V::NotConversational},
        {"AI", "ช่วยพิมพ์คำถามให้ละเอียดขึ้นอีกนิดได้ไหมครับ", talk("unclear"), V::NotConversational},
        {"?", "Could you say a little more?", talk("unclear"), V::NotConversational},
        {"ลาก่อนนะ", "สวัสดีครับ! ยินดีต้อนรับ", talk("greeting"), V::NotConversational},
        {"ลาก่อนนะ", "แล้วพบกันใหม่ครับ", talk("farewell"), V::Answers},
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
    const auto generic_creative = [](const char* subject) {
        ReplyProvenance p = ReplyProvenance::creative(subject);
        p.generic = true;
        return p;
    };
    const std::string essay = "Life is a journey of learning and growth, full of lessons for everyone.";
    expect_rows({
        // a stock text with the subject filled in is marked generic where it is made
        {"Write a short poem about the ocean", essay, generic_creative("ocean"), V::Generic},
        {"Write a short poem about the ocean", "The ocean rolls its silver waves to shore.",
         ReplyProvenance::creative("the sea"), V::NotRequested},
        {"แต่งกลอนเกี่ยวกับทะเล", "ชีวิตคือการเดินทาง เรียนรู้ทุกวัน", generic_creative("ทะเล"), V::Generic},
        {"แต่งกลอนเกี่ยวกับทะเลยามค่ำ", "ทะเลสีครามงามตา", ReplyProvenance::creative("ทะเล"), V::NotRequested},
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
        // a place the place list never had, another zone, another day: not the local clock
        {"What time is it in Ouagadougou?", now, clock, V::NotAsked},
        {"ตอนนี้ที่อูลานบาตอร์กี่โมง", now, clock, V::NotAsked},
        {"What time is it in GMT+9?", now, clock, V::NotAsked},
        {"what time will it be in 5 hours", now, clock, V::NotAsked},
        {"พรุ่งนี้วันอะไร", now, clock, V::NotAsked},
        {"what day was it yesterday", now, clock, V::NotAsked},
        {"What time is it for the kids to sleep?", now, clock, V::NotAsked},
        {"ตอนนี้เวลาเท่าไหร่แล้วครับ", now, clock, V::Answers},
        {"What's the time now?", now, clock, V::Answers},
        {"I feel so sad and lonely today", now, clock, V::NotAsked},
        {"ตอนนี้กี่โมง", now, clock, V::Answers},
        {"do you know what time it is?", now, clock, V::Answers},
        {"what is today's date", "วันนี้วันพุธที่ 16 ธันวาคม พ.ศ. 2569 ครับ", clock, V::Answers},
        // a condition, a length of time or a definition is another question
        {"ถ้าพรุ่งนี้เป็นวันจันทร์ วันนี้วันอะไร", now, clock, V::NotAsked},
        {"ทำการบ้านใช้เวลาเท่าไร", now, clock, V::NotAsked},
        {"เวลาคืออะไร", now, clock, V::NotAsked},
        {"what is time", now, clock, V::NotAsked},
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
}

// The local clock is judged by its parts, a time or date word joined to its asking form and nothing more
// than now, today, asking and politeness, not by a list of whole sentences: short English forms, polite
// Thai forms with เวลา or ทุ่ม, the weekday and the date are asked; a place, zone, other day, number,
// condition or length of time makes another question.
TEST(AnswerGateTest, TheLocalClockIsJudgedByItsParts) {
    for (const char* asks : {"ตอนนี้กี่โมง", "what time is it?", "วันนี้วันอะไร", "what is today's date",
                            "do you know what time it is?", "เวลาตอนนี้", "what date is it today?", "time?",
                            "what time?", "time now please", "current time?", "the date?", "date today?",
                            "what's the date today?", "what weekday is it?", "which day of the week is it today?",
                            "hey bot, what day is it?", "ขอทราบเวลาหน่อยครับ", "ตอนนี้กี่ทุ่มแล้วคะ",
                            "รบกวนบอกเวลาหน่อยค่ะ", "ตอนนี้เวลากี่โมงแล้วครับ", "ขอถามเวลาหน่อยนะคะ", "วันนี้วันอะไรคะ",
                            "วันนี้วันที่เท่าไหร่ครับ", "ขอทราบวันที่หน่อยค่ะ", "วันนี้ตรงกับวันอะไร", "ปีนี้ พ.ศ. อะไร",
                            "เดือนนี้เดือนอะไร", "สวัสดีครับ ตอนนี้กี่โมงครับ"})
        EXPECT_TRUE(asks_for_local_clock(asks)) << asks;
    for (const char* not_asking : {"What time zone is Thailand in?", "timeline of the roman empire", "เวลาคืออะไร",
                                   "What time is it in New York?", "what day is it 3 days after Friday?",
                                   "ตอนนี้ที่ลอนดอนกี่ทุ่ม", "what weekday is it in Tokyo?", "พรุ่งนี้วันที่เท่าไหร่",
                                   "what time is it in GMT+7?", "วันเกิดของฉันวันอะไร", "time flies", "date night ideas",
                                   "what time does the shop open?", "ใช้เวลากี่ชั่วโมง", "วันลอยกระทงคือวันอะไร"})
        EXPECT_FALSE(asks_for_local_clock(not_asking)) << not_asking;
}

TEST(AnswerGateTest, NumbersAreReadAsTheMessageWritesThem) {
    EXPECT_EQ(message_numbers("1,000 and 2.50 and ๑๒ and x² and 007"),
              (std::vector<std::string>{"1000", "2.5", "12", "2", "7"}));
    EXPECT_EQ(message_numbers("no numbers here"), std::vector<std::string>{});
    EXPECT_EQ(store::message_number_places("a 12 ๓").back().place, 5u);
}

}  // namespace
}  // namespace pipeline::brain::v2::reasoning
