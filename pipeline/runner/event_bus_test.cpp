/*
 * Exercises the process-wide bus through its public calls: order of dispatch, exceptions, the
 * history limit and emission from several threads. All tests share that one bus, so the fixture
 * empties it around each of them.
 */
#include "pipeline/runner/event_bus.h"

#include <atomic>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

namespace pipeline::runner {

class EventBusTest : public ::testing::Test {
protected:
    void SetUp() override { get_event_bus().clear(); }
    // Handlers capture a test's local variables by reference, so none may stay subscribed once the
    // test has returned.
    void TearDown() override { get_event_bus().clear(); }
};

TEST_F(EventBusTest, CategoryHandlersRunBeforeTypeHandlersAndDoublesRunTwice) {
    std::vector<std::string> calls;
    auto& bus = get_event_bus();
    // Subscribed first but expected last: subscription order counts only within one key, and the
    // category's list goes before the type's.
    bus.subscribe("stage.completed", [&](const PipelineEvent&) { calls.push_back("type"); });
    bus.subscribe("stage", [&](const PipelineEvent& e) { calls.push_back("category:" + *e.stage); });
    const EventHandler twice = [&](const PipelineEvent&) { calls.push_back("twice"); };
    bus.subscribe("stage", twice);
    bus.subscribe("stage", twice);
    bus.subscribe("task", [&](const PipelineEvent&) { calls.push_back("task"); });
    emit_stage_event(EventType::STAGE_COMPLETED, "design", {{"project", "demo"}});
    EXPECT_EQ(calls, (std::vector<std::string>{"category:design", "twice", "twice", "type"}));

    const auto last = bus.history(1).at(0).to_dict();
    EXPECT_EQ(last["category"], "stage");
    EXPECT_EQ(last["data"]["project"], "demo");
    EXPECT_TRUE(last["task_id"].is_null());
    EXPECT_TRUE(last["timestamp"].get<std::string>().ends_with("+00:00"));
}

TEST_F(EventBusTest, HandlerExceptionReachesEmitterAndSkipsTheRest) {
    auto& bus = get_event_bus();
    int later = 0;
    bus.subscribe("llm", [](const PipelineEvent&) { throw std::runtime_error("boom"); });
    bus.subscribe("llm.error", [&](const PipelineEvent&) { ++later; });
    EXPECT_THROW(emit_llm_event(EventType::LLM_ERROR), std::runtime_error);
    EXPECT_EQ(later, 0);
    EXPECT_EQ(bus.history().size(), 1u);  // recorded before dispatch
}

TEST_F(EventBusTest, HistoryKeepsTheLastThousandAndGivesAHundred) {
    auto& bus = get_event_bus();
    // Ids run from t0 to t1000, one more than the history holds, so t0 is dropped and t1 becomes
    // the oldest.
    for (int i = 0; i < 1001; ++i) emit_task_event(EventType::TASK_STARTED, "t" + std::to_string(i), "build");
    const auto all = bus.history(5000);
    ASSERT_EQ(all.size(), 1000u);
    EXPECT_EQ(*all.front().task_id, "t1");
    const auto recent = bus.history();
    ASSERT_EQ(recent.size(), 100u);
    // The default limit of 100 covers t901 to t1000.
    EXPECT_EQ(*recent.front().task_id, "t901");
    EXPECT_EQ(*recent.back().task_id, "t1000");
}

TEST_F(EventBusTest, FourThreadsEmittingLoseNothing) {
    auto& bus = get_event_bus();
    // Atomic because the handler runs on the emitting threads, outside the bus's lock.
    std::atomic<int> seen{0};
    bus.subscribe("task", [&](const PipelineEvent&) { ++seen; });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            // The factor 1000 keeps ids distinct between threads: thread 3 sends 3000 to 3199.
            for (int i = 0; i < 200; ++i) emit_task_event(EventType::TASK_COMPLETED, std::to_string(t * 1000 + i));
        });
    // All threads must finish before the counts are read, and before the locals the handler refers
    // to go away.
    for (auto& th : threads) th.join();
    EXPECT_EQ(seen.load(), 800);
    // 4 x 200 = 800 events stay below the history's cap, so a smaller number would mean a lost
    // event. The limit is passed because the default would return just 100.
    EXPECT_EQ(bus.history(1000).size(), 800u);
}

}  // namespace pipeline::runner
