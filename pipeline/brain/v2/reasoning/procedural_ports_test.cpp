/*
 * Checks that a ReasoningEngine with the four filled slots really uses them. The ports are read
 * from the engine, filled and set back, and the stores are then seeded under the store mutex. One
 * question is answered through the analogy slot and a second must leave a principle in its trace,
 * after which the statistics are expected to list all four engines.
 */
#include "pipeline/brain/v2/reasoning/procedural_ports.h"

#include <gtest/gtest.h>

#include <memory>

#include "common/json.h"
#include "pipeline/brain/v2/reasoning/planner.h"
#include "pipeline/brain/v2/reasoning/reasoning.h"
#include "pipeline/brain/v2/store/compression.h"
#include "pipeline/brain/v2/store/procedure_store.h"

namespace pipeline::brain::v2::reasoning {
namespace {

using common::Json;

TEST(ProceduralPortsTest, ThinkRunsTheBestAnalogyAndTracesAPrinciple) {
    ReasoningEngine engine;
    EnginePorts ports = engine.engines();
    fill_procedural_ports(engine, ports);
    engine.set_engines(ports);
    {
        // The block releases the lock before the first think call, because the engines behind it
        // take this mutex themselves.
        std::unique_lock lock(engine.store_mutex());
        // Stored without a graph node and under no keyword, so only the analogy finds it.
        engine.procedures()->add(store::make_procedure(
            "sum_pair", "", {"a", "b"},
            Json::parse(
                R"([{"type": "TRANSFORM", "args": {"op": "add", "args": ["$a", "$b"], "result_var": "r"}},
                            {"type": "RETURN", "args": {"value": "$r"}}])"),
            Json::array(), {}, {"combine", "numbers"}));
        // The three records are linked by name: principle "merging" names rule "r", which names
        // pattern "p", whose "merge" is the word the later question "merge stuff" shares.
        auto& c = *engine.compression();
        c.patterns["p"] = store::Pattern{"p", {"merge"}, "", {}, "", 1.0};
        c.rules["r"] = store::Rule{"r", "", {"p"}, "", "", 1.0};
        c.principles["merging"] = store::Principle{"merging", "Put parts together", {"r"}, "", 1.0};
    }
    const ThinkResult r = engine.think("combine numbers", {{"inputs", {{"a", 4}, {"b", 5}}}});
    ASSERT_TRUE(r.success()) << r.error;
    // The stored steps add the two inputs, 4 + 5 = 9, so the answer proves that the procedure was
    // run and not merely found.
    EXPECT_EQ(r.answer, 9);
    EXPECT_EQ(r.method_used, "analogy:sum_pair");
    // tags 2/3, structure 1/3, parameters 0.5, each at its weight; then × 0.8
    EXPECT_NEAR(r.confidence, (0.35 * 2 / 3 + 0.25 / 3 + 0.15 * 0.5) * 0.8, 1e-12);

    const ThinkResult none = engine.think("merge stuff");
    bool traced = false;
    for (const std::string& s : none.steps_taken) traced |= s == "abstraction: found principle → merging";
    EXPECT_TRUE(traced);

    const Json stats = engine.stats();
    for (const char* key : {"analogy", "composer", "abstraction", "planner"})
        EXPECT_TRUE(stats.contains(key)) << key;
    // One search for each of the two think calls: the question that ends in the abstraction trace
    // went through the analogy engine too.
    EXPECT_EQ(stats["analogy"]["total_searches"], 2);
    ASSERT_TRUE(std::dynamic_pointer_cast<Planner>(engine.engines().planner));
}

}  // namespace
}  // namespace pipeline::brain::v2::reasoning
