// Questions per second through the answer engine's one door, for a fixed mixed set of Thai and English
// questions; and the cost of a question built to make the patterns backtrack, at the length cap.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "pipeline/brain/v3/adapter.h"
#include "pipeline/brain/v3/understanding.h"

namespace {

using pipeline::brain::v3::RorezE3Adapter;

const std::vector<std::string>& mixed_questions() {
    static const std::vector<std::string> q = {
        "สวัสดีครับ",
        "AI คืออะไรครับ",
        "แมวกับหมาต่างกันอย่างไร",
        "1+1",
        "ถ้าวันนี้วันจันทร์ อีก 3 วันเป็นวันอะไร",
        "ควรกินอะไรดี",
        "วันนี้วันอะไร",
        "ทำไมท้องฟ้าเป็นสีฟ้าครับ",
        "วิธีทำข้าวผัดค่ะ",
        "What is photosynthesis?",
        "how to learn programming quickly",
        "compare python vs java for beginners",
        "ราคาทองล่าสุดเป็นอย่างไร",
        "thanks!",
        "55555",
        "บนเกาะมีคนพูดจริงกับคนโกหก A บอกว่า 2+2=5 ใครโกหก",
    };
    return q;
}

// The process-wide engine reads its files under VELK_ROOT; keep the benchmark off the real data.
void use_temp_root() {
    static const bool done = [] {
        char tmpl[] = "/tmp/velk-bench-XXXXXX";
        const char* dir = ::mkdtemp(tmpl);
        if (dir) {
            ::setenv("VELK_ROOT", dir, 1);
            ::setenv("VELK_HOME", (std::filesystem::path(dir) / "velk").c_str(), 1);
        }
        return true;
    }();
    (void)done;
}

void BM_AskMixedQuestions(benchmark::State& state) {
    use_temp_root();
    RorezE3Adapter adapter([] { return pipeline::brain::v3::make_roreze3_engine(); });
    const auto& qs = mixed_questions();
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(adapter.ask(qs[i % qs.size()], "bench"));
        ++i;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_AskMixedQuestions);

void BM_UnderstandMixedQuestions(benchmark::State& state) {
    const auto& qs = mixed_questions();
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(pipeline::brain::v3::understand(qs[i % qs.size()]));
        ++i;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_UnderstandMixedQuestions);

// Repeated near-matches of the nested ".*" patterns, 2,000 characters: the worst a caller can send.
void BM_AskBacktrackingQuestionAtTheCap(benchmark::State& state) {
    use_temp_root();
    RorezE3Adapter adapter([] { return pipeline::brain::v3::make_roreze3_engine(); });
    std::string q;
    for (int i = 0; i < 200; ++i) q += "ซื้อ1ชิ้น ";
    for (auto _ : state) benchmark::DoNotOptimize(adapter.ask(q, "bench"));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_AskBacktrackingQuestionAtTheCap)->Unit(benchmark::kMillisecond);

}  // namespace
