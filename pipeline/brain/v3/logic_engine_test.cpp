/*
 * Pins the logic solver's replies word for word: a table of cases pairs a question with the full
 * expected text, or with std::nullopt where the solver must stay silent. The tables go through
 * reason(), while the riddle and coin-weighing tests also call riddle() and advanced_logic()
 * directly, so that one rule is checked apart from the others. A few expectations are read from
 * logic_tables and follow an edit there; the rest are literals, so rewording an answer format
 * means changing them here too. Two further outcomes are kept apart: an undefined operation throws
 * std::domain_error, and work past the size bounds yields no answer.
 */
#include "pipeline/brain/v3/logic_engine.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "pipeline/brain/v3/exact_number.h"
#include "pipeline/brain/v3/logic_engine_tables.h"
#include "pipeline/brain/v3/solver_cases_test_support.h"

namespace pipeline::brain::v3 {
namespace {

using solver_cases::SolverCase;

// Asks through reason() rather than through a single rule, so a case also fails when a different
// rule takes its question and words the reply differently.
void expect_logic_answers(const std::vector<SolverCase>& cases) {
    solver_cases::expect_solver_answers([](const std::string& q) { return reason(q); }, cases);
}

// One or more questions per basic rule, with the near misses beside them: premises that leave the
// order open, or a superlative that does not fit the relation, must give std::nullopt and not a
// guess.
TEST(LogicSolverTest, ReasoningRules) {
    // Some results by hand: multiples of 3 or 5 up to 1000 are 333 + 200 - 66 = 467; Friday is
    // index 4, and (4 + 100) mod 7 = 6 is Sunday; at 3:15 the hour hand stands at 97.5° and the
    // minute hand at 90°, hence 7.5°. The equation pair is reported sum first, whichever way round
    // it was asked. With two outsiders in an odd-one-out list the first is named, and a word in no
    // category is named without a reason.
    expect_logic_answers({
        {"ผลรวม 1 ถึง 100", "ผลรวม 1 ถึง 100 = 100×(100+1)/2 = 5050"},
        {"ผลรวม 5 ถึง 10", "ผลรวม 5 ถึง 10 = 45"},
        {"เลข 1-1000 ที่หาร 3 หรือ 5 ลงตัว มีกี่ตัว", "เลข 1-1000 ที่หาร 3 หรือ 5 ลงตัว = 467 ตัว (inclusion-exclusion)"},
        // 0, 2, 3, 4, 6, 8, 9, 10: floor division counts 0 as a multiple (truncation would give 7)
        {"เลข 0-10 ที่หาร 2 หรือ 3 ลงตัว", "เลข 0-10 ที่หาร 2 หรือ 3 ลงตัว = 8 ตัว (inclusion-exclusion)"},
        {"x + y = 10 และ x - y = 4", "x = 7, y = 3ครับ (x+y=10, x-y=4)"},
        {"x - y = 1 และ x + y = 4", "x = 2.5, y = 1.5ครับ (x+y=4, x-y=1)"},
        {"5! = 120 แล้ว 7!", "7! = 5040ครับ"},
        {"log₂(8) = 3 แล้ว log₂(32)", "log2(32) = 5ครับ"},
        {"A มากกว่า B, B มากกว่า C ใครมากที่สุด", "A มากที่สุดครับ"},
        {"A มากกว่า B, B มากกว่า C ใครน้อยที่สุด", "C น้อยที่สุดครับ"},
        {"a > b, b > c, a > c ใช่ไหม", "ใช่ครับ a มากกว่า c"},
        {"A ช้ากว่า B, B ช้ากว่า C", "เรียงจากมากไปน้อย: C > B > Aครับ"},
        // the asked relation is no premise, a superlative is answered as asked, and what the premises do
        // not decide gets no answer
        {"ถ้า A มากกว่า B และ B มากกว่า C แล้ว C จะมากกว่า A ได้ไหม", "ไม่ใช่ครับ A มากกว่า C"},
        {"สมชายสูงกว่าสมหญิง สมหญิงสูงกว่าสมศรี ใครเตี้ยที่สุด", "สมศรี เตี้ยที่สุดครับ"},
        {"A มากกว่า B, C มากกว่า B. A มากกว่า C ใช่ไหม", std::nullopt},
        {"A มากกว่า B, A มากกว่า C ใครน้อยที่สุด", std::nullopt},
        {"A มากกว่า B, B มากกว่า C ใครเตี้ยที่สุด", "C เตี้ยที่สุดครับ"},
        {"สมชายสูงกว่าสมหญิง สมหญิงสูงกว่าสมศรี ใครเป็นพี่", std::nullopt},
        {"วันนี้วันจันทร์ อีก 3 วันเป็นวันอะไร", "จันทร์ + 3 วัน = วันพฤหัสบดีครับ"},
        {"วันจันทร์ ก่อนหน้า 1 วัน", "จันทร์ - 1 วัน = วันอาทิตย์ครับ"},
        {"วันศุกร์ อีก 100 วัน", "ศุกร์ + 100 วัน = วันอาทิตย์ครับ"},
        {"คำไหนไม่เข้าพวก: แมว, สุนัข, ปลา, รถยนต์", "รถยนต์ ไม่เข้าพวกครับ (เป็นยานพาหนะ ส่วนที่เหลือเป็นสัตว์)"},
        // "ส้ม" is listed as a fruit before it is listed as a colour
        {"ไม่เข้าพวก: แดง, เขียว, ส้ม, เหลือง", "ส้ม ไม่เข้าพวกครับ (เป็นผลไม้ ส่วนที่เหลือเป็นสี)"},
        {"ไม่เข้าพวก: แมว, สุนัข, กีตาร์, โน้ตบุ๊ก", "กีตาร์ ไม่เข้าพวกครับ (เป็นเครื่องดนตรี ส่วนที่เหลือเป็นสัตว์)"},
        {"ไม่เข้าพวก: แมว, สุนัข, หนังสือ", "หนังสือ ไม่เข้าพวกครับ"},
        {"มีไข่ 12 ฟอง แตก 3 ทอด 2 กิน 1 เหลือกี่ฟอง", "มี 12 → แตก 3 → เหลือ 9 ฟองครับ (ทอดและกินเป็นการใช้ไข่ที่แตกแล้ว)"},
        {"นาฬิกา 3:15 เข็มสั้นเข็มยาวทำมุมกี่องศา", "เวลา 3:15 เข็มสั้นกับเข็มยาวทำมุม 7.5°ครับ"},
        {"เวลา 15:00 มุมกี่องศา", "เวลา 3:00 เข็มสั้นกับเข็มยาวทำมุม 90.0°ครับ"},
        {"ประตู 3 บาน มีรางวัล ควรเปลี่ยนไหม", std::string(logic_tables::DOOR_ANSWER)},
        {"บนเกาะมีคนพูดจริงกับคนโกหก ต้องถามคำถามอะไร", std::string(logic_tables::LIAR_ANSWERS[2])},
    });
}

// Several sequences fit more than one rule, so the order of the rules shows in the reply: 1, 3, 7,
// 15, 31 also satisfies a(n) = 2×a(n-1)+1, yet must be reported as 2^n - 1, while 2, 5, 11, 23 is
// left to the recurrence.
TEST(LogicSolverTest, SequencesPatternsAndCounting) {
    // The exchange chain runs 8 / 2 × 3 = 12, then 12 / 4 × 5 = 15. Medicine counts its first day,
    // so 5 days from Monday end on Friday, start + days - 1. The two dice questions expect the
    // same odds punctuated differently, which tells apart the formats used.
    expect_logic_answers({
        {"2, 4, 6, 8, ?", "ถัดไป = 10 (ผลต่าง = 2)"},
        {"3, 9, 27, ?", "ถัดไป = 81 (อัตราส่วน = 3)"},
        {"1, 1, 2, 3, 5, 8, 13, ?", "ถัดไป = 21 (Fibonacci)"},
        {"1, 2, 6, 24, ?", "ถัดไป = 120 (factorial)"},
        {"1, 3, 7, 15, 31, ?", "ถัดไป = 63 (2^n - 1)"},
        {"2, 3, 5, 7, 11, ?", "ถัดไป = 13 (จำนวนเฉพาะ)"},
        {"1, 3, 7, 15, 31, 63 ลำดับ", "ถัดไป = 127 (2^n - 1)"},
        {"2, 5, 11, 23, ?", "ถัดไป = 47 (a(n) = 2×a(n-1)+1)"},
        {"1=3, 2=5, 3=7, 4=?", "pattern: y = 2x+1, 4 = 9ครับ"},
        {"มี 2 แอปเปิ้ล แลก 3 ส้ม, 4 ส้ม แลก 5 กล้วย, มี 8 แอปเปิ้ล",
         "มี 8 ลูก → ได้ 12 ลูก (ขั้น 1) → ได้ 15 ลูก (ขั้น 2) = 15 ลูกครับ"},
        {"ยา 30 เม็ด กินวันละ 2 เม็ด", "ยา 30 เม็ด กินวันละ 2 = กิน 15 วันครับ"},
        {"ยา 7 เม็ด กินวันละ 2 เม็ด", "ยา 7 เม็ด กินวันละ 2 = กิน 3 วัน เหลือ 1 เม็ดครับ"},
        {"ยา 10 เม็ด กินวันละ 2 เม็ด เริ่มวันจันทร์", "ยา 10 เม็ด กินวันละ 2 = 5 วัน เริ่มวันจันทร์ หมดวันศุกร์ครับ"},
        // 0 days of medicine end the day before they start
        {"ยา 1 เม็ด กินวันละ 2 เม็ด เริ่มวันจันทร์", "ยา 1 เม็ด กินวันละ 2 = 0 วัน เริ่มวันจันทร์ หมดวันอาทิตย์ครับ"},
        {"10 คนจับมือกัน", "10 คนจับมือกัน = C(10,2) = 45 ครั้ง"},
        {"ทอยลูกเต๋า 2 ลูก ผลรวม 7", "โอกาสผลรวม 7 จากเต๋า 2 ลูก = 6/36 = 0.1667"},
        {"5 คนนั่งโต๊ะกลม", "5 คนนั่งโต๊ะกลม = (5-1)! = 4! = 24 วิธี"},
        {"ลิฟต์รับ 8 คน มี 30 คน ต้องขึ้นกี่เที่ยว", "30 คน ÷ 8 คน/เที่ยว = 4 เที่ยว (ปัดขึ้น)"},
        {"ถุงเท้า 3 สี แดง 5 สี ต้องหยิบกี่ตัว", "ต้องหยิบ 3 ตัว เพื่อให้แน่ใจว่าได้ 1 คู่ (pigeonhole principle)"},
        {"กราฟ 5 โหนด เชื่อมกันหมดกี่เส้น", "5 nodes เชื่อมกันหมด = C(5,2) = 10 เส้น"},
        {"ลูกเต๋า โอกาสได้ผลรวม 7", "โอกาสผลรวม 7 จากเต๋า 2 ลูก = 6/36 (0.1667)"},
        {"10 คนแข่งวิ่ง ที่ 1 2 3 ได้กี่วิธี", "P(10,3) = 10 × 9 × 8 = 720 วิธี"},
        {"เลข 3 หลัก ใช้เลข 1-5 ไม่ซ้ำกัน", "P(5,3) = 60 จำนวน"},
        {"40 คน 25 คนชอบคณิต 20 คนชอบวิทย์ 5 คนไม่ชอบทั้งสอง",
         "ชอบทั้งสองวิชา = 25 + 20 - (40 - 5) = 10 คน (inclusion-exclusion)"},
        {"2^3 = 8 แล้ว 2^5", "2^5 = 32ครับ"},
        {"1 + 2 + 3 + ... + 10", "1 + 2 + 3 + ... + 10 = 55"},
    });
}

// Covers the puzzles recognised by their wording, in Thai and in English, including inputs that
// look right but must get nothing, such as a Collatz start of 0.
TEST(LogicSolverTest, ClassicPuzzles) {
    // Worked by hand: 100! ends in 100/5 + 100/25 = 20 + 4 = 24 zeros; 6 strikes have 5 gaps and
    // 12 have 11, so 5 seconds become 11 and not 10; 3 people making 6 pieces in 2 days is 1 piece
    // per person per day, so 4 people need 2 days for 8.
    expect_logic_answers({
        {"P(A|B) เมื่อ P(A∩B) = 0.3 และ P(B) = 0.5", "P(A|B) = P(A∩B) / P(B) = 0.3 / 0.5 = 0.6"},
        {"100! มีเลข 0 ต่อท้ายกี่ตัว", "100! มีเลข 0 ต่อท้าย 24 ตัว (นับจาก floor(n/5) + floor(n/25) + ...)"},
        {"tower of hanoi 3 แผ่น ต้องย้ายกี่ครั้ง", "Tower of Hanoi 3 แผ่น = 2^3 - 1 = 7 ครั้ง"},
        {"x² = 49", "x² = 49 → x = ±7 (x = 7 หรือ x = -7)"},
        {"x^2 = 2", "x² = 2 → x = ±√2 ≈ ±1.4142"},
        {"บันได 4 ขั้น ก้าวทีละ 1 หรือ 2 ได้กี่วิธี", "บันได 4 ขั้น ก้าวทีละ 1 หรือ 2 = 5 วิธี (Fibonacci)"},
        {"Collatz เริ่มที่ 6", "Collatz จาก 6 → ถึง 1 ใน 8 ขั้นตอน"},
        {"Collatz เริ่มที่ 27", "Collatz จาก 27 → ถึง 1 ใน 111 ขั้นตอน"},
        {"Collatz เริ่มที่ 0", std::nullopt},
        {"เหรียญ 9 เหรียญ มี 1 เหรียญเบากว่า ใช้ตาชั่งกี่ครั้ง",
         "เหรียญ 9 เหรียญ ใช้ตาชั่ง 2 ครั้ง (ternary search: ceil(log₃(9)))"},
        {"ตี 6 ครั้ง ใช้ 5 วินาที ตี 12 ครั้ง ใช้กี่วินาที",
         "ตี 6 ครั้ง มี 5 ช่วง = 5 วิ → ช่วงละ 1 วิ → ตี 12 ครั้ง มี 11 ช่วง = 11 วินาที"},
        {"ซื้อมา 100 บาท ขาย 150 บาท กำไรกี่เปอร์เซ็นต์", "กำไร = (150 - 100) / 100 × 100 = 50%"},
        {"3 คนทำ 6 ชิ้น ใน 2 วัน 4 คนทำ 8 ชิ้น ใช้กี่วัน", "4 คนทำ 8 ชิ้น = 2 วัน (rate = 6/6 ชิ้น/คน/วัน)"},
        {"รถวิ่ง 60 กม./ชม. ขาไป 40 กม./ชม. ขากลับ", "ความเร็วเฉลี่ย = 2×60×40 / (60+40) = 48 กม./ชม."},
        {"ตัวเลข 10 ตัว เปรียบเทียบ อย่างน้อยกี่ครั้ง หาค่ามากสุด",
         "ต้องเปรียบเทียบอย่างน้อย 9 ครั้ง เพื่อหาค่ามากสุดจาก 10 ตัว (n-1 comparisons)"},
        {"เลข 1 ถึง 9 ใส่ตาราง 3x3", "ผลรวมแต่ละแถว = (1+2+...+9)/3 = 45/3 = 15"},
        {"magic square", "ผลรวมแต่ละแถว = 15 (magic constant สำหรับ 3×3)"},
        {"สี่เหลี่ยมตัดมุมออก 1 มุม เหลือกี่มุม", "ตัดมุม 1 มุมออก = เหลือ 5 มุม (ไม่ใช่ 3)"},
        {"1/1 + 1/2 + 1/4 + ...", "อนุกรม 1 + 1/2 + 1/4 + 1/8 + ... = a/(1-r) = 1/(1-0.5) = 2"},
        {"bst 7 nodes ความสูงน้อยสุด", std::nullopt},  // "BST" is matched in upper case only
        {"binary search tree 7 nodes height minimum", "BST 7 nodes ความสูงน้อยสุด = floor(log₂(7)) = 2"},
        {"ใครเลี้ยงปลา ปริศนาไอน์สไตน์", std::string(logic_tables::ADVANCED_FORMATS[24])},
    });
    const auto houses = reason("Einstein puzzle: who owns the fish?");
    // Stops the test here when there is no answer, since the lines below dereference it.
    ASSERT_TRUE(houses);
    const std::string ending = "คนเยอรมันเลี้ยงปลา (German keeps fish)";
    // Compares only the conclusion, leaving the working before it free to change. The offset is
    // counted in bytes, as is the length of the Thai ending, and needs an answer at least as long
    // as that ending.
    EXPECT_EQ(houses->substr(houses->size() - ending.size()), ending);
}

// Questions are matched to RIDDLES by position, so the list below must keep the table's order;
// inserting or moving a riddle means doing the same here.
TEST(LogicSolverTest, EveryRiddleTriggerGetsItsText) {
    const std::vector<std::string> triggers = {
        "มีเมืองแต่ไม่มีบ้าน มีภูเขาแต่ไม่มีต้นไม้ มีน้ำแต่ไม่มีปลา คืออะไร",
        "เครื่องบินตกที่ชายแดน จะฝังศพผู้รอดชีวิตที่ไหน",
        "0 หาร 0 ได้เท่าไร",
        "อนันต์บวกอนันต์ได้อนันต์ไหม",
        "รากที่สองของ -1 คืออะไร",
        "x = x + 1 มีคำตอบไหม",
        "เส้นตรงที่สั้นที่สุดยาวเท่าไร",
        "เซตว่างเป็นสับเซตของทุกเซตไหม",
        "ตัดเชือกครึ่งไปเรื่อยๆ ได้กี่ครั้ง",
        "พลังที่หยุดไม่ได้ชนวัตถุที่ขยับไม่ได้",
        "ถ้าย้อนเวลาไปฆ่าตัวเอง",
        "กลิ่นของตัวเลข 7 เป็นอย่างไร",
        "แก้วน้ำเต็มครึ่งหรือพร่องครึ่ง",
        "ถ้าโลกหยุดหมุนจะเกิดอะไร",
        "วัตถุที่มีมวลเคลื่อนที่ด้วยความเร็วแสงได้ไหม",
    };
    // Fatal on purpose: the loop indexes RIDDLES with i, and a riddle added without a question
    // here is caught at this point.
    ASSERT_EQ(triggers.size(), logic_tables::RIDDLES.size());
    for (std::size_t i = 0; i < triggers.size(); ++i) {
        // The placeholder makes a trigger that matched nothing readable in the failure output.
        EXPECT_EQ(riddle(triggers[i]).value_or("<nothing>"), logic_tables::RIDDLES[i].answer) << triggers[i];
        // Through reason() any answer will do, because this check does not say which rule must
        // supply it; the exact text is demanded only of riddle() above.
        EXPECT_TRUE(reason(triggers[i])) << triggers[i];
    }
    // Index 12 is the half-full glass, the one riddle whose exact text is also required through
    // reason().
    EXPECT_EQ(reason("แก้วน้ำเต็มครึ่งหรือพร่องครึ่ง").value_or(""), logic_tables::RIDDLES[12].answer);
    // Small talk must fall through every rule, even though it mentions today.
    EXPECT_FALSE(reason("อากาศวันนี้ดีจัง"));
}

TEST(LogicSolverTest, WeighingsMatchPowersOfThreeForEveryCount) {
    // Starts at 1 because zero coins is an error, tested with the undefined operations below.
    for (int n = 1; n <= 100; ++n) {
        int k = 0;
        // Finds the smallest k with 3^k >= n in whole numbers: n = 1 gives 0, n = 9 gives 2, n =
        // 10 gives 3. A floating-point logarithm can land just beside a whole number at the powers
        // of three, which is where a wrong ceiling would show.
        for (int p = 1; p < n; p *= 3) ++k;
        const std::string want = "เหรียญ " + std::to_string(n) + " เหรียญ ใช้ตาชั่ง " + std::to_string(k) +
                                 " ครั้ง (ternary search: ceil(log₃(" + std::to_string(n) + ")))";
        // Calls the rule directly, so no other rule can answer in its place.
        EXPECT_EQ(advanced_logic("เหรียญ " + std::to_string(n) + " เหรียญ มีเบา 1 ใช้ตาชั่งกี่ครั้ง").value_or(""),
                  want);
    }
}

// The "about 50%" remark is expected for 22, 23 and 24 people; 21 and 25 pin both edges, where the
// chance is 44.4% and 56.9%.
TEST(LogicSolverTest, BirthdayRemarkOnlyWhereItIsTrue) {
    expect_logic_answers({
        {"10 คน โอกาสเกิดวันเดียวกัน", "10 คน โอกาสมีคนเกิดวันเดียวกัน ≈ 11.7%"},
        {"21 คน เกิดวันเดียวกัน", "21 คน โอกาสมีคนเกิดวันเดียวกัน ≈ 44.4%"},
        {"22 คน เกิดวันเดียวกัน", "22 คน โอกาสมีคนเกิดวันเดียวกัน ≈ 47.6% (ประมาณ 50%)"},
        {"23 คน เกิดวันเดียวกัน", "23 คน โอกาสมีคนเกิดวันเดียวกัน ≈ 50.7% (ประมาณ 50%)"},
        {"24 คน เกิดวันเดียวกัน", "24 คน โอกาสมีคนเกิดวันเดียวกัน ≈ 53.8% (ประมาณ 50%)"},
        {"25 คน เกิดวันเดียวกัน", "25 คน โอกาสมีคนเกิดวันเดียวกัน ≈ 56.9%"},
        // the product stops at 366 people, where a shared birthday is certain
        {"1000000000 คน เกิดวันเดียวกัน", "1000000000 คน โอกาสมีคนเกิดวันเดียวกัน ≈ 100.0%"},
    });
}

TEST(LogicSolverTest, PatternSlopeIsChangeInYOverChangeInX) {
    // With x stepping by 2, the first case has slope (9 - 5) / (4 - 2) = 2 and intercept 5 - 2×2 =
    // 1, so 8 gives 17; taking the change in y alone would give 4. The third has slope 3/2 and
    // intercept -0.5, so 7 gives 10. A zero intercept is left out of the text. In the last case
    // the slope goes from 2 to 2.5, so no line fits.
    expect_logic_answers({
        {"ลำดับ 2=5, 4=9, 6=13, 8=?", "pattern: y = 2x+1, 8 = 17ครับ"},
        {"1=2, 2=4, 3=6, 5=?", "pattern: y = 2x, 5 = 10ครับ"},
        {"1=1, 3=4, 5=7, 7=?", "pattern: y = 1.5x-0.5, 7 = 10ครับ"},
        {"1=2, 2=4, 4=9, 5=?", std::nullopt},  // no constant slope
    });
}

// An integer division by zero can end the whole process instead of raising a C++ exception, so the
// solver has to detect these inputs and throw first. A round table of 0 people reaches the same
// kind of error through (0-1)!.
TEST(LogicSolverTest, UndefinedOperationsThrowInsteadOfTrapping) {
    struct Fault {
        std::string question;
        // A fragment that the exception's text must contain, not the whole message.
        std::string message;
    };
    const std::vector<Fault> faults = {
        {"เลข 1-10 ที่หาร 0 หรือ 3 ลงตัว", "division by zero"},
        {"0 คนนั่งโต๊ะกลม", "factorial of a negative number"},
        {"เหรียญ 0 เหรียญ มีเบา 1 ใช้ตาชั่งกี่ครั้ง", "0 coins"},
        {"log₂(8) = 0 แล้ว log₂(32)", "division by zero"},
        {"3 คนทำ 0 ชิ้น ใน 2 วัน 4 คนทำ 8 ชิ้น ใช้กี่วัน", "division by zero"},
    };
    for (const auto& f : faults) {
        try {
            reason(f.question);
            // Reached only if the call returned; whether it held an answer or nothing, the missing
            // exception is the failure.
            ADD_FAILURE() << "no error for " << f.question;
        } catch (const std::domain_error& e) {
            // Only std::domain_error is accepted; an exception of another type leaves this handler
            // and fails the test.
            EXPECT_NE(std::string(e.what()).find(f.message), std::string::npos) << e.what();
        }
    }
}

// Too much work is not an error: these questions return nothing, unlike the undefined operations
// above, which throw. The accepted sizes that follow guard against bounds set too tight.
TEST(LogicSolverTest, WorkPastTheBoundsAnswersNothing) {
    expect_logic_answers({
        {"tower of hanoi 13290 แผ่น", std::nullopt},  // 2^13290 - 1 has 4001 digits
        {"บันได 100000 ขั้น ก้าวทีละ 1 หรือ 2", std::nullopt},
        {"1000000 คนนั่งโต๊ะกลม", std::nullopt},
        {"5! = 120 แล้ว 99999!", std::nullopt},
        {"2^3 = 8 แล้ว 2^99999999", std::nullopt},
    });
    // The largest disc count whose result still fits in 4000 digits; 2^13288 already needs 4001.
    EXPECT_TRUE(reason("tower of hanoi 13287 แผ่น"));      // 2^13287 - 1 has 4000 digits
    EXPECT_TRUE(reason("บันได 19000 ขั้น ก้าวทีละ 1 หรือ 2"));  // 3971 digits
    EXPECT_TRUE(reason("1000 คนนั่งโต๊ะกลม"));
    // A run of exactly MAX_DIGIT_RUN digits is still read, and one digit more is refused, so the
    // limit is inclusive.
    const std::string start(MAX_DIGIT_RUN, '8');
    EXPECT_TRUE(reason("Collatz เริ่มที่ " + start));
    EXPECT_FALSE(reason("Collatz เริ่มที่ " + start + "8"));
}

}  // namespace
}  // namespace pipeline::brain::v3
