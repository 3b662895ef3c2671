// The math and logic solvers' records judged by the answer gate, one table per rule: numbers set aside
// count only for a role the message shows, numbers written as words are read and worked out, a stated
// value the record's own working does not make is refused, and a division by zero anywhere is said.
// Each row is the real solver's record for its question.

#include <gtest/gtest.h>

#include <string>

#include "pipeline/brain/v2/reasoning/answer_gate.h"
#include "pipeline/brain/v3/logic_engine.h"
#include "pipeline/brain/v3/math_engine.h"

namespace pipeline::brain::v3 {
namespace {

namespace reasoning = v2::reasoning;

// The first solver that answers, as the engine asks them: the math solver, then the logic solver.
StageReply solved(const std::string& q) {
    StageReply r = sourced_solve(q);
    if (r.text.empty()) r = sourced_reason(q);
    return r;
}

struct Row {
    const char* question;
    bool admitted;
    const char* states;  // a text the admitted reply holds
};

void expect_rows(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
        const StageReply r = solved(row.question);
        SCOPED_TRACE(std::string(row.question) + " -> " + r.text + " " + r.provenance.to_dict().dump());
        const bool admitted = !r.text.empty() && r.admitted(row.question);
        EXPECT_EQ(admitted, row.admitted);
        if (row.admitted) EXPECT_NE(r.text.find(row.states), std::string::npos);
    }
}

// A worked example the question quotes is set aside only where it is an equation that holds; a number
// after it that the asked part uses is no part of the example, so the value that ignores it is refused.
TEST(ComputationGateTest, SetAsideNumbersCountOnlyForARoleTheMessageShows) {
    expect_rows({
        {"5! = 120 แล้ว 6! เท่ากับเท่าไร", true, "720"},
        {"2^10 = 1024 แล้ว 2^11", true, "2048"},
        {"5! = 120 แล้ว 6! × 2 เท่ากับเท่าไร", false, ""},
        {"5! = 120, then 6! times 2?", false, ""},
        {"5! = 100 แล้ว 6! เท่ากับเท่าไร", false, ""},  // the quoted example does not hold
        {"มีไข่ 10 ฟอง แตก 2 ฟอง ทอด 2 ฟอง กิน 2 ฟอง เหลือกี่ฟอง", true, "เหลือ 8"},
        // eggs bought after some broke are no part of the trick: not the answer that ignores them
        {"มีไข่ 10 ฟอง แตก 2 ฟอง ซื้อเพิ่ม 6 ฟอง ทอด 2 ฟอง เหลือกี่ฟอง", false, ""},
    });
}

// A message that writes its numbers as words is read and worked out from those words.
TEST(ComputationGateTest, NumberWordsAreOperandsAndAreWorkedOut) {
    expect_rows({
        {"seven times eight", true, "56"},
        {"What is twelve plus thirty?", true, "42"},
        {"เจ็ดคูณแปด", true, "56"},
        {"สิบห้าลบสาม", true, "12"},
        {"7 × 8", true, "56"},
    });
}

// Each row's record carries the solver's working and is admitted; the same record stating another value
// is refused.
template <std::size_t N>
void expect_worked(const Row (&rows)[N]) {
    for (const Row& row : rows) {
        const StageReply r = solved(row.question);
        SCOPED_TRACE(std::string(row.question) + " -> " + r.text + " " + r.provenance.to_dict().dump());
        EXPECT_FALSE(r.provenance.formula.empty());
        EXPECT_TRUE(r.admitted(row.question));
        EXPECT_NE(r.text.find(row.states), std::string::npos);
        v2::store::ReplyProvenance other = r.provenance;
        other.value = "1";
        EXPECT_EQ(reasoning::judge_reply(row.question, r.text, other), reasoning::AnswerVerdict::WrongValue);
    }
}

// A word problem's record carries the template's working: its value is worked out again from the numbers
// the template read, and the reply states it.
TEST(ComputationGateTest, WordProblemsCarryTheirWorking) {
    const Row rows[] = {
        {"พื้นที่วงกลมรัศมี 7", true, "153.94"},
        {"สามเหลี่ยมฐาน 10 สูง 5 พื้นที่เท่าไร", true, "25"},
        {"ซื้อ 3 ชิ้น ชิ้นละ 25 บาท รวมเท่าไร", true, "75"},
        {"ซื้อ 4 ชิ้น ชิ้นละ 100 บาท ลด 10% จ่ายเท่าไร", true, "360"},
        {"รถวิ่ง 120 กม. ใน 2 ชั่วโมง ความเร็วเท่าไร", true, "60"},
        {"ค่าเฉลี่ยของ 4, 8 และ 12", true, "8"},
        {"30 องศาเซลเซียส เป็นฟาเรนไฮต์", true, "86"},
        {"5 กิโลเมตร เท่ากับกี่เมตร", true, "5000"},
        {"ซื้อ 3 ชิ้น ชิ้นละ 25 บาท จ่าย 100", true, "25"},
        {"มุมภายในรูป 6 เหลี่ยมรวมกันกี่องศา", true, "720"},
        {"มุมภายในหกเหลี่ยมรวมกันกี่องศา", true, "720"},
        {"10!", true, "3628800"},
        {"20% ของ 150", true, "30"},
        {"x + 7 = 15", true, "8"},
        {"3x - 9 = 0", true, "3"},
    };
    expect_worked(rows);
}

// The logic solver's counting rules carry their working too.
TEST(ComputationGateTest, CountingRulesCarryTheirWorking) {
    const Row rows[] = {
        {"ผลรวม 1 ถึง 100", true, "5050"},
        {"มีคน 10 คน จับมือกันทุกคน กี่ครั้ง", true, "45"},
    };
    expect_worked(rows);
}

// Number theory, logarithms and sequences write their working too; a sum of the terms asked is no
// next term.
TEST(ComputationGateTest, NumberTheoryLogarithmsAndSequencesCarryTheirWorking) {
    const Row rows[] = {
        {"ห.ร.ม. ของ 12 และ 18", true, "= 6"},
        {"ค.ร.น. ของ 4 และ 6", true, "= 12"},
        {"log2(8)", true, "= 3"},
        {"จำนวนเฉพาะระหว่าง 10 ถึง 20", true, "มี 4 ตัว"},
        {"2, 4, 8, 16, ?", true, "ถัดไป = 32"},
        {"2, 4, 6, ?", true, "ถัดไป = 8"},
        {"1, 1, 2, 3, 5, 8, ?", true, "ถัดไป = 13"},
        {"1, 4, 10, 20, 35, 56, ?", true, "ถัดไป = 84"},
        {"ลำดับ 3, 6, 9, 12 ตัวถัดไปคืออะไร", true, "15"},
        {"ลำดับ 2, 6, 18, 54 ตัวถัดไปคืออะไร", true, "162"},
        {"ลำดับ 2, 3, 5, 7, 11 ตัวถัดไปคืออะไร", true, "13"},
    };
    expect_worked(rows);
    for (const char* q : {"ผลรวมของลำดับ 2, 4, 6, 8 เท่าไร", "What is the sum of the sequence 1, 3, 5, 7?"}) {
        const StageReply r = solved(q);
        EXPECT_TRUE(r.text.find("ถัดไป") == std::string::npos) << q << " -> " << r.text;
    }
}

// The rules that stated a number with no working now write one: a median, a base, a count of evens or
// odds, a shape's constant, a kilometre, the y of an equation.
TEST(ComputationGateTest, MediansBasesCountsAndShapeFactsCarryTheirWorking) {
    const Row rows[] = {
        {"มัธยฐานของ 3, 9, 4", true, "= 4"},
        {"median of 8, 2, 6, 4", true, "= 5"},
        {"เลขฐานสอง 1011 เป็นฐานสิบเท่าไร", true, "ฐานสิบ 11"},
        {"13 เป็นเลขฐานสอง", true, "= 1101"},
        {"256 เป็นเลขฐาน 16", true, "= 100"},
        {"จำนวนคู่ระหว่าง 1 ถึง 10", true, "มี 5 ตัว"},
        {"จำนวนคี่ระหว่าง 4 ถึง 11", true, "มี 4 ตัว"},
        {"สามเหลี่ยมมีกี่ด้าน", true, "3 ด้าน"},
        {"1 กิโลเมตรเท่ากับกี่เมตร", true, "1000"},
        {"2x + 3y = 12 ถ้า x = 3", true, "= 2"},
    };
    expect_worked(rows);
}

// A primality verdict and a hexadecimal number with a letter are words: the reply says the one its
// solver stated.
TEST(ComputationGateTest, PrimalityAndLetterDigitsAreWordAnswers) {
    struct WordRow {
        const char* question;
        const char* word;
    };
    const WordRow rows[] = {
        {"17 เป็นจำนวนเฉพาะไหม", "เป็นจำนวนเฉพาะ"},
        {"21 เป็นจำนวนเฉพาะไหม", "ไม่เป็นจำนวนเฉพาะ"},
        {"255 เป็นเลขฐาน 16", "FF"},
    };
    for (const WordRow& row : rows) {
        const StageReply r = solved(row.question);
        SCOPED_TRACE(std::string(row.question) + " -> " + r.text + " " + r.provenance.to_dict().dump());
        EXPECT_EQ(r.provenance.value_kind, "word");
        EXPECT_EQ(r.provenance.value, row.word);
        EXPECT_TRUE(r.admitted(row.question));
        EXPECT_EQ(reasoning::judge_reply(row.question, "ไม่ทราบครับ", r.provenance),
                  reasoning::AnswerVerdict::NoValue);
    }
}

// A division by zero anywhere makes the whole expression undefined, also when terms follow it.
TEST(ComputationGateTest, DivisionByZeroAnywhereIsSaidUndefined) {
    expect_rows({
        {"10 / 0 + 5", true, "ไม่นิยาม"},
        {"10 ÷ (5 - 5) + 3 × 2", true, "ไม่นิยาม"},
        {"1 + 2 / 0", true, "ไม่นิยาม"},
        {"8 / 2 + 1", true, "5"},
    });
}

// The record's own working is worked out again: a reply that says another value, or a record that states
// one, is refused, whatever else of the message it holds.
TEST(ComputationGateTest, AStatedValueTheWorkingDoesNotMakeIsRefused) {
    const std::string q = "7 × 8";
    const StageReply r = solved(q);
    ASSERT_FALSE(r.provenance.formula.empty()) << r.provenance.to_dict().dump();
    EXPECT_EQ(reasoning::judge_reply(q, r.text, r.provenance), reasoning::AnswerVerdict::Answers);
    EXPECT_EQ(reasoning::judge_reply(q, "7 × 8 = 54", r.provenance), reasoning::AnswerVerdict::WrongValue);
    v2::store::ReplyProvenance stated = r.provenance;
    stated.value = "54";
    EXPECT_EQ(reasoning::judge_reply(q, "7 × 8 = 54", stated), reasoning::AnswerVerdict::WrongValue);
    // A record whose working another producer wrote is judged the same: its single operation makes it.
    EXPECT_EQ(reasoning::judge_reply(q, "7 × 8 = 54", v2::store::ReplyProvenance::computed({"7", "8"}, {"×"}, "54")),
              reasoning::AnswerVerdict::WrongValue);
}

// Numbers that belong to a name or a code are given that role by the reader: the sum beside them is
// still answered, and its working still checked.
TEST(ComputationGateTest, NumbersOfNamesAndCodesLeaveTheSumAnswered) {
    const Row rows[] = {
        {"ร้าน 7-Eleven ขายน้ำ 3 ขวด ขวดละ 10 บาท รวมเท่าไร", true, "30"},
        {"ซื้อ 3 ชิ้น ชิ้นละ 25 บาท ที่ร้าน 7-Eleven รวมเท่าไร", true, "75"},
        {"ส่งของไปรหัสไปรษณีย์ 10110 ซื้อ 4 ชิ้น ชิ้นละ 25 บาท รวมเท่าไร", true, "100"},
    };
    expect_worked(rows);
}

}  // namespace
}  // namespace pipeline::brain::v3
