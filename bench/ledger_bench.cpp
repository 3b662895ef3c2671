// Ledger hot paths: transactions validated and applied per second in blocks of 100 signed wallet
// transfers (hash recomputation, Ed25519 verification, running-copy apply, supply invariant), and blocks
// stored per second in the SQLite chain store (one transaction per block, synchronous FULL).
// With a chain store, a ledger restored at heights of 1,000, 10,000 and 50,000 blocks: its heap in use (flat
// beyond the window: the window's blocks and the fixed-size filter of older transactions) and restore
// time, and the time to apply and store one more block, with the default window of 1,000 blocks in memory
// beside a window of every block (0). Args: height, window.


#include <malloc.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "common/test_support.h"
#include "bench/signed_transfers.h"
#include "velk/chain/ledger.h"
#include "velk/crypto/wallet.h"
#include "velk/persistence/persistence.h"

namespace {

namespace fs = std::filesystem;
using velk::chain::Block;
using velk::chain::Transaction;
using velk::chain::TxType;

using velk::bench::kTxPerBlock;
using velk::bench::signed_transfers;

void BM_ValidateAndApplySignedBlock(benchmark::State& state) {
    common::testing::TempRoot dir;
    velk::chain::Ledger ledger(dir.path() / "data");
    const std::vector<velk::crypto::WalletKeyPair> wallets = velk::bench::funded_wallets(ledger);
    int64_t serial = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Block last = ledger.get_latest_block();
        Block block(last.index + 1, last.block_hash, signed_transfers(wallets, serial), "bench");
        state.ResumeTiming();
        velk::chain::Outcome out = ledger.append_block(std::move(block));
        if (!out.ok) state.SkipWithError(out.message.c_str());
    }
    state.SetItemsProcessed(state.iterations() * kTxPerBlock);
}
BENCHMARK(BM_ValidateAndApplySignedBlock)->Unit(benchmark::kMillisecond);

void BM_StoreBlockWithAccounts(benchmark::State& state) {
    common::testing::TempRoot dir;
    velk::persistence::VELKPersistence store(dir.path() / "velk_chain.db");
    std::vector<velk::crypto::WalletKeyPair> wallets;
    for (int i = 0; i < kTxPerBlock; ++i) wallets.push_back(velk::crypto::create_wallet());
    int64_t serial = 0;
    int64_t index = 0;
    std::string prev(64, '0');
    for (auto _ : state) {
        state.PauseTiming();
        Block block(index++, prev, signed_transfers(wallets, serial), "bench");
        prev = block.block_hash;
        common::Json accounts = common::Json::object();
        for (const auto& w : wallets) {
            velk::chain::Account a;
            a.address = w.address;
            a.balance = 1'000'000 + serial;
            accounts[a.address] = a.to_dict();
        }
        common::Json dict = block.to_dict();
        state.ResumeTiming();
        store.save_block_and_accounts(dict, accounts);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StoreBlockWithAccounts)->Unit(benchmark::kMillisecond)->UseRealTime();

std::size_t heap_in_use() {
    const struct mallinfo2 mi = ::mallinfo2();
    return mi.uordblks + mi.hblkhd;
}

constexpr int kTransfersPerBlock = 20;

// A block of treasury transfers to a fixed set of sinks (unsigned: the treasury is the node's own).
Block transfer_block(int64_t index, const std::string& prev, int64_t& serial) {
    std::vector<Transaction> txs;
    txs.reserve(kTransfersPerBlock);
    for (int k = 0; k < kTransfersPerBlock; ++k) {
        txs.emplace_back(TxType::TRANSFER, "treasury", "sink" + std::to_string(k), 1, common::Json{{"n", serial++}});
    }
    return Block(index, prev, std::move(txs), "bench");
}

// A chain store of `height` blocks after genesis, written a batch of blocks per transaction (the set-up
// only; the ledger's own path stores one block per transaction), with the accounts those blocks leave.
void write_chain(const fs::path& db, const fs::path& data, int64_t height, int64_t& serial) {
    velk::persistence::VELKPersistence store(db);
    std::string prev;
    common::Json accounts = common::Json::object();
    {
        velk::chain::Ledger genesis(data, &store);
        prev = genesis.get_latest_block().block_hash;
        velk::chain::Account treasury = *genesis.get_account("treasury");
        treasury.balance -= height * kTransfersPerBlock;
        accounts["treasury"] = treasury.to_dict();
    }
    common::Json batch = common::Json::array();
    for (int64_t i = 1; i <= height; ++i) {
        Block b = transfer_block(i, prev, serial);
        prev = b.block_hash;
        batch.push_back(b.to_dict());
        if (batch.size() == 500 || i == height) {
            store.save_blocks(batch);
            batch = common::Json::array();
        }
    }
    for (int k = 0; k < kTransfersPerBlock; ++k) {
        velk::chain::Account sink;
        sink.address = "sink" + std::to_string(k);
        sink.balance = height;
        sink.created_at = 1'700'000'000.0;
        accounts[sink.address] = sink.to_dict();
    }
    store.save_accounts(accounts);
}

void BM_ApplyBlockAtHeightWithStore(benchmark::State& state) {
    const int64_t height = state.range(0);
    common::testing::TempRoot dir;
    const fs::path db = dir.path() / "velk_chain.db";
    int64_t serial = 0;
    write_chain(db, dir.path() / "data", height, serial);

    velk::persistence::VELKPersistence store(db);
    velk::chain::LedgerOptions options;
    options.window_blocks = state.range(1);
    const std::size_t heap_before = heap_in_use();
    const auto started = std::chrono::steady_clock::now();
    velk::chain::Ledger ledger(dir.path() / "data", &store, nullptr, options);
    const double restore_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const std::size_t heap_restored = heap_in_use();

    for (auto _ : state) {
        state.PauseTiming();
        Block last = ledger.get_latest_block();
        Block block = transfer_block(last.index + 1, last.block_hash, serial);
        state.ResumeTiming();
        velk::chain::Outcome out = ledger.append_block(std::move(block));
        if (!out.ok) {
            state.SkipWithError(out.message.c_str());
            break;
        }
    }
    const double mb = 1024.0 * 1024.0;
    state.counters["restore_s"] = restore_s;
    state.counters["heap_MB"] = static_cast<double>(heap_restored - heap_before) / mb;
    state.counters["heap_after_MB"] = static_cast<double>(heap_in_use() - heap_before) / mb;
    state.counters["blocks_in_memory"] = static_cast<double>(ledger.blocks_in_memory());
    state.counters["fingerprints_MB"] = static_cast<double>(ledger.fingerprint_bytes()) / mb;
}
BENCHMARK(BM_ApplyBlockAtHeightWithStore)
    // Every block in memory only up to 10,000: at 50,000 it would take about a gigabyte.
    ->Args({1000, 1000})
    ->Args({10000, 1000})
    ->Args({50000, 1000})
    ->Args({1000, 0})
    ->Args({10000, 0})
    ->Iterations(200)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
