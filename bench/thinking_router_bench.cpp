// The thinking router and the pipeline driver, each beside the bare work it wraps, timed in the same run:
// - an uncached route over 200 mixed Thai and English questions beside the six compiled complexity patterns
//   and the substring table on the same questions (goal: at most 1.5x);
// - a cached route beside an uncached one (goal: at least 10x faster);
// - think() with instant scripted stages and no Koopman objects beside calling the same stages in a loop
//   (goal: at most 2x).
// The ratios are the "ratio" and "speedup" counters.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "common/log.h"
#include "common/regex.h"
#include "common/text.h"
#include "pipeline/brain/v2/reasoning/reasoning.h"
#include "pipeline/brain/v2/thinking/thinking_pipeline.h"
#include "pipeline/brain/v2/thinking/thinking_router.h"
#include "pipeline/brain/v2/thinking/thinking_router_tables.h"

namespace {

using namespace pipeline::brain::v2;
using Clock = std::chrono::steady_clock;

std::vector<std::string> mixed_questions() {
    const std::vector<std::string> th_forms = {
        "ทำไม{}ถึงสำคัญ",          "{}คืออะไร",
        "อธิบาย{}ให้ละเอียดหน่อย",  "เปรียบเทียบ{}กับของเดิม",
        "ควรเลือก{}หรือไม่",        "วิธีทำ{}มีขั้นตอนอะไรบ้าง",
        "{}มีความเสี่ยงอะไรบ้าง",   "ถ้าไม่มี{}จะเป็นยังไง",
        "วิเคราะห์ผลกระทบของ{}ทั้งหมด", "แต่งกลอนเกี่ยวกับ{}",
    };
    const std::vector<std::string> en_forms = {
        "why does {} matter so much?",     "what is {}",
        "explain {} in detail",            "compare {} and the old way",
        "should we choose {} or not?",     "how to build {} step by step",
        "what is the worst risk of {}?",   "what if there were no {}",
        "analyze the impact of {} on all", "write a poem about {}",
    };
    const std::vector<std::string> th_topics = {"แรงโน้มถ่วง", "ภาษาไทย",  "ระบบประสาท", "เงินเฟ้อ", "พลังงานลม",
                                                "การเขียนโปรแกรม", "ดาวอังคาร", "ต้นไม้",    "ไฟฟ้า",   "น้ำทะเล"};
    const std::vector<std::string> en_topics = {"gravity", "inflation", "wind power", "neurons", "mars",
                                                "databases", "trees", "electricity", "sea water", "compilers"};
    std::vector<std::string> out;
    for (const auto& f : th_forms)
        for (const auto& t : th_topics) out.push_back(common::replace_all(f, "{}", t));
    for (const auto& f : en_forms)
        for (const auto& t : en_topics) out.push_back(common::replace_all(f, "{}", t));
    return out;
}

// The bare work of one routing: the substring table over the lowered question and the six patterns.
struct RawWork {
    std::vector<std::unique_ptr<common::Regex>> boosters;
    RawWork() {
        for (const auto& b : thinking::tables::BOOSTERS) boosters.push_back(std::make_unique<common::Regex>(b.pattern));
    }
    double run(const std::string& question) const {
        const std::string lowered = common::lower(question);
        double score = 0.0;
        for (const auto& row : thinking::tables::SIGNALS)
            for (std::string_view s : row.substrings)
                if (lowered.find(s) != std::string::npos) {
                    score += row.weight;
                    break;
                }
        for (std::size_t i = 0; i < boosters.size(); ++i)
            if (boosters[i]->test(question)) score += thinking::tables::BOOSTERS[i].boost;
        return score;
    }
};

void quiet_router() {
    // Every decision is logged at info level; the benchmark measures routing, not the terminal.
    common::logger("cognara.v2.thinking_router").set_level(spdlog::level::warn);
}

double ns_since(Clock::time_point t0) { return std::chrono::duration<double, std::nano>(Clock::now() - t0).count(); }

void BM_UncachedRouteVsRawWork(benchmark::State& state) {
    quiet_router();
    const auto questions = mixed_questions();
    const RawWork raw;
    thinking::ThinkingRouter router;
    long n = 0;
    double route_ns = 0, raw_ns = 0, count = 0;
    for (auto _ : state) {
        // A distinct suffix makes every route a miss (and an insertion that evicts the oldest entry).
        std::vector<std::string> batch;
        batch.reserve(questions.size());
        for (const auto& q : questions) batch.push_back(q + " #" + std::to_string(n++));
        auto t0 = Clock::now();
        for (const auto& q : batch) benchmark::DoNotOptimize(router.route(q, "unknown"));
        route_ns += ns_since(t0);
        t0 = Clock::now();
        for (const auto& q : batch) benchmark::DoNotOptimize(raw.run(q));
        raw_ns += ns_since(t0);
        count += double(batch.size());
    }
    state.counters["route_ns"] = route_ns / count;
    state.counters["raw_ns"] = raw_ns / count;
    state.counters["ratio"] = route_ns / raw_ns;
}
BENCHMARK(BM_UncachedRouteVsRawWork)->Unit(benchmark::kMillisecond);

void BM_CachedRouteVsUncached(benchmark::State& state) {
    quiet_router();
    const auto questions = mixed_questions();
    thinking::ThinkingRouter router;
    long n = 0;
    double cached_ns = 0, uncached_ns = 0, count = 0;
    for (auto _ : state) {
        std::vector<std::string> fresh;
        fresh.reserve(questions.size());
        for (const auto& q : questions) fresh.push_back(q + " #" + std::to_string(n++));
        auto t0 = Clock::now();
        for (const auto& q : fresh) benchmark::DoNotOptimize(router.route(q, "unknown"));
        uncached_ns += ns_since(t0);
        // The last 200 questions are all in the 256-entry cache now.
        t0 = Clock::now();
        for (const auto& q : fresh) benchmark::DoNotOptimize(router.route(q, "unknown"));
        cached_ns += ns_since(t0);
        count += double(fresh.size());
    }
    state.counters["cached_ns"] = cached_ns / count;
    state.counters["uncached_ns"] = uncached_ns / count;
    state.counters["speedup"] = uncached_ns / cached_ns;
}
BENCHMARK(BM_CachedRouteVsUncached)->Unit(benchmark::kMillisecond);

// Six stages that answer at once just below their thresholds, so every one runs and the search stage's
// answer (0.39 passes 0.35) is accepted; the teacher is never reached.
thinking::StageFn instant_stage(const std::string& name) {
    return [name](thinking::ThinkingContext&) {
        thinking::StageResult r;
        r.stage = name;
        r.success = true;
        r.answer = "an answer of some forty characters here!";
        r.confidence = 0.39;
        r.method = "instant";
        r.sources = {"bench"};
        r.elapsed_ms = 0.01;
        return r;
    };
}

void BM_DriverVsStagesInALoop(benchmark::State& state) {
    const std::vector<std::string> names = {"retrieve", "infer", "chain", "compose", "decompose", "search"};
    thinking::ThinkingPipeline pipeline(std::make_shared<reasoning::ReasoningEngine>(), {}, koopman::KoopmanObjects{});
    std::vector<thinking::StageFn> stages;
    for (const auto& name : names) {
        stages.push_back(instant_stage(name));
        pipeline.set_stage(name, instant_stage(name));
    }
    language::Intent intent;
    intent.type = language::IntentType::UNKNOWN;
    intent.keywords = {"gravity", "mass"};
    intent.topic = "gravity";
    const std::string question = "why does gravity pull mass together?";
    double driver_ns = 0, loop_ns = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        benchmark::DoNotOptimize(pipeline.think(question, intent));
        driver_ns += ns_since(t0);
        t0 = Clock::now();
        thinking::ThinkingContext ctx;
        ctx.question = question;
        for (auto& stage : stages) benchmark::DoNotOptimize(stage(ctx));
        loop_ns += ns_since(t0);
    }
    state.counters["driver_ns"] = driver_ns / double(state.iterations());
    state.counters["loop_ns"] = loop_ns / double(state.iterations());
    state.counters["ratio"] = driver_ns / loop_ns;
}
BENCHMARK(BM_DriverVsStagesInALoop);

}  // namespace
