// Reasoning engine: `think` on a planned problem and on one the knowledge base answers, over 1,000
// procedures and 10,000 graph nodes, beside the raw store call each ends in (one `execute`, one
// `KnowledgeBase::query`) for scale. Every think learns its method into the contrasts of the problem's
// keywords and nothing is reset between iterations: one problem thought about 20,000 times must cost within
// 1.5x of its first 200 thinks (BM_ThinkPlannedAfter20000 against BM_ThinkPlannedFirst200).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "common/json.h"
#include "pipeline/brain/v2/knowledge/knowledge_base.h"
#include "pipeline/brain/v2/reasoning/reasoning.h"
#include "pipeline/brain/v2/store/contrast_memory.h"
#include "pipeline/brain/v2/store/procedure_store.h"

namespace rs = pipeline::brain::v2::reasoning;
namespace st = pipeline::brain::v2::store;
using common::Json;

namespace {

constexpr int PROCEDURES = 1000;
constexpr int NODES = 10000;

st::Procedure bench_adder(const std::string& name) {
    return st::make_procedure(name, "adds two numbers for " + name, {"a", "b"}, Json::parse(R"([
        {"type": "TRANSFORM", "args": {"op": "add", "args": ["$a", "$b"], "result_var": "result"}},
        {"type": "RETURN", "args": {"value": "$result"}}])"));
}

rs::ReasoningEngine& engine() {
    static rs::ReasoningEngine* e = [] {
        auto* made = new rs::ReasoningEngine();
        for (int i = 0; i < PROCEDURES; ++i) made->register_procedure(bench_adder("proc" + std::to_string(i)));
        for (int i = PROCEDURES; i < NODES; ++i) {
            const std::string near = "proc" + std::to_string(i % PROCEDURES);
            made->register_concept("concept" + std::to_string(i), {near});
        }
        return made;
    }();
    return *e;
}

// Drops what the thinks learned (untimed), so the next thinks are a problem's first ones.
void forget_contrasts(benchmark::State& state, rs::ReasoningEngine& e) {
    state.PauseTiming();
    {
        std::unique_lock lock(e.store_mutex());
        e.contrasts()->contrasts.clear();
    }
    state.ResumeTiming();
}

const Json& planned_context() {
    static const Json ctx{{"inputs", {{"a", 2}, {"b", 3}}}};
    return ctx;
}

// A built-in fact's own question, which the knowledge base answers with full confidence.
const std::string& knowledge_question() {
    static const std::string q = [] {
        std::shared_lock lock(engine().store_mutex());
        return engine().knowledge()->facts().front().question;
    }();
    return q;
}

void think_planned(benchmark::State& state, rs::ReasoningEngine& e) {
    rs::ThinkResult r = e.think("run proc500 now", planned_context());
    if (!r.success()) state.SkipWithError("planned think failed");
    benchmark::DoNotOptimize(r);
}

// The first 200 thinks of the problem, again and again.
void BM_ThinkPlannedFirst200(benchmark::State& state) {
    rs::ReasoningEngine& e = engine();
    std::int64_t since = 0;
    for (auto _ : state) {
        if (since++ % 200 == 0) forget_contrasts(state, e);
        think_planned(state, e);
    }
}

// The same problem after 20,000 thinks of it (made once, untimed), learning kept.
void BM_ThinkPlannedAfter20000(benchmark::State& state) {
    rs::ReasoningEngine& e = engine();
    static const bool warmed = [&] {
        {
            std::unique_lock lock(e.store_mutex());
            e.contrasts()->contrasts.clear();
        }
        for (int i = 0; i < 20000; ++i) benchmark::DoNotOptimize(e.think("run proc500 now", planned_context()));
        return true;
    }();
    benchmark::DoNotOptimize(warmed);
    for (auto _ : state) think_planned(state, e);
}

void BM_RawExecute(benchmark::State& state) {
    rs::ReasoningEngine& e = engine();
    const Json inputs = planned_context()["inputs"];
    for (auto _ : state) {
        std::unique_lock lock(e.store_mutex());
        benchmark::DoNotOptimize(e.procedures()->execute("proc500", inputs));
    }
}

void BM_ThinkKnowledge(benchmark::State& state) {
    rs::ReasoningEngine& e = engine();
    const std::string& q = knowledge_question();
    for (auto _ : state) {
        rs::ThinkResult r = e.think(q);
        if (r.method_used.rfind("knowledge:", 0) != 0) state.SkipWithError("the knowledge base did not answer");
        benchmark::DoNotOptimize(r);
    }
}

void BM_RawKnowledgeQuery(benchmark::State& state) {
    rs::ReasoningEngine& e = engine();
    const std::string& q = knowledge_question();
    for (auto _ : state) {
        std::shared_lock lock(e.store_mutex());
        benchmark::DoNotOptimize(e.knowledge()->query(q));
    }
}

}  // namespace

BENCHMARK(BM_ThinkPlannedFirst200);
BENCHMARK(BM_ThinkPlannedAfter20000);
BENCHMARK(BM_RawExecute);
BENCHMARK(BM_ThinkKnowledge);
BENCHMARK(BM_RawKnowledgeQuery);
