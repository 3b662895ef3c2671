// Similarity accelerator: query searches per second and all-pairs neighbour lists over sparse vectors of
// about 30 features drawn from a 20,000-word vocabulary, on Eigen beside the plain loops.

#include <benchmark/benchmark.h>

#include <cmath>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>

#include "pipeline/brain/v2/compose/metal_accelerator.h"

namespace compose = pipeline::brain::v2::compose;

namespace {

constexpr std::size_t VOCAB = 20000;
constexpr std::size_t FEATURES = 30;

// Word frequencies are skewed: a few words are in many entries, most in few.
const compose::VectorSet& vectors(std::size_t n) {
    // Sets are generated once per size and shared, so the Eigen and plain runs score the same
    // vectors; std::map keeps the returned references valid when another size is added.
    static std::map<std::size_t, compose::VectorSet> cache;
    auto it = cache.find(n);
    if (it != cache.end()) return it->second;
    std::mt19937_64 rng(42);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    compose::VectorSet out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        // The power bends the even draw towards low numbers: 0.25 gives 0.125 * 20,000 = word
        // 2,500, so a quarter of the draws fall in the first eighth of the vocabulary. Repeats are
        // dropped by the set, and the loop goes on until there are 30 distinct words.
        std::set<std::size_t> words;
        while (words.size() < FEATURES) words.insert(static_cast<std::size_t>(std::pow(u(rng), 1.5) * VOCAB));
        compose::SparseVector v;
        for (std::size_t w : words) v.emplace_back("w" + std::to_string(w), 1.0 + 3.0 * u(rng));
        out.emplace_back("entry" + std::to_string(i), std::move(v));
    }
    return cache.emplace(n, std::move(out)).first->second;
}

// Peak resident memory of the process in MB since the last reset.
double peak_mb() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        // substr(6) drops the label and std::stod stops at the unit, so "VmHWM: 204800 kB" gives
        // 200. Without that line or file the result is 0.
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    }
    return 0.0;
}

// Writing 5 makes Linux set the peak back to the current resident size. The temporary stream
// flushes and closes at the end of the statement, so the reset has been requested by the time the
// function returns.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

void BM_QueryEigen(benchmark::State& state) {
    const auto& v = vectors(static_cast<std::size_t>(state.range(0)));
    const auto eigen = compose::make_eigen_backend();
    std::size_t q = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(eigen->batch_cosine_query(v, v[q++ % v.size()].second, 10));
    }
    state.counters["searches_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_QueryPlain(benchmark::State& state) {
    const auto& v = vectors(static_cast<std::size_t>(state.range(0)));
    std::size_t q = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(compose::plain_batch_cosine_query(v, v[q++ % v.size()].second, 10));
    }
    state.counters["searches_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_PairwiseEigen(benchmark::State& state) {
    const auto& v = vectors(static_cast<std::size_t>(state.range(0)));
    const auto eigen = compose::make_eigen_backend();
    // Read before the reset, which wipes it; the later peak still includes the vectors already in
    // memory.
    const double before = peak_mb();
    reset_peak();
    for (auto _ : state) benchmark::DoNotOptimize(eigen->pairwise_top_k(v, 30, 0.05, 5000));
    state.counters["peak_MB"] = peak_mb();
    state.counters["peak_before_MB"] = before;
    // One pass covers every row, so iterations times the set size makes the rate comparable with
    // the plain loops' rate.
    state.counters["rows_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * v.size()), benchmark::Counter::kIsRate);
}

// The plain loops are quadratic: a bounded sample of rows, each against every vector.
void BM_PairwisePlainRows(benchmark::State& state) {
    const auto& v = vectors(static_cast<std::size_t>(state.range(0)));
    constexpr std::size_t SAMPLE = 20;
    std::size_t first = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(compose::plain_pairwise_rows(v, first, SAMPLE, 30, 0.05));
        // Two iterations take rows 0 to 19 and 20 to 39; the modulo keeps the start inside the
        // set.
        first = (first + SAMPLE) % v.size();
    }
    state.counters["rows_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * SAMPLE), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_QueryEigen)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QueryPlain)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PairwiseEigen)->Arg(10000)->Arg(100000)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_PairwisePlainRows)->Arg(10000)->Arg(100000)->Iterations(2)->Unit(benchmark::kSecond);
