/*
 * Stress test that runs the composer, the analogy engine, the planner and the abstraction engine
 * in four threads over one set of stores and one mutex. Each thread repeats its operation a fixed
 * number of times, so the final counters and the store size are known exactly. A lost update or a
 * failed rollback would show up as a wrong total.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/json.h"
#include "pipeline/brain/v2/reasoning/abstraction.h"
#include "pipeline/brain/v2/reasoning/analogy.h"
#include "pipeline/brain/v2/reasoning/planner.h"
#include "pipeline/brain/v2/reasoning/procedure_composer.h"
#include "pipeline/brain/v2/store/compression.h"
#include "pipeline/brain/v2/store/contrast_memory.h"
#include "pipeline/brain/v2/store/graph.h"

namespace pipeline::brain::v2::reasoning {
namespace {

using common::Json;

// Compositions that add and remove procedures while other threads score, plan and decompose over the same
// store: every engine takes the one store mutex inside its operations, so readers never walk a store that
// is being changed.
TEST(ProceduralThreadsTest, EnginesShareOneStoreUnderItsMutex) {
    auto mu = std::make_shared<store::WriterFirstMutex>();
    auto graph = std::make_shared<store::ConnectionGraph>();
    auto procs = std::make_shared<store::ProcedureStore>();
    auto contrasts = std::make_shared<store::ContrastMemory>();
    auto compression = std::make_shared<store::CompressionEngine>();
    // The one procedure the other threads build on; it is added before any thread starts, so no
    // lock is needed here.
    procs->add(store::make_procedure("sum_list", "", {"xs"}, Json::parse(R"([
        {"type": "TRANSFORM", "args": {"op": "sum", "args": ["$xs"], "result_var": "r"}},
        {"type": "RETURN", "args": {"value": "$r"}}])"),
                                     Json::array(), {}, {"sum", "list"}));
    ProcedureComposer composer(procs, mu);
    AnalogyEngine analogy(graph, procs, contrasts, mu);
    Planner planner(procs, graph, contrasts, compression, mu);
    AbstractionEngine abstraction(compression, procs, graph, mu);

    constexpr int ROUNDS = 40;
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        // The sum of [1] is 1, not 99, so this test fails every time and forces the composer to
        // take its procedure out again.
        const Json failing = Json::array({{{"inputs", {{"xs", {1}}}}, {"expected", 99}}});
        for (int i = 0; i < ROUNDS; ++i) {
            // A new name each round, so every one of these chains stays in the store and makes it
            // grow while the other threads read it.
            composer.chain("chained_" + std::to_string(i), {"sum_list"});
            composer.chain("failing", {"sum_list"}, "", failing);
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; i < ROUNDS; ++i)
            analogy.find_and_adapt("sum list", "adapted_" + std::to_string(i), {"sum", "list"});
    });
    threads.emplace_back([&] {
        for (int i = 0; i < ROUNDS; ++i)
            planner.plan_and_execute("sum list and sort list", {{"inputs", {{"xs", {1, 2}}}}});
    });
    threads.emplace_back([&] {
        for (int i = 0; i < ROUNDS; ++i) abstraction.decompose("sum_list_of_chained_numbers");
    });
    // Joining first lets the checks below read the store without taking the mutex.
    for (std::thread& t : threads) t.join();

    // Failed compositions count as well: 40 good and 40 failing chains make 80.
    EXPECT_EQ(composer.stats()["total_composes"], 2 * ROUNDS);
    EXPECT_EQ(planner.stats()["plans_executed"], ROUNDS);
    EXPECT_EQ(procs->get("failing"), nullptr);
    // The seed, 40 chained and 40 adapted procedures make 81. Planning and decomposing must leave
    // nothing behind, and neither may the failing chains.
    EXPECT_EQ(procs->count(), 1u + 2 * ROUNDS);
}

}  // namespace
}  // namespace pipeline::brain::v2::reasoning
