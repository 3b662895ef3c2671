// The generative engine's concept graph: a build over 20,000 knowledge entries (the most a build reads),
// and loading a full graph file (500,000 edges) by the streamed parse beside parsing it whole into a
// document first. Heap in use at the loader's fullest point is reported beside the time, since memory is
// what the streamed parse saves most. Then the engine's `generate` on an idle engine and while a
// 20,000-entry rebuild runs on another thread (goal: within 2x of idle). Files live in a temporary folder
// removed at exit.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "common/fs.h"
#include "common/json.h"
#include "pipeline/brain/v2/generate/concept_graph.h"
#include "pipeline/brain/v2/generate/generative_engine.h"
#include "bench/thai_phrases.h"

namespace {

using pipeline::brain::v2::generate::ConceptGraph;
using pipeline::brain::v2::generate::GenerativeEngine;
namespace fs = std::filesystem;

constexpr int ENTRIES = 20000;

std::size_t heap_in_use() {
    const struct mallinfo2 mi = ::mallinfo2();
    return mi.uordblks + mi.hblkhd;
}

struct Fixture {
    fs::path dir;
    std::vector<common::Json> entries;
    fs::path graph_file;
    std::size_t edges = 0;
    Fixture() {
        char tmpl[] = "/tmp/velk-bench-generative-XXXXXX";
        const char* made = ::mkdtemp(tmpl);
        if (made == nullptr) std::abort();
        dir = made;
        // Two-word compounds widen the vocabulary to what a large knowledge memory holds, so one build
        // passes the 500,000-pair cap and the saved file is full size.
        const auto base = bench::thai_vocabulary();
        std::mt19937 rng(42);
        std::vector<std::string> compounds;
        std::uniform_int_distribution<std::size_t> pick(0, base.size() - 1);
        for (int i = 0; i < 30000; ++i)
            compounds.push_back(std::string(base[pick(rng)]) + std::string(base[pick(rng)]));
        const std::vector<std::string_view> words(compounds.begin(), compounds.end());
        for (int i = 0; i < ENTRIES; ++i) {
            entries.push_back(
                {{"question", bench::phrase(rng, words, 3, 8, " ")}, {"answer", bench::phrase(rng, words, 10, 40, " ")}});
        }
        ConceptGraph g;
        g.build(entries);
        graph_file = dir / "concept_graph.json";
        g.save(graph_file);
        edges = g.n_edges();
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

void BM_ConceptGraphBuild(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        ConceptGraph g;
        benchmark::DoNotOptimize(g.build(f.entries));
    }
    state.counters["entries"] = ENTRIES;
}
BENCHMARK(BM_ConceptGraphBuild)->Unit(benchmark::kMillisecond)->Iterations(1);

// The graph's own loader: parse events straight into its maps, then the neighbour weights.
void BM_ConceptGraphLoadStreamed(benchmark::State& state) {
    auto& f = fixture();
    std::size_t peak = 0;
    for (auto _ : state) {
        const std::size_t before = heap_in_use();
        ConceptGraph g;
        if (!g.load(f.graph_file)) state.SkipWithError("load failed");
        peak = std::max(peak, heap_in_use() - before);
        benchmark::DoNotOptimize(g.n_edges());
    }
    state.counters["edges"] = static_cast<double>(f.edges);
    state.counters["heap_MB"] = static_cast<double>(peak) / 1e6;
}
BENCHMARK(BM_ConceptGraphLoadStreamed)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same file read whole and parsed into a document, then copied into the same maps: the counts only,
// without the neighbour weights the streamed loader also computes.
void BM_ConceptGraphLoadWholeDocument(benchmark::State& state) {
    auto& f = fixture();
    std::size_t peak = 0;
    for (auto _ : state) {
        const std::size_t before = heap_in_use();
        const auto text = common::read_text(f.graph_file);
        common::Json doc = common::parse_json(*text);
        std::map<std::string, int64_t> freq;
        for (const auto& [w, c] : doc.at("freq").items()) freq[w] = c.get<int64_t>();
        std::map<std::pair<std::string, std::string>, double> cooc;
        for (const auto& e : doc.at("edges")) {
            cooc[{e.at("a").get<std::string>(), e.at("b").get<std::string>()}] = e.at("w").get<double>();
        }
        peak = std::max(peak, heap_in_use() - before);
        benchmark::DoNotOptimize(cooc.size());
    }
    state.counters["edges"] = static_cast<double>(f.edges);
    state.counters["heap_MB"] = static_cast<double>(peak) / 1e6;
}
BENCHMARK(BM_ConceptGraphLoadWholeDocument)->Unit(benchmark::kMillisecond)->Iterations(3);

// One engine built from the 20,000 entries, its files in a folder of its own.
GenerativeEngine& built_engine() {
    static GenerativeEngine* engine = [] {
        auto* e = new GenerativeEngine(fixture().dir / "engine", 7);
        e->build(fixture().entries);
        return e;
    }();
    return *engine;
}

// A topic the models know: the first word of the first entry's question.
std::string known_topic() {
    const std::string q = fixture().entries.front()["question"].get<std::string>();
    return q.substr(0, q.find(' '));
}

void BM_GenerateIdle(benchmark::State& state) {
    GenerativeEngine& engine = built_engine();
    const std::string topic = known_topic();
    for (auto _ : state) benchmark::DoNotOptimize(engine.generate(topic));
}
BENCHMARK(BM_GenerateIdle)->Unit(benchmark::kMicrosecond)->Iterations(200);

// The same while another thread rebuilds the engine from the 20,000 entries, again and again; the share
// of calls that ran while a rebuild was under way is reported beside the time.
void BM_GenerateDuringRebuild(benchmark::State& state) {
    GenerativeEngine& engine = built_engine();
    const std::string topic = known_topic();
    std::atomic<bool> stop{false}, building{false};
    std::thread rebuild([&] {
        while (!stop) {
            building = true;
            engine.build(fixture().entries);
            building = false;
        }
    });
    while (!building) std::this_thread::yield();
    int64_t during = 0, calls = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(engine.generate(topic));
        ++calls;
        during += building ? 1 : 0;
    }
    stop = true;
    rebuild.join();
    state.counters["share_during_rebuild"] =
        calls == 0 ? 0.0 : static_cast<double>(during) / static_cast<double>(calls);
}
BENCHMARK(BM_GenerateDuringRebuild)->Unit(benchmark::kMicrosecond)->Iterations(200);

}  // namespace
