// Chain queries end to end in one process: coin lock, routing, compute, payout, provenance and a
// consensus round that closes a block, on a fresh store in a temporary folder.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>

#include "velk/orchestrator/orchestrator.h"

namespace {

void BM_ProcessQuery(benchmark::State& state) {
    std::random_device rd;
    auto dir = std::filesystem::temp_directory_path() / ("velk-bench-orch-" + std::to_string(rd()));
    {
        velk::orchestrator::VELKOrchestrator orch(dir);
        orch.initialize();
        int i = 0;
        for (auto _ : state) {
            auto r = orch.process_query("benchmark question " + std::to_string(i++));
            if (!r.success) state.SkipWithError(r.error.c_str());
        }
        state.SetItemsProcessed(state.iterations());
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_ProcessQuery)->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace
