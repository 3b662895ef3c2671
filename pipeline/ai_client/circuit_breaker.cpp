/*
 * Stops calls to something that keeps failing, and lets them through again after a waiting time. A
 * caller runs before_call, which throws while the circuit is open, then makes its call and reports
 * the outcome through on_success or on_failure. No timer runs: the move from OPEN to HALF_OPEN
 * happens when a caller next asks for the state or permission. The state, failure count and last
 * failure time change together under one mutex.
 */
#include "pipeline/ai_client/circuit_breaker.h"

#include <algorithm>
#include <chrono>

#include "common/log.h"
#include "common/num.h"

namespace pipeline::ai_client {
namespace {

spdlog::logger& circuit_breaker_log() { return common::logger("pipeline.circuit_breaker"); }

}  // namespace

std::string_view circuit_state_value(CircuitState state) {
    switch (state) {
        case CircuitState::CLOSED: return "closed";
        case CircuitState::OPEN: return "open";
        case CircuitState::HALF_OPEN: return "half_open";
    }
    // Reached only by a value outside the enumerators.
    return "closed";
}

// Steady time does not jump when the wall clock is set; its origin is arbitrary, so only
// differences between readings mean anything.
double monotonic_seconds() {
    using namespace std::chrono;
    return duration_cast<duration<double>>(steady_clock::now().time_since_epoch()).count();
}

// The wait is clamped because time moves on between the breaker's check and its computation of the
// rest, which can then fall just below zero.
CircuitBreakerOpen::CircuitBreakerOpen(std::string breaker_name, double retry_after)
    : std::runtime_error("Circuit breaker '" + breaker_name + "' is OPEN. Retry after " +
                         common::fixed_text(std::max(0.0, retry_after), 1) + "s"),
      breaker_name_(std::move(breaker_name)),
      retry_after_(std::max(0.0, retry_after)) {}

// An empty `clock` selects monotonic_seconds; a supplied one must count in seconds, as
// `reset_timeout` does.
CircuitBreaker::CircuitBreaker(std::string name, int failure_threshold, double reset_timeout, MonotonicClock clock)
    : name_(std::move(name)),
      failure_threshold_(failure_threshold),
      reset_timeout_(reset_timeout),
      clock_(clock ? std::move(clock) : MonotonicClock(monotonic_seconds)) {}

// The caller must hold mu_.
void CircuitBreaker::check_half_open_locked() {
    if (state_ == CircuitState::OPEN && clock_() - last_failure_time_ >= reset_timeout_) {
        state_ = CircuitState::HALF_OPEN;
        circuit_breaker_log().info("Circuit '{}' -> HALF_OPEN (testing recovery)", name_);
    }
}

// Not a pure read: it can itself move an expired OPEN circuit to HALF_OPEN.
CircuitState CircuitBreaker::state() {
    std::lock_guard lock(mu_);
    check_half_open_locked();
    return state_;
}

bool CircuitBreaker::is_open() { return state() == CircuitState::OPEN; }

int CircuitBreaker::failure_count() const {
    std::lock_guard lock(mu_);
    return failure_count_;
}

// last_failure_time_ may stay as it is, since it is read only in OPEN and on_failure sets it
// before opening.
void CircuitBreaker::reset() {
    std::lock_guard lock(mu_);
    state_ = CircuitState::CLOSED;
    failure_count_ = 0;
    circuit_breaker_log().info("Circuit '{}' manually reset to CLOSED", name_);
}

void CircuitBreaker::before_call() {
    std::lock_guard lock(mu_);
    check_half_open_locked();
    if (state_ == CircuitState::OPEN) {
        // With a timeout of 30 and the last failure 12 s ago, the caller is told 18.
        throw CircuitBreakerOpen(name_, reset_timeout_ - (clock_() - last_failure_time_));
    }
}

void CircuitBreaker::on_success() {
    std::lock_guard lock(mu_);
    if (state_ == CircuitState::HALF_OPEN)
        circuit_breaker_log().info("Circuit '{}' -> CLOSED (recovery successful)", name_);
    state_ = CircuitState::CLOSED;
    // Clearing the count makes the threshold one of consecutive failures: after two failures, a
    // success and a failure it stands at 1.
    failure_count_ = 0;
}

void CircuitBreaker::on_failure(const std::string& what) {
    std::lock_guard lock(mu_);
    ++failure_count_;
    // Set in every state, so a late failure reported while OPEN restarts the wait.
    last_failure_time_ = clock_();
    // One failure reopens a HALF_OPEN circuit, whatever the count.
    if (state_ == CircuitState::HALF_OPEN) {
        state_ = CircuitState::OPEN;
        circuit_breaker_log().warn("Circuit '{}' -> OPEN (HALF_OPEN test failed: {})", name_, what);
    } else if (state_ == CircuitState::CLOSED && failure_count_ >= failure_threshold_) {
        state_ = CircuitState::OPEN;
        circuit_breaker_log().warn("Circuit '{}' -> OPEN (failures={}/{}: {})", name_, failure_count_,
                                   failure_threshold_, what);
    } else {
        circuit_breaker_log().debug("Circuit '{}' failure {}/{}: {}", name_, failure_count_,
                                    failure_threshold_, what);
    }
}

}  // namespace pipeline::ai_client
