/*
 * Runs the filled engine slots inside a real reasoning engine: through think(), through the
 * combined statistics, and from several threads at once. A helper copies the engine's current
 * ports, fills them and installs them again before each test uses the engine. Tests take the store
 * mutex themselves only when they touch a store directly, and release it before calling operations
 * that lock it on their own.
 */
#include "pipeline/brain/v2/reasoning/creative_ports.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "pipeline/brain/v2/reasoning/blend.h"
#include "pipeline/brain/v2/reasoning/curiosity.h"
#include "pipeline/brain/v2/reasoning/reasoning.h"
#include "pipeline/brain/v2/reasoning/simulation.h"
#include "pipeline/brain/v2/store/contrast_memory.h"
#include "pipeline/brain/v2/store/procedure_store.h"

namespace pipeline::brain::v2::reasoning {
namespace {

using common::Json;

// The two constraints matter most here: they give the relaxation step exactly two variants to
// create. The test list is left empty.
store::Procedure creative_ports_sorter(const std::string& name, const std::string& domain) {
    return store::make_procedure(
        name, "sorts", {"xs"}, Json::parse(R"([{"type": "TRANSFORM", "args": {"op": "sorted", "args": ["$xs"],
                                                  "result_var": "r"}},
                                                 {"type": "RETURN", "args": {"value": "$r"}}])"),
        Json::array(), {}, {"sort"}, domain, {"must be stable", "O(n log n)"});
}

// Starting from a copy of the current ports keeps the slots that filling does not touch. The fixed
// seed 11 makes the sequence of random draws for the creative pairs repeatable.
std::unique_ptr<ReasoningEngine> creative_ports_engine() {
    auto engine = std::make_unique<ReasoningEngine>();
    EnginePorts ports = engine->engines();
    fill_creative_ports(*engine, ports, 11);
    engine->set_engines(std::move(ports));
    return engine;
}

TEST(CreativePortsTest, UnsolvedProblemRelaxesTheProcedureItsKeywordNames) {
    auto engine = creative_ports_engine();
    engine->register_procedure(creative_ports_sorter("sort_stable", "algorithms"));
    {
        // A known-wrong method keeps the plan from simply running the procedure.
        std::unique_lock lock(engine->store_mutex());
        // Writing to the contrast memory directly needs the exclusive lock. The enclosing block
        // ends it before think(), which takes the same mutex and would otherwise block on this
        // thread.
        engine->contrasts()->learn_mistake("sort_stable", "sort_stable", "too slow");
    }
    const ThinkResult r = engine->think("sort_stable quickly");
    EXPECT_NE(std::find(r.steps_taken.begin(), r.steps_taken.end(),
                        "constraint_relax: 2 candidates for sort_stable"),
              r.steps_taken.end());
    // get() hands back a pointer into the store, so the shared lock is kept while the results are
    // checked.
    std::shared_lock lock(engine->store_mutex());
    // The relaxed variants stay in the store.
    EXPECT_NE(engine->procedures()->get("sort_stable_no_must_be_stable"), nullptr);
    EXPECT_NE(engine->procedures()->get("sort_stable_no_o(n_log_n)"), nullptr);
}

TEST(CreativePortsTest, StatisticsOfEveryFilledSlot) {
    auto engine = creative_ports_engine();
    // Nothing has run yet, so the counters and rates are zero; max_depth is a setting and not a
    // count.
    const Json stats = engine->stats();
    EXPECT_EQ(stats["constraint_relax"]["total_relaxations"], 0);
    EXPECT_EQ(stats["blend"]["success_rate"], "0.0%");
    EXPECT_EQ(stats["simulation"]["mental_models"], 0);
    EXPECT_EQ(stats["curiosity"]["total_scans"], 0);
    EXPECT_EQ(stats["novelty"]["novel_rate"], "0.0%");
    EXPECT_EQ(stats["whatif"]["max_depth"], 3);
    EXPECT_EQ(stats["goal_backtrack"], (Json{{"total_plans", 0}, {"avg_steps", 0.0}, {"avg_feasibility", 0.0}}));
    // The saver finds the curiosity engine behind its slot.
    EXPECT_NE(std::dynamic_pointer_cast<CuriosityEngine>(engine->engines().curiosity), nullptr);
}

// The engines share the reasoning engine's stores and take its store mutex inside their own operations, so
// thinking, simulating, blending and scanning may run on several threads at once.
TEST(CreativePortsTest, EnginesShareTheStoresAcrossThreads) {
    auto engine = creative_ports_engine();
    engine->register_procedure(creative_ports_sorter("sort_a", "algorithms"));
    engine->register_procedure(creative_ports_sorter("sort_b", "lists"));
    const EnginePorts& ports = engine->engines();
    auto sim = std::dynamic_pointer_cast<MentalSimulation>(ports.simulation);
    auto blend = std::dynamic_pointer_cast<BlendEngine>(ports.blend);
    auto curiosity = std::dynamic_pointer_cast<CuriosityEngine>(ports.curiosity);
    // Checked before any thread starts, because a fatal assertion returns from the test, and
    // destroying a joinable std::thread ends the program.
    ASSERT_TRUE(sim && blend && curiosity);
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        for (int i = 0; i < 30; ++i) sim->simulate("sort_a", Json{{"xs", {3, 1, 2}}});
    });
    threads.emplace_back([&] {
        // The names cycle through mix_0, mix_1 and mix_2, so each is written ten times while the
        // other threads read the same stores.
        for (int i = 0; i < 30; ++i) blend->blend("sort_a", "sort_b", "mix_" + std::to_string(i % 3));
    });
    threads.emplace_back([&] {
        // The results are dropped on purpose: these calls are here to read the stores while the
        // blending thread writes to them.
        for (int i = 0; i < 30; ++i) curiosity->scan_gaps(5), curiosity->creative_session(5);
    });
    threads.emplace_back([&] {
        for (int i = 0; i < 10; ++i) engine->think("sort_a the list");
    });
    // The counts below are exact only once every thread has finished.
    for (auto& t : threads) t.join();
    EXPECT_EQ(sim->stats()["total_simulations"], 30);
    // Blending again under a name already used still counts as a success, hence 30 and not 3.
    EXPECT_EQ(blend->stats()["successful_blends"], 30);
    std::shared_lock lock(engine->store_mutex());
    EXPECT_NE(engine->procedures()->get("mix_2"), nullptr);
}

}  // namespace
}  // namespace pipeline::brain::v2::reasoning
