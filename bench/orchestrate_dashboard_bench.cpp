// The project dashboard on a 100 MB activity log beside `tail -n 20` of the same file, in the same run.
// The dashboard is what one anonymous GET /project/dashboard costs; its two logs are read from their end,
// so the cost should not follow the log's size. The counter x_tail is the dashboard's time divided by
// tail's (the program started and run to its end, as a reader would): the goal is at most 2.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/json.h"
#include "common/process.h"
#include "pipeline/orchestrator/orchestrate.h"
#include "pipeline/orchestrator/toolkit_files.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uintmax_t LOG_BYTES = 100ull * 1024 * 1024;

// A root of its own with a 100 MB activity log and a small decision log; made once per process.
const fs::path& bench_log() {
    static const fs::path path = [] {
        const fs::path root = fs::temp_directory_path() / ("velk-dashboard-bench-" + std::to_string(::getpid()));
        fs::create_directories(root / "data");
        ::setenv("VELK_ROOT", root.c_str(), 1);
        const fs::path log = root / "data" / "activity_log.jsonl";
        std::ofstream out(log, std::ios::binary);
        std::uintmax_t written = 0;
        for (long i = 0; written < LOG_BYTES; ++i) {
            const common::Json entry{{"timestamp", "2026-03-01T10:15:30.123456"},
                                     {"action", i % 3 ? "task_start" : "gate_check"},
                                     {"detail", "งาน " + std::to_string(i) + ": build the payment service and its tests"},
                                     {"task_id", "task_" + std::to_string(10000000 + i)},
                                     {"status", i % 3 ? "start" : "gate_pass"},
                                     {"files", common::Json::array({"api/payments.py", "tests/test_payments.py"})}};
            const std::string line = pipeline::orchestrator::jsonl_line(entry) + "\n";
            out << line;
            written += line.size();
        }
        std::ofstream decisions(root / "data" / "decisions.jsonl", std::ios::binary);
        for (int i = 0; i < 200; ++i) decisions << common::Json{{"id", i}, {"summary", "use SQLite"}}.dump() << "\n";
        // The 100 MB file goes when the process ends.
        static struct Cleanup {
            fs::path dir;
            ~Cleanup() {
                std::error_code ec;
                fs::remove_all(dir, ec);
            }
        } cleanup{root};
        return log;
    }();
    return path;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_DashboardOn100MBLogBesideTail(benchmark::State& state) {
    const fs::path& log = bench_log();
    std::size_t shown = 0;
    double mine = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const common::Json dash = pipeline::orchestrator::get_dashboard();
        mine += seconds_since(t0);
        shown = dash["activities"].size();
        benchmark::DoNotOptimize(shown);
    }
    mine /= static_cast<double>(state.iterations());
    constexpr int TAIL_RUNS = 20;
    double tail = 0;
    bool tail_ok = true;
    for (int i = 0; i < TAIL_RUNS; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        const auto r = common::run(common::Sandbox::own, {"tail", "-n", "20", log.string()});
        tail += seconds_since(t0);
        tail_ok = tail_ok && r.ok();
    }
    tail /= TAIL_RUNS;
    state.counters["log_mb"] = static_cast<double>(fs::file_size(log)) / (1024.0 * 1024.0);
    state.counters["activities"] = static_cast<double>(shown);
    state.counters["dashboard_ms"] = mine * 1e3;
    state.counters["tail_ms"] = tail_ok ? tail * 1e3 : -1;
    state.counters["x_tail"] = tail_ok && tail > 0 ? mine / tail : -1;
}
BENCHMARK(BM_DashboardOn100MBLogBesideTail)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
