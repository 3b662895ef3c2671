/*
 * Runs questions through solve() and checks the answer text, mostly from tables that pair a
 * question with its expected answer, where std::nullopt means that nothing may be answered. Three
 * outcomes are kept apart: a written answer, which includes the sentence for a division by zero,
 * no answer for work beyond the bounds or text no rule fits, and a std::domain_error from a few
 * number rules given zeros. The last suite checks fragments instead, naming what an answer must
 * hold and what it must not. The cases need no order between them.
 */
#include "pipeline/brain/v3/math_engine.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <optional>
#include <string>
#include <vector>

#include "pipeline/brain/v3/solver_cases_test_support.h"

namespace pipeline::brain::v3 {
namespace {

using solver_cases::SolverCase;

// Passes solve to the shared table checker, so a new case needs just a question and its expected
// answer.
void expect_math_answers(const std::vector<SolverCase>& cases) {
    solver_cases::expect_solver_answers([](const std::string& q) { return solve(q); }, cases);
}

// Spoken steps are taken one after another, so "2 + 3 แล้วคูณ 4" is (2 + 3) × 4 = 20 and not 14.
// In "1/2 / 0/3" the second fraction is zero though its denominator is not, which makes this a
// division by zero. 91 is the near miss for primality, being 7 × 13, and 994 is 142 × 7, the last
// multiple of 7 before 999.
TEST(MathSolverTest, ArithmeticAndNumberRules) {
    expect_math_answers({
        {"12 + 8 * 3", "12 + 8 × 3 = 36"},
        {"100 - 37 + 15", "100 -37 + 15 = 78"},
        {"1/2 + 1/3", "1/2 + 1/3 = 5/6 (0.8333)"},
        {"3/4 - 1/4", "3/4 - 1/4 = 1/2 (0.5)"},
        {"1/2 / 0/3", "1/2 / 0/3 ไม่นิยาม — หารด้วยศูนย์ไม่ได้ครับ"},
        {"10 แล้วคูณ 2 แล้วบวก 3", "(10 × 2) + 3 = 23"},
        {"2 + 3 แล้วคูณ 4", "(2 + 3) × 4 = 20"},
        {"12 x 3", "12 × 3 = 36"},
        {"10 หาร 4", "10 ÷ 4 = 2.5"},
        {"3/8", "3 ÷ 8 = 0.375"},
        {"5 / 0", "5 ÷ 0 ไม่นิยาม — หารด้วยศูนย์ไม่ได้ครับ"},
        {"2^10 = 1024 แล้ว 2^11", "2^11 = 2048"},
        {"2^0 + 2^1 + 2^2", "2^0 + 2^1 + 2^2 = 7"},
        {"5! = 120 แล้ว 6!", "6! = 720"},
        {"171!", std::nullopt},
        {"x + 7 = 15", "x = 8"},
        {"3x - 9 = 0", "x = 3"},
        {"2x + 3y = 12 ถ้า x = 3", "y = (12 - 2×3) / 3 = 2"},
        {"f(x) = 2x^2 + 1, f(3)", "f(3) = 19"},
        {"ห.ร.ม. ของ 12 กับ 18", "ห.ร.ม. ของ 12 กับ 18 = 6"},
        {"ค.ร.น. ของ 4 กับ 6", "ค.ร.น. ของ 4 กับ 6 = 12"},
        {"รากที่สองของ 144", "√144 = 12"},
        {"SQRT 2", "√2 = 1.4142"},
        {"20% ของ 150", "20% ของ 150 = 30"},
        {"1 + 2 + 3 + ... + 100", "1 + 2 + 3 + ... + 100 = 5050"},
        {"จำนวนเฉพาะระหว่าง 1 ถึง 20 มีกี่ตัว", "จำนวนเฉพาะระหว่าง 1-20 มี 8 ตัว (2, 3, 5, 7, 11, 13, 17, 19)"},
        {"97 เป็นจำนวนเฉพาะไหม", "97 เป็นจำนวนเฉพาะ"},
        {"91 เป็นจำนวนเฉพาะไหม", "91 ไม่เป็นจำนวนเฉพาะ"},
        {"log2(8)", "log2(8) = 3"},
        {"log 10 ของ 1000", "log10(1000) = 3"},
        {"เลขฐานสอง 1011 เป็นฐานสิบ", "ฐานสอง 1011 = ฐานสิบ 11"},
        {"255 เป็นฐานสิบหก", "255 ในฐานสิบหก = FF"},
        {"10 เป็นฐานสอง", "10 ในฐานสอง = 1010"},
        {"เลข 3 หลักที่มากที่สุดที่หาร 7 ลงตัว", "เลข 3 หลักที่มากที่สุดที่หาร 7 ลงตัว = 994"},
        {"a:b = 2:3 และ a+b = 50", "a = 50 × 2/(2+3) = 20"},
    });
}

// Stopping at the first sum of "(7 + 3) * 5 - 8" would give 10 instead of 42. With the unclosed
// bracket ignored, ordinary precedence applies: 7 + 15 = 22, not 50.
TEST(MathSolverTest, ParenthesesAreEvaluatedWholeNotAsTheirFirstSum) {
    expect_math_answers({
        {"(7 + 3) * 5 - 8 = ?", "(7 + 3) × 5 - 8 = 42"},
        {"2 * (3 + 4)", "2 × (3 + 4) = 14"},
        {"((1 + 2) * (3 + 4)) / 7", "((1 + 2) × (3 + 4)) ÷ 7 = 3"},
        {"(2 + 3) แล้วคูณ 4", "(2 + 3) × 4 = 20"},
        {"(10 - 10) หาร (5 - 5)", std::nullopt},  // no value, and no answer from a part of it
        {"(7 + 3 * 5", "7 + 3 × 5 = 22"},         // an unclosed bracket groups nothing
        {"ห้อง\n\n(1 + 2) * 3", "(1 + 2) × 3 = 9"},  // the expression's paragraph is the sum
    });
}

// "5 กิโลเมตร เป็นเวลา 1 ชั่วโมง" fits no template: the distance rule needs a speed per hour, and
// the metre conversion needs a metre that is not the tail of "กิโลเมตร". The price per kilogram is
// refused in the same way by the gram conversion.
TEST(MathSolverTest, UnitsMatchAsWholeUnits) {
    expect_math_answers({
        // "เมตร" inside "กิโลเมตร" is not a metre: the speed reads as km per hour.
        {"รถวิ่งด้วยความเร็ว 60 กิโลเมตรต่อชั่วโมง เป็นเวลา 3 ชั่วโมง ได้ระยะทางเท่าไร", "ระยะทาง = 60 × 3 = 180 กม."},
        {"ขับรถ 80 กม.ต่อชม. ใช้เวลา 2 ชั่วโมง", "ระยะทาง = 80 × 2 = 160 กม."},
        {"ขับรถ 90 กิโลเมตร/ชั่วโมง ใช้เวลา 2 ชั่วโมง", "ระยะทาง = 90 × 2 = 180 กม."},
        {"เดินทาง 5 กิโลเมตร เป็นเวลา 1 ชั่วโมง", std::nullopt},
        {"ซื้อส้ม 2 กิโลกรัม กิโลกรัมละ 50 บาท", std::nullopt},
        {"5 กิโลเมตร เท่ากับกี่เมตร", "5 กิโลเมตร = 5000 เมตร"},
        {"แปลง 3 km เป็น m", "3 กิโลเมตร = 3000 เมตร"},
        {"2 kg เท่ากับกี่ g", "2 กิโลกรัม = 2000 กรัม"},
    });
}

// "ลดราคา" and "ลด" must lead to the same numbers: 1000 less 10% is 900, and 7% on top gives
// 963.0. The ".0" belongs to the single-price rule; the quantity rule shows its 192.6 through
// another formatter.
TEST(MathSolverTest, DiscountsReadLikeTheirShortForm) {
    expect_math_answers({
        {"เสื้อราคา 500 บาท ลดราคา 20%", "500 ลด 20% = 400 บาท"},
        {"เสื้อราคา 1000 บาท ลดราคา 10% vat 7%", "1000 ลด 10% = 900, +VAT 7% = 963.0 บาท"},
        {"ซื้อ 2 ชิ้น ชิ้นละ 100 บาท ลดราคา 10%", "2 × 100 = 200 บาท, ลด 10% = 180 บาท"},
        {"ซื้อ 2 ชิ้น ชิ้นละ 100 บาท ส่วนลด 10% บวก vat 7%", "2 × 100 = 200 บาท, ลด 10% = 180, +VAT 7% = 192.6 บาท"},
    });
}

// "100!" inside these questions also fits the factorial pattern, so the words about trailing zeros
// have to win; the plain "10!" shows that the factorial rule still answers.
TEST(MathSolverTest, TrailingZerosOfAFactorialAreNotItsValue) {
    expect_math_answers({
        {"100! มีเลข 0 ต่อท้ายกี่ตัว", std::nullopt},  // the logic solver counts them
        {"25! มีศูนย์ต่อท้ายกี่ตัว", std::nullopt},
        {"10!", "10! = 3628800"},
    });
}

// These values need exact integers: a double keeps about 16 significant digits, the product here
// has 22, and 2 ** 64 is one more than an unsigned 64-bit integer can hold.
TEST(MathSolverTest, LargeResultsArePrintedExactly) {
    expect_math_answers({
        {"12345678901 * 98765432109", "12345678901 × 98765432109 = 1219326311336229232209"},
        {"3^100", "3 ^ 100 = 515377520732011331036461129765621272702107522001"},
        {"2 ** 64", "2 ^ 64 = 18446744073709551616"},
    });
    // 170! is checked by its length, its first ten digits and its alphabet rather than as one long
    // literal. The first table expects no answer for 171!, so this is the largest factorial that
    // is printed.
    const auto f170 = solve("170!");
    ASSERT_TRUE(f170);
    const std::string prefix = "170! = ";
    // Searching backwards from position 0 can succeed just there, which makes this a starts-with
    // test; it must hold before the prefix is cut off below.
    ASSERT_EQ(f170->rfind(prefix, 0), 0u);
    const std::string digits = f170->substr(prefix.size());
    EXPECT_EQ(digits.size(), 307u);
    EXPECT_EQ(digits.substr(0, 10), "7257415615");
    // Rules out an exponent or a decimal point, either of which would mean that the value went
    // through a floating-point format.
    EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos);
}

// The spaces after the commas matter: "100,200,300" loses its separators and becomes 100200300, a
// single number and so no sequence. For 1, 4, 10, 20, 35, 56 the differences are 3, 6, 10, 15, 21,
// the next is 28, and 56 + 28 = 84.
TEST(MathSolverTest, SequencesRangesAndSeparators) {
    expect_math_answers({
        {"2, 4, 8, 16, ?", "ลำดับ: อัตราส่วน = 2, ถัดไป = 32"},
        {"2, 4, 6, ?", "ลำดับ: ผลต่าง = 2, ถัดไป = 8"},
        {"1, 4, 9, 16, 25, ?", "ลำดับ: ผลต่างลำดับ 2 = 2, ถัดไป = 36"},
        {"1, 1, 2, 3, 5, 8, ?", "ลำดับ Fibonacci: ถัดไป = 13"},
        {"1, 8, 27, 64, 125, ?", "ลำดับ: n^3, ถัดไป = 216"},
        {"1, 2, 6, 24, 120, ?", "ลำดับ Factorial: ถัดไป = 720"},
        {"1, 3, 7, 15, ?", "ลำดับ: 2^n - 1, ถัดไป = 31"},
        {"1, 4, 10, 20, 35, 56, ?", "ลำดับ: เลขสี่หน้า, ถัดไป = 84"},
        {"1.5, 2.5, 3.5, ?", "ลำดับ: ผลต่าง = 1, ถัดไป = 4.5"},
        {"ลำดับ 100,200,300", std::nullopt},  // the separators make one number of it
        {"เลข 1-100", std::nullopt},
        {"1,234,567 + 1", "1234567 + 1 = 1234568"},
    });
}

// Where a question names 22/7, the expected values come out whole: 2 × 22/7 × 7 = 44 and 22/7 × 49
// × 10 = 1540. The polygon rows cover a count in digits, a name after the word for angle and a
// name before it, since these are read by different pattern branches. The even-sized median
// averages the middle pair of the sorted list, (3 + 7) / 2 = 5.
TEST(MathSolverTest, WordProblems) {
    expect_math_answers({
        {"วงกลมรัศมี 7 หาพื้นที่", "พื้นที่วงกลม = π × 7² = 153.94"},
        {"วงกลมรัศมี 7 เส้นผ่านศูนย์กลางเท่าไร", "เส้นผ่านศูนย์กลาง = 2 × 7 = 14"},
        {"วงกลมรัศมี 7 เส้นรอบวงเท่าไร ใช้ 22/7", "เส้นรอบวง = 2π × 7 ≈ 44"},
        {"สามเหลี่ยมฐาน 10 สูง 5", "พื้นที่ = ½ × 10 × 5 = 25"},
        {"พีทาโกรัส ด้าน 3 กับ 4", "√(3² + 4²) = √25 = 5"},
        {"พื้นที่สี่เหลี่ยมผืนผ้ากว้าง 4 ยาว 6", "พื้นที่ = 4 × 6 = 24"},
        {"มุมภายในรูป 6 เหลี่ยมรวมกันกี่องศา", "มุมภายในรูป 6 เหลี่ยม = (6-2) × 180 = 720 องศา"},
        {"มุมภายในรูปแปดเหลี่ยม", "มุมภายในรูป 8 เหลี่ยม = (8-2) × 180 = 1080 องศา"},
        {"รูปหกเหลี่ยมมีมุมรวมกี่องศา", "มุมภายในรูป 6 เหลี่ยม = (6-2) × 180 = 720 องศา"},
        {"รูปแปดเหลี่ยมมีมุมรวมกี่องศา", "มุมภายในรูป 8 เหลี่ยม = (8-2) × 180 = 1080 องศา"},
        {"ปริมาตรทรงกระบอก รัศมี 7 สูง 10 ใช้ 22/7", "ปริมาตร = π × 7² × 10 = 1540"},
        {"ซื้อ 3 ชิ้น ชิ้นละ 25 บาท จ่าย 100", "3 × 25 = 75 บาท, จ่าย 100 ทอน 25 บาท"},
        {"ซื้อ 2 ชิ้น ชิ้นละ 100 บาท ลด 10% บวก vat 7%", "2 × 100 = 200 บาท, ลด 10% = 180, +VAT 7% = 192.6 บาท"},
        {"ซื้อ 4 ขวด ขวดละ 15 บาท ให้แบงค์ห้าร้อย", "4 × 15 = 60 บาท, จ่าย 500 ทอน 440 บาท"},
        {"เสื้อราคา 500 บาท ลด 20%", "500 ลด 20% = 400 บาท"},
        {"เสื้อราคา 1000 บาท ลด 10% vat 7%", "1000 ลด 10% = 900, +VAT 7% = 963.0 บาท"},
        {"วิ่ง 100 เมตร ใน 12.5 วินาที", "ความเร็ว = 100 ÷ 12.5 = 8"},
        {"ค่าเฉลี่ยของ 4, 8, 15", "เฉลี่ย = (4 + 8 + 15) ÷ 3 = 9"},
        {"มัธยฐานของ 7, 1, 3, 10", "มัธยฐานของ 1, 3, 7, 10 = 5"},
        {"มีเงิน 100 บาท ใช้ไป 1/4", "100 - (1/4 × 100) = 75 บาท"},
        {"30 องศาเซลเซียส เป็นฟาเรนไฮต์", "30°C = 86°F"},
        {"100 ฟาเรนไฮต์ เป็นเซลเซียส", "100°F = 37.78°C"},
        {"5 กิโลเมตร เท่ากับกี่เมตร", "5 กิโลเมตร = 5000 เมตร"},
        {"2.5 กิโลกรัม เป็นกี่กรัม", "2.5 กิโลกรัม = 2500 กรัม"},
        {"เงินต้น 1000 บาท ดอกเบี้ย 5% ต่อปี 3 ปี", "ดอกเบี้ย = 1000 × 5% × 3 ปี = 150 บาท"},
        {"เงินต้น 1000 บาท ดอกเบี้ย 5% ทบต้น 2 ปี", "ทบต้น 2 ปี = 1000 × (1+5%)^2 = 1102.5 บาท (ดอกเบี้ย 102.5 บาท)"},
        {"3/4 ของ 200", "3/4 ของ 200 = 150"},
        {"จำนวนคู่ระหว่าง 1 ถึง 10", "จำนวนคู่ระหว่าง 1-10 มี 5 ตัว (2, 4, 6, 8, 10)"},
        {"จำนวนคี่ระหว่าง 1 ถึง 6", "จำนวนคี่ระหว่าง 1-6 มี 3 ตัว (1, 3, 5)"},
        {"สี่เหลี่ยมจัตุรัสด้านละ 5 เส้นรอบรูป", "เส้นรอบรูป = 4 × 5 = 20"},
        {"มุมภายในสามเหลี่ยมรวมกันกี่องศา", "มุมภายในสามเหลี่ยมรวมกัน = 180 องศา"},
        {"ปริมาตรลูกบาศก์ด้านละ 3", "ปริมาตร = 3³ = 27"},
        {"ซื้อ 2 ชิ้น ชิ้นละ 100 บาท ลด 10%", "2 × 100 = 200 บาท, ลด 10% = 180 บาท"},
        {"ซื้อ 2 ชิ้น ชิ้นละ 100 บาท", "2 × 100 = 200 บาท"},
        {"ขับรถ 60 กม./ชม. ใช้เวลา 2 ชั่วโมง", "ระยะทาง = 60 × 2 = 120 กม."},
        {"สามเหลี่ยมมีกี่ด้าน", "สามเหลี่ยมมี 3 ด้าน"},
        {"มีส้ม 10 ลูก แลกได้กี่ลูก", std::nullopt},
    });
    // Calls the word-problem entry point directly, so the refusal of exchange questions is seen
    // there and cannot come from another rule of solve().
    EXPECT_FALSE(solve_word_problem("มีแอปเปิ้ล 12 ลูก 3 ลูกแลกส้ม 2 ลูก แลกได้กี่ลูก"));
}

// Captured Thai digits are read by value and printed as 0-9, so ๑๒ and ๑๘ appear as 12 and 18.
TEST(MathSolverTest, RuleCapturesReadThaiDigitsByValue) {
    expect_math_answers({
        {"ห.ร.ม. ของ ๑๒ กับ ๑๘", "ห.ร.ม. ของ 12 กับ 18 = 6"},
        {"วงกลมรัศมี ๗ หาพื้นที่", "พื้นที่วงกลม = π × 7² = 153.94"},
        {"๑๒ + ๘", std::nullopt},  // the evaluator reads only 0-9
    });
}

// A zero divisor in these integer rules is an exception, unlike the written answer that "5 / 0"
// gets. The greatest common divisor of 0 and 0 is 0, which leaves the least common multiple
// without a divisor, and the ratio 0:0 has parts that add to 0.
TEST(MathSolverTest, UnguardedDivisionsThrowInsteadOfDividing) {
    struct Fault {
        std::string question;
        std::string message;
    };
    const std::vector<Fault> faults = {
        {"ค.ร.น. ของ 0 กับ 0", "least common multiple of 0 and 0"},
        {"เลข 3 หลักที่มากที่สุดที่หาร 0 ลงตัว", "multiple of 0"},
        {"a:b = 0:0 และ a+b = 50", "parts add to 0"},
    };
    for (const auto& f : faults) {
        try {
            solve(f.question);
            // Reached just when solve() returned normally; the loop still goes on to the remaining
            // questions.
            ADD_FAILURE() << "no error for " << f.question;
        } catch (const std::domain_error& e) {
            // Looks for a fragment, so the message may carry more text around it.
            EXPECT_NE(std::string(e.what()).find(f.message), std::string::npos) << e.what();
        }
    }
}

// Each bound is tested from both sides. 10^3999 has 4000 digits and is printed, while 10^4000 has
// one more and is not. A range counts both ends: 1 to 10000 holds 10000 numbers and is listed, 1
// to 10001 is refused, and likewise 2 to 10001 against 2 to 10002.
TEST(MathSolverTest, WorkPastTheBoundsAnswersNothing) {
    // Builds 10^3999 as text: 4000 zeros with the first replaced by 1.
    std::string ten_to_3999(4000, '0');
    ten_to_3999[0] = '1';
    expect_math_answers({
        {"2^10 = 1024 แล้ว 10^3999", "10^3999 = " + ten_to_3999},
        {"2^10 = 1024 แล้ว 10^4000", std::nullopt},
        {"2^10 = 1024 แล้ว 2^99999999", std::nullopt},
        {"9^9^9", std::nullopt},  // the evaluator refuses the power tower
        {"จำนวนคู่ระหว่าง 1 ถึง 10001", std::nullopt},
        {"จำนวนคู่ระหว่าง 1 ถึง 1000000000", std::nullopt},
        {"จำนวนเฉพาะระหว่าง 2 ถึง 10002 มีกี่ตัว", std::nullopt},
        {"จำนวนเฉพาะระหว่าง 1 ถึง 1000000000 มีกี่ตัว", std::nullopt},
    });
    // A number of at most MAX_DIGIT_RUN digits is read; a longer run of digits gets no answer at all.
    const std::string longest(MAX_DIGIT_RUN, '9');
    // A number written entirely in nines is divisible by 3, so the expected divisor is 3 at
    // whatever length the limit has. value_or turns a missing answer into a plain mismatch.
    EXPECT_EQ(solve("ห.ร.ม. ของ " + longest + " กับ 3").value_or(""), "ห.ร.ม. ของ " + longest + " กับ 3 = 3");
    // One more nine passes the limit, and the whole question goes unanswered.
    EXPECT_FALSE(solve("ห.ร.ม. ของ " + longest + "9 กับ 3"));
    const auto evens = solve("จำนวนคู่ระหว่าง 1 ถึง 10000");
    ASSERT_TRUE(evens);
    // Compares just the start, enough to check the count and the first items without spelling out
    // 5000 numbers.
    EXPECT_EQ(evens->rfind("จำนวนคู่ระหว่าง 1-10000 มี 5000 ตัว (2, 4, ", 0), 0u);
    const auto primes = solve("จำนวนเฉพาะระหว่าง 2 ถึง 10001 มีกี่ตัว");
    ASSERT_TRUE(primes);
    EXPECT_EQ(primes->rfind("จำนวนเฉพาะระหว่าง 2-10001 มี 1229 ตัว (2, 3, 5, ", 0), 0u);
}

}  // namespace
}  // namespace pipeline::brain::v3

