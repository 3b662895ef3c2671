// Instructions per second of the contract machine on an endless jump loop at the largest gas limit a
// deploy request may ask for: this bounds the work of one execute request.

#include <benchmark/benchmark.h>

#include "velk/api/routes_contract.h"
#include "velk/vm/contract_vm.h"

namespace {

void BM_JumpLoopAtTheGasCap(benchmark::State& state) {
    velk::vm::ContractVM vm;
    const std::string address =
        vm.deploy_source("bench", "JUMP 0", common::Json::object(), velk::api::MAX_REQUEST_GAS_LIMIT);
    int64_t steps = 0;
    for (auto _ : state) {
        const auto r = vm.execute(address, "bench");
        steps += r.steps;
        benchmark::DoNotOptimize(r.gas_used);
    }
    state.counters["instructions/s"] = benchmark::Counter(double(steps), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_JumpLoopAtTheGasCap)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CounterExample(benchmark::State& state) {
    velk::vm::ContractVM vm;
    const std::string address = vm.deploy_source(
        "bench", "LOAD counter\nPUSH 1\nADD\nSTORE counter\nLOAD counter\nLOG counter_updated\nHALT");
    for (auto _ : state) benchmark::DoNotOptimize(vm.execute(address, "bench").gas_used);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CounterExample);

}  // namespace
