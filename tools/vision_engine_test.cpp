/*
 * Checks how the engine chooses between a local and a cloud answer, decodes Base64 text and runs
 * over a folder. A stub gives the local answer, and a fake server, reached through URLs in a .env
 * file under the temporary root, gives the cloud answers, while the engine and its domain
 * analyzers are the real ones. A test that needs the cloud writes the .env and sets the fake's
 * reply before it calls the engine. It then compares the result's provider, domain and metadata,
 * and in places the request counts that show who was asked.
 */
#include "tools/vision_engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include "common/fs.h"
#include "common/hash.h"
#include "common/test_support.h"
#include "common/text.h"
#include "tests/fakes/fake_vision_cloud.h"
#include "tools/interaction_bridge.h"
#include "tools/vision_test_images.h"

namespace tools {
namespace {

namespace fs = std::filesystem;
using common::Json;
using tests::fakes::FakeVisionCloud;

// A local provider whose answer the test sets, counting its calls.
class StubLocal : public VisionProvider {
  public:
    StubLocal(std::string domain, double confidence) : domain_(std::move(domain)), confidence_(confidence) {}
    std::string name() const override { return "local_custom"; }
    bool is_available() const override { return true; }
    // The hint is ignored, so any effect a hint has on a result comes from the engine.
    VisionResult analyze(const fs::path& path, const std::optional<std::string>&) const override {
        ++calls;
        if (!fs::exists(path)) throw std::runtime_error("Image not found: " + path.string());
        VisionResult r;
        r.provider = "local_custom";
        r.domain = domain_;
        // The type is only a placeholder such as "building_general", so a specific type like
        // "floor_plan" in a result shows that the domain analyzer ran afterwards.
        r.classification = {{"type", domain_ + "_general"}, {"confidence", confidence_}};
        r.description = "ภาพประเภท " + domain_;
        r.suggested_agent = domain_default_agent(domain_);
        return r;
    }
    // Mutable because the const analyze() counts in it, atomic because providers may be called
    // from several threads.
    mutable std::atomic<int> calls{0};

  private:
    std::string domain_;
    double confidence_;
};

class VisionEngineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root_.set("PATH", "/usr/bin:/bin");
        image_ = root_.path() / "drawing.png";
        // The stub never looks at the pixels, but the file must exist, and the Base64 tests need
        // its real PNG bytes.
        testing::write_png(image_, testing::blank_image(80, 40));
    }
    // Points both cloud providers at the one fake server. A test that does not call this runs with
    // no cloud available, which some tests rely on.
    void write_env() {
        fs::create_directories(root_.path() / "home" / "ai_brain");
        // The stream is a temporary, so the file is flushed and closed when this statement ends,
        // before a provider can read it.
        std::ofstream(root_.path() / "home" / "ai_brain" / ".env")
            << "ANTHROPIC_API_KEY=k1\nANTHROPIC_BASE_URL=" << fake_.url()
            << "\nOPENAI_API_KEY=k2\nOPENAI_BASE_URL=" << fake_.url() << "\n";
    }
    // Each call replaces local_, so local_->calls counts only the calls to the newest stub.
    VisionProviders with_local(double confidence, const std::string& domain = "building") {
        local_ = std::make_shared<StubLocal>(domain, confidence);
        return {local_, make_cloud_claude(), make_cloud_openai()};
    }

    // Declared first and so destroyed last: the fake server and the stub are gone before the
    // temporary root is.
    common::testing::TempRoot root_;
    FakeVisionCloud fake_;
    fs::path image_;
    std::shared_ptr<StubLocal> local_;
};

