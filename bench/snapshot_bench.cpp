// Snapshot of a generated project tree (2,000 files, 200 MB in 40 folders) beside `cp -a` of the same tree in
// the same run: a run's end and every rollback wait on this copy. Goal: at most 1.5 times `cp -a`.
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "common/fs.h"
#include "common/process.h"
#include "pipeline/projects/revision_tracker.h"

namespace {

namespace fs = std::filesystem;

// The tree is written on the first call; the process id in its name keeps parallel runs apart.
const fs::path& bench_tree() {
    static const fs::path root = [] {
        const fs::path dir = fs::temp_directory_path() / ("velk-snapshot-bench-" + std::to_string(::getpid()));
        std::string body(100 * 1024, 'x');
        for (int i = 0; i < 2000; ++i) {
            // Contents cycle through 26 variants, so file 27 starts with 'b' like file 1.
            body[0] = static_cast<char>('a' + i % 26);
            common::write_atomic(dir / "src" / ("pkg" + std::to_string(i % 40)) / ("file" + std::to_string(i) + ".py"),
                                 body);
        }
        return dir;
    }();
    return root;
}

void BM_Snapshot(benchmark::State& state) {
    // A sibling of the tree, so both lie on the same filesystem.
    const fs::path dest = bench_tree().parent_path() / (bench_tree().filename().string() + "-snap");
    for (auto _ : state) {
        // The copy starts without a destination. The removal is inside the timed loop here and in
        // BM_CpArchive, so both carry that cost.
        fs::remove_all(dest);
        benchmark::DoNotOptimize(pipeline::projects::copy_tree(bench_tree(), dest));
    }
    fs::remove_all(dest);
    state.SetBytesProcessed(state.iterations() * 2000 * 100 * 1024);
}

void BM_CpArchive(benchmark::State& state) {
    const fs::path dest = bench_tree().parent_path() / (bench_tree().filename().string() + "-cp");
    common::ProcessOptions options;
    options.timeout_s = 600;
    for (auto _ : state) {
        // With the destination still there, cp would put the tree inside it instead of making it
        // the copy.
        fs::remove_all(dest);
        const auto r = common::run(common::Sandbox::own, {"cp", "-a", bench_tree().string(), dest.string()}, options);
        if (!r.ok()) state.SkipWithError(("cp -a failed: " + r.err).c_str());
    }
    fs::remove_all(dest);
    state.SetBytesProcessed(state.iterations() * 2000 * 100 * 1024);
}

BENCHMARK(BM_Snapshot)->Unit(benchmark::kMillisecond)->UseRealTime();
// Wall time is needed because cp works in a child process, whose CPU time is not the benchmark's
// own.
BENCHMARK(BM_CpArchive)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// BENCHMARK_MAIN would leave no place to delete the tree after the last benchmark.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(bench_tree(), ec);
    return 0;
}
