// One run of a trivial program through CodeExecutor::execute (blocked-pattern scan, work folder, exact
// environment, limits, capture, classification, audit) as the same user (VELK_BWRAP=off), the same run in
// the bubblewrap sandbox, and a bare posix_spawn of python3 on the same program file, taking turns within
// each iteration so the shared machine's load weighs on all alike. The search at inference makes up to 24
// such runs. The counter "ratio" is the same-user run's time over the bare spawn's (goal at most 1.2);
// "sandbox_ratio" is the sandboxed run's over the same-user run's (goal at most 2).

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "pipeline/brain/cognition/code_executor.h"

namespace {

const char* const kProgram = "def add(a, b):\n    return a + b\n\nassert add(2, 3) == 5\n";

void bare_spawn(const std::string& path) {
    char python[] = "python3";
    std::string file = path;
    char* args[] = {python, file.data(), nullptr};
    // The environment the executor's restricted runs get, so both start the same interpreter alike.
    char e1[] = "PYTHONDONTWRITEBYTECODE=1", e2[] = "PYTHONHASHSEED=0", e3[] = "PATH=/usr/bin:/usr/local/bin",
         e4[] = "HOME=/tmp", e5[] = "LANG=en_US.UTF-8";
    char* env[] = {e1, e2, e3, e4, e5, nullptr};
    pid_t pid = -1;
    if (::posix_spawn(&pid, "/usr/bin/python3", nullptr, nullptr, args, env) != 0) return;
    int status = 0;
    ::waitpid(pid, &status, 0);
}

void BM_ExecuteBesideBareSpawn(benchmark::State& state) {
    const std::string path = (std::filesystem::temp_directory_path() / "velk_exec_bench.py").string();
    std::ofstream(path) << kProgram;
    pipeline::brain::cognition::CodeExecutor executor(10);
    const char* setting = std::getenv("VELK_BWRAP");
    const std::string sandbox = setting ? setting : "bwrap";
    double executor_s = 0, sandboxed_s = 0, bare_s = 0;
    for (auto _ : state) {
        ::setenv("VELK_BWRAP", "off", 1);
        auto t0 = std::chrono::steady_clock::now();
        const auto result = executor.execute(kProgram);
        auto t1 = std::chrono::steady_clock::now();
        ::setenv("VELK_BWRAP", sandbox.c_str(), 1);
        const auto sandboxed = executor.execute(kProgram);
        auto t2 = std::chrono::steady_clock::now();
        bare_spawn(path);
        auto t3 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(result.passed);
        benchmark::DoNotOptimize(sandboxed.passed);
        executor_s += std::chrono::duration<double>(t1 - t0).count();
        sandboxed_s += std::chrono::duration<double>(t2 - t1).count();
        bare_s += std::chrono::duration<double>(t3 - t2).count();
    }
    std::filesystem::remove(path);
    const double n = double(state.iterations());
    state.counters["executor_ms"] = executor_s * 1000 / n;
    state.counters["sandboxed_ms"] = sandboxed_s * 1000 / n;
    state.counters["bare_ms"] = bare_s * 1000 / n;
    state.counters["ratio"] = bare_s > 0 ? executor_s / bare_s : 0;
    state.counters["sandbox_ratio"] = executor_s > 0 ? sandboxed_s / executor_s : 0;
}
BENCHMARK(BM_ExecuteBesideBareSpawn)->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace
