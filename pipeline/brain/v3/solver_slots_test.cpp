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

}  // namespace
}  // namespace pipeline::brain::v3
