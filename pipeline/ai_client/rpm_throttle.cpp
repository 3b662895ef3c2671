/*
 * Holds requests back with a sliding window of their start times. A wait works out the pause from
 * the oldest time kept, sleeps outside the lock, then records the request; the async form does the
 * same while holding a turn that one waiter has at a time.
 */
#include "pipeline/ai_client/rpm_throttle.h"

#include <algorithm>

#include "common/cancel.h"
#include "common/log.h"

namespace pipeline::ai_client {

// At least 1 is enforced: with a limit of 0 an empty window would count as full, and
// pause_needed() would read the front of an empty queue.
RPMThrottle::RPMThrottle(int rpm, MonotonicClock clock, Sleeper sleeper)
    : rpm_(std::max(1, rpm)),
      clock_(clock ? std::move(clock) : MonotonicClock(monotonic_seconds)),
      sleeper_(sleeper ? std::move(sleeper) : Sleeper(common::sleep_unless_stopped)) {}

double RPMThrottle::pause_needed() {
    std::lock_guard lock(mu_);
    const double now = clock_();
    while (!times_.empty() && now - times_.front() > 60.0) times_.pop_front();
    if (static_cast<int>(times_.size()) < rpm_) return 0.0;
    // With a limit of 2, requests at 0 s and 10 s and the clock at 30 s, the pause is 60 - 30 +
    // 0.1 = 30.1 s. The extra tenth carries the oldest time past the strict 60 s test above.
    return 60.0 - (now - times_.front()) + 0.1;
}

void RPMThrottle::record() {
    std::lock_guard lock(mu_);
    times_.push_back(clock_());
}

void RPMThrottle::wait(std::stop_token stop) {
    const double pause = pause_needed();
    if (pause > 0) {
        common::logger("pipeline.llm_provider").debug("RPM throttle: sleeping {:.1f}s (rpm={})", pause, rpm_);
        if (!sleeper_(pause, stop)) throw common::Cancelled("throttle wait cancelled");
    }
    record();
}

void RPMThrottle::async_wait(std::stop_token stop) {
    {
        std::unique_lock lock(turn_mu_);
        if (!turn_cv_.wait(lock, stop, [this] { return !turn_taken_; })) {
            throw common::Cancelled("throttle wait cancelled");
        }
        turn_taken_ = true;
    }
    auto release = [this] {
        {
            std::lock_guard lock(turn_mu_);
            turn_taken_ = false;
        }
        turn_cv_.notify_one();
    };
    try {
        wait(stop);
    } catch (...) {
        // The turn must be given back on cancellation too, or later async waiters would stay
        // blocked until their own tokens fire.
        release();
        throw;
    }
    release();
}

}  // namespace pipeline::ai_client
