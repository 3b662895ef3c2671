// Knowledge memory of the brain hub. Search: `_search_learned` per query over a generated 300,000-entry memory,
// beside a full scan that scores every entry with the same scorer (the anchor); the goal is 50x faster, which
// the keyword index and its candidate caps must give. Load: `_load_knowledge_memory` over 200 MB of ext files
// (VELK_KM_BENCH_MB to change) beside parsing the same files with common::parse_json alone; the goal is a load
// within 1.5x of the parse. Peak resident memory is reported as a counter.

#include <cstdlib>
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/fs.h"
#include "common/json.h"
#include "common/settings.h"
#include "pipeline/brain/v2/hub/knowledge_memory.h"
#include "pipeline/brain/v2/hub/knowledge_search.h"
#include "pipeline/brain/v2/hub/knowledge_search_internal.h"

namespace hub = pipeline::brain::v2::hub;
namespace fs = std::filesystem;
using common::Json;

namespace {

constexpr int ENTRIES = 300000;
const char* const WORDS[] = {"green", "tea",   "river", "stone", "light", "cloud", "music", "paper",
                             "glass", "horse", "bread", "cable", "field", "metal", "ocean", "plant"};

class QuietResources : public hub::ResourceReader {
  public:
    double resident_gb() const override { return 0.1; }
    double available_gb() const override { return 16.0; }
};

fs::path bench_dir(const std::string& name) {
    const fs::path dir = fs::temp_directory_path() / ("velk-km-bench-" + name);
    fs::create_directories(dir);
    return dir;
}

Json generated_entry(int i) {
    const std::string a = WORDS[i % 16], b = WORDS[(i / 16) % 16], c = WORDS[(i / 256) % 16];
    return Json{{"question", a + " " + b + " " + c + " item" + std::to_string(i)},
                {"answer", "An answer about " + a + " and " + b + " number " + std::to_string(i) + "."},
                {"tags", Json::array({a, b})}};
}

struct SearchWorld {
    std::unique_ptr<hub::KnowledgeMemory> km;
    std::unique_ptr<hub::KnowledgeSearch> search;
};

SearchWorld& world() {
    static SearchWorld* w = [] {
        const fs::path dir = bench_dir("search");
        Json list = Json::array();
        for (int i = 0; i < ENTRIES; ++i) {
            list.push_back(generated_entry(i));
            list.back()["problem_id"] = "id" + std::to_string(i);
        }
        common::write_json_atomic(dir / "rerudi2_knowledge_memory.json", list, -1);
        auto* made = new SearchWorld;
        hub::KnowledgeMemoryOptions o;
        o.data_dir = dir;
        o.resources = std::make_shared<QuietResources>();
        made->km = std::make_unique<hub::KnowledgeMemory>(std::move(o));
        made->km->_load_knowledge_memory();
        made->search = std::make_unique<hub::KnowledgeSearch>(*made->km);
        return made;
    }();
    return *w;
}

const std::string QUERY = "green river stone";

void BM_SearchLearned(benchmark::State& state) {
    auto& w = world();
    for (auto _ : state) benchmark::DoNotOptimize(w.search->_search_learned(QUERY, 3));
}

// Anchor: every entry scored by the same scorer, no index.
void BM_FullScanAnchor(benchmark::State& state) {
    auto& w = world();
    const Json intent = w.search->_detect_query_intent(QUERY);
    for (auto _ : state) {
        auto r = w.km->read();
        hub::QueryInfo q = hub::analyse_query(QUERY, intent, "");
        hub::finish_query(q, r.maps);
        double best = 0.0;
        for (const auto& e : r.maps.entries) {
            double s = 0.0;
            if (hub::score_entry(e, q, r.maps, {}, s) != hub::Verdict::drop) best = std::max(best, s);
        }
        benchmark::DoNotOptimize(best);
    }
}

fs::path& load_dir() {
    static fs::path dir = [] {
        const fs::path d = bench_dir("load");
        const char* mb_text = std::getenv("VELK_KM_BENCH_MB");  // a benchmark knob, not a setting of the product
        const double mb = mb_text && *mb_text ? std::atof(mb_text) : 200.0;
        std::size_t written = 0;
        int file = 0, i = 0;
        while (double(written) < mb * 1e6) {
            Json list = Json::array();
            for (int n = 0; n < 50000; ++n, ++i) {
                Json e = generated_entry(i);
                e["problem_id"] = "ext" + std::to_string(i);
                e["source"] = "ext_bench";
                list.push_back(std::move(e));
            }
            const std::string text = common::dumps(list);
            common::write_atomic(d / ("ext_bench_" + std::to_string(file++) + ".json"), text);
            written += text.size();
        }
        return d;
    }();
    return dir;
}

double peak_rss_mb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_maxrss) / 1024.0;
}

void BM_LoadExtFiles(benchmark::State& state) {
    const fs::path dir = load_dir();
    for (auto _ : state) {
        hub::KnowledgeMemoryOptions o;
        o.data_dir = dir;
        o.resources = std::make_shared<QuietResources>();
        hub::KnowledgeMemory km(std::move(o));
        km._load_knowledge_memory();
        benchmark::DoNotOptimize(km.read().maps.size());
    }
    state.counters["peak_rss_mb"] = peak_rss_mb();
}

// Anchor: the same files parsed and dropped.
void BM_ParseExtFilesAnchor(benchmark::State& state) {
    const fs::path dir = load_dir();
    for (auto _ : state) {
        std::size_t n = 0;
        for (const auto& item : fs::directory_iterator(dir)) n += common::parse_json(*common::read_text(item.path())).size();
        benchmark::DoNotOptimize(n);
    }
    state.counters["peak_rss_mb"] = peak_rss_mb();
}

}  // namespace

BENCHMARK(BM_SearchLearned)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FullScanAnchor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseExtFilesAnchor)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_LoadExtFiles)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_MAIN();
