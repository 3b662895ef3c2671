/*
 * Checks number_shapes against tables of Thai and English messages, one table and one function per
 * test. The rows pair near neighbours, so loosening or tightening a pattern breaks a row on one
 * side or the other. The tests share no state and may run in any order.
 */
#include "pipeline/brain/v3/number_shapes.h"

#include <gtest/gtest.h>

#include <string>

namespace pipeline::brain::v3 {
namespace {

TEST(NumberShapesTest, NumbersThatAreNoOperands) {
    struct Case {
        const char* text;
        bool no_operand;
    };
    // "123-456-7890" is refused for its third group of three or more digits; "100-37-15" has only
    // two there and stays a sum.
    const Case cases[] = {
        {"โทร 081-234-5678 ได้ไหม", true},
        {"02-123-4567", true},
        {"1-800-555-1234", true},
        {"123-456-7890", true},
        {"วันที่ 16/12/2026 ว่างไหม", true},
        {"2026-12-16", true},
        {"16.12.2569", true},
        {"INV-2024-0012 คืออะไร", true},
        {"Python 3.11.2 ดีไหม", true},
        {"1e308 * 10", true},
        {"2.5E-3 + 1", true},
        {"100 + 10%", true},
        {"50% - 20%", true},
        {"COVID-19", true},
        // Sums
        {"12 + 8 * 3", false},
        {"10 - 5 - 2", false},
        {"100-37-15", false},
        {"100/5/2", false},
        {"10 % 3", false},
        {"10%3", false},
        {"0.5 * 4", false},
        {"101-105", false},
        {"2 ** 10", false},
        {"1,000 + 2,500", false},
        {"5x3", false},
    };
    for (const Case& c : cases) EXPECT_EQ(holds_non_operand_number(c.text), c.no_operand) << c.text;
}

TEST(NumberShapesTest, AnExpressionIsBareOnlyBesideTheWordsOfASum) {
    struct Case {
        std::string text;
        std::string expression;
        bool bare;
    };
    // In the last row the match starts on the blank line itself, at byte 12. The paragraph start
    // would be 14 but is held at 12, so nothing before the match is read.
    const Case cases[] = {
        {"12 + 8 เท่ากับเท่าไหร่ครับ", "12 + 8", true},
        {"What is 7 * 6?", "7 * 6", true},
        {"คำนวณ 15 * 4 ให้หน่อย", "15 * 4", true},
        {"ช่วยคิด 25 * 4 ทีครับ", "25 * 4", true},
        {"(7 + 3 * 5", "7 + 3 * 5", true},
        {"ห้อง 101-105 ว่างไหม", "101-105", false},
        {"I have 3 + 4 apples", "3 + 4", false},
        {"12 + 8\n\nContext: keywords: []", "12 + 8", true},
        {"ห้อง 101-105\n\nContext: keywords: []", "101-105", false},
        {"ห้อง\n\n(1 + 2) * 3", "\n\n(1 + 2) * 3", true},
    };
    for (const Case& c : cases) {
        const std::size_t at = c.text.find(c.expression);
        // Without this stop, a missing expression would give start > end and return false, so a
        // row expecting false would pass untested.
        ASSERT_NE(at, std::string::npos) << c.text;
        EXPECT_EQ(bare_sum_around(c.text, at, at + c.expression.size()), c.bare) << c.text;
    }
}

TEST(NumberShapesTest, ASequenceIsOneRunOfNumbers) {
    struct Case {
        const char* text;
        const char* run;
    };
    // The default minimum of three applies; in the last row "1, 2" loses to the run of four.
    const Case cases[] = {
        {"2, 4, 8, 16, ?", "2, 4, 8, 16"},
        {"1 1 2 3 5 ลำดับถัดไป", "1 1 2 3 5"},
        {"ข้อ 3: ลำดับถัดไปของ 5, 10, 15", "5, 10, 15"},
        {"If 2 kg of rice cost 80 baht, what do 5 kg cost?", ""},
        {"ราคา 20 บาท 3 ชิ้น ลด 5 บาท ถัดไป?", ""},
        {"1, 2 then 3, 4, 5, 6 next", "3, 4, 5, 6"},
    };
    for (const Case& c : cases) EXPECT_EQ(number_run(c.text), c.run) << c.text;
}

}  // namespace
}  // namespace pipeline::brain::v3
