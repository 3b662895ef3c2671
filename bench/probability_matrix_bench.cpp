// Probability matrix understanding per message, with the seed concepts and with 10,000 concepts, through
// the feature index and through the literal scan over every concept (which give identical scores); and
// the query axis vector's phase-1 latency on Thai, English and 2,000-character queries (meant to stay
// under 2 ms), reported as p50 and p99.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "pipeline/brain/v2/language/axis_vector.h"
#include "pipeline/brain/v2/language/probability_matrix.h"
#include "pipeline/brain/v2/language/routing_matrices.h"
#include "pipeline/brain/v2/store/graph.h"
#include "pipeline/brain/v2/store/schema.h"

namespace lang = pipeline::brain::v2::language;
namespace store = pipeline::brain::v2::store;

namespace {

// Thai and English are mixed so that a single benchmark covers both scripts; the loop in
// BM_Understand cycles through the list.
const std::vector<std::string>& messages() {
    static const std::vector<std::string> m = {
        "สวัสดีครับ วันนี้อากาศดีไหม",         "ช่วยอธิบายการสังเคราะห์แสงหน่อย",
        "how to write a python function",   "calculate the area of a circle with radius 5",
        "ประวัติศาสตร์สมัยอยุธยาเป็นอย่างไร", "compare bitcoin and ethereum for a beginner",
        "แนะนำวิธีออมเงินสำหรับนักศึกษา",     "what is machine learning and why does it matter",
    };
    return m;
}

// Both matrices are built on the first call, whichever is asked for, and live until the process
// ends. Callers share them, so a setting changed by one benchmark is seen by the next.
lang::ProbabilityMatrix& matrix(bool large) {
    static lang::ProbabilityMatrix* seeds = new lang::ProbabilityMatrix();
    static lang::ProbabilityMatrix* big = [] {
        auto* m = new lang::ProbabilityMatrix();
        store::ConnectionGraph graph;
        const std::vector<std::string> stems = {"energy", "python", "river", "market", "โลก", "ภาษา", "เมือง", "อาหาร"};
        for (int i = 0; m->concept_count() + graph.node_count() < lang::ProbabilityMatrix::MAX_CONCEPTS; ++i)
            graph.add_node(i, stems[i % stems.size()] + std::to_string(i), store::NodeType::CONCEPT);
        // The graph is the one source supplied. Its nodes fill the room left up to MAX_CONCEPTS:
        // with 300 concepts at the start and a limit of 10,000, the loop adds 9,700. Names pair a
        // stem with the number, so i = 9 gives "python9" and no two are equal.
        m->build_from_sources(nullptr, &graph, nullptr, nullptr);
        return m;
    }();
    return large ? *big : *seeds;
}

// The first argument picks the matrix (1 for the large one) and the second the method (1 for the
// index). Before timing, the index's scores are taken as the reference and compared exactly with
// those of the chosen method, so a scan that differs throws instead of reporting a speed.
void BM_Understand(benchmark::State& state) {
    lang::ProbabilityMatrix& m = matrix(state.range(0) == 1);
    const bool index = state.range(1) == 1;
    m.set_use_index(true);
    std::vector<lang::ProbabilityList> expected;
    for (const auto& msg : messages()) expected.push_back(m.concept_scores(msg));
    m.set_use_index(index);
    for (std::size_t i = 0; i < messages().size(); ++i)
        if (m.concept_scores(messages()[i]) != expected[i]) throw std::logic_error("index and scan disagree");
    std::size_t i = 0, round = 0;
    for (auto _ : state) {
        // A distinct suffix per round keeps the result cache out of the measurement.
        const std::string text = messages()[i % messages().size()] + " " + std::to_string(round);
        benchmark::DoNotOptimize(m.understand(text));
        // The suffix moves on after all eight messages: iterations 0 to 7 end in " 0", and
        // iteration 8 is the first message again with " 1".
        if (++i % messages().size() == 0) ++round;
    }
    // The matrix outlives this run, so the index is switched back on; BM_AxisPhase1 uses the small
    // matrix without setting it.
    m.set_use_index(true);
    state.SetItemsProcessed(state.iterations());
    state.counters["concepts"] = static_cast<double>(m.concept_count());
    state.SetLabel(index ? "feature index" : "literal scan");
}
BENCHMARK(BM_Understand)->Args({0, 1})->Args({0, 0})->Args({1, 1})->Args({1, 0})->Unit(benchmark::kMicrosecond);

void BM_AxisPhase1(benchmark::State& state) {
    std::string text;
    if (state.range(0) == 0) text = "ช่วยอธิบายผลกระทบของภาวะโลกร้อนต่อเกษตรกรรมไทยหน่อยครับ";
    else if (state.range(0) == 1) text = "please explain step by step how vaccines train the immune system";
    else
        while (text.size() < 2000) text += "the latest market price trend and ราคาทองคำวันนี้ ";
    lang::ProbabilityMatrix& m = matrix(false);
    // Understanding and routing run once, ahead of the loop, so the samples cover the axis
    // computation alone. Both results are passed by pointer and must stay alive until the loop
    // ends.
    const lang::UnderstandResult u = m.understand(text);
    lang::RoutingMatrices routing;
    const lang::RoutingResult r = routing.route(text, "");
    lang::AxisComputer computer;
    std::vector<double> micros;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(computer.compute_phase1(text, &u, &r));
        // Each call's time is kept because percentiles need the single samples, not the library's
        // average.
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    // The percentiles are read by position, so the samples must be in order first. With 1,000
    // samples p50 is at index 500 and p99 at 990; with one sample both are at index 0.
    std::sort(micros.begin(), micros.end());
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
    state.SetLabel(state.range(0) == 0 ? "Thai" : state.range(0) == 1 ? "English" : "2,000 characters");
}
BENCHMARK(BM_AxisPhase1)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

}  // namespace

// This defines main, so other files linked into the same program register their benchmarks but
// must not define it again.
BENCHMARK_MAIN();
