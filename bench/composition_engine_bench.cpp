// Composition engine: `compose` latency (p50, p95) over a 5,000-entry knowledge memory in the MINI and
// STANDARD configurations (the first call with its lazy heavy build, later calls, a cache hit), and the heavy
// build's time and the process's peak resident memory at 1,000 and 5,000 entries.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/json.h"
#include "pipeline/brain/v2/compose/composition_cache.h"
#include "pipeline/brain/v2/compose/composition_engine.h"
#include "pipeline/brain/v2/compose/hardware_profile.h"

namespace {

using common::Json;
using namespace pipeline::brain::v2::compose;

// Entries of about eighty words drawn from a Zipf-like vocabulary of 3,000, with tags and subjects.
std::shared_ptr<const Json> entries(std::size_t n) {
    static std::map<std::size_t, std::shared_ptr<const Json>> cache;
    auto& doc = cache[n];
    if (doc) return doc;
    std::mt19937 rng(42);
    std::vector<std::string> vocab;
    for (int i = 0; i < 3000; ++i) vocab.push_back("w" + std::to_string(i));
    std::vector<double> weights;
    for (int i = 1; i <= 3000; ++i) weights.push_back(1.0 / i);
    std::discrete_distribution<int> zipf(weights.begin(), weights.end());
    const auto words = [&](int k) {
        std::string s;
        for (int i = 0; i < k; ++i) s += (i ? " " : "") + vocab[zipf(rng)];
        return s;
    };
    Json d = Json::object();
    for (std::size_t i = 0; i < n; ++i) {
        d["km_" + std::to_string(i)] = {
            {"title", words(4)},
            {"question", words(8)},
            {"answer", words(60) + " " + std::to_string(rng() % 500)},
            {"tags", {vocab[rng() % 200], vocab[rng() % 200], vocab[rng() % 200]}},
            {"subject", "s" + std::to_string(rng() % 12)},
            {"grade", std::to_string(rng() % 6)}};
    }
    doc = std::make_shared<const Json>(std::move(d));
    return doc;
}

// Distinct "why" questions over the common words, so later calls are composed and not cached.
std::string question(std::size_t k) {
    return "ทำไม w" + std::to_string(k % 40) + " w" + std::to_string(40 + k % 97) + " w" +
           std::to_string(137 + k % 311);
}

MatrixConfig config(HardwareTier tier, bool lazy = true) {
    MatrixConfig hw = HardwareProfile::for_tier(tier).matrix_config();
    hw.lazy_heavy_modules = lazy;
    return hw;
}

double peak_rss_mb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_maxrss) / 1024.0;
}

double ms_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

void report_percentiles(benchmark::State& state, std::vector<double> ms) {
    if (ms.empty()) return;
    std::sort(ms.begin(), ms.end());
    const auto at = [&](double p) {
        return ms[std::min(ms.size() - 1, static_cast<std::size_t>(p * ms.size()))];
    };
    state.counters["p50_ms"] = at(0.50);
    state.counters["p95_ms"] = at(0.95);
}

HardwareTier tier_of(const benchmark::State& state) { return static_cast<HardwareTier>(state.range(0)); }

// The first question on a fresh lazy engine, which builds the heavy indexes.
void BM_ComposeFirstCall(benchmark::State& state) {
    const auto e = entries(5000);
    std::vector<double> ms;
    for (auto _ : state) {
        state.PauseTiming();
        auto engine =
            CompositionEngine::create(e, nullptr, nullptr, nullptr, nullptr, nullptr, config(tier_of(state)));
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(engine->compose(question(0)));
        ms.push_back(ms_since(t0));
        state.counters["similarity_built"] = engine->stats()["similarity_built"].get<bool>() ? 1 : 0;
    }
    report_percentiles(state, ms);
    state.counters["peak_rss_mb"] = peak_rss_mb();
}
BENCHMARK(BM_ComposeFirstCall)
    ->Arg(static_cast<int>(HardwareTier::MINI))
    ->Arg(static_cast<int>(HardwareTier::STANDARD))
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

std::shared_ptr<CompositionEngine> warm_engine(HardwareTier tier) {
    static std::map<HardwareTier, std::shared_ptr<CompositionEngine>> engines;
    auto& engine = engines[tier];
    if (!engine) {
        engine = CompositionEngine::create(entries(5000), nullptr, nullptr, nullptr, nullptr, nullptr,
                                           config(tier));
        engine->compose(question(0));
    }
    return engine;
}

// Later questions, each new to the cache.
void BM_ComposeLaterCalls(benchmark::State& state) {
    auto engine = warm_engine(tier_of(state));
    std::vector<double> ms;
    std::size_t k = 1;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(engine->compose(question(k++)));
        ms.push_back(ms_since(t0));
    }
    report_percentiles(state, ms);
}
BENCHMARK(BM_ComposeLaterCalls)
    ->Arg(static_cast<int>(HardwareTier::MINI))
    ->Arg(static_cast<int>(HardwareTier::STANDARD))
    ->Unit(benchmark::kMillisecond);

// A question whose verified answer is cached.
void BM_ComposeCacheHit(benchmark::State& state) {
    auto engine = warm_engine(tier_of(state));
    std::string cached;
    for (std::size_t k = 1000; k < 1200 && cached.empty(); ++k) {
        const auto got = engine->compose(question(k));
        if (got && got->verified) cached = question(k);
    }
    if (cached.empty()) {
        // The synthetic words rarely pass verification; store one composed answer as verified, so the
        // lookup path through compose is what is measured.
        cached = question(1000);
        auto got = engine->compose(cached);
        if (!got) {
            state.SkipWithError("nothing composed to cache");
            return;
        }
        got->verified = true;
        engine->answer_cache()->put(cached, *got);
    }
    std::vector<double> ms;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(engine->compose(cached));
        ms.push_back(ms_since(t0));
    }
    report_percentiles(state, ms);
}
BENCHMARK(BM_ComposeCacheHit)
    ->Arg(static_cast<int>(HardwareTier::MINI))
    ->Arg(static_cast<int>(HardwareTier::STANDARD))
    ->Unit(benchmark::kMicrosecond);

// The heavy build alone: an eager construction less a lazy one over the same entries (MINI sizes).
void BM_HeavyBuild(benchmark::State& state) {
    const auto e = entries(static_cast<std::size_t>(state.range(0)));
    double heavy_ms = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        auto t0 = std::chrono::steady_clock::now();
        auto lazy = CompositionEngine::create(e, nullptr, nullptr, nullptr, nullptr, nullptr,
                                              config(HardwareTier::MINI, true));
        const double light_ms = ms_since(t0);
        lazy.reset();
        state.ResumeTiming();
        t0 = std::chrono::steady_clock::now();
        auto eager = CompositionEngine::create(e, nullptr, nullptr, nullptr, nullptr, nullptr,
                                               config(HardwareTier::MINI, false));
        heavy_ms = ms_since(t0) - light_ms;
        state.counters["similarity_built"] = eager->stats()["similarity_built"].get<bool>() ? 1 : 0;
    }
    state.counters["heavy_ms"] = heavy_ms;
    state.counters["peak_rss_mb"] = peak_rss_mb();
}
BENCHMARK(BM_HeavyBuild)->Arg(1000)->Arg(5000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
