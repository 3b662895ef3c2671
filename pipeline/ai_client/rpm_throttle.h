#pragma once
// Keeps a client under a number of requests per minute: a request waits until fewer than that many were made
// in the last 60 s. Any thread may call either wait.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>

#include "pipeline/ai_client/circuit_breaker.h"

namespace pipeline::ai_client {

class RPMThrottle {
  public:
    // Sleeps the given seconds unless the token fires; false when it fired. Replaced in tests with one that
    // moves an injected clock.
    using Sleeper = std::function<bool(double seconds, std::stop_token stop)>;

    explicit RPMThrottle(int rpm = 20, MonotonicClock clock = {}, Sleeper sleeper = {});
    RPMThrottle(const RPMThrottle&) = delete;
    RPMThrottle& operator=(const RPMThrottle&) = delete;

    int rpm() const { return rpm_; }

    // Blocks until a request may go, then records it. Waiters are not queued: two that wait at once may both
    // go when the pause ends. Throws common::Cancelled when `stop` ends the wait (nothing is recorded).
    void wait(std::stop_token stop = {});
    // The same, but the waiters line up one after another, each seeing the requests of those before it.
    void async_wait(std::stop_token stop = {});

  private:
    double pause_needed();  // drops old times; seconds to wait now (<= 0: none)
    void record();

    const int rpm_;
    const MonotonicClock clock_;
    const Sleeper sleeper_;

    std::mutex mu_;  // guards times_
    std::deque<double> times_;
    std::mutex turn_mu_;  // guards turn_taken_
    std::condition_variable_any turn_cv_;
    bool turn_taken_ = false;  // an async waiter is waiting its turn's pause
};

}  // namespace pipeline::ai_client
