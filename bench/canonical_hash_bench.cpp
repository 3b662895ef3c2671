// Canonical hashing of a transaction beside two anchors over the very same bytes: Python's
// json.dumps(sort_keys=True, ensure_ascii=False) + hashlib.sha256 over the same map (python3 is started
// once per payload and times only its own loop, after start-up and parsing), and raw SHA-256 hex of the
// same canonical text, measured in the same loop as the transaction hash (alternating batches), so both
// see the same machine load. Every sample is built once with a fixed timestamp, so all three hash the
// same text. Rates are per CPU second of the hashing thread (the Python process is single-threaded), so
// time the thread spends waiting for a core on a busy machine counts against neither side; the wall-clock
// ratios are reported beside them. x_python and x_raw_sha256 are the transaction hash rate divided by
// each anchor's rate.

#include <benchmark/benchmark.h>

#include <time.h>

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

// A clock reading as a node writes it: a double with a fraction.
constexpr double FIXED_TIMESTAMP = 1765843200.123456;

// 0: a transfer with a Thai reason; 1: a query payout with its distribution map (the nested case).
Transaction make_sample(int kind) {
    Transaction tx;
    if (kind == 0) {
        tx = Transaction(TxType::TRANSFER, "velk_0123456789abcdef0123456789abcdef01234567", "treasury", 1'000'000,
                         {{"reason", "ค่าบริการถามตอบ"}}, 7);
    } else {
        common::Json dist = {{"node_a", 150'000}, {"node_b", 150'000}, {"treasury", 400'000},
                             {"architect", 200'000}, {"holders_pool", 100'000}};
        tx = Transaction(TxType::QUERY_UNLOCK, "velk_0123456789abcdef0123456789abcdef01234567", "distribution", 0,
                         {{"query_id", "q-5f1c2a9e7b3d"}, {"answer_hash", std::string(64, 'a')},
                          {"distribution", dist}, {"unlock_amount", 1'000'000}},
                         3);
    }
    tx.timestamp = FIXED_TIMESTAMP;
    tx.tx_hash = tx.compute_hash();
    return tx;
}

const Transaction& sample(int kind) {
    static const Transaction samples[2] = {make_sample(0), make_sample(1)};
    return samples[kind];
}

// The canonical text every measurement of `kind` hashes.
const std::string& sample_text(int kind) {
    static const std::string texts[2] = {common::canonical_dumps(sample(0).hash_payload(), false),
                                         common::canonical_dumps(sample(1).hash_payload(), false)};
    return texts[kind];
}

// Prints the hashing rate per CPU second and per wall second, and the last hash.
const char* const PYTHON_ANCHOR = R"(import hashlib, json, sys, time
p = json.loads(sys.stdin.read())
n, cpu0, wall0 = 0, time.process_time(), time.perf_counter()
while True:
    for _ in range(1000):
        h = hashlib.sha256(json.dumps(p, sort_keys=True, ensure_ascii=False).encode()).hexdigest()
    n += 1000
    cpu = time.process_time() - cpu0
    if cpu > 1.0:
        break
print(n / cpu, n / (time.perf_counter() - wall0), h)
)";

struct PythonAnchor {
    double cpu_per_s = 0;  // 0 when python3 is missing or disagrees
    double wall_per_s = 0;
    std::string note;
};

const PythonAnchor& python_anchor(int kind) {
    static std::map<int, PythonAnchor> cache;
    auto it = cache.find(kind);
    if (it != cache.end()) return it->second;
    PythonAnchor a;
    if (!common::on_path("python3")) {
        a.note = "python3 not found";
    } else {
        common::ProcessOptions opts;
        opts.stdin_data = sample_text(kind);
        opts.timeout_s = 120;
        const common::ProcessResult r = common::run({"python3", "-c", PYTHON_ANCHOR}, opts);
        const auto first = r.out.find(' ');
        const auto second = first == std::string::npos ? first : r.out.find(' ', first + 1);
        if (!r.ok() || second == std::string::npos) {
            a.note = "python3 failed: " + r.err.substr(0, 80);
        } else if (r.out.substr(second + 1, 64) != sample(kind).tx_hash) {
            a.note = "python3 hashed differently";
        } else {
            a.cpu_per_s = std::stod(r.out.substr(0, first));
            a.wall_per_s = std::stod(r.out.substr(first + 1, second - first - 1));
        }
    }
    return cache.emplace(kind, a).first->second;
}

