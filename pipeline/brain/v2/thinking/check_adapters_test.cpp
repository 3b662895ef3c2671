/*
 * Checks that the adapters pass engine results through unchanged. Most tests keep their own
 * pointer to the engine they give the adapter, then compare the port's reply with a direct call or
 * look at the engine's state afterwards. Each engine starts out unbuilt or unloaded, so the state
 * before and after that step is covered too.
 */
#include "pipeline/brain/v2/thinking/check_adapters.h"

#include <gtest/gtest.h>

#include <memory>

#include "common/fs.h"
#include "common/settings.h"
#include "common/test_support.h"

namespace pipeline::brain::v2::thinking {
namespace {

TEST(CheckAdaptersTest, EvaluatorAdapterCarriesVerdictsAndFeedback) {
    auto evaluator = std::make_shared<reasoning::EvaluationFramework>();
    EvaluatorAdapter port(evaluator);
    EXPECT_FALSE(port.is_built());
    // Built through the test's own pointer; the adapter sees it at once because both share one
    // engine.
    evaluator->build(common::Json::array({{{"answer", "ประเทศไทยมี 76 จังหวัด"}}}));
    EXPECT_TRUE(port.is_built());

    // The empty domain goes through the port while the direct call names no domain, and both must
    // score the same.
    const EvaluationVerdict v = port.evaluate("จังหวัด", "ประเทศไทยมี 77 จังหวัด", "");
    const reasoning::Evaluation direct = evaluator->evaluate("จังหวัด", "ประเทศไทยมี 77 จังหวัด");
    EXPECT_DOUBLE_EQ(v.overall, direct.overall);
    EXPECT_FALSE(v.should_trust);  // the known fact contradicts it

    // Feedback under an empty intent lands in "general", and the threshold adjustment reads it back.
    port.record_feedback("", 0.5, false);
    // The same value under "" and under "general" shows that the two names lead to one record.
    EXPECT_DOUBLE_EQ(port.domain_confidence(""), 0.4);
    EXPECT_DOUBLE_EQ(evaluator->domain_confidence("general"), 0.4);
    port.record_feedback("math", 0.9, true);
    // One wrong answer gave 0.4 in "general", while one right answer gives 0.6 here, so the
    // domains are kept apart.
    EXPECT_DOUBLE_EQ(port.domain_confidence("math"), 0.6);
}

TEST(CheckAdaptersTest, CorrectorAdapterReturnsTheQuality) {
    auto corrector = std::make_shared<reasoning::SelfCorrector>();
    CorrectorAdapter port(corrector);
    // The text promises three reasons but lists two, and the quality comes out below the 1.0 of
    // the plain sentence that follows.
    EXPECT_DOUBLE_EQ(port.check("มี 3 เหตุผล:\n- ข้อแรก\n- ข้อสอง", "เหตุผล"), 0.874);
    EXPECT_DOUBLE_EQ(port.check("แมวเป็นสัตว์เลี้ยงที่น่ารัก", "แมว"), 1.0);
    // Both checks went through the port, yet the count is read from the shared corrector, so the
    // adapter does not work on a copy.
    EXPECT_EQ(corrector->get_stats()["total_checks"], 2);
}

TEST(CheckAdaptersTest, AdaptersNeedAnEngine) {
    EXPECT_THROW(EvaluatorAdapter(nullptr), std::invalid_argument);
    EXPECT_THROW(CorrectorAdapter(nullptr), std::invalid_argument);
    EXPECT_THROW(InferenceAdapter(nullptr), std::invalid_argument);
    EXPECT_THROW(CausalAdapter(nullptr), std::invalid_argument);
}

// The two facts form a chain: lack of rain makes the soil dry and crack, and cracked soil makes
// plants wither. The question asks about the last effect, so the engine has to work back from it.
TEST(CheckAdaptersTest, InferenceAdapterCarriesTheChainAndItsExplanation) {
    auto engine = std::make_shared<reasoning::InferenceEngine>();
    InferenceAdapter port(engine);
    EXPECT_FALSE(port.is_built());
    // Before the engine is built, the missing conclusion must arrive as an empty optional and not
    // as a chain with blank fields.
    EXPECT_FALSE(port.reason("ทำไมพืชเหี่ยวตาย").has_value());  // nothing to reason from

    engine->build(common::Json::array({{{"title", "ภาวะแห้งแล้ง"}, {"answer", "ฝนไม่ตกนานทำให้ดินแห้งแตก"}},
                                       {{"title", "ดินแห้ง"}, {"answer", "ดินแห้งแตกทำให้พืชเหี่ยวตาย"}}}));
    ASSERT_TRUE(port.is_built());
    // The engine's own reply is the reference, so the test holds whatever wording the explanation
    // uses, as long as two calls on the same facts agree.
    const reasoning::InferenceChain direct = engine->reason("ทำไมพืชเหี่ยวตาย");
    const auto chain = port.reason("ทำไมพืชเหี่ยวตาย");
    ASSERT_TRUE(chain.has_value());
    EXPECT_TRUE(chain->success);
    EXPECT_EQ(chain->conclusion, direct.conclusion);
    EXPECT_EQ(chain->conclusion_explanation, direct.explain());
    EXPECT_EQ(chain->method, "backward_chain");
    EXPECT_DOUBLE_EQ(chain->confidence, direct.confidence);
    EXPECT_EQ(chain->depth, static_cast<int>(direct.depth()));
    EXPECT_EQ(chain->steps, static_cast<int>(direct.steps.size()));
}

TEST(CheckAdaptersTest, CausalAdapterAnswersOnlyFromALoadedGraph) {
    common::testing::TempRoot root;
    auto engine = std::make_shared<reasoning::CausalEngine>();
    CausalAdapter port(engine);
    EXPECT_FALSE(port.graph_loaded());
    // A proper causal question, so the lack of an answer comes from the unloaded graph and not
    // from the wording.
    EXPECT_FALSE(port.answer("Why is the air poor?").has_value());

    common::ensure_dir(common::brain_data_dir());
    common::write_atomic(common::brain_data_dir() / "causal_graph.json",
                         R"({"triples": [{"cause": "forest fires", "effect": "poor air", "relation": "causes",
                                          "confidence": 0.8}]})");
    // Writing the file is not enough; the engine takes in the graph when load is called.
    ASSERT_TRUE(engine->load());
    EXPECT_TRUE(port.graph_loaded());
    const auto answer = port.answer("Why is the air poor?");
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->text, engine->answer("Why is the air poor?").first);
    // The expected value differs from the 0.8 in the file because the engine sets its own
    // confidence for an answer. value_or turns a missing confidence into a plain mismatch.
    EXPECT_DOUBLE_EQ(answer->confidence.value_or(0.0), 0.85);
    EXPECT_FALSE(port.answer("the air is poor").has_value());  // no causal question, no answer
}

}  // namespace
}  // namespace pipeline::brain::v2::thinking
