/*
 * Checks that the analogy, composer and abstraction engines reached through the thinking
 * pipeline's ports share their stores with the reasoning engine. The test fills the reasoning
 * engine's procedure and compression stores first, calls the ports, and then reads the new
 * procedures back from the reasoning engine. Direct access to either store is made under the store
 * mutex, which is released before a port is called.
 */
#include <gtest/gtest.h>

#include <memory>
#include <shared_mutex>

#include "pipeline/brain/v2/hub/brain.h"
#include "pipeline/brain/v2/hub/brain_test_support.h"
#include "pipeline/brain/v2/reasoning/abstraction.h"
#include "pipeline/brain/v2/reasoning/analogy.h"
#include "pipeline/brain/v2/reasoning/planner.h"
#include "pipeline/brain/v2/reasoning/procedure_composer.h"
#include "pipeline/brain/v2/reasoning/reasoning.h"
#include "pipeline/brain/v2/store/compression.h"
#include "pipeline/brain/v2/store/procedure_store.h"
#include "pipeline/brain/v2/thinking/stage_ports.h"
#include "pipeline/brain/v2/thinking/thinking_pipeline.h"

namespace pipeline::brain::v2::hub {
namespace {

using common::Json;

TEST(BrainProceduralRowsTest, AnalogyComposerAndAbstractionWorkOnTheReasoningEnginesStores) {
    common::testing::TempRoot root;
    RerudI2 hub(testing::quiet_options(root.path() / "data", std::make_shared<testing::ScriptedTeacher>()));
    const auto& t = hub.engines;
    ASSERT_TRUE(t.analogy && t.composer_proc && t.abstraction && t.reasoning);

    // Doubles x. Its keywords, "twice" and "value", are the ones the similarity search is given
    // later.
    t.reasoning->register_procedure(store::make_procedure(
        "twice_value", "", {"x"},
        Json::parse(R"([{"type": "TRANSFORM", "args": {"op": "mul", "args": ["$x", 2], "result_var": "r"}},
                        {"type": "RETURN", "args": {"value": "$r"}}])"),
        Json::array(), {}, {"twice", "value"}));
    // Adds 1, which makes the order of a composition visible in its result.
    t.reasoning->register_procedure(store::make_procedure(
        "next_value", "", {"x"},
        Json::parse(R"([{"type": "TRANSFORM", "args": {"op": "add", "args": ["$x", 1], "result_var": "r"}},
                        {"type": "RETURN", "args": {"value": "$r"}}])")));
    {
        // Exclusive, because the block writes straight into the compression maps.
        std::unique_lock lock(t.reasoning->store_mutex());
        auto& c = *t.reasoning->compression();
        // The three records are linked by name: pattern pv carries the word "value", rule rv lists
        // pv, and principle "scaling" lists rv. The later lookup by "value" must arrive at
        // "scaling", so renaming one record means changing the link to it too.
        c.patterns["pv"] = store::Pattern{"pv", {"value"}, "", {}, "", 1.0};
        c.rules["rv"] = store::Rule{"rv", "", {"pv"}, "", "", 1.0};
        c.principles["scaling"] =
            store::Principle{"scaling", "Grow a value by a fixed factor", {"rv"}, "sizes change", 1.0};
    }

    // The pipeline's ports reach the hub's engines, and what they store the reasoning engine sees.
    const thinking::ThinkingCollaborators& c = t._thinking->collaborators();
    ASSERT_TRUE(c.analogy && c.abstraction && c.composer_proc);
    const auto similar = c.analogy->find_similar("twice value please", {"twice", "value"}, 3);
    // Stops the test on an empty result, as front() on an empty vector is undefined.
    ASSERT_FALSE(similar.empty());
    EXPECT_EQ(similar.front().source_procedure, "twice_value");
    EXPECT_TRUE(c.analogy->adapt(similar.front(), "adapted_twice", "twice value please"));
    // The order of the names is the order of execution, and the sources are expected back in that
    // same order.
    const auto composed = c.composer_proc->auto_compose({"twice_value", "next_value"}, "composed_both", "q");
    EXPECT_TRUE(composed.success && composed.has_procedure);
    EXPECT_EQ(composed.sources, (std::vector<std::string>{"twice_value", "next_value"}));
    {
        std::unique_lock lock(t.reasoning->store_mutex());
        EXPECT_NE(t.reasoning->procedures()->get("adapted_twice"), nullptr);
        // twice_value runs first and next_value takes its result: 3 * 2 = 6, then 6 + 1 = 7. The
        // reverse order would give (3 + 1) * 2 = 8.
        EXPECT_EQ(t.reasoning->procedures()->execute("composed_both", {{"x", 3}}), 7);
    }
    const auto principle = c.abstraction->principle_for({"value"});
    ASSERT_TRUE(principle);
    EXPECT_EQ(principle->name, "scaling");
    EXPECT_EQ(principle->universal_when, "sizes change");

    // The reasoning engine holds a set of its own, reported in its statistics.
    const Json rs = t.reasoning->stats();
    for (const char* key : {"analogy", "composer", "abstraction", "planner"})
        EXPECT_TRUE(rs.contains(key)) << key;
    // The planner is held through a base type; the cast yields null, and the check fails, unless
    // the object really is a Planner.
    EXPECT_TRUE(std::dynamic_pointer_cast<reasoning::Planner>(t.reasoning->engines().planner));
    EXPECT_EQ(hub.stats()["autonomous_thinking"]["analogy_engine"], "active");
}

}  // namespace
}  // namespace pipeline::brain::v2::hub
