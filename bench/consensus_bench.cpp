// Consensus rounds per second: five validators, 100 transactions per block, with and without the
// SQLite chain store behind the ledger (the store writes each block with synchronous FULL).

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

#include "velk/chain/consensus.h"
#include "common/test_support.h"
#include "velk/chain/ledger.h"
#include "velk/persistence/persistence.h"

namespace {

namespace fs = std::filesystem;

void BM_ConsensusRound(benchmark::State& state) {
    const bool with_store = state.range(0) != 0;
    // Declared first so it is destroyed last: the store and the ledger both keep files under this
    // folder, and the ledger holds a raw pointer to the store.
    common::testing::TempRoot dir;
    std::unique_ptr<velk::persistence::VELKPersistence> store;
    if (with_store) store = std::make_unique<velk::persistence::VELKPersistence>(dir.path() / "velk_chain.db");
    velk::chain::Ledger ledger(dir.path() / "data", store.get());
    velk::chain::BFTConsensus engine(ledger);
    for (int i = 0; i < 5; ++i) engine.register_validator("cog-node-" + std::to_string(i));

    int64_t n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < 100; ++i) {
            // The counter runs on across rounds, so each block of 100 pays each of the 50 sinks
            // exactly twice.
            velk::chain::Transaction tx(velk::chain::TxType::TRANSFER, "treasury",
                                        "sink-" + std::to_string(n++ % 50), 1000);
            ledger.submit_tx(tx);
        }
        state.ResumeTiming();
        auto block = engine.run_round();
        // The result of submit_tx is not looked at, so a refused transaction shows up here as a
        // short block.
        if (!block || block->tx_count() != 100) {
            state.SkipWithError("round did not commit 100 transactions");
            break;
        }
        benchmark::DoNotOptimize(block);
    }
    // Items are rounds, not transactions; multiply the rate by 100 for transactions per second.
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(with_store ? "with chain store" : "in memory");
}
// Wall time counts the waits for disk syncs, which CPU time would leave out.
BENCHMARK(BM_ConsensusRound)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
