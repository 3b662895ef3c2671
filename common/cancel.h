#pragma once
// Cancellation by the caller's stop token: the error a blocking call raises when its wait was ended by the
// token, and a sleep the token cuts short. A cancelled call is neither a success nor a failure of what was
// asked, so a circuit breaker counts it neither way.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <stop_token>
#include <string>

namespace common {

class Cancelled : public std::runtime_error {
  public:
    Cancelled() : std::runtime_error("cancelled") {}
    explicit Cancelled(const std::string& what) : std::runtime_error(what) {}
};

// Sleeps `seconds` (nothing when <= 0) unless `stop` fires first. False when it was stopped.
inline bool sleep_unless_stopped(double seconds, std::stop_token stop) {
    if (stop.stop_requested()) return false;
    if (seconds <= 0) return true;
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    const auto span = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(seconds));
    cv.wait_for(lock, stop, span, [] { return false; });
    return !stop.stop_requested();
}

}  // namespace common