TEST_F(VisionEngineTest, ConfidentLocalResultAsksNoCloud) {
    write_env();
    // If the cloud were asked, its 0.99 would beat the local 0.75. The local answer stands because
    // 0.75 is not below the threshold of 0.7.
    fake_.set_claude(FakeVisionCloud::Reply::answer(R"({"domain": "chart", "confidence": 0.99})"));
    const auto r = analyze_image(image_, std::nullopt, std::nullopt, with_local(0.75));
    EXPECT_EQ(r.provider, "local_custom");
    EXPECT_EQ(r.classification["type"], "floor_plan");  // the building analyzer refined it
    EXPECT_EQ(fake_.claude_requests() + fake_.openai_requests(), 0u);
}

TEST_F(VisionEngineTest, WeakLocalResultTakesAMoreConfidentCloudAnswer) {
    // No cloud configured: the local answer stands.
    auto r = analyze_image(image_, std::nullopt, std::nullopt, with_local(0.5));
    EXPECT_EQ(r.provider, "local_custom");
    EXPECT_DOUBLE_EQ(r.confidence(), 0.5);

    write_env();
    fake_.set_claude(FakeVisionCloud::Reply::answer(
        R"({"domain": "chart", "image_type": "candlestick_chart", "confidence": 0.9})"));
    r = analyze_image(image_, std::nullopt, std::nullopt, with_local(0.5));
    EXPECT_EQ(r.provider, "cloud_claude");
    EXPECT_EQ(r.domain, "chart");
    // The analyzer follows the domain of the answer that won, chart, and not the stub's building.
    EXPECT_EQ(r.metadata["domain"], "chart");

    // The cloud is still asked, since 0.5 is below 0.7, but its 0.3 loses to the local 0.5.
    fake_.set_claude(FakeVisionCloud::Reply::answer(R"({"domain": "chart", "confidence": 0.3})"));
    r = analyze_image(image_, std::nullopt, std::nullopt, with_local(0.5));
    EXPECT_EQ(r.provider, "local_custom");

    // "local" forbids the cloud even for a weak answer.
    const auto before = fake_.claude_requests();
    // With 0.1 the local answer would lose even to the fake's 0.3, so only the "local" argument
    // keeps the request count unchanged.
    analyze_image(image_, std::nullopt, std::string("local"), with_local(0.1));
    EXPECT_EQ(fake_.claude_requests(), before);
}

TEST_F(VisionEngineTest, CloudRequestFallsBackFromAClaudeErrorToOpenAI) {
    write_env();
    fake_.set_claude(FakeVisionCloud::Reply::failure(500, "internal error"));
    fake_.set_openai(FakeVisionCloud::Reply::answer(
        R"({"domain": "document", "image_type": "invoice", "confidence": 0.8})"));
    ::testing::internal::CaptureStdout();
    const auto r = analyze_image(image_, std::nullopt, std::string("cloud"), with_local(0.9));
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(r.provider, "cloud_openai");
    // A cloud answer carries no OCR text, so the document analyzer falls back to its default sub-type.
    EXPECT_EQ(r.classification["type"], "report");
    // The analyzer replaced the sub-type "invoice" but kept the cloud's confidence.
    EXPECT_DOUBLE_EQ(r.confidence(), 0.8);
    EXPECT_EQ(r.metadata["model"], "gpt-4o");
    EXPECT_NE(out.find("[VisionEngine] Claude cloud failed, trying OpenAI fallback..."), std::string::npos);
    EXPECT_NE(out.find("[VisionEngine] Using OpenAI Vision as fallback"), std::string::npos);
    // An explicit "cloud" skips the local provider altogether, however confident it would have
    // been.
    EXPECT_EQ(local_->calls.load(), 0);
}

TEST_F(VisionEngineTest, ClaudeTimeoutStaysTheCloudResult) {
    write_env();
    root_.set("VELK_VISION_CLOUD_TIMEOUT_S", "0.3");
    fake_.set_claude(FakeVisionCloud::Reply::answer("{}", 30));
    const auto r = analyze_image(image_, std::nullopt, std::string("cloud"), with_local(0.9));
    // Unlike the server error in the test above, a timeout comes back as a Claude result, so
    // OpenAI is not tried although it is configured.
    EXPECT_EQ(r.provider, "cloud_claude");
    EXPECT_EQ(r.description, "Claude Vision API timeout");
    EXPECT_EQ(fake_.openai_requests(), 0u);
}

