// Canonical hashing of a transaction beside two anchors over the very same bytes: Python's
// json.dumps(sort_keys=True, ensure_ascii=False) + hashlib.sha256 over the same map, and raw SHA-256 hex
// of the same canonical text. All three run in alternating batches inside one loop (the transaction
// hash, raw SHA-256, then a batch in a python3 process kept running beside the benchmark, which times
// only its own loop over the map it parsed once), so all three see the same machine load; the processes
// take turns and never run at the same time. Every sample is built once with a fixed timestamp, so all
// three hash the same text. Rates are per CPU second of the hashing thread and of the Python process
// (single-threaded), so time spent waiting for a core on a busy machine counts against neither side; the
// wall-clock ratios are reported beside them. x_python and x_raw_sha256 are the transaction hash rate
// divided by each anchor's rate.

#include <benchmark/benchmark.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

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

// Reads the map as one line of JSON (in the order the transaction builds it), then for every line holding a count hashes the map that many times
// and answers the CPU and wall seconds of that loop alone and the last hash.
const char* const PYTHON_ANCHOR = R"(import hashlib, json, sys, time
p = json.loads(sys.stdin.buffer.readline().decode("utf-8"))
for line in sys.stdin.buffer:
    n = int(line)
    cpu0, wall0 = time.process_time(), time.perf_counter()
    for _ in range(n):
        h = hashlib.sha256(json.dumps(p, sort_keys=True, ensure_ascii=False).encode()).hexdigest()
    cpu, wall = time.process_time() - cpu0, time.perf_counter() - wall0
    sys.stdout.write("%r %r %s\n" % (cpu, wall, h))
    sys.stdout.flush()
)";

// A python3 process running PYTHON_ANCHOR on one sample's map, kept for the benchmark's run and fed one
// batch at a time. Any failure leaves it unusable, with `note` saying why; the benchmark then reports
// no Python ratio.
class PythonAnchor {
  public:
    PythonAnchor(const std::string& text, const std::string& want_hash) : want_(want_hash) {
        if (!common::on_path("python3")) {
            note = "python3 not found";
            return;
        }
        int to_child[2], from_child[2];
        if (pipe(to_child) != 0) {
            note = "pipe failed";
            return;
        }
        if (pipe(from_child) != 0) {
            close(to_child[0]);
            close(to_child[1]);
            note = "pipe failed";
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
        for (int fd : {to_child[0], to_child[1], from_child[0], from_child[1]}) {
            posix_spawn_file_actions_addclose(&actions, fd);
        }
        std::vector<std::string> args = {"python3", "-c", PYTHON_ANCHOR};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int rc = posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(to_child[0]);
        close(from_child[1]);
        to_ = fdopen(to_child[1], "w");
        from_ = fdopen(from_child[0], "r");
        if (rc != 0 || to_ == nullptr || from_ == nullptr) {
            pid_ = -1;
            note = "python3 could not start";
            return;
        }
        signal(SIGPIPE, SIG_IGN);  // a child that died shows as a failed write, not a killed benchmark
        std::fputs(text.c_str(), to_);
        std::fputc('\n', to_);
        // The first batch warms the interpreter's caches and checks that it hashes as the node does.
        batch(64);
        cpu_s = wall_s = 0;
        hashes = 0;
    }

    ~PythonAnchor() {
        if (to_ != nullptr) std::fclose(to_);  // end of input ends the script
        if (from_ != nullptr) std::fclose(from_);
        if (pid_ > 0) {
            int status = 0;
            waitpid(pid_, &status, 0);
        }
    }

    bool ok() const { return note.empty(); }

    // Hashes `n` more times in the Python process; false (and a note) when it did not answer.
    bool batch(int n) {
        if (pid_ <= 0 || !note.empty()) return false;
        char line[256];
        if (std::fprintf(to_, "%d\n", n) < 0 || std::fflush(to_) != 0 ||
            std::fgets(line, sizeof line, from_) == nullptr) {
            note = "python3 stopped answering";
            return false;
        }
        double cpu = 0, wall = 0;
        char hash[65] = {};
        if (std::sscanf(line, "%lf %lf %64s", &cpu, &wall, hash) != 3) {
            note = "python3 answered badly";
            return false;
        }
        if (want_ != hash) {
            note = "python3 hashed differently";
            return false;
        }
        cpu_s += cpu;
        wall_s += wall;
        hashes += n;
        return true;
    }

    std::string note;
    double cpu_s = 0;
    double wall_s = 0;
    double hashes = 0;

  private:
    std::string want_;
    pid_t pid_ = -1;
    FILE* to_ = nullptr;
    FILE* from_ = nullptr;
};

// One anchor process per sample, started on first use and kept until the program ends (each benchmark
// repetition counts afresh).
PythonAnchor& python_anchor(int kind) {
    static std::map<int, std::unique_ptr<PythonAnchor>> anchors;
    auto& a = anchors[kind];
    // The map as the transaction lists its fields (and the data its keys), so Python sorts what the
    // node sorts; the hash check shows both sides hash the same text.
    if (!a) {
        a = std::make_unique<PythonAnchor>(common::dumps(sample(kind).hash_payload()), sample(kind).tx_hash);
    }
    a->cpu_s = a->wall_s = a->hashes = 0;
    return *a;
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

// Python hashes per batch: about as long as a batch of the transaction hash and one of raw SHA-256.
constexpr int PYTHON_BATCH = 40;

// The full path (canonical text of the payload, SHA-256, hex) in alternating batches with raw SHA-256
// hex of the same text and with the Python reference. The reported time is the transaction batches' CPU
// time.
void BM_TransactionHash(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    PythonAnchor& py = python_anchor(kind);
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
        py.batch(PYTHON_BATCH);
    }
    const double n = static_cast<double>(state.iterations()) * BATCH;
    state.SetItemsProcessed(static_cast<int64_t>(n));
    state.SetLabel(std::to_string(text.size()) + " bytes" + (py.ok() ? "" : "; " + py.note));
    const double per_cpu_s = n / hashing.cpu;
    state.counters["x_raw_sha256"] = raw.cpu / hashing.cpu;
    state.counters["x_raw_sha256_wall"] = raw.wall / hashing.wall;
    if (py.ok() && py.cpu_s > 0) {
        state.counters["python_per_s"] = py.hashes / py.cpu_s;
        state.counters["x_python"] = per_cpu_s / (py.hashes / py.cpu_s);
        state.counters["x_python_wall"] = (n / hashing.wall) / (py.hashes / py.wall_s);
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