namespace pipeline::brain::v3 {
namespace {

// Every operand of an expression is used or nothing is answered, and a division by zero anywhere in it is
// said, never the value of a part of it.
TEST(MathEngineTest, ExpressionsUseEveryOperandAndSayADivisionByZeroAnywhere) {
    struct Case {
        const char* question;
        const char* must_hold;      // "" when nothing may be answered
        const char* must_not_hold;  // a part's value or a dropped operand's answer
    };
    // In rows with an empty second column the third is not checked; it records the wrong answer
    // the row is about. "ZZZ" fills the column where no fragment is forbidden. The change rows
    // work out as 500 - 3 × 45 = 365 and 100 - 2 × 15 = 70; the gift card names no amount, so
    // neither the change nor the total of 60 may be given.
    const Case cases[] = {
        {"10 divided by (5-5)", "หารด้วยศูนย์ไม่ได้", "5 - 5 = 0"},
        {"10 หาร (5-5) ได้เท่าไร", "หารด้วยศูนย์ไม่ได้", "= 2"},
        {"(8 + 2) / (3 - 3)", "หารด้วยศูนย์ไม่ได้", "= 10"},
        {"12 / (4 - 2 * 2) + 1", "หารด้วยศูนย์ไม่ได้", "= 1"},
        {"100 หาร (2-2) บวก 3 เท่ากับเท่าไหร่", "หารด้วยศูนย์ไม่ได้", "= 3"},
        {"What is 7 / (1 - 1)?", "หารด้วยศูนย์ไม่ได้", "= 0"},
        {"3/4 ÷ 0/5", "หารด้วยศูนย์ไม่ได้", "= 0"},
        {"10 divided by (6-5)", "= 10", "หารด้วยศูนย์"},
        {"2 + 3 and then 4 more", "", "= 5"},
        {"ห้อง 5+3 มีคน 12 คน", "", "= 8"},
        {"what is 4 * 5 for 7 people", "", "= 20"},
        // The change from a note, never the total alone.
        {"ซื้อขนม 3 ชิ้น ชิ้นละ 45 บาท จ่ายด้วยแบงก์ 500 ได้เงินทอนเท่าไร", "ทอน 365", "ZZZ"},
        {"ซื้อน้ำ 2 ขวด ขวดละ 15 บาท ให้แบงค์ร้อย ได้เงินทอนเท่าไหร่", "ทอน 70", "ZZZ"},
        {"ซื้อส้ม 5 ลูก ลูกละ 12 บาท จ่ายด้วยบัตรของขวัญ ต้องทอนเท่าไร", "", "= 60"},
    };
    for (const auto& c : cases) {
        // Adds the question to the failure output, since the loop reports from the same lines for
        // each row.
        SCOPED_TRACE(c.question);
        const std::optional<std::string> a = solve(c.question);
        if (std::string(c.must_hold).empty()) {
            // The streamed *a is evaluated only when the check fails, which is exactly when there
            // is a value to read.
            EXPECT_FALSE(a.has_value()) << *a;
            continue;
        }
        // Ends the whole test at a missing answer, because the two searches below read through the
        // optional.
        ASSERT_TRUE(a.has_value());
        EXPECT_NE(a->find(c.must_hold), std::string::npos) << *a;
        EXPECT_EQ(a->find(c.must_not_hold), std::string::npos) << *a;
    }
}

}  // namespace
}  // namespace pipeline::brain::v3
