// The vision engine's command line, run as the real program in a temporary HOME and TMPDIR.

#include <gtest/gtest.h>

#include <fstream>

#include "common/fs.h"
#include "common/hash.h"
#include "common/json.h"
#include "common/process.h"
#include "common/test_support.h"
#include "common/text.h"
#include "tools/vision_test_images.h"
#include "common/launch_test_support.h"

namespace {

namespace fs = std::filesystem;
using common::Json;

// Runs the built program in a root of its own for each test. TMPDIR points at tmp_, a folder the
// test creates empty, so a decoded image the program leaves behind shows up as a non-empty folder.
class VisionCliTest : public ::testing::Test {
  protected:
    void SetUp() override {
        tmp_ = root_.path() / "tmp";
        fs::create_directories(tmp_);
        root_.set("TMPDIR", tmp_.string());
        // A fixed PATH keeps programs installed in other places from changing the result.
        root_.set("PATH", "/usr/bin:/bin");
        image_ = root_.path() / "floorplan.png";
        // 300 by 100 pixels, three times as wide as high; the tests rely on both the shape and the
        // width.
        tools::testing::write_png(image_, tools::testing::blank_image(300, 100));
    }
    // Puts the program's path before the arguments and feeds `input` to its stdin. The 120 s limit
    // turns a hang into a failed test.
    common::ProcessResult run(std::vector<std::string> args, const std::string& input = "") {
        args.insert(args.begin(), VISION_ENGINE_BINARY);
        common::ProcessOptions o;
        o.timeout_s = 120;
        o.stdin_data = input;
        return common::testing::run_from_test(args, o);
    }
    common::testing::TempRoot root_;
    fs::path tmp_, image_;
};

TEST_F(VisionCliTest, ProvidersAreListedWithTheirState) {
    const auto r = run({"providers"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out,
              "Vision Providers:\n"
              "  [OK] local_custom (local) — OCR + rule-based classification (Tesseract + Pillow)\n"
              "  [NOT AVAILABLE] cloud_claude (cloud) — Claude Vision API via ai_brain\n"
              "  [NOT AVAILABLE] cloud_openai (cloud) — GPT-4o Vision via ai_brain\n");
    // Without a subcommand the program prints its help on stdout and still counts as successful.
    const auto usage = run({});
    EXPECT_EQ(usage.exit_code, 0);
    EXPECT_NE(usage.out.find("Vision Engine — Visual Context Understanding"), std::string::npos);
}

TEST_F(VisionCliTest, Base64ImagesAreAnalysedAndTheirTemporaryFilesRemoved) {
    const std::string data = common::base64_encode(common::read_text(image_).value());
    // The data URL says jpeg while the bytes are a PNG: the declared type must not stop the
    // analysis.
    auto r = run({"analyze", "--base64", "data:image/jpeg;base64," + data, "--provider", "local"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    Json result = common::parse_json(r.out);
    EXPECT_EQ(result["provider"], "local_custom");
    EXPECT_EQ(result["domain"], "building");  // wide: the shape alone scores building
    EXPECT_TRUE(fs::is_empty(tmp_));

    // The added newline imitates piped input; the program has to strip it before decoding. The
    // forced domain must win over the "building" that the shape alone gives.
    r = run({"analyze", "-i", "--domain", "chart"}, data + "\n");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    result = common::parse_json(r.out);
    EXPECT_EQ(result["metadata"]["domain"], "chart");
    EXPECT_TRUE(fs::is_empty(tmp_));

    // The same image by path, with neither domain nor provider forced; the reported width shows
    // that the real file was read.
    r = run({"analyze", image_.string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(common::parse_json(r.out)["metadata"]["image_features"]["width"], 300);
}

TEST_F(VisionCliTest, BadInputGetsAClearError) {
    struct Case {
        std::vector<std::string> args;
        std::string input;
        std::string error;
    };
    // One case per way to fail before any analysis: undecodable stdin, undecodable option, no
    // source at all. Each must give status 1 and its message as JSON on stdout.
    const Case cases[] = {
        {{"analyze", "--stdin"}, "@@ not base64 @@", "Failed to decode base64 from stdin"},
        {{"analyze", "-b", "@@@"}, "", "Failed to decode base64 string"},
        {{"analyze"}, "", "No image source provided. Use image_path, --base64, or --stdin"},
    };
    for (const auto& c : cases) {
        const auto r = run(c.args, c.input);
        EXPECT_EQ(r.exit_code, 1) << c.error;
        EXPECT_EQ(common::parse_json(r.out), (Json{{"error", c.error}})) << r.out;
    }
    // The argument parser itself refuses an unknown domain, before the program's own error path,
    // so only a non-zero status is expected and no JSON.
    EXPECT_NE(run({"analyze", image_.string(), "--domain", "vehicle"}).exit_code, 0);
    EXPECT_TRUE(fs::is_empty(tmp_));
}

TEST_F(VisionCliTest, BatchWritesOneLineAndOneCapturePerImage) {
    const fs::path folder = root_.path() / "scans";
    fs::create_directories(folder / "deep");
    // Mixed-case extensions and a subfolder: the scan has to ignore case and descend. The markdown
    // file must not be counted, hence "[1/3]" below.
    for (const char* name : {"ONE.PNG", "two.Png", "deep/THREE.PNG"}) fs::copy_file(image_, folder / name);
    std::ofstream(folder / "readme.md") << "# not an image\n";
    // The "results" folder does not exist yet, so the program has to create it.
    const fs::path out = root_.path() / "results" / "batch.jsonl";

    const auto r = run({"batch", folder.string(), "--provider", "local", "--output", out.string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("[1/3] ONE.PNG... building ("), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Results written to " + out.string()), std::string::npos);
    // Strip the final newline first, or the split would give an empty fourth piece.
    EXPECT_EQ(common::split(common::strip(common::read_text(out).value()), "\n").size(), 3u);
    // The program also appends one capture per image to a log under its home folder, here inside
    // the temporary root.
    const auto log =
        common::read_text(root_.path() / "home" / "ai_brain" / "training_data" / "bridge_capture.jsonl");
    ASSERT_TRUE(log);
    const auto captures = common::split(common::strip(*log), "\n");
    ASSERT_EQ(captures.size(), 3u);
    EXPECT_EQ(common::parse_json(captures[0])["source"], "vision_engine");
}

}  // namespace
