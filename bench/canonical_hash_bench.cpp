// Canonical hashing of a transaction beside two anchors measured in the same run: Python's
// json.dumps(sort_keys=True, ensure_ascii=False) + hashlib.sha256 over the same map (python3 is started
// once per payload and times its own loop), and raw SHA-256 of the same canonical bytes. The counters
// x_python and x_raw_sha256 are the transaction hash rate divided by each anchor's rate.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>

#include "common/hash.h"
#include "common/json.h"
#include "common/process.h"
#include "velk/chain/transaction.h"

namespace {

using velk::chain::Transaction;
using velk::chain::TxType;

// 0: a transfer with a Thai reason; 1: a query payout with its distribution map (the nested case).
Transaction sample(int kind) {
    if (kind == 0) {
        return Transaction(TxType::TRANSFER, "velk_0123456789abcdef0123456789abcdef01234567", "treasury",
                           1'000'000, {{"reason", "ค่าบริการถามตอบ"}}, 7);
    }
    common::Json dist = {{"node_a", 150'000}, {"node_b", 150'000}, {"treasury", 400'000},
                         {"architect", 200'000}, {"holders_pool", 100'000}};
    return Transaction(TxType::QUERY_UNLOCK, "velk_0123456789abcdef0123456789abcdef01234567", "distribution", 0,
                       {{"query_id", "q-5f1c2a9e7b3d"}, {"answer_hash", std::string(64, 'a')},
                        {"distribution", dist}, {"unlock_amount", 1'000'000}},
                       3);
}

const char* const PYTHON_ANCHOR = R"(import hashlib, json, sys, time
p = json.loads(sys.stdin.read())
n, start = 0, time.perf_counter()
while True:
    for _ in range(1000):
        h = hashlib.sha256(json.dumps(p, sort_keys=True, ensure_ascii=False).encode()).hexdigest()
    n += 1000
    spent = time.perf_counter() - start
    if spent > 1.0:
        break
print(n / spent, h)
)";

struct Anchor {
    double python_per_s = 0;  // 0 when python3 is missing or disagrees
    std::string python_note;
    double sha256_per_s = 0;
};

double sha256_rate(const std::string& bytes) {
    using clock = std::chrono::steady_clock;
    int64_t n = 0;
    const auto start = clock::now();
    double spent = 0;
    while (spent < 0.5) {
        for (int i = 0; i < 10'000; ++i) benchmark::DoNotOptimize(common::sha256_hex(bytes));
        n += 10'000;
        spent = std::chrono::duration<double>(clock::now() - start).count();
    }
    return static_cast<double>(n) / spent;
}

const Anchor& anchor(int kind) {
    static std::map<int, Anchor> cache;
    auto it = cache.find(kind);
    if (it != cache.end()) return it->second;
    const Transaction tx = sample(kind);
    const std::string text = common::canonical_dumps(tx.hash_payload(), false);
    Anchor a;
    a.sha256_per_s = sha256_rate(text);
    if (!common::on_path("python3")) {
        a.python_note = "python3 not found";
    } else {
        common::ProcessOptions opts;
        opts.stdin_data = text;
        opts.timeout_s = 60;
        const common::ProcessResult r = common::run({"python3", "-c", PYTHON_ANCHOR}, opts);
        const auto space = r.out.find(' ');
        if (!r.ok() || space == std::string::npos) {
            a.python_note = "python3 failed: " + r.err.substr(0, 80);
        } else if (r.out.substr(space + 1, 64) != tx.tx_hash) {
            a.python_note = "python3 hashed differently";
        } else {
            a.python_per_s = std::stod(r.out.substr(0, space));
        }
    }
    return cache.emplace(kind, a).first->second;
}

void report(benchmark::State& state, const Anchor& a, double per_s) {
    state.counters["sha256_per_s"] = a.sha256_per_s;
    state.counters["x_raw_sha256"] = per_s / a.sha256_per_s;
    if (a.python_per_s > 0) {
        state.counters["python_per_s"] = a.python_per_s;
        state.counters["x_python"] = per_s / a.python_per_s;
    } else {
        state.SetLabel(a.python_note);
    }
}

// The loop's own wall-clock rate, so the ratios compare like with like.
template <class F>
double timed_loop(benchmark::State& state, F&& body) {
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) body();
    const double spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetItemsProcessed(state.iterations());
    return static_cast<double>(state.iterations()) / std::max(spent, 1e-9);
}

// The full path: canonical text of the payload, SHA-256, hex.
void BM_TransactionHash(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    const Anchor& a = anchor(kind);
    const Transaction tx = sample(kind);
    const double per_s = timed_loop(state, [&] { benchmark::DoNotOptimize(tx.compute_hash()); });
    report(state, a, per_s);
}
BENCHMARK(BM_TransactionHash)->Arg(0)->Arg(1);

// The general writer on the payload as a map (what block, envelope and provenance hashes use).
void BM_CanonicalDumpsOfPayloadMap(benchmark::State& state) {
    const common::Json payload = sample(static_cast<int>(state.range(0))).hash_payload();
    std::string out;
    timed_loop(state, [&] {
        out.clear();
        common::canonical_append(out, payload, false);
        benchmark::DoNotOptimize(out.data());
    });
}
BENCHMARK(BM_CanonicalDumpsOfPayloadMap)->Arg(0)->Arg(1);

// Raw SHA-256 hex of the same canonical bytes.
void BM_RawSha256(benchmark::State& state) {
    const std::string text = common::canonical_dumps(sample(static_cast<int>(state.range(0))).hash_payload(), false);
    state.SetLabel(std::to_string(text.size()) + " bytes");
    timed_loop(state, [&] { benchmark::DoNotOptimize(common::sha256_hex(text)); });
}
BENCHMARK(BM_RawSha256)->Arg(0)->Arg(1);

}  // namespace
