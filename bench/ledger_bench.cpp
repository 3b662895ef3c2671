// Ledger hot paths: transactions validated and applied per second in blocks of 100 signed wallet
// transfers (hash recomputation, Ed25519 verification, running-copy apply, supply invariant), and blocks
// stored per second in the SQLite chain store (one transaction per block, synchronous FULL).


#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "common/test_support.h"
#include "velk/chain/ledger.h"
#include "velk/crypto/wallet.h"
#include "velk/persistence/persistence.h"

namespace {

namespace fs = std::filesystem;
using velk::chain::Block;
using velk::chain::Transaction;
using velk::chain::TxType;

constexpr int kTxPerBlock = 100;

std::vector<Transaction> signed_transfers(const std::vector<velk::crypto::WalletKeyPair>& wallets, int64_t& serial) {
    std::vector<Transaction> txs;
    txs.reserve(kTxPerBlock);
    for (int i = 0; i < kTxPerBlock; ++i) {
        const auto& w = wallets[static_cast<size_t>(i)];
        Transaction tx(TxType::TRANSFER, w.address, "sink", 1, {{"n", serial++}}, 0, w.public_key);
        tx.sign(w.private_key);
        txs.push_back(std::move(tx));
    }
    return txs;
}

void BM_ValidateAndApplySignedBlock(benchmark::State& state) {
    common::testing::TempRoot dir;
    velk::chain::Ledger ledger(dir.path() / "data");
    std::vector<velk::crypto::WalletKeyPair> wallets;
    for (int i = 0; i < kTxPerBlock; ++i) {
        wallets.push_back(velk::crypto::create_wallet());
        ledger.submit_tx(Transaction(TxType::TRANSFER, "treasury", wallets.back().address, 1'000'000'000));
    }
    ledger.produce_block("bench");
    int64_t serial = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Block last = ledger.get_latest_block();
        Block block(last.index + 1, last.block_hash, signed_transfers(wallets, serial), "bench");
        state.ResumeTiming();
        velk::chain::Outcome out = ledger.append_block(block);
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

}  // namespace
