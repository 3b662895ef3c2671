#pragma once
// Parallel sends to peers. `fan_out` runs a bounded number of calls side by side and waits for all of them;
// `get_background_pool()` takes fire-and-forget work (block broadcasts from the block-finalised callback) so
// that a request never waits for peers. Both are thread-safe.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

namespace velk::network {

// Calls fn(0) .. fn(n - 1) on up to `max_parallel` threads and returns when all have returned. Errors thrown
// by fn are swallowed: each call reports its own outcome. Safe to call from any thread, also from pool
// workers.
void fan_out(std::size_t n, std::size_t max_parallel, const std::function<void(std::size_t)>& fn);

// A small pool of named daemon threads ("velk-netpool") with a bounded queue. Created on first use and never
// destroyed, so queued work never meets a destroyed pool at exit.
class BackgroundPool {
  public:
    BackgroundPool(std::size_t threads, std::size_t max_queued);
    BackgroundPool(const BackgroundPool&) = delete;
    BackgroundPool& operator=(const BackgroundPool&) = delete;

    // Queues `job`; false (and the job dropped and counted) when the queue is full.
    bool post(std::function<void()> job);
    std::size_t queued() const;
    uint64_t dropped() const;
    // Blocks until the queue is empty and no job runs (tests and orderly shutdown).
    void wait_idle();

  private:
    void run();

    mutable std::mutex mu_;  // guards queue_, running_, dropped_
    std::condition_variable work_cv_;
    std::condition_variable idle_cv_;
    std::deque<std::function<void()>> queue_;
    std::size_t running_ = 0;
    uint64_t dropped_ = 0;
    std::size_t max_queued_;
};

BackgroundPool& get_background_pool();

}  // namespace velk::network
