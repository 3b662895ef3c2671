/*
 * Checks how the radar scores a question and how the world engine copes with processors that
 * answer, throw, return nothing or overrun. The engine tests bypass the radar: scan_of() names the
 * worlds to run, and a lambda is the processor, choosing its score or its delay from the Theta it
 * receives. Overrunning processors wait behind a gate that the test opens. abandoned_workers() is
 * static, so its count carries over between tests in one process and is compared with bounds, not
 * exact values.
 */
#include "pipeline/brain/v2/koopman/parallel_worlds.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace pipeline::brain::v2::koopman {
namespace {

// "hello" hits no keyword, so seven worlds weigh exp(0) = 1 and W8 weighs exp(2) = 7.389. That
// gives 7.389 / 14.389 = 0.5135 for W8 and 1 / 14.389 = 0.0695 for W1. Only W8 reaches 0.35, which
// brings in the W5, W7, W8 default.
TEST(ProbabilityRadarTest, ScansTable) {
    ProbabilityRadar radar;
    const RadarScan hello = radar.scan("hello");
    EXPECT_NEAR(hello.prob("W8"), 0.5135, 1e-4);
    EXPECT_NEAR(hello.prob("W1"), 0.0695, 1e-4);
    EXPECT_EQ(hello.active_worlds, (std::vector<std::string>{"W5", "W7", "W8"}));
    EXPECT_NEAR(hello.confidence, 0.5135, 1e-4);
    EXPECT_EQ(hello.query_type, "general");

    const RadarScan math = radar.scan("คำนวณ 2+2=?");
    EXPECT_EQ(math.active_worlds, (std::vector<std::string>{"W5", "W7", "W8"}));
    EXPECT_EQ(math.query_type, "math");

    const RadarScan holistic = radar.scan("ภาพรวม สรุป ทั้งหมด overview summary explain อธิบาย why");
    EXPECT_LT(holistic.prob("W7"), 0.35);  // eight of nine keywords are not enough
    // All nine W7 keywords ("ทำไม" also gives W3 its "ทำ"): W7 and W8 run.
    const RadarScan all = radar.scan("ภาพรวม สรุป ทั้งหมด overview summary explain อธิบาย why ทำไม");
    // W7 and W8 both score 1.0 and get 0.3522 each, just above the 0.35 cut.
    EXPECT_NEAR(all.prob("W7"), 0.3522, 1e-3);
    EXPECT_GT(all.prob("W3"), all.prob("W1"));
    EXPECT_EQ(all.active_worlds, (std::vector<std::string>{"W7", "W8"}));
    EXPECT_EQ(radar.stats()["total_scans"], 4);
}

// Fills active_worlds alone; prob() on such a scan gives 0 for any world.
RadarScan scan_of(std::vector<std::string> worlds) {
    RadarScan s;
    s.active_worlds = std::move(worlds);
    return s;
}

TEST(WorldEngineTest, PlaceholderAndCollapse) {
    NeuromodulatorSystem neuro;
    EXPECT_NEAR(tau_variance(Theta{}), 0.0433, 1e-4);
    EXPECT_NEAR(placeholder_processor("q", Theta{}).second, 6.70, 0.01);
    EXPECT_EQ(placeholder_processor("question", Theta{}).first, "[0.5τ] question...");

    auto scored = std::make_shared<WorldEngine>(
        [](const std::string&, const Theta& t) -> std::pair<std::string, double> {
            return {"answer", t.dopamine < 0.3 ? 9.6 : 5.0};
        },
        &neuro);
    const WorldRun r = scored->run("q", scan_of({"W1", "W3"}));
    EXPECT_EQ(r.winner.world_id, "W1");
    EXPECT_EQ(r.method, "winner_take_all");
    EXPECT_EQ(r.answers.size(), 2u);
    EXPECT_EQ(r.winner.metadata["world_name"], "Precise/Logical");

    auto failing = std::make_shared<WorldEngine>(
        [](const std::string&, const Theta&) -> std::pair<std::string, double> {
            // Every world throws, so the run has to absorb the exceptions and return the fixed
            // fallback text with no answers.
            throw std::runtime_error("x");
        },
        &neuro);
    const WorldRun f = failing->run("q", scan_of({"W5", "W7", "W8"}));
    EXPECT_EQ(f.method, "fallback");
    EXPECT_EQ(f.winner.answer, "ไม่สามารถประมวลผลได้");
    EXPECT_TRUE(f.answers.empty());

    // The name shows t to one decimal, where 0.25 is a tie that rounds to the even 0.2; the
    // description keeps two decimals.
    const WorldConfig custom = scored->create_new_world(Theta{}, "W1", "W4", 0.25);
    EXPECT_EQ(custom.world_id, "W_custom_8");
    EXPECT_EQ(custom.name, "Custom(t=0.2)");
    EXPECT_EQ(custom.description, "Interpolated from W1 + W4 at t=0.25");
}

TEST(WorldEngineTest, EmptyAnswersLoseToAnsweredOnes) {
    NeuromodulatorSystem neuro;
    auto e = std::make_shared<WorldEngine>(
        [](const std::string&, const Theta& t) -> std::pair<std::string, double> {
            // The empty text carries the higher score, 9.9 against 6.0, so ranking by score alone
            // would pick it. It is outranked, not dropped: answers still holds two entries.
            if (t.acetylcholine > 0.6) return {"", 9.9};
            return {"real", 6.0};
        },
        &neuro);
    const WorldRun r = e->run("q", scan_of({"W5", "W8"}));
    EXPECT_EQ(r.winner.answer, "real");
    EXPECT_EQ(r.answers.size(), 2u);
}

TEST(WorldEngineTest, OverrunningWorldsAreLeftBehind) {
    NeuromodulatorSystem neuro;
    // The overrunning world stalls until the test lets it go (or a hundred times the engine's wait); the
    // quick ones answer at once, far inside the wait.
    struct Gate {
        std::mutex mu;
        std::condition_variable cv;
        bool open = false;
    };
    // Shared and captured by value: a worker left behind may still be waiting when the test body
    // returns, and it needs a live mutex and condition variable.
    auto gate = std::make_shared<Gate>();
    auto e = std::make_shared<WorldEngine>(
        [gate](const std::string&, const Theta& t) -> std::pair<std::string, double> {
            if (t.dopamine < 0.3) {
                std::unique_lock lock(gate->mu);
                gate->cv.wait_for(lock, std::chrono::seconds(300), [&] { return gate->open; });
            }
            return {"quick", 6.0};
        },
        &neuro, 3.0);
    const auto t0 = std::chrono::steady_clock::now();
    const WorldRun r = e->run("q", scan_of({"W1", "W5", "W7"}));
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // Far below the 300 s stall, so passing shows the run did not wait for W1, yet loose enough
    // for a slow machine.
    EXPECT_LT(waited, 60.0);
    EXPECT_EQ(r.answers.size(), 2u);
    EXPECT_EQ(r.winner.answer, "quick");
    EXPECT_GE(WorldEngine::abandoned_workers(), 1);
    {
        // The flag changes under the mutex so that a worker between testing it and going to sleep
        // cannot miss the wake-up.
        std::lock_guard lock(gate->mu);
        gate->open = true;
    }
    gate->cv.notify_all();
}

TEST(WorldEngineTest, TooManyAbandonedWorkersAnswerWithoutWorldsUntilTheyEnd) {
    // Every world blocks until the gate opens, so each run abandons all four of its workers.
    struct Gate {
        std::mutex mu;
        std::condition_variable cv;
        bool open = false;
        std::atomic<int> calls{0};
    };
    auto gate = std::make_shared<Gate>();
    NeuromodulatorSystem neuro;
    auto e = std::make_shared<WorldEngine>(
        [gate](const std::string&, const Theta&) -> std::pair<std::string, double> {
            ++gate->calls;
            std::unique_lock lock(gate->mu);
            gate->cv.wait(lock, [&] { return gate->open; });
            return {"late", 6.0};
        },
        &neuro, 0.05);
    const RadarScan four = scan_of({"W1", "W2", "W3", "W4"});
    int runs = 0;
    // Workers from an earlier test may still count, so the loop fills up from wherever the count
    // stands. The limit of 4 runs ends it if the cap is not reached, and the assertion after it
    // reports that.
    while (WorldEngine::abandoned_workers() < WorldEngine::MAX_ABANDONED && runs < 4) {
        EXPECT_EQ(e->run("q", four).method, "fallback");
        ++runs;
    }
    ASSERT_GE(WorldEngine::abandoned_workers(), WorldEngine::MAX_ABANDONED);
    EXPECT_EQ(gate->calls.load(), 4 * runs);

    // At the cap no worker is started: the run answers at once without worlds.
    const WorldRun capped = e->run("q", four);
    EXPECT_EQ(capped.method, "fallback");
    EXPECT_EQ(capped.winner.answer, "ไม่สามารถประมวลผลได้");
    EXPECT_EQ(gate->calls.load(), 4 * runs);

    // Once the overrunning workers end, worlds run again.
    {
        std::lock_guard lock(gate->mu);
        gate->open = true;
    }
    gate->cv.notify_all();
    // Released workers finish on their own threads, so the count falls some time after the notify;
    // the deadline keeps a stuck worker from hanging the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (WorldEngine::abandoned_workers() >= WorldEngine::MAX_ABANDONED &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    const WorldRun again = e->run("q", scan_of({"W5"}));
    EXPECT_EQ(again.winner.answer, "late");
    EXPECT_NE(again.method, "fallback");
}

TEST(WorldEngineTest, ProcessWideEngineIsReplacedByAProcessor) {
    // Without a processor, repeated calls must hand back the same engine; passing one must give a
    // different engine.
    auto first = get_world_engine();
    EXPECT_EQ(first, get_world_engine());
    auto second = get_world_engine([](const std::string&, const Theta&) {
        return std::pair<std::string, double>{"x", 1};
    });
    EXPECT_NE(first, second);
    // The old engine still runs for whoever holds it.
    EXPECT_FALSE(first->run("q", scan_of({"W5"})).answers.empty());
}

}  // namespace
}  // namespace pipeline::brain::v2::koopman
