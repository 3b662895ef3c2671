// Analogy search: the infer stage scores every stored procedure per question. 2,000 procedures on a
// 20,000-node graph. `find_similar` searches the graph once forward and once backward from the problem's
// node, reads each candidate's distance from those and writes match texts only for what it returns; the
// anchor scores the same candidates as the scoring reads plainly, with one path search per candidate (each
// way). The goal is at least 5× faster than the anchor.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "common/json.h"
#include "common/text.h"
#include "pipeline/brain/v2/reasoning/analogy.h"
#include "pipeline/brain/v2/store/contrast_memory.h"
#include "pipeline/brain/v2/store/graph.h"
#include "pipeline/brain/v2/store/procedure_store.h"

namespace rs = pipeline::brain::v2::reasoning;
namespace st = pipeline::brain::v2::store;
using common::Json;

namespace {

// Must not exceed NODES: the graph gives its first PROCEDURES nodes the procedures' names, so a
// larger value would leave some procedures without a node.
constexpr int PROCEDURES = 2000;
constexpr int NODES = 20000;
constexpr int LINKS_PER_NODE = 3;
const char* const PROBLEM = "concept_77";
const std::vector<std::string> TAGS = {"sort", "list", "numbers"};

// Both benchmarks read this one fixture, so they score the same candidates on the same links. The
// stores are shared with the engine because the anchor also walks the procedures directly.
struct World {
    std::shared_ptr<st::ConnectionGraph> graph = std::make_shared<st::ConnectionGraph>();
    std::shared_ptr<st::ProcedureStore> procs = std::make_shared<st::ProcedureStore>();
    std::shared_ptr<st::ContrastMemory> contrasts = std::make_shared<st::ContrastMemory>();
    std::unique_ptr<rs::AnalogyEngine> engine;

    World() {
        const Json steps = Json::parse(R"([
            {"type": "LOOP", "args": {"var": "i", "iterable": "$xs", "body": []}},
            {"type": "TRANSFORM", "args": {"op": "sorted", "args": ["$xs"], "result_var": "r"}},
            {"type": "RETURN", "args": {"value": "$r"}}])");
        const char* words[] = {"sort", "list", "sum", "numbers", "text", "graph", "tree", "map"};
        // The two tags come from different digits of i in base 8, so the 64 tag pairs repeat
        // throughout the store: proc_8 gets "sort" and "list", while proc_9 gets "list" twice.
        for (int i = 0; i < PROCEDURES; ++i)
            procs->add(st::make_procedure("proc_" + std::to_string(i),
                                          std::string("works on ") + words[i % 8] + " items", {"xs"}, steps,
                                          Json::array(), {}, {words[i % 8], words[(i / 8) % 8]}));
        // Ids start at 1, so proc_0 is node 1 and proc_1999 is node 2000. Names must match the
        // procedure store, since proximity is asked for by name.
        for (int i = 0; i < NODES; ++i)
            graph->add_node(i + 1,
                            i < PROCEDURES ? "proc_" + std::to_string(i) : "concept_" + std::to_string(i),
                            i < PROCEDURES ? st::NodeType::PROCEDURE : st::NodeType::CONCEPT);
        // The fixed seed repeats the same links on each run with the same standard library. A link
        // can point to a higher id, so the nodes are all added first.
        std::mt19937_64 rng(42);
        std::uniform_int_distribution<std::int64_t> pick(1, NODES);
        for (std::int64_t id = 1; id <= NODES; ++id)
            for (int k = 0; k < LINKS_PER_NODE; ++k) graph->add_edge(id, pick(rng), st::LinkType::USES);
        engine = std::make_unique<rs::AnalogyEngine>(graph, procs, contrasts);
    }
};

World& world() {
    // Built on the first call, before the caller's timed loop, and deliberately never deleted, so
    // no teardown runs at exit.
    static World* w = new World();
    return *w;
}

void BM_FindSimilar(benchmark::State& state) {
    World& w = world();
    for (auto _ : state) benchmark::DoNotOptimize(w.engine->find_similar(PROBLEM, TAGS, std::nullopt, 3));
    // Counts candidates rather than calls, as the anchor does, so the two items-per-second figures
    // compare directly.
    state.SetItemsProcessed(state.iterations() * PROCEDURES);
}
BENCHMARK(BM_FindSimilar)->Unit(benchmark::kMillisecond);

// Anchor: the same scoring read plainly, with one path search per candidate (each way).
double anchor_best(World& w) {
    const std::unordered_set<std::string> ptags(TAGS.begin(), TAGS.end());
    double best = 0.0;
    for (const st::Procedure& cand : w.procs->procedures()) {
        if (cand.name == PROBLEM) continue;
        std::unordered_set<std::string> ctags(cand.tags.begin(), cand.tags.end());
        for (std::string& word : common::split(common::lower(cand.description)))
            ctags.insert(std::move(word));
        // The name goes in whole and unlowered, as a single element beside the tags and
        // description words.
        ctags.insert(cand.name);
        std::size_t shared = 0;
        for (const std::string& t : ptags) shared += ctags.count(t);
        // Shared words over the union. For proc_8 the set is sort, list, works, on, items and
        // proc_8, so 2 / (3 + 6 - 2) is about 0.29. TAGS is not empty, so the divisor is never
        // zero.
        const double tag =
            static_cast<double>(shared) / static_cast<double>(ptags.size() + ctags.size() - shared);
        const double graph = w.engine->graph_proximity(PROBLEM, cand.name);
        std::unordered_set<st::StepType> kinds;
        for (const st::Step& s : cand.steps)
            if (s.step_type == st::StepType::TRANSFORM || s.step_type == st::StepType::LOOP ||
                s.step_type == st::StepType::CONDITION || s.step_type == st::StepType::CALL)
                kinds.insert(s.step_type);
        // Distinct kinds count once and RETURN is not counted, so LOOP plus TRANSFORM gives 2/3.
        // The cap matters when all four kinds occur, which would give 4/3.
        const double structure = std::min(1.0, static_cast<double>(kinds.size()) / 3.0);
        const double params = cand.params.empty() ? 0.0 : 0.5;
        // The weights add up to 1, but params is at most 0.5 and so adds no more than 0.075.
        const double total = 0.35 * tag + 0.25 * graph + 0.25 * structure + 0.15 * params;
        best = std::max(best, total);
    }
    return best;
}

void BM_FindSimilarPathPerCandidate(benchmark::State& state) {
    World& w = world();
    for (auto _ : state) benchmark::DoNotOptimize(anchor_best(w));
    state.SetItemsProcessed(state.iterations() * PROCEDURES);
}
BENCHMARK(BM_FindSimilarPathPerCandidate)->Unit(benchmark::kMillisecond);

}  // namespace

// Defines main(), which runs the benchmarks registered in the binary, so no other file linked with
// this one may define it.
BENCHMARK_MAIN();