TEST_F(VisionEngineTest, ErrorResultsForMissingFilesAndMissingCloud) {
    auto r = analyze_image(root_.path() / "none.png", std::nullopt, std::nullopt, with_local(0.9));
    EXPECT_EQ(r.provider, "error");
    EXPECT_EQ(r.domain, "unknown");
    EXPECT_EQ(r.classification, (Json{{"type", "error"}, {"confidence", 0.0}}));
    // The stub's own exception would say "Image not found", so this wording is the engine's.
    EXPECT_EQ(r.description, "File not found: " + (root_.path() / "none.png").string());

    // No .env was written, so neither cloud provider is available. The engine reports that and
    // does not fall back to the local answer, even at 0.9.
    r = analyze_image(image_, std::nullopt, std::string("cloud"), with_local(0.9));
    EXPECT_EQ(r.provider, "error");
    EXPECT_EQ(r.description, "Cloud Vision API not available. Both Claude and OpenAI failed.");
}

TEST_F(VisionEngineTest, HintChoosesTheAnalyzer) {
    const auto r = analyze_image(image_, std::string("medical"), std::nullopt, with_local(0.8));
    // The stub still answers "building", so "medical" here can only come from the hint.
    EXPECT_EQ(r.metadata["domain"], "medical");
    EXPECT_NE(r.description.find("For educational purposes only"), std::string::npos);
}

TEST_F(VisionEngineTest, ProvidersListTheirAvailability) {
    auto list = get_providers(with_local(0.5));
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0], (Json{{"name", "local_custom"},
                             {"type", "local"},
                             {"description", "OCR + rule-based classification (Tesseract + Pillow)"},
                             {"available", true}}));
    EXPECT_EQ(list[1]["description"], "Claude Vision API via ai_brain");
    EXPECT_EQ(list[1]["available"], false);
    write_env();
    list = get_providers(with_local(0.5));
    EXPECT_EQ(list[2]["description"], "GPT-4o Vision via ai_brain");
    EXPECT_EQ(list[2]["available"], true);
}

TEST_F(VisionEngineTest, Base64SignatureDecidesTheExtension) {
    const std::string png = common::read_text(image_).value();
    struct Case {
        std::string text;
        const char* ext;
    };
    // The bytes' signature wins over the data URL's media type: PNG bytes labelled image/jpeg give
    // .png. Without a known signature the media type decides, as for image/webp, and if that is no
    // image type either the result is .png. The RIFF text is built with an explicit length of 16
    // because it contains null bytes, which would otherwise end it early.
    const Case cases[] = {
        {"data:image/jpeg;base64," + common::base64_encode(png), ".png"},
        {common::base64_encode(std::string("\xff\xd8\xff\xe0rest", 8)), ".jpg"},
        {"data:image/webp;base64," + common::base64_encode("not an image at all"), ".webp"},
        {common::base64_encode("GIF89a......"), ".gif"},
        {common::base64_encode(std::string("RIFF\x10\0\0\0WEBPVP8 ", 16)), ".webp"},
        {"data:text/plain;base64," + common::base64_encode("hello"), ".png"},
    };
    for (const auto& c : cases) {
        std::string wrapped = c.text;
        // The middle may fall in the data URL's header: the text/plain case is 31 characters long,
        // so the break lands at 15, just before ";base64".
        wrapped.insert(wrapped.size() / 2, "\n  \r\n");  // line breaks and blanks are removed first
        const auto path = decode_base64_image(wrapped);
        ASSERT_TRUE(path) << c.text;
        EXPECT_EQ(path->extension(), c.ext) << c.text;
        fs::remove(*path);
    }
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(decode_base64_image("@@not base64@@"));
    EXPECT_TRUE(::testing::internal::GetCapturedStderr().starts_with("Error decoding base64: "));
}

