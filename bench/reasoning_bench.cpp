// Reasoning engine: `think` on a planned problem and on one the knowledge base answers, each beside the raw
// store call it ends in (one `execute`, one `KnowledgeBase::query`), over 1,000 procedures and 10,000 graph
// nodes. The goal is at most twice the raw call: keyword work, recall, planning, locking and learning together
// should cost no more than the call itself.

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

// Every think appends its method to each keyword's contrast again, and the contrast memory numbers a new
// method by scanning that list, so a run of a million identical thinks would time the list's growth rather
// than one think. The learned contrasts are dropped (untimed) every RESET_EVERY iterations.
constexpr int RESET_EVERY = 100;

void forget_contrasts(benchmark::State& state, rs::ReasoningEngine& e, std::int64_t& since) {
    if (++since < RESET_EVERY) return;
    since = 0;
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

void BM_ThinkPlanned(benchmark::State& state) {
    rs::ReasoningEngine& e = engine();
    std::int64_t since = 0;
    for (auto _ : state) {
        forget_contrasts(state, e, since);
        rs::ThinkResult r = e.think("run proc500 now", planned_context());
        if (!r.success()) state.SkipWithError("planned think failed");
        benchmark::DoNotOptimize(r);
    }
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
    std::int64_t since = 0;
    for (auto _ : state) {
        forget_contrasts(state, e, since);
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

BENCHMARK(BM_ThinkPlanned);
BENCHMARK(BM_RawExecute);
BENCHMARK(BM_ThinkKnowledge);
BENCHMARK(BM_RawKnowledgeQuery);
