// Local vision provider (image features, OCR and keyword rules) in images per second, beside the `tesseract`
// program reading the same images (with its default threads, and with one thread as the provider uses).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "common/process.h"
#include "tools/vision_image.h"
#include "tools/vision_providers.h"
#include "tools/vision_test_images.h"

namespace {

namespace fs = std::filesystem;

// Drawing-sheet images of a few text lines, made once for every benchmark in this program.
const std::vector<fs::path>& images() {
    static const auto* list = [] {
        std::random_device rd;
        const fs::path dir = fs::temp_directory_path() / ("velk-bench-vision-" + std::to_string(rd()));
        fs::create_directories(dir);
        static const fs::path made = dir;
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(made, ignored);
        });
        auto* out = new std::vector<fs::path>();
        const std::vector<std::vector<std::string>> sheets = {
            {"FLOOR PLAN scale 1:100", "Room A-101 4.5 m x 3.2 m"},
            {"INVOICE No. AB-12/3", "Total 1,200 THB", "Date 15/01/2024"},
            {"Sales trend 2025", "Q1 25% Q2 31% Q3 44%"},
            {"STRUCTURAL beam B1 300x600", "column C2 400x400", "foundation F1"},
        };
        for (std::size_t i = 0; i < sheets.size(); ++i) {
            const fs::path p = dir / ("sheet_" + std::to_string(i) + ".png");
            tools::testing::write_png(p, tools::testing::text_image(1200, 360, sheets[i], 40));
            out->push_back(p);
        }
        return out;
    }();
    return *list;
}

void BM_LocalProvider(benchmark::State& state) {
    const auto& imgs = images();
    if (tools::vision_image::ocr_languages().empty()) {
        state.SkipWithError("Tesseract trained data is not installed");
        return;
    }
    tools::LocalCustomProvider local;
    std::size_t i = 0;
    for (auto _ : state) {
        auto r = local.analyze(imgs[i++ % imgs.size()]);
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.SetLabel(tools::vision_image::ocr_languages());
}
BENCHMARK(BM_LocalProvider)->Unit(benchmark::kMillisecond)->UseRealTime();

// Features alone: decoding and the grey histogram, without OCR.
void BM_ImageFeatures(benchmark::State& state) {
    const auto& imgs = images();
    std::size_t i = 0;
    for (auto _ : state) {
        auto r = tools::vision_image::read_image(imgs[i++ % imgs.size()], 100'000'000, false);
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_ImageFeatures)->Unit(benchmark::kMillisecond)->UseRealTime();

// The tesseract program on the same images; argument 1 limits it to one OpenMP thread.
void BM_TesseractProgram(benchmark::State& state) {
    if (!common::on_path("tesseract")) {
        state.SkipWithError("the tesseract program is not installed");
        return;
    }
    const auto& imgs = images();
    common::ProcessOptions o;
    o.timeout_s = 120;
    if (state.range(0) == 1) o.extra_env["OMP_THREAD_LIMIT"] = "1";
    std::size_t i = 0;
    for (auto _ : state) {
        auto r = common::run(common::Sandbox::own, {"tesseract", imgs[i++ % imgs.size()].string(), "stdout", "-l", "tha+eng"}, o);
        if (!r.ok()) {
            state.SkipWithError(("tesseract failed: " + r.err).c_str());
            return;
        }
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_TesseractProgram)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