double thread_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

double wall_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Hashes per batch: large enough that reading the clocks costs well under 1 %.
constexpr int BATCH = 256;

struct Spent {
    double cpu = 0;
    double wall = 0;
};

template <class F>
void run_batch(Spent& spent, F&& body) {
    const double cpu0 = thread_cpu_seconds();
    const double wall0 = wall_seconds();
    for (int i = 0; i < BATCH; ++i) body();
    spent.cpu += thread_cpu_seconds() - cpu0;
    spent.wall += wall_seconds() - wall0;
}

// The full path (canonical text of the payload, SHA-256, hex) in alternating batches with raw SHA-256
// hex of the same text. The reported time is the transaction batches' CPU time.
void BM_TransactionHash(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    const PythonAnchor& py = python_anchor(kind);
    const Transaction& tx = sample(kind);
    const std::string& text = sample_text(kind);
    if (tx.compute_hash() != common::sha256_hex(text)) {
        state.SkipWithError("transaction hash text differs from the canonical text of its map");
        return;
    }
    Spent hashing, raw;
    for (auto _ : state) {
        const double before = hashing.cpu;
        run_batch(hashing, [&] { benchmark::DoNotOptimize(tx.compute_hash()); });
        state.SetIterationTime(hashing.cpu - before);
        run_batch(raw, [&] { benchmark::DoNotOptimize(common::sha256_hex(text)); });
    }
    const double n = static_cast<double>(state.iterations()) * BATCH;
    state.SetItemsProcessed(static_cast<int64_t>(n));
    state.SetLabel(std::to_string(text.size()) + " bytes" + (py.note.empty() ? "" : "; " + py.note));
    const double per_cpu_s = n / hashing.cpu;
    state.counters["x_raw_sha256"] = raw.cpu / hashing.cpu;
    state.counters["x_raw_sha256_wall"] = raw.wall / hashing.wall;
    if (py.cpu_per_s > 0) {
        state.counters["python_per_s"] = py.cpu_per_s;
        state.counters["x_python"] = per_cpu_s / py.cpu_per_s;
        state.counters["x_python_wall"] = (n / hashing.wall) / py.wall_per_s;
    }
}
BENCHMARK(BM_TransactionHash)->Arg(0)->Arg(1)->UseManualTime();

// The transaction's hash text alone, without the digest.
void BM_TransactionHashText(benchmark::State& state) {
    const Transaction& tx = sample(static_cast<int>(state.range(0)));
    std::string out;
    for (auto _ : state) {
        out.clear();
        tx.append_hash_text(out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TransactionHashText)->Arg(0)->Arg(1);

// The general writer on the payload as a map (what block, envelope and provenance hashes use).
void BM_CanonicalDumpsOfPayloadMap(benchmark::State& state) {
    const common::Json payload = sample(static_cast<int>(state.range(0))).hash_payload();
    std::string out;
    for (auto _ : state) {
        out.clear();
        common::canonical_append(out, payload, false);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CanonicalDumpsOfPayloadMap)->Arg(0)->Arg(1);

// Raw SHA-256 hex of the same canonical bytes, on its own.
void BM_RawSha256(benchmark::State& state) {
    const std::string& text = sample_text(static_cast<int>(state.range(0)));
    state.SetLabel(std::to_string(text.size()) + " bytes");
    for (auto _ : state) benchmark::DoNotOptimize(common::sha256_hex(text));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawSha256)->Arg(0)->Arg(1);

}  // namespace
