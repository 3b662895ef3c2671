// Thinking stages beside the bare work they wrap, timed in the same run over 50 fixed Thai and English
// questions with an instant search callback:
// - the retrieve stage beside the word cutter's cut plus the same search calls (goal: at most 3x);
// - the infer detectors beside one search of each detector pattern compiled once (goal: at most 1.5x).
// The ratios are the "ratio" counters.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "common/log.h"
#include "common/regex.h"
#include "common/text.h"
#include "pipeline/brain/v2/reasoning/reasoning.h"
#include "pipeline/brain/v2/store/thai_word_cutter.h"
#include "pipeline/brain/v2/thinking/thinking_pipeline.h"
#include "pipeline/brain/v2/thinking/thinking_pipeline_stage_tables.h"
#include "pipeline/brain/v2/thinking/thinking_pipeline_stages.h"

namespace {

using namespace pipeline::brain::v2;
using common::Json;
using Clock = std::chrono::steady_clock;

// Crosses the ten forms with the five subjects, form by form, so the first five questions share
// one form and the total is 10 * 5 = 50. Several forms carry a number series, an equation pair, a
// digit count or a weight comparison, which gives the infer detectors something to work on besides
// plain questions.
std::vector<std::string> stage_questions() {
    const std::vector<std::string> subjects = {"python", "แมว", "ภาษาไทย", "rust", "ฝนตก"};
    const std::vector<std::string> forms = {
        "{}คืออะไร", "ทำไม{}ถึงได้รับความนิยม", "อธิบาย {} ให้ละเอียด", "{} กับ java ต่างกันอย่างไร",
        "how does {} work", "what is {} used for", "ลำดับ 1, 3, 5, 7 ของ {} ถัดไป", "x + y = 10, x - y = 4 {}",
        "ตัวเลข 1 ถึง 1000 มีเลข 7 กี่ครั้ง {}", "{} หนักกว่า 10 kg หรือ 12 kg",
    };
    std::vector<std::string> out;
    for (const auto& f : forms)
        for (const auto& s : subjects) out.push_back(common::replace_all(f, "{}", s));
    return out;  // 50
}

// Builds two ready-made results without any lookup. The question is copied into the title and
// answer of the first, which also has the higher score (9.0 against 4.0), so the candidates differ
// per question. The cost of building this JSON falls on both timed sides.
std::vector<Json> instant_results(const std::string& q) {
    return {Json{{"title", q}, {"answer", "python เป็นภาษาที่อ่านง่ายและใช้ได้หลายงาน " + q}, {"_search_score", 9.0}},
            Json{{"title", "อื่น"}, {"answer", "คำตอบที่สองสำหรับเปรียบเทียบ"}, {"_search_score", 4.0}}};
}

void BM_RetrieveVsCutAndSearch(benchmark::State& state) {
    // Set before any timing, so that messages below warn level on this logger add no output cost
    // to the stage's side.
    common::logger("cognara.v2.thinking_pipeline").set_level(spdlog::level::warn);
    const auto questions = stage_questions();
    thinking::ThinkingCollaborators c;
    // The result limit is ignored: two results come back whatever number the caller passes,
    // including the 5 in the raw loop.
    c.search_fn = [](const std::string& q, int) { return instant_results(q); };
    thinking::ThinkingPipeline pipeline(std::make_shared<reasoning::ReasoningEngine>(), c, koopman::KoopmanObjects{});
    // The raw loop borrows the pipeline's own cutter instead of making a second one, so the
    // reference is valid only while the pipeline lives.
    store::ThaiWordCutter& cutter = pipeline.word_cutter();
    double stage_ns = 0, raw_ns = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        for (const auto& q : questions) {
            // Each question gets a fresh context, so nothing a stage stores in it reaches the next
            // question; its construction counts as stage time.
            thinking::ThinkingContext ctx;
            ctx.question = q;
            benchmark::DoNotOptimize(thinking::retrieve_stage(pipeline, ctx));
        }
        // One clock reading ends the stage's span and starts the raw one, so both cover the same
        // 50 questions back to back.
        auto t1 = Clock::now();
        for (const auto& q : questions) {
            benchmark::DoNotOptimize(cutter.cut(common::lower(q)));
            benchmark::DoNotOptimize(c.search_fn(q, 5));
        }
        auto t2 = Clock::now();
        stage_ns += std::chrono::duration<double, std::nano>(t1 - t0).count();
        raw_ns += std::chrono::duration<double, std::nano>(t2 - t1).count();
    }
    // Nanoseconds per question: 20 iterations divide the sum by 20 * 50 = 1000. The ratio needs no
    // such division, since both sums cover equally many questions.
    state.counters["stage_ns"] = stage_ns / static_cast<double>(state.iterations() * questions.size());
    state.counters["raw_ns"] = raw_ns / static_cast<double>(state.iterations() * questions.size());
    state.counters["ratio"] = stage_ns / raw_ns;
}
BENCHMARK(BM_RetrieveVsCutAndSearch)->Unit(benchmark::kMillisecond);

void BM_InferDetectorsVsPatterns(benchmark::State& state) {
    namespace t = thinking::stage_tables;
    const auto questions = stage_questions();
    // Compiled ahead of the timed loop, so raw_ns holds searching alone.
    std::vector<std::unique_ptr<common::Regex>> patterns;
    patterns.push_back(std::make_unique<common::Regex>(t::NUMBER_PATTERN));
    for (const auto& f : t::FIXED_CASES) patterns.push_back(std::make_unique<common::Regex>(f.pattern));
    patterns.push_back(std::make_unique<common::Regex>(t::KINSHIP_RELATION_PATTERN));
    patterns.push_back(std::make_unique<common::Regex>(t::EQUATION_PATTERN));
    patterns.push_back(std::make_unique<common::Regex>(t::DIGIT_COUNT_PATTERN));
    double stage_ns = 0, raw_ns = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        for (const auto& q : questions) benchmark::DoNotOptimize(thinking::infer_detectors(q));
        auto t1 = Clock::now();
        // Every pattern is searched on every question, with no stop at the first match, so the
        // anchor is the cost of the full set.
        for (const auto& q : questions)
            for (const auto& p : patterns) benchmark::DoNotOptimize(p->search(q));
        auto t2 = Clock::now();
        stage_ns += std::chrono::duration<double, std::nano>(t1 - t0).count();
        raw_ns += std::chrono::duration<double, std::nano>(t2 - t1).count();
    }
    state.counters["stage_ns"] = stage_ns / static_cast<double>(state.iterations() * questions.size());
    state.counters["raw_ns"] = raw_ns / static_cast<double>(state.iterations() * questions.size());
    // Total over total: 30 ms in the detectors against 20 ms of searches gives 1.5, just at the
    // goal.
    state.counters["ratio"] = stage_ns / raw_ns;
}
BENCHMARK(BM_InferDetectorsVsPatterns)->Unit(benchmark::kMillisecond);

}  // namespace
