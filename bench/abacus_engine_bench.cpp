// The abacus engine's `process` beside the raw calls it is made of, and its maintenance beside writing
// the same files once.
//
//   process/flash_hit and process/miss beside raw_parts: SHA-256 of the query, seven MD5 digests and one
//     HMAC-SHA256 (goal: process within 3x of raw_parts).
//   maintain/100k: maintenance over 100,000 accumulator patterns beside write_anchor, which writes the
//     documents maintenance left on disk once more with write_atomic (goal within 2x). `lock_wait_ms` is
//     how long a concurrent `process` waited for the engine lock during the run.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/fs.h"
#include "common/hash.h"
#include "pipeline/brain/abacus/engine.h"

namespace {

using namespace pipeline::brain::abacus;

constexpr const char* ENGINE_BENCH_KEY = "alpha-bravo-charlie-delta-echo-foxtrot1";

ConfigPtr engine_bench_config(const std::string& name) {
    auto config = std::make_shared<AbacusConfig>();
    config->data_dir = std::filesystem::temp_directory_path() / ("velk-abacus-engine-bench-" + name);
    std::filesystem::remove_all(config->data_dir);
    config->signing_key = ENGINE_BENCH_KEY;
    config->clock = [] { return 1'700'000'000.0; };
    config->draw = [] { return 0.0; };
    config->flags.canary_deploy = false;
    return config;
}

void BM_ProcessFlashHit(benchmark::State& state) {
    auto config = engine_bench_config("hit");
    AbacusEngine engine(config);
    engine.maintain_every = 0;
    const std::string q = "what is a systems programming language";
    FlashRecord r;
    r.pattern_hash = common::sha256_hex(q);
    r.answer = "A language for writing operating systems and tools.";
    r.hits = 5;
    r.confidence = 0.9;
    r.sources = 3;
    r.created_at = config->now();
    r.complete(config->now(), config->signing_key);
    engine.flash.put(FlashTier::HOT, r);
    for (auto _ : state) benchmark::DoNotOptimize(engine.process(q));
}
BENCHMARK(BM_ProcessFlashHit)->Name("process/flash_hit");

void BM_ProcessMiss(benchmark::State& state) {
    AbacusEngine engine(engine_bench_config("miss"));
    engine.maintain_every = 0;
    std::vector<std::string> queries;
    for (int i = 0; i < 1000; ++i)
        queries.push_back("how do I deploy a docker container number " + std::to_string(i));
    std::size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(engine.process(queries[i++ % queries.size()]));
}
BENCHMARK(BM_ProcessMiss)->Name("process/miss");

void BM_RawParts(benchmark::State& state) {
    const common::HmacSha256Key key(ENGINE_BENCH_KEY);
    const std::string q = "what is a systems programming language";
    for (auto _ : state) {
        const std::string hash = common::sha256_hex(q);
        for (int k = 0; k < 7; ++k) benchmark::DoNotOptimize(common::md5(hash + ":" + std::to_string(k)));
        benchmark::DoNotOptimize(key.digest(hash + "A language for writing operating systems and tools."));
    }
}
BENCHMARK(BM_RawParts)->Name("raw_parts");

// An engine whose accumulator holds 100,000 patterns. Recording them saves the accumulator every 100
// queries, so the engine is made once and shared by the maintenance benchmark and its anchor.
AbacusEngine* engine_with_patterns() {
    static std::unique_ptr<AbacusEngine> shared;
    if (shared) return shared.get();
    auto engine = std::make_unique<AbacusEngine>(engine_bench_config("patterns"));
    engine->maintain_every = 0;
    for (int i = 0; i < 100000; ++i) {
        AbacusContext ctx;
        ctx.query_hash = common::sha256_hex("q" + std::to_string(i));
        ctx.trace_id = "t" + std::to_string(i);
        ctx.columns = {{"backend", 160}, {"devops", 120}};
        ctx.active_count = 2;
        engine->accumulator.record(ctx, i % 5 != 0);
    }
    shared = std::move(engine);
    return shared.get();
}

void BM_Maintain(benchmark::State& state) {
    AbacusEngine* engine = engine_with_patterns();
    double waited_ms = 0;
    int runs = 0;
    for (auto _ : state) {
        double wait = 0;
        std::atomic<bool> started{false};
        std::thread chat([&] {
            while (!started.load()) std::this_thread::yield();
            // Maintenance over 100,000 patterns runs far longer; the chat arrives once it holds the lock.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            const auto t0 = std::chrono::steady_clock::now();
            engine->process("a chat waiting for maintenance");
            wait = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        });
        started = true;
        engine->maintain();
        chat.join();
        waited_ms += wait;
        ++runs;
    }
    state.counters["lock_wait_ms"] = runs ? waited_ms / runs : 0.0;
}
BENCHMARK(BM_Maintain)->Name("maintain/100k")->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_WriteAnchor(benchmark::State& state) {
    AbacusEngine* engine = engine_with_patterns();
    engine->maintain();
    const auto dir = engine->config()->data_dir;
    std::vector<std::pair<std::filesystem::path, std::string>> docs;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.is_regular_file())
            docs.emplace_back(dir / ("copy-" + e.path().filename().string()), *common::read_text(e.path()));
    for (auto _ : state) {
        for (const auto& [path, text] : docs) common::write_atomic(path, text);
    }
}
BENCHMARK(BM_WriteAnchor)->Name("maintain/write_anchor")->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