TEST_F(VisionEngineTest, Base64AnalysisLeavesNoTemporaryFile) {
    const fs::path tmp = root_.path() / "tmp";
    fs::create_directories(tmp);
    // Sends temporary files to a folder of the test's own, so that the emptiness check at the end
    // sees any file left by either call.
    root_.set("TMPDIR", tmp.string());
    VisionEngine engine(with_local(0.8, "document"));
    const auto r = engine.analyze_base64(common::base64_encode(common::read_text(image_).value()));
    EXPECT_EQ(r.provider, "local_custom");
    EXPECT_EQ(r.domain, "document");
    EXPECT_DOUBLE_EQ(r.confidence(), 0.8);
    EXPECT_TRUE(r.details().is_object());
    ::testing::internal::CaptureStderr();
    const auto bad = engine.analyze_base64("!!!");
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(bad.provider, "error");
    EXPECT_EQ(bad.description, "Failed to decode base64 string");
    EXPECT_TRUE(fs::is_empty(tmp));
}

TEST_F(VisionEngineTest, BatchFindsUpperCaseExtensionsWritesLinesAndCaptures) {
    const fs::path folder = root_.path() / "scans";
    fs::create_directories(folder / "sub");
    fs::copy_file(image_, folder / "A.PNG");
    // The stub does not decode, so PNG bytes under other extensions will do here.
    fs::copy_file(image_, folder / "sub" / "b.JPG");
    fs::copy_file(image_, folder / "c.Tiff");
    std::ofstream(folder / "notes.txt") << "not an image";
    // The test does not create the "out" folder, so the batch has to make it before writing.
    const fs::path out = root_.path() / "out" / "results.jsonl";

    ::testing::internal::CaptureStdout();
    const auto results = analyze_batch(folder, std::nullopt, std::nullopt, out, with_local(0.75));
    const std::string printed = ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(results.size(), 3u);
    EXPECT_NE(printed.find("[1/3] A.PNG... building (75%)"), std::string::npos) << printed;
    // Path order compares whole paths: "A.PNG", then "c.Tiff", then "sub/b.JPG", so the file in
    // the subfolder comes third.
    EXPECT_NE(printed.find("[3/3] b.JPG... "), std::string::npos) << printed;
    EXPECT_NE(printed.find("\nResults written to " + out.string()), std::string::npos);

    // Stripping removes the final newline, which would otherwise add an empty fourth entry to the
    // split.
    const auto lines = common::split(common::strip(common::read_text(out).value()), "\n");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(common::parse_json(lines[0])["provider"], "local_custom");
    const auto captures = common::split(common::strip(common::read_text(bridge_log_path()).value()), "\n");
    ASSERT_EQ(captures.size(), 3u);
    const Json first = common::parse_json(captures[0]);
    EXPECT_EQ(first["action_type"], "file_ingest");
    EXPECT_EQ(first["source"], "vision_engine");
    // The instruction names the refined type, so the capture is made after the analyzer has run.
    EXPECT_EQ(first["instruction"], "Analyze image: floor_plan (building)");
    EXPECT_EQ(first["tags"], Json::array({"vision", "auto-capture", "building", "local_custom"}));
}

TEST_F(VisionEngineTest, BatchRefusesAFileOrAnEmptyFolder) {
    ::testing::internal::CaptureStdout();
    // Both refusals return an empty vector and print a line; neither throws.
    EXPECT_TRUE(analyze_batch(image_, std::nullopt, std::nullopt, std::nullopt, with_local(0.9)).empty());
    const fs::path empty = root_.path() / "empty";
    fs::create_directories(empty);
    EXPECT_TRUE(analyze_batch(empty, std::nullopt, std::nullopt, std::nullopt, with_local(0.9)).empty());
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("Error: " + image_.string() + " is not a directory"), std::string::npos);
    EXPECT_NE(printed.find("No supported images found in " + empty.string()), std::string::npos);
}

}  // namespace
}  // namespace tools
