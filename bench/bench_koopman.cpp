// A chat turn's Koopman cost: pre_chat plus post_chat with a full predictive cache (500 entries) and a
// full attractor landscape (200 attractors).

#include <benchmark/benchmark.h>

#include <filesystem>

#include "pipeline/brain/v2/koopman/attractor_landscape.h"
#include "pipeline/brain/v2/koopman/free_energy.h"
#include "pipeline/brain/v2/koopman/koopman_brain_layer.h"
#include "pipeline/brain/v2/koopman/neuromodulator.h"
#include "pipeline/brain/v2/koopman/predictive_coding.h"

namespace {

using namespace pipeline::brain::v2::koopman;

void BM_ChatTurn(benchmark::State& state) {
    const auto dir = std::filesystem::temp_directory_path() / "velk-bench-koopman";
    std::filesystem::create_directories(dir);
    PredictiveCodingEngine cache(dir / "predictive_cache.json");
    AttractorLandscape landscape;
    FreeEnergyCalculator meter;
    NeuromodulatorSystem neuro;
    const auto about = pipeline::brain::v2::store::ReplyProvenance::knowledge("bench", "คำถาม");
    for (int i = 0; i < 500; ++i) cache.update("คำถามที่ " + std::to_string(i) + " เกี่ยวกับอะไร", "คำตอบ", 0.9, about);
    // Blank concepts fingerprint to zero, so each opens an attractor of its own.
    for (int i = 1; i <= 200; ++i) landscape.activate(std::string(i, ' '));
    KoopmanBrainLayer layer(nullptr, 0.15, {&cache, &landscape, &meter, &neuro});
    int i = 0;
    for (auto _ : state) {
        const std::string q = "ทำไมท้องฟ้าเป็นสีฟ้า ข้อ " + std::to_string(i++ % 1000);
        benchmark::DoNotOptimize(layer.pre_chat(q, 3));
        layer.post_chat(q, "เพราะการกระเจิงของแสง", 0.8, 12.0, true, about);
    }
    state.SetItemsProcessed(state.iterations());
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_ChatTurn);

}  // namespace
