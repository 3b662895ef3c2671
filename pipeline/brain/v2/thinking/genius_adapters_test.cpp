/*
 * Runs the adapters against real engines, once through the pipeline's infer stage and otherwise by
 * direct calls. The expected texts are the engines' own wording, so a change there shows up here
 * as well.
 */
#include "pipeline/brain/v2/thinking/genius_adapters.h"

#include <gtest/gtest.h>

#include "common/test_support.h"
#include "pipeline/brain/v2/thinking/thinking_pipeline_stages.h"
#include "pipeline/brain/v2/thinking/thinking_stages_test_support.h"

namespace pipeline::brain::v2::thinking {
namespace {

TEST(GeniusAdapters, InferStageAnswersTimeQuestionsFromTheTraveler) {
    ThinkingCollaborators c;
    c.time_traveler = std::make_shared<TimeTravelerAdapter>(std::make_shared<reasoning::TimeTravelerEngine>());
    auto pipeline = testing::stage_pipeline(std::move(c));
    auto ctx = testing::stage_context("อนาคตของ quantum จะเป็นอย่างไร");
    ctx.topic = "quantum";
    auto r = infer_stage(*pipeline, ctx);
    // Must be fatal: the comparison below dereferences the optional answer.
    ASSERT_TRUE(r.answer) << r.method;
    EXPECT_EQ(r.method, "time_traveler");
    EXPECT_EQ(*r.answer,
              "ปัจจุบัน: ยังไม่มี procedure สำหรับ quantum\nอนาคต: สร้าง procedure ใหม่สำหรับ quantum → เพิ่มความสามารถ\n"
              "สรุป: มุ่งเน้นสร้างความรู้ใหม่สำหรับอนาคต");
    EXPECT_NEAR(r.confidence, 0.4, 1e-9);
}

TEST(GeniusAdapters, PlansAndAssembliesTranslateForThePipeline) {
    store::Procedure sort;
    sort.name = "sort_list";
    // No procedure in the map provides "swap", so it is expected both as a plan step and as a
    // missing capability.
    sort.requires_ = {"swap"};
    GoalBacktrackerAdapter backtracker(std::make_shared<reasoning::GoalBacktracker>(5));
    auto plan = backtracker.plan("sort numbers", reasoning::ProcedureMap({sort}));
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->steps, (std::vector<std::string>{"ทำ sort_list", "ต้องการ: swap"}));
    EXPECT_EQ(plan->missing_capabilities, std::vector<std::string>{"ต้องการ: swap"});
    EXPECT_DOUBLE_EQ(plan->feasibility, 0.5);

    common::testing::TempRoot root;
    auto network = std::make_shared<GeniusNetwork>(ProtocolCollaborators{}, root.path() / "absent.json");
    GeniusAssemblyAdapter assembly(network);
    // A budget of 0 ms is spent before the first persona thinks, so the fallback answer comes
    // back, while the personas already matched are still listed.
    auto v = assembly.convene("hello", {}, "chat", nullptr, 0.0);
    EXPECT_EQ(v.answer, "ไม่สามารถตกผลึกคำตอบได้");
    EXPECT_EQ(v.method, "genius_assembly");
    EXPECT_EQ(v.geniuses, (std::vector<std::string>{"questioner", "simplifier"}));
    assembly.record_result("questioner", "analysis", true);
    // One correct result moves the starting 0.5 to 0.5 * 0.7 + 0.3 = 0.65. Reading it from
    // `network` shows that the adapter wrote to the shared object.
    EXPECT_DOUBLE_EQ(network->score("questioner", "analysis"), 0.65);
}

}  // namespace
}  // namespace pipeline::brain::v2::thinking
