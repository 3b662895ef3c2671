// Activations admitted per second through the resource limiter: admission reads a CPU sample that is renewed
// at most about once a second, so it never sleeps; the contended case runs several admitting threads at once.

#include <benchmark/benchmark.h>

#include <string>

#include "velk/brain/resource_limiter.h"

namespace {

velk::brain::ResourceLimiter& limiter() {
    static auto* l = [] {
        velk::brain::ResourceConfig cfg;
        cfg.max_cpu_percent = 100.0;  // admit whatever the machine's load
        cfg.max_ram_mb = 0;
        cfg.max_concurrent_tasks = 1 << 20;
        return new velk::brain::ResourceLimiter(cfg);
    }();
    return *l;
}

void BM_AdmitActivation(benchmark::State& state) {
    auto& l = limiter();
    const std::string id = "task-" + std::to_string(state.thread_index());
    int64_t admitted = 0;
    for (auto _ : state) {
        if (l.can_accept_task() && l.acquire_slot(id)) {
            ++admitted;
            l.release_slot(id);
        }
    }
    state.counters["admitted_per_s"] = benchmark::Counter(static_cast<double>(admitted), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AdmitActivation)->Threads(1)->Threads(4)->UseRealTime();

}  // namespace
