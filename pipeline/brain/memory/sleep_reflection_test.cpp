/*
 * Runs whole sleep cycles through `reflect`, `areflect` and `run_reflection`, and calls the static
 * helpers `lessons_of` and `should_reflect` directly. Tests that look at memory afterwards build
 * the manager themselves and pass it in, so its `stats` show what the cycle did to the shared
 * state. The other tests let the reflector create its own collaborators.
 */
#include "pipeline/brain/memory/sleep_reflection.h"

#include <gtest/gtest.h>

namespace pipeline::brain::memory {
namespace {

// The clock reads `now` by reference and stands still, so no decay comes from elapsed time. Four
// accesses lift the 0.5 item to consolidation, while the 0.05 item is pruned.
TEST(SleepReflectionTest, NoOutputsOnlyConsolidatesAndPrunes) {
    double now = 1'700'000'000.0;
    auto memory = std::make_shared<MemoryDecayManager>([&now] { return now; });
    const auto strong = memory->add("keep", 0.5);
    for (int i = 0; i < 4; ++i) memory->access(strong.id);
    memory->add("weak", 0.05);
    SleepReflector reflector(memory);
    const auto r = reflector.reflect({});
    EXPECT_EQ(r.consolidated_count, 1);
    EXPECT_EQ(r.pruned_count, 1);
    EXPECT_EQ(r.facts_extracted, 0);
    EXPECT_TRUE(r.lessons.empty());
    EXPECT_EQ(memory->stats()["ltm_count"], 1);
}

// Ten repeats inside one output give no lesson, and `solo` loses to the rarer `other` for the same
// reason. In the third case `zeta` is in both outputs but is sixth in order, so it is cut.
TEST(SleepReflectionTest, LessonsNeedTwoOutputsAndFollowFrequency) {
    struct Case {
        std::vector<std::string> outputs;
        std::vector<std::string> lessons;
    } cases[] = {
        {{"retry retry retry retry retry retry retry retry retry retry"}, {}},
        {{"The (cache), was slow", "cache misses."}, {"Pattern: 'cache' appeared 2 times across 2 outputs"}},
        // Ties keep the order of first appearance; only the five most frequent are read.
        {{"beta alpha gamma delta epsilon zeta", "zeta epsilon delta gamma alpha beta"},
         {"Pattern: 'beta' appeared 2 times across 2 outputs",
          "Pattern: 'alpha' appeared 2 times across 2 outputs",
          "Pattern: 'gamma' appeared 2 times across 2 outputs",
          "Pattern: 'delta' appeared 2 times across 2 outputs",
          "Pattern: 'epsilon' appeared 2 times across 2 outputs"}},
        {{"solo solo solo other", "other"}, {"Pattern: 'other' appeared 2 times across 2 outputs"}},
    };
    for (const auto& c : cases) EXPECT_EQ(SleepReflector::lessons_of(c.outputs), c.lessons) << c.outputs[0];
}

// The ten outputs with facts sit behind fifty without, so the default limit never reaches them.
// Raising it to 60 reads them all: 10 outputs with 2 facts each give 20, so equal facts from
// different outputs are counted again.
TEST(SleepReflectionTest, OnlyTheFirstFiftyOutputsAreRead) {
    std::vector<std::string> outputs(50, "plain words only");
    for (int i = 0; i < 10; ++i) outputs.push_back("listening on port 8080 with 4 threads");
    const auto r = run_reflection(outputs);
    EXPECT_EQ(r.facts_extracted, 0);
    EXPECT_EQ(SleepReflector().reflect(outputs, 60).facts_extracted, 20);
    EXPECT_GE(r.duration_seconds, 0.0);
}

// The reflector is a temporary that is gone once the future is returned, so the worker must hold
// its own share of the manager. 51 items go in and one is pruned, which leaves 50 however the two
// threads interleave.
TEST(SleepReflectionTest, AsyncCycleSharesTheManager) {
    auto memory = std::make_shared<MemoryDecayManager>();
    memory->add("weak", 0.01);
    auto future = SleepReflector(memory).areflect({"port 8000"});
    for (int i = 0; i < 50; ++i) memory->add("more", 0.9);  // the runner keeps using the manager meanwhile
    const auto r = future.get();
    EXPECT_EQ(r.pruned_count, 1);
    EXPECT_EQ(r.facts_extracted, 1);
    EXPECT_EQ(memory->stats()["total"], 50);
}

// The interval is inclusive: exactly 3600 s satisfies one hour and 3599 s does not. Half an hour
// from 1000 ends at 2800.
TEST(SleepReflectionTest, ShouldReflectAfterTheInterval) {
    EXPECT_TRUE(SleepReflector::should_reflect(0.0, 1.0, 3600.0));
    EXPECT_FALSE(SleepReflector::should_reflect(0.0, 1.0, 3599.0));
    EXPECT_TRUE(SleepReflector::should_reflect(1000.0, 0.5, 2800.0));
}

}  // namespace
}  // namespace pipeline::brain::memory
