// The brain engine's chat on a quiet hub (no teacher answers, no outside service): one turn of a
// 300-character question beside one of 10,000 characters (the longest taken) and one of 30,000 (refused
// at the door). Counters: x_300, each long turn's time over the short one's (goal: under 50 for both).

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "pipeline/brain/v2/hub/brain.h"
#include "pipeline/brain/v2/reasoning/reasoning_teachers.h"

namespace {

namespace hub = pipeline::brain::v2::hub;

// One hub for the whole run, over a fresh folder, with every background loop held back.
hub::RerudI2& quiet_hub() {
    static hub::RerudI2* made = [] {
        char folder[] = "/tmp/hub_chat_bench.XXXXXX";
        const char* root = mkdtemp(folder);
        const std::filesystem::path data = std::filesystem::path(root ? root : "/tmp") / "data";
        std::filesystem::create_directories(data);
        // The process-wide engines the hub's rows share (the Koopman layer's predictive cache among them)
        // keep their files under VELK_ROOT: keep the run out of the checkout.
        if (root) ::setenv("VELK_ROOT", root, 1);
        hub::BrainOptions o;
        o.teacher = std::make_shared<pipeline::brain::v2::reasoning::Teacher>();
        o.data_dir = data;
        o.env = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
        o.core_cap_delay_s = o.concept_network_delay_s = o.synthesis_delay_s = o.self_think_delay_s =
            o.study_group_delay_s = 3600;
        o.teacher_wait_s = 0.5;
        o.search.memory_url = "http://127.0.0.1:9";
        o.search.make_web_research = [] { return std::unique_ptr<tools::WebResearchEngine>(); };
        return new hub::RerudI2(std::move(o));
    }();
    return *made;
}

// A question of about `chars` code points: Thai and English words, so both cutters and scans work.
std::string message_of(std::size_t chars) {
    static const std::string unit = "ภูเขาไฟระเบิดได้อย่างไร how do volcanoes erupt ";  // 47 code points
    std::string out;
    std::size_t n = 0;
    while (n + 47 <= chars) {
        out += unit;
        n += 47;
    }
    while (n < chars) {
        out += "x";
        ++n;
    }
    return out;
}

double seconds_per_turn(const std::string& message) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(quiet_hub().chat(message, "bench").response);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_HubChat(benchmark::State& state) {
    const std::string message = message_of(static_cast<std::size_t>(state.range(0)));
    const std::string shortest = message_of(300);
    seconds_per_turn(shortest);  // the first turn builds what the hub builds lazily
    double total = 0.0, base = 0.0;
    for (auto _ : state) {
        total += seconds_per_turn(message);
        state.PauseTiming();
        base += seconds_per_turn(shortest);
        state.ResumeTiming();
    }
    state.counters["x_300"] = base > 0 ? total / base : 0.0;
}

}  // namespace

BENCHMARK(BM_HubChat)->Arg(300)->Arg(10000)->Arg(30000)->Unit(benchmark::kMillisecond)->Iterations(5);

BENCHMARK_MAIN();
