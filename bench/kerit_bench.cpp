// A chain query's coin lock and payout (lock, block, unlock and distribute, block) after 1,000, 10,000 and
// 50,000 earlier answered queries on one in-memory ledger: the cost of a query should not grow with the
// number of queries already answered. The earlier queries are committed as a node commits them: blocks
// close until nothing is pending (at most MAX_TX_PER_BLOCK transactions each), so the measured blocks hold
// the measured query's own transactions, not a backlog left over from the set-up.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "common/test_support.h"
#include "velk/chain/kerit.h"
#include "velk/chain/ledger.h"

namespace {

using velk::chain::KeritManager;
using velk::chain::Ledger;

constexpr int kQueriesPerBlock = 100;

bool answer_query(KeritManager& kerit, const std::string& id) {
    return kerit.lock_for_query(id, "asker", "qh").ok && kerit.unlock_and_distribute(id, "ah", {"n1", "n2"}).ok;
}

void BM_QueryLockAndPayout(benchmark::State& state) {
    common::testing::TempRoot root;
    Ledger ledger(root.path() / "data");
    double now = 1'700'000'000.0;
    KeritManager kerit(ledger, [&now] { return now; }, {1'000'000, 1'000'000});
    ledger.create_account("asker", "user");
    if (!ledger.submit_tx(velk::chain::Transaction(velk::chain::TxType::TRANSFER, "treasury", "asker",
                                                    1'000'000'000'000))
             .ok) {
        state.SkipWithError("funding refused");
        return;
    }
    ledger.produce_block("node_000");
    const int64_t earlier = state.range(0);
    const auto commit_pending = [&ledger] {
        while (ledger.pending_count() > 0) {
            if (!ledger.produce_block("node_000")) return false;
        }
        return true;
    };
    for (int64_t i = 0; i < earlier; ++i) {
        if (!answer_query(kerit, "earlier-" + std::to_string(i))) {
            state.SkipWithError("an earlier query was refused");
            return;
        }
        if (i % kQueriesPerBlock == kQueriesPerBlock - 1 && !commit_pending()) {
            state.SkipWithError("a block was refused");
            return;
        }
    }
    if (!commit_pending()) {
        state.SkipWithError("a block was refused");
        return;
    }
    int64_t n = 0;
    for (auto _ : state) {
        const std::string id = "bench-" + std::to_string(n++);
        if (!kerit.lock_for_query(id, "asker", "qh").ok) {
            state.SkipWithError("lock refused");
            break;
        }
        ledger.produce_block("node_000");
        if (!kerit.unlock_and_distribute(id, "ah", {"n1", "n2"}).ok) {
            state.SkipWithError("payout refused");
            break;
        }
        ledger.produce_block("node_000");
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["height"] = static_cast<double>(ledger.chain_height());
    state.counters["pending_left"] = static_cast<double>(ledger.pending_count());
}
BENCHMARK(BM_QueryLockAndPayout)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(50000)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace
