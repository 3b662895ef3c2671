/*
 * Pins down how the breaker and the throttle behave over time without any real waiting. A
 * hand-moved clock is passed to each object as a function, so a test sets up calls, advances the
 * time and then checks state or sleeps at exact moments. The concurrency test is the exception: it
 * uses the default clock and eight real threads. Errors are raised inside the guarded call,
 * because only those reach the breaker's count.
 */
#include "pipeline/ai_client/circuit_breaker.h"

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/cancel.h"
#include "pipeline/ai_client/rpm_throttle.h"

namespace pipeline::ai_client {
namespace {

// A clock the test moves by hand.
struct BreakerTestClock {
    // The time is held by shared pointer, so the closure copied into a breaker or throttle still
    // sees later calls of advance.
    std::shared_ptr<std::atomic<double>> t = std::make_shared<std::atomic<double>>(1000.0);
    MonotonicClock fn() const {
        return [t = t] { return t->load(); };
    }
    void advance(double s) { t->store(t->load() + s); }
};

// Lets one guarded call fail and returns the new count. CircuitBreakerOpen is a runtime_error too,
// so the text is compared: a refusal by an open breaker is rethrown and fails the test instead of
// passing for a counted failure.
int fail_once(CircuitBreaker& b) {
    try {
        b.call([]() -> int { throw std::runtime_error("boom"); });
    } catch (const std::runtime_error& e) {
        if (std::string(e.what()) != "boom") throw;
    }
    return b.failure_count();
}

TEST(CircuitBreakerTest, ThresholdOpensAndASuccessResetsTheCount) {
    BreakerTestClock clock;
    CircuitBreaker b("svc", 3, 60.0, clock.fn());
    fail_once(b);
    fail_once(b);
    EXPECT_EQ(b.call([] { return 7; }), 7);
    EXPECT_EQ(b.failure_count(), 0);
    fail_once(b);
    fail_once(b);
    EXPECT_EQ(b.state(), CircuitState::CLOSED);  // two after the success: still closed
    fail_once(b);
    EXPECT_EQ(b.state(), CircuitState::OPEN);
    EXPECT_TRUE(b.is_open());

    bool ran = false;
    EXPECT_THROW(b.call([&] { ran = true; }), CircuitBreakerOpen);
    EXPECT_FALSE(ran);  // refused without calling
    b.reset();
    EXPECT_EQ(b.state(), CircuitState::CLOSED);
    EXPECT_EQ(b.failure_count(), 0);
    EXPECT_EQ(circuit_state_value(CircuitState::HALF_OPEN), "half_open");
}

TEST(CircuitBreakerTest, OpenRefusesUntilTheResetTimeThenOneTrialDecides) {
    BreakerTestClock clock;
    CircuitBreaker b("svc", 3, 60.0, clock.fn());
    for (int i = 0; i < 3; ++i) fail_once(b);
    // The breaker opened at 1000 and pauses for 60 s, so at 1059.9 it still refuses, with 0.1 s
    // left to report.
    clock.advance(59.9);
    try {
        b.call([] { return 1; });
        FAIL() << "must refuse";
    } catch (const CircuitBreakerOpen& e) {
        EXPECT_EQ(e.breaker_name(), "svc");
        EXPECT_NEAR(e.retry_after(), 0.1, 1e-6);
        EXPECT_STREQ(e.what(), "Circuit breaker 'svc' is OPEN. Retry after 0.1s");
    }
    clock.advance(0.1);
    EXPECT_EQ(b.state(), CircuitState::HALF_OPEN);
    fail_once(b);  // the trial fails: open again at once
    EXPECT_EQ(b.state(), CircuitState::OPEN);
    clock.advance(60.0);
    EXPECT_EQ(b.async_call([] { return 2; }), 2);  // the trial succeeds: closed
    EXPECT_EQ(b.state(), CircuitState::CLOSED);
    EXPECT_EQ(b.failure_count(), 0);
}

TEST(CircuitBreakerTest, CancellationCountsNeitherWay) {
    BreakerTestClock clock;
    // With a threshold of 1, a single wrongly counted cancellation would open the breaker at once.
    CircuitBreaker b("svc", 1, 60.0, clock.fn());
    EXPECT_THROW(b.call([]() -> int { throw common::Cancelled(); }), common::Cancelled);
    EXPECT_EQ(b.failure_count(), 0);
    EXPECT_EQ(b.state(), CircuitState::CLOSED);

    fail_once(b);
    clock.advance(60);
    ASSERT_EQ(b.state(), CircuitState::HALF_OPEN);
    EXPECT_THROW(b.async_call([]() -> int { throw common::Cancelled(); }), common::Cancelled);
    EXPECT_EQ(b.state(), CircuitState::HALF_OPEN);  // still waiting for a real outcome
}

TEST(CircuitBreakerTest, EightThreadsShareOneBreaker) {
    // The 2,000 failures below cannot reach this threshold, so no call is refused and the number
    // of successes is exact.
    CircuitBreaker b("shared", 1000000, 60.0);
    std::atomic<int> successes{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) {
                // The parity of i + t interleaves failures and successes differently in
                // neighbouring threads, yet gives each thread 250 of both.
                if ((i + t) % 2) {
                    try {
                        b.call([]() -> int { throw std::runtime_error("x"); });
                    } catch (const std::runtime_error&) {
                    }
                } else {
                    b.call([&] { ++successes; });
                }
                (void)b.state();
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(successes.load(), 8 * 250);
    EXPECT_EQ(b.state(), CircuitState::CLOSED);
    // Only an upper bound holds, since each success sets the count back to zero and the order of
    // threads is not fixed.
    EXPECT_LE(b.failure_count(), 8 * 250);
}

TEST(RPMThrottleTest, TwentyGoAtOnceAndTheTwentyFirstWaitsTill60Point1) {
    BreakerTestClock clock;
    const double start = clock.t->load();
    std::vector<double> slept;
    // This sleeper moves the test clock instead of blocking, so the elapsed time checked below is
    // exactly what the throttle asked to sleep.
    RPMThrottle throttle(20, clock.fn(), [&](double s, std::stop_token) {
        slept.push_back(s);
        clock.advance(s);
        return true;
    });
    for (int i = 0; i < 20; ++i) throttle.wait();
    EXPECT_TRUE(slept.empty());
    throttle.async_wait();
    ASSERT_EQ(slept.size(), 1u);
    EXPECT_NEAR(clock.t->load() - start, 60.1, 1e-9);

    RPMThrottle at_least_one(0, clock.fn());
    EXPECT_EQ(at_least_one.rpm(), 1);
}

TEST(RPMThrottleTest, StopTokenEndsTheWaitWithoutRecording) {
    BreakerTestClock clock;
    RPMThrottle throttle(1, clock.fn());  // the real sleeper, cut short by the token
    throttle.wait();
    std::stop_source source;
    // The stop is requested before the waits begin, so the real sleeper has no reason to run for
    // its full time.
    source.request_stop();
    EXPECT_THROW(throttle.wait(source.get_token()), common::Cancelled);
    EXPECT_THROW(throttle.async_wait(source.get_token()), common::Cancelled);
    clock.advance(61);
    throttle.wait();  // nothing was recorded by the cancelled waits
}

}  // namespace
}  // namespace pipeline::ai_client
