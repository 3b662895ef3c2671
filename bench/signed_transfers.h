#pragma once
// Blocks of signed transfers for the benchmarks that time validation and apply: wallets funded by the
// treasury in one block, then blocks of one transfer from each wallet.

#include <cstdint>
#include <utility>
#include <vector>

#include "velk/chain/ledger.h"
#include "velk/crypto/wallet.h"

namespace velk::bench {

inline constexpr int kTxPerBlock = 100;

// kTxPerBlock fresh wallets, each given coin by the treasury in one produced block.
inline std::vector<velk::crypto::WalletKeyPair> funded_wallets(velk::chain::Ledger& ledger) {
    using velk::chain::Transaction;
    using velk::chain::TxType;
    std::vector<velk::crypto::WalletKeyPair> wallets;
    for (int i = 0; i < kTxPerBlock; ++i) {
        wallets.push_back(velk::crypto::create_wallet());
        ledger.submit_tx(Transaction(TxType::TRANSFER, "treasury", wallets.back().address, 1'000'000'000));
    }
    ledger.produce_block("bench");
    return wallets;
}

// One signed transfer from each wallet; `serial` keeps every transaction's hash distinct.
inline std::vector<velk::chain::Transaction> signed_transfers(
    const std::vector<velk::crypto::WalletKeyPair>& wallets, int64_t& serial) {
    using velk::chain::Transaction;
    using velk::chain::TxType;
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

}  // namespace velk::bench
