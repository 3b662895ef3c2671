/*
 * Runs work on threads in two ways: fan_out spreads one batch over short-lived threads and waits
 * for it, while BackgroundPool queues single jobs for long-lived workers and refuses new ones when
 * full. In both, an exception ends at the job that threw it. The pool's queue and counters are
 * shared under one mutex.
 */
#include "velk/network/worker_pool.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "common/log.h"
#include "common/thread.h"

namespace velk::network {

void fan_out(std::size_t n, std::size_t max_parallel, const std::function<void(std::size_t)>& fn) {
    if (n == 0) return;
    // An exception leaving a thread's function would end the process, and in the serial loop it
    // would skip the remaining items.
    auto guarded = [&fn](std::size_t i) {
        try {
            fn(i);
        } catch (const std::exception& e) {
            common::logger("velk.transport").debug("parallel send failed: {}", e.what());
        } catch (...) {
        }
    };
    // A limit of 0 still gives one worker, and 3 items with a limit of 8 give 3. The early return
    // for 0 items keeps the clamp range valid.
    std::size_t workers = std::clamp<std::size_t>(max_parallel, 1, n);
    if (workers == 1) {
        for (std::size_t i = 0; i < n; ++i) guarded(i);
        return;
    }
    std::atomic<std::size_t> next{0};
    auto body = [&] {
        for (std::size_t i = next++; i < n; i = next++) guarded(i);
    };
    std::vector<std::thread> threads;
    // The calling thread works too, so 4 workers need 3 new threads.
    threads.reserve(workers - 1);
    for (std::size_t t = 1; t < workers; ++t) threads.push_back(common::start_thread("velk-peer-call", body));
    body();
    for (auto& t : threads) t.join();
}

BackgroundPool::BackgroundPool(std::size_t threads, std::size_t max_queued) : max_queued_(max_queued) {
    for (std::size_t i = 0; i < threads; ++i) {
        // The workers are detached, keep using this object and never return, so the pool must
        // outlive them.
        common::start_thread("velk-netpool", [this] { run(); }).detach();
    }
}

bool BackgroundPool::post(std::function<void()> job) {
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (queue_.size() >= max_queued_) {
            ++dropped_;
            common::logger("velk.transport")
                .warn("Background send queue full ({} jobs); job dropped", queue_.size());
            return false;
        }
        queue_.push_back(std::move(job));
    }
    work_cv_.notify_one();
    return true;
}

std::size_t BackgroundPool::queued() const {
    std::lock_guard<std::mutex> lock(mu_);
    return queue_.size();
}

uint64_t BackgroundPool::dropped() const {
    std::lock_guard<std::mutex> lock(mu_);
    return dropped_;
}

void BackgroundPool::wait_idle() {
    std::unique_lock<std::mutex> lock(mu_);
    // A job taken off the queue may still be running, so an empty queue alone is not idle.
    idle_cv_.wait(lock, [this] { return queue_.empty() && running_ == 0; });
}

void BackgroundPool::run() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> lock(mu_);
            work_cv_.wait(lock, [this] { return !queue_.empty(); });
            job = std::move(queue_.front());
            queue_.pop_front();
            ++running_;
        }
        try {
            job();
        } catch (const std::exception& e) {
            common::logger("velk.transport").debug("background job failed: {}", e.what());
        } catch (...) {
        }
        {
            std::lock_guard<std::mutex> lock(mu_);
            --running_;
            if (queue_.empty() && running_ == 0) idle_cv_.notify_all();
        }
    }
}

BackgroundPool& get_background_pool() {
    // Never deleted, because the detached workers use it until the process ends.
    static BackgroundPool* p = new BackgroundPool(4, 256);
    return *p;
}

}  // namespace velk::network
