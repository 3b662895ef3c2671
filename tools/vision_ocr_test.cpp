// OCR on images drawn by cairo: runs only where Tesseract's trained data is installed.

#include <gtest/gtest.h>

#include "common/test_support.h"
#include "tools/vision_engine.h"
#include "tools/vision_image.h"
#include "tools/vision_test_images.h"

namespace tools {
namespace {

namespace fs = std::filesystem;
using common::Json;

// Runs the real local provider on drawn text, which the stub in the engine tests cannot cover.
class OcrTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Asking for the languages also loads the recogniser. GTEST_SKIP returns from SetUp, and
        // the test body then does not run.
        if (vision_image::ocr_languages().empty()) {
            GTEST_SKIP() << "Tesseract trained data (tesseract-ocr-eng, tesseract-ocr-tha) is not installed";
        }
        root_.set("PATH", "/usr/bin:/bin");
    }
    common::testing::TempRoot root_;
};

TEST_F(OcrTest, DrawnFloorPlanTitleIsReadClassifiedAndRefined) {
    const fs::path img = root_.path() / "sheet.png";
    testing::write_png(img, testing::text_image(1200, 300, {"FLOOR PLAN scale 1:100"}, 48));
    LocalCustomProvider local;
    const auto raw = local.analyze(img);
    EXPECT_NE(raw.raw_text.find("FLOOR PLAN"), std::string::npos) << raw.raw_text;
    EXPECT_EQ(raw.domain, "building");
    EXPECT_EQ(raw.classification["type"], "floor_plan");

    // The cloud providers are null here, so the "local" argument below matters: it keeps the
    // engine from turning to them after a weak answer.
    VisionProviders local_only{std::make_shared<LocalCustomProvider>(), nullptr, nullptr};
    const auto r = analyze_image(img, std::nullopt, std::string("local"), local_only);
    EXPECT_EQ(r.classification["type"], "floor_plan");
    EXPECT_GE(r.confidence(), 0.85);
    EXPECT_EQ(r.suggested_agent, "architect");
    // The scale comes from the "1:100" that OCR read in the drawn title, so this covers the whole
    // way from pixels to metadata.
    EXPECT_EQ(r.metadata["title_block"], (Json{{"scale", "1:100"}}));
}

TEST_F(OcrTest, EntitiesAreFoundInTheText) {
    const fs::path img = root_.path() / "label.png";
    testing::write_png(
        img, testing::text_image(1400, 420, {"Room A-101 width 4.5 m", "Load 25% cost 1,200 THB"}, 48));
    const auto r = LocalCustomProvider().analyze(img);
    std::vector<std::string> entities;
    for (const auto& e : r.entities) entities.push_back(e.get<std::string>());
    // The samples cover a room code, a measure with its unit, a percentage and an amount whose
    // comma must not split it.
    for (const char* want : {"A-101", "4.5 m", "25%", "1,200 THB"}) {
        // Neither order nor extra entities matter, only that each expected text is present exactly
        // as written.
        EXPECT_NE(std::find(entities.begin(), entities.end(), want), entities.end())
            << want << " in " << r.raw_text;
    }
    EXPECT_NE(r.description.find(" — entities: "), std::string::npos);
}

}  // namespace
}  // namespace tools
