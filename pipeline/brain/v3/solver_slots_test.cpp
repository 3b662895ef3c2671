// The solvers through the real engine's one door: the slots are filled, the pipeline appends "ครับ" and
// sets the confidence, and a solver's explicit error becomes the adapter's failure record.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/test_support.h"
#include "pipeline/brain/v3/adapter.h"

namespace pipeline::brain::v3 {
namespace {

class SolverSlotsTest : public ::testing::Test {
  protected:
    common::testing::TempRoot root_;
    RorezE3Adapter adapter_{[] { return make_roreze3_engine(); }};
};

std::vector<std::string> stages_of(const common::Json& record) {
    return record.at("stages").get<std::vector<std::string>>();
}

TEST_F(SolverSlotsTest, ArithmeticIsAnsweredByTheMathSolver) {
    const common::Json r = adapter_.ask("12 + 8 * 3");
    EXPECT_EQ(r.at("text"), "12 + 8 × 3 = 36ครับ");
    EXPECT_DOUBLE_EQ(r.at("confidence").get<double>(), 0.95);
    EXPECT_EQ(stages_of(r), (std::vector<std::string>{"understand", "context", "math"}));
}

TEST_F(SolverSlotsTest, ReasoningIsAnsweredByTheLogicSolver) {
    const common::Json r = adapter_.ask("tower of hanoi 3 แผ่น ต้องย้ายกี่ครั้ง");
    EXPECT_EQ(r.at("text"), "Tower of Hanoi 3 แผ่น = 2^3 - 1 = 7 ครั้งครับ");
    EXPECT_DOUBLE_EQ(r.at("confidence").get<double>(), 0.9);
    EXPECT_EQ(stages_of(r), (std::vector<std::string>{"understand", "context", "logic"}));
    // An answer that already ends in the particle gets no second one.
    EXPECT_EQ(adapter_.ask("A มากกว่า B, B มากกว่า C ใครมากที่สุด").at("text"), "A มากที่สุดครับ");
}

TEST_F(SolverSlotsTest, AnUnguardedDivisionBecomesTheFailureRecord) {
    const common::Json r = adapter_.ask("ค.ร.น. ของ 0 กับ 0");
    ASSERT_TRUE(r.contains("error")) << r.dump();
    EXPECT_NE(r.at("error").get<std::string>().find("least common multiple of 0 and 0"), std::string::npos);
    EXPECT_EQ(r.at("text"), "");
    // The engine stays in use.
    EXPECT_EQ(adapter_.ask("12 + 8 * 3").at("text"), "12 + 8 × 3 = 36ครับ");
}

// Through the engine's door, numbers of every kind get their value or no math answer at all: a number
// that is no operand, or a word problem no rule covers, never gets a wrong one.
TEST_F(SolverSlotsTest, NumbersGetTheirValueOrNoMathAnswer) {
    struct Case {
        const char* question;
        const char* value;  // a part of the answer; nullptr: no math answer
    };
    const Case cases[] = {
        // sums and word problems, in both languages
        {"12 + 8 * 3", "= 36"},
        {"5 + 3 เท่ากับเท่าไหร่", "5 + 3 = 8"},
        {"what is 7 * 8", "7 × 8 = 56"},
        {"10 แล้วคูณ 2 แล้วบวก 3", "= 23"},
        {"2 ** 10", "= 1024"},
        {"100-37-15", "= 48"},
        {"ซื้อ 3 ชิ้น ชิ้นละ 25 บาท จ่าย 100", "ทอน 25 บาท"},
        {"20% ของ 150", "= 30"},
        {"2 kg เท่ากับกี่ g", "2000 กรัม"},
        // every number of a list counts
        {"ค่าเฉลี่ยของ 6, 10 และ 17", "= 11"},
        {"average of 2, 4 and 9", "= 5"},
        {"2, 4, 8, 16, ?", "32"},
        {"ลำดับ 3 5 7 9 ถัดไป", "11"},
        // numbers that are no operands
        {"โทร 081-234-5678 ได้ไหม", nullptr},
        {"call me at 555-123-4567", nullptr},
        {"081-234-5678", nullptr},
        {"ห้อง 101-105 ว่างไหม", nullptr},
        {"pages 10-20 please", nullptr},
        {"วันที่ 16/12/2026 ว่างไหม", nullptr},
        {"16/12/2026", nullptr},
        {"INV-2024-0012 คืออะไร", nullptr},
        {"Python 3.11.2 ดีไหม", nullptr},
        {"1e308 * 10", nullptr},
        {"100 + 10%", nullptr},
        {"เบอร์ 02 123 4567", nullptr},
        {"+66 81 234 5678", nullptr},
        {"ISBN 978-3-16-148410-0", nullptr},
        {"เวอร์ชัน 2.0.1", nullptr},
        {"ปี 2567-2568", nullptr},
        {"12:30 - 11:45", nullptr},
        {"50% - 20%", nullptr},
        // word problems no rule covers: no number rather than a wrong one
        {"If 2 kg of rice cost 80 baht, what do 5 kg cost?", nullptr},
        {"ถ้าซื้อข้าว 2 กิโลกรัม ราคา 80 บาท 5 กิโลกรัมราคาเท่าไร", nullptr},
        {"มีแอปเปิ้ล 12 ลูก แบ่งให้ 3 คน คนละกี่ลูก", nullptr},
        {"2 kg is good", nullptr},
        // a compound quantity is not converted by its first part
        {"5 กิโลเมตร 300 เมตร เท่ากับกี่เมตร", nullptr},
        {"5 กิโลเมตร เท่ากับกี่เมตร", "5000 เมตร"},
        // an exclamation mark in a sentence is no factorial
        {"I scored 10!", nullptr},
        {"ได้ที่ 3!", nullptr},
        {"10!", "= 3628800"},
        // a division by zero has no value, and is said as such, never as the value of a part
        {"10/(5-5)", "หารด้วยศูนย์ไม่ได้"},
        {"10 / 0", "หารด้วยศูนย์ไม่ได้"},
        {"3 หาร 0", "หารด้วยศูนย์ไม่ได้"},
    };
    for (const Case& c : cases) {
        const std::string text = adapter_.ask(c.question).at("text").get<std::string>();
        if (c.value) {
            EXPECT_NE(text.find(c.value), std::string::npos) << c.question << " answered " << text;
        } else {
            for (const char* sign : {"=", "÷", "ถัดไป"})
                EXPECT_EQ(text.find(sign), std::string::npos) << c.question << " answered " << text;
        }
    }
}

// The clock answers a question for the time or the date, under the intent "datetime", and nothing that
// only speaks of today or holds "time" inside a word.
TEST_F(SolverSlotsTest, OnlyAQuestionForTheTimeOrDateGetsTheClock) {
    struct Case {
        const char* question;
        bool asks;
    };
    const Case cases[] = {
        {"ตอนนี้กี่โมง", true},
        {"กี่โมงแล้ว", true},
        {"What time is it?", true},
        {"what's the time?", true},
        {"What's the date today?", true},
        {"what day is it today", true},
        {"วันนี้วันอะไร", true},
        {"ปีนี้ พ.ศ. อะไร", true},
        {"วันนี้วันที่เท่าไร", true},
        {"ตอนนี้เวลาเท่าไร", true},
        {"I feel so sad and lonely today", false},
        {"today is my birthday", false},
        {"วันนี้ฉันเศร้ามาก", false},
        {"ปีนี้ฉันจะเรียนจบ", false},
        {"What time zone is Thailand in?", false},
        {"What timezone is Bangkok?", false},
        {"Sometimes I wonder about life", false},
        {"My lifetime goal is to travel", false},
        {"I had a great time", false},
        {"what time does the shop open", false},
        {"what time does the bank open", false},
        {"time flies", false},
        {"เวลาว่าง", false},
        {"เวลาว่างทำอะไรดี", false},
        {"what is time?", false},
        {"เดินทางไปเชียงใหม่ใช้เวลาเท่าไร", false},
        {"ตอนนี้เวลาเท่าไหร่", true},
        {"what is the time complexity of sorting", false},
        {"what time?", true},
        {"what's the date?\n\nContext: keywords: ['date']", true},
    };
    for (const Case& c : cases) {
        const common::Json r = adapter_.ask(c.question);
        const std::string text = r.at("text").get<std::string>();
        const bool clock = text.starts_with("ตอนนี้") || text.starts_with("วันนี้วัน") || text.starts_with("ปีนี้คือ");
        EXPECT_EQ(r.at("intent") == "datetime", c.asks) << c.question << " got " << r.at("intent");
        EXPECT_EQ(clock, c.asks) << c.question << " answered " << text;
    }
}

}  // namespace
}  // namespace pipeline::brain::v3
