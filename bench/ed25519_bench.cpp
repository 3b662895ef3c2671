// Ed25519 checks per second and per core: OpenSSL's EVP check, libsodium's crypto_sign_verify_detached,
// the node's verify (libsodium first), and the ledger validating and applying blocks of 100 signed
// wallet transfers (hash recomputation, signature check, address check, running-copy apply, supply
// invariant). Every rate is thread CPU time. The ledger's counters x_openssl, x_libsodium and x_faster
// are its transactions per CPU second divided by each verifier's checks per CPU second, the verifiers
// timed inside the same iterations, so load on a shared machine moves both sides alike. The ledger's
// block is moved in (moved:1), as block intake and chain sync hand it over, or copied in (moved:0), as a
// caller that keeps its block does. Compare the two each in a process of its own
// (--benchmark_filter='moved:1'): the second ledger in one process runs on a heap the first has warmed.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "common/hash.h"
#include "common/test_support.h"
#include "bench/signed_transfers.h"
#include "velk/chain/ledger.h"
#include "velk/crypto/ed25519_backends.h"
#include "velk/crypto/keys.h"
#include "velk/crypto/wallet.h"

namespace {

using velk::chain::Block;
using velk::chain::Transaction;
using velk::chain::TxType;
namespace ed = velk::crypto::ed25519;

using velk::bench::kTxPerBlock;
using velk::bench::signed_transfers;

double thread_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// What the node checks: signatures over the ASCII hex of a hash, each under its own key.
struct Signed {
    std::string message, signature, public_key;
};

const std::vector<Signed>& samples() {
    static const std::vector<Signed> all = [] {
        std::vector<Signed> out;
        for (int i = 0; i < 64; ++i) {
            const velk::crypto::KeyPair k = velk::crypto::generate_signing_keypair();
            std::string msg = common::sha256_hex("sample " + std::to_string(i));
            std::string sig = velk::crypto::sign(msg, k.private_key);
            out.push_back({std::move(msg), std::move(sig), k.public_key});
        }
        return out;
    }();
    return all;
}

using VerifyFn = bool (*)(std::string_view, std::string_view, std::string_view) noexcept;

void verify_loop(benchmark::State& state, VerifyFn fn) {
    const auto& s = samples();
    std::size_t i = 0;
    int64_t refused = 0;
    const double start = thread_cpu_seconds();
    for (auto _ : state) {
        const Signed& x = s[i++ % s.size()];
        refused += fn(x.message, x.signature, x.public_key) ? 0 : 1;
    }
    const double spent = thread_cpu_seconds() - start;
    if (refused) state.SkipWithError("a valid signature was refused");
    state.counters["per_cpu_s"] = static_cast<double>(state.iterations()) / std::max(spent, 1e-9);
}

void BM_VerifyOpenSslEvp(benchmark::State& state) { verify_loop(state, &ed::openssl_verify); }
BENCHMARK(BM_VerifyOpenSslEvp);

void BM_VerifyLibsodium(benchmark::State& state) { verify_loop(state, &ed::sodium_verify); }
BENCHMARK(BM_VerifyLibsodium);

void BM_VerifyNode(benchmark::State& state) { verify_loop(state, &velk::crypto::verify); }
BENCHMARK(BM_VerifyNode);

void BM_ValidateAndApplySignedTransfers(benchmark::State& state) {
    common::testing::TempRoot dir;
    velk::chain::Ledger ledger(dir.path() / "data");
    const std::vector<velk::crypto::WalletKeyPair> wallets = velk::bench::funded_wallets(ledger);
    // Each iteration also times both verifiers over as many checks as a block holds, so the ratios
    // compare work done under the same load on this (shared) machine.
    const auto& s = samples();
    double openssl_spent = 0;
    double sodium_spent = 0;
    auto anchor = [&](VerifyFn fn, double& spent_on) {
        const double start = thread_cpu_seconds();
        for (int i = 0; i < kTxPerBlock; ++i) {
            const Signed& x = s[static_cast<std::size_t>(i) % s.size()];
            benchmark::DoNotOptimize(fn(x.message, x.signature, x.public_key));
        }
        spent_on += thread_cpu_seconds() - start;
    };
    const bool moved = state.range(0) != 0;
    int64_t serial = 0;
    double spent = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Block last = ledger.get_latest_block();
        Block block(last.index + 1, last.block_hash, signed_transfers(wallets, serial), "bench");
        anchor(&ed::openssl_verify, openssl_spent);
        anchor(&ed::sodium_verify, sodium_spent);
        state.ResumeTiming();
        const double start = thread_cpu_seconds();
        velk::chain::Outcome out = moved ? ledger.append_block(std::move(block)) : ledger.append_block(block);
        spent += thread_cpu_seconds() - start;
        if (!out.ok) {
            state.SkipWithError(out.message.c_str());
            break;
        }
    }
    const double checks = static_cast<double>(state.iterations() * kTxPerBlock);
    const double openssl = checks / std::max(openssl_spent, 1e-9);
    const double sodium = checks / std::max(sodium_spent, 1e-9);
    const double tx_per_s = static_cast<double>(state.iterations() * kTxPerBlock) / std::max(spent, 1e-9);
    state.SetItemsProcessed(state.iterations() * kTxPerBlock);
    state.counters["tx_per_cpu_s"] = tx_per_s;
    state.counters["openssl_per_cpu_s"] = openssl;
    state.counters["libsodium_per_cpu_s"] = sodium;
    state.counters["x_openssl"] = tx_per_s / openssl;
    state.counters["x_libsodium"] = tx_per_s / sodium;
    state.counters["x_faster"] = tx_per_s / std::max(openssl, sodium);
    state.SetLabel(sodium >= openssl ? "faster verifier: libsodium" : "faster verifier: OpenSSL");
}
BENCHMARK(BM_ValidateAndApplySignedTransfers)->ArgName("moved")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
