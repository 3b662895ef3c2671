// Analogy search: the infer stage scores every stored procedure per question. 2,000 procedures on a
// 20,000-node graph. `find_similar` searches the graph once forward and once backward from the problem's
// node and reads each candidate's distance from those; the anchor scores the same candidates with one path
// search per candidate (each way), as a direct reading of the scoring would. The goal is at least 5× faster
// than the anchor.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>

#include "common/json.h"
#include "pipeline/brain/v2/reasoning/analogy.h"
#include "pipeline/brain/v2/store/contrast_memory.h"
#include "pipeline/brain/v2/store/graph.h"
#include "pipeline/brain/v2/store/procedure_store.h"

namespace rs = pipeline::brain::v2::reasoning;
namespace st = pipeline::brain::v2::store;
using common::Json;

namespace {

constexpr int PROCEDURES = 2000;
constexpr int NODES = 20000;
constexpr int LINKS_PER_NODE = 3;
const char* const PROBLEM = "concept_77";
const std::vector<std::string> TAGS = {"sort", "list", "numbers"};

struct World {
    std::shared_ptr<st::ConnectionGraph> graph = std::make_shared<st::ConnectionGraph>();
    std::shared_ptr<st::ProcedureStore> procs = std::make_shared<st::ProcedureStore>();
    std::shared_ptr<st::ContrastMemory> contrasts = std::make_shared<st::ContrastMemory>();
    std::unique_ptr<rs::AnalogyEngine> engine;
    // The same procedures with a graph that names no problem node, so only the non-graph scoring runs.
    std::unique_ptr<rs::AnalogyEngine> graphless;

    World() {
        const Json steps = Json::parse(R"([
            {"type": "LOOP", "args": {"var": "i", "iterable": "$xs", "body": []}},
            {"type": "TRANSFORM", "args": {"op": "sorted", "args": ["$xs"], "result_var": "r"}},
            {"type": "RETURN", "args": {"value": "$r"}}])");
        const char* words[] = {"sort", "list", "sum", "numbers", "text", "graph", "tree", "map"};
        for (int i = 0; i < PROCEDURES; ++i)
            procs->add(st::make_procedure("proc_" + std::to_string(i),
                                          std::string("works on ") + words[i % 8] + " items", {"xs"}, steps,
                                          Json::array(), {}, {words[i % 8], words[(i / 8) % 8]}));
        for (int i = 0; i < NODES; ++i)
            graph->add_node(i + 1,
                            i < PROCEDURES ? "proc_" + std::to_string(i) : "concept_" + std::to_string(i),
                            i < PROCEDURES ? st::NodeType::PROCEDURE : st::NodeType::CONCEPT);
        std::mt19937_64 rng(42);
        std::uniform_int_distribution<std::int64_t> pick(1, NODES);
        for (std::int64_t id = 1; id <= NODES; ++id)
            for (int k = 0; k < LINKS_PER_NODE; ++k) graph->add_edge(id, pick(rng), st::LinkType::USES);
        engine = std::make_unique<rs::AnalogyEngine>(graph, procs, contrasts);
        graphless =
            std::make_unique<rs::AnalogyEngine>(std::make_shared<st::ConnectionGraph>(), procs, contrasts);
    }
};

World& world() {
    static World* w = new World();
    return *w;
}

void BM_FindSimilar(benchmark::State& state) {
    World& w = world();
    for (auto _ : state) benchmark::DoNotOptimize(w.engine->find_similar(PROBLEM, TAGS, std::nullopt, 3));
    state.SetItemsProcessed(state.iterations() * PROCEDURES);
}
BENCHMARK(BM_FindSimilar)->Unit(benchmark::kMillisecond);

// Anchor: the scoring without the graph, plus one path search per candidate.
void BM_FindSimilarPathPerCandidate(benchmark::State& state) {
    World& w = world();
    for (auto _ : state) {
        benchmark::DoNotOptimize(w.graphless->find_similar(PROBLEM, TAGS, std::nullopt, 3));
        double total = 0.0;
        for (const st::Procedure& p : w.procs->procedures())
            total += w.engine->graph_proximity(PROBLEM, p.name);
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations() * PROCEDURES);
}
BENCHMARK(BM_FindSimilarPathPerCandidate)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
