#include "pipeline/brain/v2/thinking/check_adapters.h"

#include <gtest/gtest.h>

#include <memory>

namespace pipeline::brain::v2::thinking {
namespace {

TEST(CheckAdaptersTest, EvaluatorAdapterCarriesVerdictsAndFeedback) {
    auto evaluator = std::make_shared<reasoning::EvaluationFramework>();
    EvaluatorAdapter port(evaluator);
    EXPECT_FALSE(port.is_built());
    evaluator->build(common::Json::array({{{"answer", "ประเทศไทยมี 76 จังหวัด"}}}));
    EXPECT_TRUE(port.is_built());

    const EvaluationVerdict v = port.evaluate("จังหวัด", "ประเทศไทยมี 77 จังหวัด", "");
    const reasoning::Evaluation direct = evaluator->evaluate("จังหวัด", "ประเทศไทยมี 77 จังหวัด");
    EXPECT_DOUBLE_EQ(v.overall, direct.overall);
    EXPECT_FALSE(v.should_trust);  // the known fact contradicts it

    // Feedback under an empty intent lands in "general", and the threshold adjustment reads it back.
    port.record_feedback("", 0.5, false);
    EXPECT_DOUBLE_EQ(port.domain_confidence(""), 0.4);
    EXPECT_DOUBLE_EQ(evaluator->domain_confidence("general"), 0.4);
    port.record_feedback("math", 0.9, true);
    EXPECT_DOUBLE_EQ(port.domain_confidence("math"), 0.6);
}

TEST(CheckAdaptersTest, CorrectorAdapterReturnsTheQuality) {
    auto corrector = std::make_shared<reasoning::SelfCorrector>();
    CorrectorAdapter port(corrector);
    EXPECT_DOUBLE_EQ(port.check("มี 3 เหตุผล:\n- ข้อแรก\n- ข้อสอง", "เหตุผล"), 0.874);
    EXPECT_DOUBLE_EQ(port.check("แมวเป็นสัตว์เลี้ยงที่น่ารัก", "แมว"), 1.0);
    EXPECT_EQ(corrector->get_stats()["total_checks"], 2);
}

TEST(CheckAdaptersTest, AdaptersNeedAnEngine) {
    EXPECT_THROW(EvaluatorAdapter(nullptr), std::invalid_argument);
    EXPECT_THROW(CorrectorAdapter(nullptr), std::invalid_argument);
}

}  // namespace
}  // namespace pipeline::brain::v2::thinking
