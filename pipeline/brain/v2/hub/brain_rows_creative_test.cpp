/*
 * Builds whole hubs over a temporary data folder and checks that the creative engines act on the
 * reasoning engine's own procedure store. The first test registers procedures through the
 * reasoning engine, lets the blender and the constraint engine derive new ones, and looks those up
 * in the reasoning engine's store under its mutex. It then takes the same route through the
 * thinking pipeline's ports. Its steps build on one another, so the registrations must stay ahead
 * of the blends and predictions.
 */
#include <gtest/gtest.h>

#include <memory>
#include <shared_mutex>

#include "common/text.h"
#include "pipeline/brain/v2/hub/brain.h"
#include "pipeline/brain/v2/hub/brain_test_support.h"
#include "pipeline/brain/v2/reasoning/blend.h"
#include "pipeline/brain/v2/reasoning/constraint_relaxation.h"
#include "pipeline/brain/v2/reasoning/curiosity.h"
#include "pipeline/brain/v2/reasoning/novel_reasoner.h"
#include "pipeline/brain/v2/reasoning/novelty.h"
#include "pipeline/brain/v2/reasoning/reasoning.h"
#include "pipeline/brain/v2/reasoning/simulation.h"
#include "pipeline/brain/v2/reasoning/whatif.h"
#include "pipeline/brain/v2/store/procedure_store.h"
#include "pipeline/brain/v2/thinking/stage_ports.h"
#include "pipeline/brain/v2/thinking/thinking_pipeline.h"

namespace pipeline::brain::v2::hub {
namespace {

using common::Json;

TEST(BrainCreativeRowsTest, RowsWorkOnTheReasoningEnginesStores) {
    common::testing::TempRoot root;
    RerudI2 hub(testing::quiet_options(root.path() / "data", std::make_shared<testing::ScriptedTeacher>()));
    const auto& t = hub.engines;
    // Asserted, since the pointers are dereferenced below and a null one would crash the test.
    ASSERT_TRUE(t.simulator && t.curiosity && t.whatif_engine && t.blender && t.constraint && t.novelty &&
                t.novel_reasoner);

    // What the hub's blender stores, the reasoning engine sees.
    t.reasoning->register_procedure(store::make_procedure(
        "double_it", "", {"x"},
        Json::parse(R"([{"type": "TRANSFORM", "args": {"op": "add", "args": ["$x", "$x"],
                                                  "result_var": "r"}}, {"type": "RETURN", "args": {"value": "$r"}}])"),
        Json::array(), {}, {"math"}, "math", {"x must be small"}));
    t.reasoning->register_procedure(store::make_procedure(
        "shout", "", {"x"}, Json::parse(R"([{"type": "RETURN", "args": {"value": "$x"}}])"), Json::array(),
        {}, {"text"}, "text"));
    EXPECT_TRUE(t.blender->blend("double_it", "shout", "double_then_shout").success);
    // One variant comes back for the one condition given to double_it, "x must be small".
    EXPECT_EQ(t.constraint->relax("double_it").size(), 1u);
    {
        // A shared lock is enough for lookups. The block drops it before the simulator is called,
        // so an engine that takes the same mutex itself is not blocked by this thread.
        std::shared_lock lock(t.reasoning->store_mutex());
        EXPECT_NE(t.reasoning->procedures()->get("double_then_shout"), nullptr);
        // The variant's name is the source name, "_no_" and the dropped condition with its spaces
        // turned into underscores.
        EXPECT_NE(t.reasoning->procedures()->get("double_it_no_x_must_be_small"), nullptr);
    }
    // With x = 4 the TRANSFORM step adds x to itself, r = 4 + 4, and RETURN gives 8.
    EXPECT_EQ(t.simulator->predict("double_it", Json{{"x", 4}}).predicted_output, 8);

    // The reasoning engine holds a set of its own, reported in its statistics.
    const Json rs = t.reasoning->stats();
    for (const char* key : {"constraint_relax", "blend", "simulation", "curiosity", "novelty", "whatif"})
        EXPECT_TRUE(rs.contains(key)) << key;
    // The cast brings the hub's simulator to the port base type, so that the two addresses can be
    // compared.
    EXPECT_NE(t.reasoning->engines().simulation.get(),
              static_cast<reasoning::EnginePort*>(t.simulator.get()));
    EXPECT_EQ(hub.stats()["creative_thinking"]["constraint_relaxation"], "active");

    // The pipeline reaches the simulator, the blender and the novel reasoner through its ports.
    const thinking::ThinkingCollaborators& c = t._thinking->collaborators();
    ASSERT_TRUE(c.simulator && c.blender && c.novel_reasoner);
    // This test registers no procedure called "retrieve"; the port is still expected to predict
    // success, at the low confidence of 0.3.
    const thinking::SimulationVerdict gate =
        c.simulator->predict("retrieve", Json{{"question", "q"}, {"answer", "a"}});
    EXPECT_TRUE(gate.predicted_success);
    EXPECT_DOUBLE_EQ(gate.confidence, 0.3);
    const auto pair = c.blender->most_blendable("double_it");
    ASSERT_TRUE(pair.has_value());
    EXPECT_TRUE(c.blender->blend(pair->first, pair->second, "compare_double_it"));
    // No procedure "nope" was registered, so the port reports failure instead of storing a blend.
    EXPECT_FALSE(c.blender->blend("nope", "shout", "compare_nope"));
    const auto statement = c.novel_reasoner->best_hypothesis("why is the sky blue");
    ASSERT_TRUE(statement.has_value());
    EXPECT_GE(common::cp_length(*statement), 30u);
}

TEST(BrainCreativeRowsTest, PlainHubHasNoNovelReasoner) {
    common::testing::TempRoot root;
    BrainOptions options =
        testing::quiet_options(root.path() / "data", std::make_shared<testing::ScriptedTeacher>());
    // Must be set before the hub is constructed from these options; the simulator is expected with
    // or without it.
    options.enhanced = false;
    RerudI2 hub(options);
    EXPECT_FALSE(hub.engines.novel_reasoner);
    EXPECT_TRUE(hub.engines.simulator);
}

}  // namespace
}  // namespace pipeline::brain::v2::hub
