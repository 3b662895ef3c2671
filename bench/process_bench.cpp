// Running a program and capturing its output through common::run beside a bare posix_spawn with a plain read
// loop, taking turns within each iteration so a change in the load of a shared machine weighs on both alike:
// a trivial program (the cost of starting one) and a 16 MiB output (the cost of reading one). The counter
// "ratio" is common::run's throughput over the bare loop's; the goal is at least 0.9.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "common/process.h"

extern char** environ;

namespace {

constexpr std::size_t k16MiB = 16u << 20;

// The baseline: posix_spawn with standard output on a pipe, read in 64 KiB blocks until it closes, then wait.
std::string bare_capture(const std::vector<std::string>& argv) {
    int fd[2];
    if (::pipe2(fd, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fd[1], 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fd[1]);
    std::string out;
    if (rc == 0) {
        char buf[65536];
        ssize_t n;
        while ((n = ::read(fd[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    ::close(fd[0]);
    return out;
}

void take_turns(benchmark::State& state, const std::vector<std::string>& argv, std::size_t expect_bytes) {
    using Clock = std::chrono::steady_clock;
    double bare_s = 0, run_s = 0;
    common::ProcessOptions options;
    options.max_output = expect_bytes + 1;
    for (auto _ : state) {
        auto t0 = Clock::now();
        const std::string a = bare_capture(argv);
        auto t1 = Clock::now();
        const common::ProcessResult r = common::run(common::Sandbox::own, argv, options);
        auto t2 = Clock::now();
        if (a.size() != expect_bytes || r.out.size() != expect_bytes || !r.ok()) {
            state.SkipWithError("a run did not capture the whole output");
            break;
        }
        bare_s += std::chrono::duration<double>(t1 - t0).count();
        run_s += std::chrono::duration<double>(t2 - t1).count();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["bare_per_s"] = bare_s > 0 ? n / bare_s : 0;
    state.counters["run_per_s"] = run_s > 0 ? n / run_s : 0;
    state.counters["ratio"] = run_s > 0 ? bare_s / run_s : 0;
    if (expect_bytes) state.SetBytesProcessed(static_cast<int64_t>(2 * expect_bytes * state.iterations()));
}

void BM_TrivialProgramTurns(benchmark::State& state) { take_turns(state, {"/bin/true"}, 0); }
BENCHMARK(BM_TrivialProgramTurns)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

void BM_SixteenMiBOutputTurns(benchmark::State& state) {
    take_turns(state, {"head", "-c", std::to_string(k16MiB), "/dev/zero"}, k16MiB);
}
BENCHMARK(BM_SixteenMiBOutputTurns)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
