// Questions per second through the answer engine's one door, for a fixed mixed set of Thai and English
// questions; and the cost of a question built to make the patterns backtrack, at the length cap.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "pipeline/brain/v3/adapter.h"
#include "pipeline/brain/v3/logic_engine.h"
#include "pipeline/brain/v3/math_engine.h"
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
        "12 + 8 * 3",
        "ซื้อ 2 ชิ้น ชิ้นละ 100 บาท ลด 10% บวก vat 7%",
        "2, 4, 8, 16, ?",
        "170!",
        "tower of hanoi 3 แผ่น ต้องย้ายกี่ครั้ง",
        "A มากกว่า B, B มากกว่า C ใครมากที่สุด",
        "นาฬิกา 3:15 เข็มสั้นเข็มยาวทำมุมกี่องศา",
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

// The solvers run under the adapter's one lock, so their slowest question is what every other brain query
// waits behind: 2,000-character questions shaped to make their patterns backtrack or their rules loop.
const std::vector<std::string>& hostile_solver_questions() {
    static const std::vector<std::string> q = [] {
        auto fill = [](const std::string& unit) {
            std::string s;
            while (s.size() + unit.size() <= 2000) s += unit;
            return s;
        };
        return std::vector<std::string>{
            fill(std::string(200, '1') + " "),           // the longest digit runs the solvers read
            fill(std::string(200, '1') + " k"),          // ... before a unit word that never comes
            fill("1 "),                                  // a thousand numbers for the sequence rules
            fill("2^2 "),                                // five hundred powers to add up
            fill("ก"),                                   // Thai text that every lazy pattern scans
            fill("a มากกว่า "),                         // a chain of comparisons to close
            fill("1 คน ทำ 1 ชิ้น 1 วัน "),             // the work-rate rule's five captures
            "collatz เริ่มที่ " + std::string(200, '9'),  // a long Collatz run on a 200-digit start
            std::string(2000, '1'),                      // refused: one run of 2,000 digits
        };
    }();
    return q;
}

void BM_SolveHostileQuestion(benchmark::State& state) {
    const std::string& q = hostile_solver_questions().at(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        try {
            benchmark::DoNotOptimize(pipeline::brain::v3::solve(q));
        } catch (const std::exception&) {
            // a regular expression past its match limit: the adapter answers with its failure record
        }
    }
}
BENCHMARK(BM_SolveHostileQuestion)->DenseRange(0, 8)->Unit(benchmark::kMillisecond);

void BM_ReasonHostileQuestion(benchmark::State& state) {
    const std::string& q = hostile_solver_questions().at(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        try {
            benchmark::DoNotOptimize(pipeline::brain::v3::reason(q));
        } catch (const std::exception&) {
            // a regular expression past its match limit: the adapter answers with its failure record
        }
    }
}
BENCHMARK(BM_ReasonHostileQuestion)->DenseRange(0, 8)->Unit(benchmark::kMillisecond);

}  // namespace
