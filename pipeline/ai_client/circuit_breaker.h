#pragma once
// A circuit breaker stops calling a failing outside service for a while after repeated failures, then lets
// calls through again on trial. Only errors raised by the guarded call count as failures; a call ended by its
// caller's stop token (common::Cancelled) counts neither way. One breaker may be shared by any number of
// threads: every state change happens under its lock, and the guarded call itself runs outside it.

#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

#include "common/cancel.h"

namespace pipeline::ai_client {

enum class CircuitState { CLOSED, OPEN, HALF_OPEN };

// "closed", "open", "half_open".
std::string_view circuit_state_value(CircuitState state);

// Seconds on a clock that never jumps; the default of breakers and throttles, replaced in tests.
double monotonic_seconds();
using MonotonicClock = std::function<double()>;

// The breaker's refusal: "Circuit breaker '<name>' is OPEN. Retry after <s>s" with one decimal.
class CircuitBreakerOpen : public std::runtime_error {
  public:
    CircuitBreakerOpen(std::string breaker_name, double retry_after);
    const std::string& breaker_name() const { return breaker_name_; }
    double retry_after() const { return retry_after_; }  // seconds, never negative

  private:
    std::string breaker_name_;
    double retry_after_;
};

class CircuitBreaker {
  public:
    explicit CircuitBreaker(std::string name = "default", int failure_threshold = 3, double reset_timeout = 60.0,
                            MonotonicClock clock = {});
    CircuitBreaker(const CircuitBreaker&) = delete;
    CircuitBreaker& operator=(const CircuitBreaker&) = delete;

    const std::string& name() const { return name_; }
    int failure_threshold() const { return failure_threshold_; }
    double reset_timeout() const { return reset_timeout_; }

    // The current state; an open breaker whose pause has passed turns half-open here.
    CircuitState state();
    bool is_open();
    int failure_count() const;
    // Forces closed with no failures counted.
    void reset();

    // Runs `fn` unless the breaker is open (then throws CircuitBreakerOpen without calling it), counts how it
    // ended, and hands back its result or lets its error pass.
    template <class F>
    std::invoke_result_t<F&> call(F&& fn) {
        return guarded(fn);
    }
    // The twin for work that runs concurrently with other calls; the same rules.
    template <class F>
    std::invoke_result_t<F&> async_call(F&& fn) {
        return guarded(fn);
    }

  private:
    template <class F>
    std::invoke_result_t<F&> guarded(F& fn) {
        before_call();
        try {
            if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
                fn();
                on_success();
            } else {
                auto result = fn();
                on_success();
                return result;
            }
        } catch (const common::Cancelled&) {
            throw;
        } catch (const std::exception& e) {
            on_failure(e.what());
            throw;
        } catch (...) {
            on_failure("unknown error");
            throw;
        }
    }

    void before_call();
    void on_success();
    void on_failure(const std::string& what);
    void check_half_open_locked();

    const std::string name_;
    const int failure_threshold_;
    const double reset_timeout_;
    const MonotonicClock clock_;

    mutable std::mutex mu_;  // guards the three fields below
    CircuitState state_ = CircuitState::CLOSED;
    int failure_count_ = 0;
    double last_failure_time_ = 0.0;
};

}  // namespace pipeline::ai_client
