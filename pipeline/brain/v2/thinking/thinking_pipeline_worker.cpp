/*
 * Hands a call to a detached thread and waits for it through a WorkerState that both sides co-own
 * by shared_ptr, so whichever finishes last frees it. The mutex in that state settles the race
 * between finishing and giving up: either the caller sees finished, or the worker sees abandoned.
 * The process-wide count g_abandoned goes up when a caller gives up and down when that worker
 * ends.
 */
#include "pipeline/brain/v2/thinking/thinking_pipeline_worker.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "common/thread.h"

namespace pipeline::brain::v2::thinking {
namespace {

std::atomic<int> g_abandoned{0};

struct WorkerState {
    std::mutex mu;
    std::condition_variable cv;
    bool finished = false;
    bool abandoned = false;
    bool threw = false;
    std::string error;
};

}  // namespace

int abandoned_workers() { return g_abandoned.load(); }

WorkerStatus run_on_worker(common::ThreadName name, double timeout_s, std::function<void()> body,
                           std::string* error) {
    if (g_abandoned.load() >= MAX_ABANDONED_WORKERS) return WorkerStatus::refused;
    auto state = std::make_shared<WorkerState>();
    try {
        common::start_thread(name, [state, body = std::move(body)]() mutable {
            bool threw = false;
            std::string message;
            try {
                body();
            } catch (const std::exception& e) {
                threw = true;
                message = e.what();
            } catch (...) {
                threw = true;
                message = "unknown failure";
            }
            // Drop what the call captured before telling the caller, so nothing it owns outlives the wait
            // longer than needed.
            body = nullptr;
            std::lock_guard lock(state->mu);
            state->finished = true;
            state->threw = threw;
            state->error = std::move(message);
            // The caller sets abandoned and adds to the count under this same mutex, so the
            // subtraction follows its addition and the count cannot drop below zero.
            if (state->abandoned) g_abandoned.fetch_sub(1);
            state->cv.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return WorkerStatus::refused;
    }
    std::unique_lock lock(state->mu);
    // A negative timeout counts as zero: the wait then only checks whether the body has already
    // finished.
    const auto limit = std::chrono::duration<double>(timeout_s < 0 ? 0 : timeout_s);
    if (!state->cv.wait_for(lock, limit, [&] { return state->finished; })) {
        state->abandoned = true;
        g_abandoned.fetch_add(1);
        return WorkerStatus::timed_out;
    }
    if (state->threw) {
        if (error) *error = state->error;
        return WorkerStatus::failed;
    }
    return WorkerStatus::done;
}

}  // namespace pipeline::brain::v2::thinking
