// Chain queries end to end in one process: coin lock, routing, compute, payout, provenance and a
// consensus round that closes a block, on a fresh store in a temporary folder.

#include <benchmark/benchmark.h>

#include "common/test_support.h"
#include "velk/orchestrator/orchestrator.h"

namespace {

void BM_ProcessQuery(benchmark::State& state) {
    common::testing::TempRoot root;
    {
        velk::orchestrator::VELKOrchestrator orch(root.path() / "data");
        orch.initialize();
        int i = 0;
        for (auto _ : state) {
            auto r = orch.process_query("benchmark question " + std::to_string(i++));
            if (!r.success) state.SkipWithError(r.error.c_str());
        }
        state.SetItemsProcessed(state.iterations());
    }
}
BENCHMARK(BM_ProcessQuery)->Unit(benchmark::kMillisecond)->Iterations(200)->UseRealTime();

}  // namespace
