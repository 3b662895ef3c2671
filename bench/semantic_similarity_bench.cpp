// Word-vector similarity as retrieval uses it (many candidates scored against one question) on a space
// built from 2,000 knowledge entries, and the build itself by both decomposition routes.

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "common/json.h"
#include "pipeline/brain/v2/language/semantic_understanding.h"

namespace lang = pipeline::brain::v2::language;

namespace {

const std::vector<std::string>& vocabulary() {
    static const std::vector<std::string> words = [] {
        std::vector<std::string> w = {"python", "river", "bangkok", "energy", "solar", "wind", "market", "price",
                                      "น้ำ", "ไฟฟ้า", "ภาษา", "โปรแกรม", "เมือง", "ทะเล", "ภูเขา", "อาหาร"};
        // With the 16 words above this makes 4,016.
        for (int i = 0; i < 4000; ++i) w.push_back("term" + std::to_string(i));
        return w;
    }();
    return words;
}

std::string sentence(std::mt19937_64& rng, int words) {
    // Skewed choice so a few hundred words are frequent and the vocabulary fills towards its cap.
    std::geometric_distribution<std::size_t> pick(0.0015);
    std::string s;
    for (int i = 0; i < words; ++i) {
        if (i) s += ' ';
        // The geometric draw has no upper end, so the modulo wraps it: 4,020 becomes index 4,
        // "solar". Only about one draw in 400 reaches past the end.
        s += vocabulary()[pick(rng) % vocabulary().size()];
    }
    return s;
}

common::Json entries(std::size_t n) {
    // The fixed seed gives both decomposition routes the same text, 2,000 entries of 8 + 30 words.
    std::mt19937_64 rng(11);
    common::Json list = common::Json::array();
    for (std::size_t i = 0; i < n; ++i) list.push_back({{"question", sentence(rng, 8)}, {"answer", sentence(rng, 30)}});
    return list;
}

void BM_Similarity(benchmark::State& state) {
    // The library may call this function several times while it settles the iteration count; the
    // static pointer keeps the costly build to one, outside the timing.
    static lang::SemanticUnderstanding* su = [] {
        auto* s = new lang::SemanticUnderstanding();
        s->build(entries(2000));
        return s;
    }();
    std::mt19937_64 rng(3);
    std::vector<std::string> candidates;
    // Texts are made before the loop so that their generation is not timed.
    for (int i = 0; i < 256; ++i) candidates.push_back(sentence(rng, 12));
    const std::string question = sentence(rng, 8);
    std::size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(su->similarity(question, candidates[i++ % candidates.size()]));
    state.SetItemsProcessed(state.iterations());
    state.counters["vocab"] = static_cast<double>(su->word_vectors().vocab_size());
}
BENCHMARK(BM_Similarity);

void BM_Build(benchmark::State& state) {
    // Argument 0 picks the self-adjoint eigen-solver, any other value BDCSVD; the label below
    // follows the same test.
    const auto route = state.range(0) == 0 ? lang::SvdRoute::SelfAdjointEigen : lang::SvdRoute::Bdcsvd;
    const common::Json list = entries(2000);
    for (auto _ : state) {
        // A new object each pass makes the build start from nothing.
        lang::SemanticUnderstanding su(nullptr, route);
        su.build(list);
        benchmark::DoNotOptimize(su.is_built());
        // Read here because su is gone once the pass ends.
        state.counters["vocab"] = static_cast<double>(su.word_vectors().vocab_size());
    }
    state.SetLabel(state.range(0) == 0 ? "self-adjoint eigen-solver" : "BDCSVD");
}
BENCHMARK(BM_Build)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
