#pragma once
// Runs one call on a named, detached worker thread and waits for it a bounded time. The worker owns a share
// of everything its call captures, so a caller that stops waiting leaves nothing dangling; its late result is
// dropped. Workers still running after their caller gave up are counted: while MAX_ABANDONED_WORKERS of them
// are alive no new worker starts and the call is refused as if it had timed out, so a hanging collaborator
// cannot pile up threads.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/thread.h"

namespace pipeline::brain::v2::thinking {

inline constexpr int MAX_ABANDONED_WORKERS = 8;

enum class WorkerStatus {
    done,       // the call returned a value
    failed,     // the call threw (the message is kept)
    timed_out,  // the wait ended first; the worker is abandoned
    refused,    // too many abandoned workers are still running, or no thread could start
};

// Abandoned workers still running.
int abandoned_workers();

// Runs `body` on a worker under the declared `name` and waits at most `timeout_s` seconds. On a
// failure `error` gets the exception's text.
WorkerStatus run_on_worker(common::ThreadName name, double timeout_s, std::function<void()> body,
                           std::string* error = nullptr);

// The typed form: the value of `fn` when it returned in time.
template <class T>
struct WorkerResult {
    WorkerStatus status = WorkerStatus::refused;
    std::optional<T> value;
    std::string error;
};

template <class T, class Fn>
WorkerResult<T> run_on_worker_for(common::ThreadName name, double timeout_s, Fn fn) {
    auto slot = std::make_shared<std::optional<T>>();
    WorkerResult<T> out;
    out.status = run_on_worker(
        name, timeout_s, [slot, fn = std::move(fn)]() mutable { *slot = fn(); }, &out.error);
    // The worker's write is ordered before `done` by the helper's lock; after a time-out the slot is left
    // to the worker alone.
    if (out.status == WorkerStatus::done) out.value = std::move(*slot);
    return out;
}

}  // namespace pipeline::brain::v2::thinking
