// The answer engine's knowledge store at 100,000 entries: building the index from the knowledge file
// (streamed parse, word cutting, index, cache write), loading it back from the cache, and the latency of
// keyword and core-fact searches. The files live in a temporary folder removed at exit.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "common/fs.h"
#include "common/json.h"
#include "bench/thai_phrases.h"
#include "pipeline/brain/v3/kb_store.h"

namespace {

using pipeline::brain::v3::KBStore;
namespace fs = std::filesystem;

constexpr int ENTRIES = 100000;
constexpr int CORE_FACTS = 300;

// The data folder with a knowledge file of ENTRIES entries and a small core-fact set.
struct Fixture {
    fs::path dir;
    std::vector<std::string> questions;
    explicit Fixture(int entries = ENTRIES) {
        char tmpl[] = "/tmp/velk-bench-kb-XXXXXX";
        const char* made = ::mkdtemp(tmpl);
        if (made == nullptr) std::abort();
        dir = made;
        const auto words = bench::thai_vocabulary();
        std::mt19937 rng(42);
        // Written entry by entry: one ordered map of 100,000 keys would be slow to build.
        std::string km = "{";
        for (int i = 0; i < entries; ++i) {
            const common::Json entry = {{"title", bench::phrase(rng, words, 1, 3)},
                                        {"question", bench::phrase(rng, words, 3, 8) + "คืออะไร"},
                                        {"answer", bench::phrase(rng, words, 10, 40)},
                                        {"tags", {"bench"}},
                                        {"subject", "general"}};
            if (i > 0) km += ",\n";
            km += "\"e" + std::to_string(i) + "\": " + common::dumps(entry, {.ensure_ascii = false});
        }
        km += "}";
        common::write_atomic(dir / pipeline::brain::v3::KNOWLEDGE_MEMORY_FILE, km);
        common::Json facts = common::Json::array();
        for (int i = 0; i < CORE_FACTS; ++i) {
            facts.push_back({{"question", bench::phrase(rng, words, 2, 4)}, {"answer", bench::phrase(rng, words, 5, 10)}});
        }
        common::write_atomic(dir / pipeline::brain::v3::CORE_FACTS_FILE,
                             common::dumps(facts, {.ensure_ascii = false}));
        for (int i = 0; i < 64; ++i) questions.push_back(bench::phrase(rng, words, 2, 6) + "คืออะไร");
    }
    ~Fixture() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_KbIndexBuild(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        KBStore store(f.dir);
        store.load(true);
        benchmark::DoNotOptimize(store.stats());
    }
    state.counters["entries"] = ENTRIES;
}
BENCHMARK(BM_KbIndexBuild)->Unit(benchmark::kSecond)->Iterations(2);

void BM_KbCacheLoad(benchmark::State& state) {
    auto& f = fixture();
    {
        KBStore warm(f.dir);
        warm.load();  // leaves a current cache behind
    }
    for (auto _ : state) {
        KBStore store(f.dir);
        store.load();
        benchmark::DoNotOptimize(store.stats());
    }
}
BENCHMARK(BM_KbCacheLoad)->Unit(benchmark::kMillisecond)->Iterations(3);

// A loaded store of `entries` entries (the questions are drawn the same way at every size).
KBStore& loaded_store(int entries = ENTRIES) {
    static std::map<int, std::pair<std::unique_ptr<Fixture>, std::unique_ptr<KBStore>>> stores;
    auto& slot = stores[entries];
    if (!slot.second) {
        slot.first = entries == ENTRIES ? nullptr : std::make_unique<Fixture>(entries);
        slot.second = std::make_unique<KBStore>(slot.first ? slot.first->dir : fixture().dir);
        slot.second->load();
    }
    return *slot.second;
}

// Latency by store size: it should grow far slower than the store.
void BM_KbSearchKeyword(benchmark::State& state) {
    auto& store = loaded_store(static_cast<int>(state.range(0)));
    const auto& questions = fixture().questions;
    std::size_t i = 0;
    for (auto _ : state) {
        auto hits = store.search_keyword(questions[i++ % questions.size()], 10);
        benchmark::DoNotOptimize(hits.data());
    }
}
BENCHMARK(BM_KbSearchKeyword)->Arg(1000)->Arg(10000)->Arg(ENTRIES)->Unit(benchmark::kMicrosecond);

void BM_KbSearchCoreFacts(benchmark::State& state) {
    auto& store = loaded_store();
    const auto& questions = fixture().questions;
    std::size_t i = 0;
    for (auto _ : state) {
        auto hits = store.search_core_facts(questions[i++ % questions.size()], 5);
        benchmark::DoNotOptimize(hits.data());
    }
    state.counters["core_facts"] = CORE_FACTS;
}
BENCHMARK(BM_KbSearchCoreFacts)->Unit(benchmark::kMicrosecond);

}  // namespace
