#include "tools/vision_providers.h"

#include <gtest/gtest.h>

#include <fstream>

#include "common/fs.h"
#include "common/hash.h"
#include "common/test_support.h"
#include "common/text.h"
#include "tests/fakes/fake_vision_cloud.h"
#include "tools/interaction_bridge.h"
#include "tools/vision_image.h"
#include "tools/vision_test_images.h"

namespace tools {
namespace {

namespace fs = std::filesystem;
using common::Json;
using tests::fakes::FakeVisionCloud;

TEST(LocalClassifyTest, ScoresCountMatchingPatternsAndTheImageShape) {
    struct Case {
        const char* name;
        const char* file;
        const char* ocr;
        std::optional<Json> features;
        const char* domain;
        double confidence;
    };
    const Json wide = {{"aspect_ratio", 2.5}, {"is_color", false}};
    const Json square_color = {{"aspect_ratio", 1.0}, {"is_color", true}};
    const Json tall = {{"aspect_ratio", 0.7}, {"is_color", false}};
    const Case cases[] = {
        {"name and shape", "floorplan.png", "", wide, "building", 0.33},
        {"a word repeated counts once", "a.png", "beam beam beam beam", std::nullopt, "building", 0.17},
        {"nothing matches", "IMG_0001.png", "", std::nullopt, "general", 0.1},
        {"tie goes to the earlier domain", "a.png", "beam price", std::nullopt, "building", 0.17},
        {"colour near square hints a chart", "a.png", "", square_color, "chart", 0.08},
        {"tall page hints a document", "a.png", "", tall, "document", 0.17},
        {"Thai keywords", "a.png", "ใบเสร็จรับเงิน ราคา", std::nullopt, "product", 0.17},
        {"many patterns cap at one", "plan.png",
         "floor plan section elevation beam column slab footing rebar detail layout", std::nullopt,
         "building", 1.0},
    };
    LocalCustomProvider local;
    for (const auto& c : cases) {
        const auto [domain, confidence] = local.classify_domain(c.file, c.ocr, c.features);
        EXPECT_EQ(domain, c.domain) << c.name;
        EXPECT_DOUBLE_EQ(confidence, c.confidence) << c.name;
    }
}

class LocalProviderTest : public ::testing::Test {
  protected:
    fs::path draw(const std::string& name, testing::DrawnImage image) {
        const fs::path p = root_.path() / name;
        testing::write_png(p, image);
        return p;
    }
    common::testing::TempRoot root_;
    LocalCustomProvider local_;
};

TEST_F(LocalProviderTest, WideDrawingNamedFloorplanWithoutTextIsBuilding) {
    const auto r = local_.analyze(draw("floorplan.png", testing::blank_image(900, 300)));
    EXPECT_EQ(r.provider, "local_custom");
    EXPECT_EQ(r.domain, "building");
    EXPECT_DOUBLE_EQ(r.confidence(), 0.33);
    EXPECT_EQ(r.classification["type"], "floor_plan");
    EXPECT_EQ(r.description, "ภาพประเภท building (floor_plan) ตรวจพบข้อความ OCR 0 ตัวอักษร");
    EXPECT_EQ(r.suggested_agent, "architect");
    EXPECT_EQ(r.suggested_action, "route to architect for detailed analysis");
    EXPECT_EQ(r.metadata["image_features"]["width"], 900);
    EXPECT_EQ(r.metadata["image_features"]["aspect_ratio"], 3.0);
    EXPECT_EQ(r.metadata["ocr_length"], 0);
}

TEST_F(LocalProviderTest, HintReplacesAWeakDomain) {
    const fs::path img = draw("IMG_0001.png", testing::blank_image(300, 300));
    EXPECT_EQ(local_.analyze(img).domain, "chart");  // colour, near square: 1 point
    const auto hinted = local_.analyze(img, std::string("medical"));
    EXPECT_EQ(hinted.domain, "medical");
    EXPECT_DOUBLE_EQ(hinted.confidence(), 0.35);
    EXPECT_EQ(hinted.classification["type"], "medical_image");
    EXPECT_EQ(hinted.suggested_agent, "medical_general");
    EXPECT_EQ(local_.analyze(img, std::string("general")).domain, "chart");  // not a keyword domain
}

TEST_F(LocalProviderTest, UnreadableOrOversizedImagesFallBackToTheFileName) {
    const fs::path fake = root_.path() / "x-ray_report.png";
    std::ofstream(fake) << "this is not an image";
    const auto r = local_.analyze(fake);
    EXPECT_EQ(r.domain, "medical");  // medical and document tie on the name; medical comes first
    EXPECT_DOUBLE_EQ(r.confidence(), 0.17);
    EXPECT_EQ(r.classification["type"], "xray");
    EXPECT_EQ(r.metadata["image_features"], Json::object());
    EXPECT_TRUE(r.metadata.contains("image_error"));

    root_.set("VELK_VISION_MAX_PIXELS", "100");
    const auto big = local_.analyze(draw("big.png", testing::blank_image(20, 20)));
    EXPECT_EQ(big.metadata["image_features"], Json::object());
    EXPECT_EQ(big.metadata["image_error"], "Image too large: 20x20 pixels (limit 100)");

    EXPECT_THROW(
        {
            try {
                local_.analyze(root_.path() / "gone.png");
            } catch (const std::runtime_error& e) {
                EXPECT_EQ(std::string(e.what()), "Image not found: " + (root_.path() / "gone.png").string());
                throw;
            }
        },
        std::runtime_error);
}

TEST(VisionImageTest, FeaturesFollowTheGreyLevels) {
    common::testing::TempRoot root;
    // Grey levels either side of the edge bands (64 and 192) in a 4x2 binary PGM.
    const fs::path grey = root.path() / "grey.pgm";
    const unsigned char levels[] = {0, 63, 64, 191, 192, 255, 100, 200};
    std::ofstream(grey, std::ios::binary) << "P5\n4 2\n255\n"
                                          << std::string(reinterpret_cast<const char*>(levels), 8);
    auto r = vision_image::read_image(grey, 1'000'000, false);
    ASSERT_TRUE(r.readable) << r.error;
    EXPECT_EQ(r.features, (Json{{"width", 4},
                                {"height", 2},
                                {"aspect_ratio", 2.0},
                                {"avg_brightness", 133.1},
                                {"edge_density", 0.625},
                                {"is_color", false}}));

    // Pure red is luma 76 (299/587/114 per 1000); white 255.
    const fs::path rgb = root.path() / "rgb.ppm";
    std::ofstream(rgb, std::ios::binary) << "P6\n2 1\n255\n" << std::string("\xff\x00\x00\xff\xff\xff", 6);
    r = vision_image::read_image(rgb, 1'000'000, false);
    ASSERT_TRUE(r.readable) << r.error;
    EXPECT_EQ(r.features["avg_brightness"], 165.5);
    EXPECT_EQ(r.features["is_color"], true);
}

// The cloud providers against the loopback fake of both interfaces, with keys in ~/ai_brain/.env.
class CloudProviderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root_.set("PATH", "/usr/bin:/bin");
        image_ = root_.path() / "plan.png";
        testing::write_png(image_, testing::blank_image(60, 40));
    }
    void write_env(bool claude = true, bool openai = true) {
        fs::create_directories(root_.path() / "home" / "ai_brain");
        std::ofstream env(root_.path() / "home" / "ai_brain" / ".env");
        env << "# companion settings\nnot a setting\n";
        if (claude)
            env << "ANTHROPIC_API_KEY = " << CLAUDE_KEY << "\nANTHROPIC_BASE_URL=" << fake_.url() << "\n";
        if (openai) env << "OPENAI_API_KEY=" << OPENAI_KEY << "\nOPENAI_BASE_URL=" << fake_.url() << "/\n";
    }
    static constexpr const char* CLAUDE_KEY = "sk-ant-test-0123456789";
    static constexpr const char* OPENAI_KEY = "sk-openai-test-9876543210";

    common::testing::TempRoot root_;
    FakeVisionCloud fake_;
    fs::path image_;
    CloudVisionProvider claude_{CloudVisionProvider::Vendor::claude};
    CloudVisionProvider openai_{CloudVisionProvider::Vendor::openai};
};

TEST_F(CloudProviderTest, WithoutAKeyNothingIsSent) {
    write_env(false, false);
    EXPECT_FALSE(claude_.is_available());
    const auto r = claude_.analyze(image_);
    EXPECT_EQ(r.provider, "cloud_claude");
    EXPECT_EQ(r.domain, "general");
    EXPECT_EQ(r.description, "Claude Vision API not available (ai_brain venv or API key missing)");
    EXPECT_EQ(r.metadata, (Json{{"error", "api_not_available"}}));
    EXPECT_EQ(openai_.analyze(image_).description,
              "GPT-4o Vision API not available (ai_brain venv or API key missing)");
    EXPECT_EQ(fake_.claude_requests() + fake_.openai_requests(), 0u);
}

TEST_F(CloudProviderTest, RequestsCarryTheImageThePromptAndTheKeyOnlyInAHeader) {
    write_env();
    fake_.set_claude(FakeVisionCloud::Reply::answer(R"({"domain": "building", "confidence": 0.9})"));
    fake_.set_openai(FakeVisionCloud::Reply::answer(R"({"domain": "chart", "confidence": 0.8})"));
    const std::string data = common::base64_encode(common::read_text(image_).value());

    const auto c = claude_.analyze(image_, std::string("building"));
    auto req = fake_.last_request();
    EXPECT_EQ(req.headers["x-api-key"], CLAUDE_KEY);
    EXPECT_EQ(req.headers["anthropic-version"], "2023-06-01");
    Json body = common::parse_json(req.body);
    EXPECT_EQ(body["model"], "claude-sonnet-4-20250514");
    EXPECT_EQ(body["max_tokens"], 1024);
    const Json& content = body["messages"][0]["content"];
    EXPECT_EQ(body["messages"][0]["role"], "user");
    EXPECT_EQ(content[0],
              (Json{{"type", "image"},
                    {"source", {{"type", "base64"}, {"media_type", "image/png"}, {"data", data}}}}));
    EXPECT_EQ(content[1]["text"], cloud_vision_prompt(std::string("building")));
    EXPECT_TRUE(content[1]["text"].get<std::string>().ends_with(
        "\n\nHint: the image is likely in the 'building' domain."));

    const auto o = openai_.analyze(image_);
    req = fake_.last_request();
    EXPECT_EQ(req.headers["authorization"], std::string("Bearer ") + OPENAI_KEY);
    body = common::parse_json(req.body);
    EXPECT_EQ(body["model"], "gpt-4o");
    EXPECT_EQ(body["messages"][0]["content"][0]["image_url"]["url"], "data:image/png;base64," + data);
    EXPECT_EQ(o.domain, "chart");

    // Neither key reaches a result or the capture log.
    const std::string seen = common::dumps(c.to_dict()) + common::dumps(o.to_dict()) +
                             common::read_text(bridge_log_path()).value_or("");
    EXPECT_EQ(seen.find(CLAUDE_KEY), std::string::npos);
    EXPECT_EQ(seen.find(OPENAI_KEY), std::string::npos);
}

TEST_F(CloudProviderTest, RepliesAreParsedIntoResults) {
    write_env();
    struct Case {
        const char* name;
        std::string text;
        const char* domain;
        double confidence;
        const char* agent;
    };
    const Case cases[] = {
        {"fenced block",
         "```json\n{\"domain\": \"building\", \"image_type\": \"floor_plan\", \"confidence\": 0.9}\n```",
         "building", 0.9, "architect"},
        {"unknown domain", R"({"domain": "vehicle", "confidence": 0.6})", "general", 0.6, "orchestrator"},
        {"confidence above one", R"({"domain": "chart", "confidence": 1.7, "suggested_agent": "trader"})",
         "chart", 1.0, "trader"},
        {"confidence absent", R"({"domain": "document"})", "document", 0.5, "secretary"},
        {"negative confidence", R"({"domain": "medical", "confidence": -2})", "medical", 0.0,
         "medical_general"},
    };
    for (const auto& c : cases) {
        fake_.set_claude(FakeVisionCloud::Reply::answer(c.text));
        const auto r = claude_.analyze(image_);
        EXPECT_EQ(r.provider, "cloud_claude") << c.name;
        EXPECT_EQ(r.domain, c.domain) << c.name;
        EXPECT_DOUBLE_EQ(r.confidence(), c.confidence) << c.name;
        EXPECT_EQ(r.suggested_agent, c.agent) << c.name;
        EXPECT_EQ(r.metadata, (Json{{"model", "claude-sonnet-4-20250514"},
                                    {"image_path", image_.string()},
                                    {"via", "ai_brain_venv"}}))
            << c.name;
    }
}

TEST_F(CloudProviderTest, FailuresBecomeResultsOfConfidenceZero) {
    write_env();
    fake_.set_claude(FakeVisionCloud::Reply::answer("I think it is a floor plan."));
    auto r = claude_.analyze(image_);
    EXPECT_TRUE(r.description.starts_with("Failed to parse Claude response: ")) << r.description;
    EXPECT_EQ(r.metadata["error"], "parse_error");
    EXPECT_EQ(r.metadata["raw_response"], "I think it is a floor plan.");
    EXPECT_EQ(r.confidence(), 0.0);

    fake_.set_openai(FakeVisionCloud::Reply::failure(529, R"({"error": {"message": "Overloaded"}})"));
    r = openai_.analyze(image_);
    EXPECT_EQ(r.description, R"(ai_brain subprocess error: {"error": {"message": "Overloaded"}})");
    EXPECT_EQ(r.metadata,
              (Json{{"error", "subprocess_error"}, {"stderr", R"({"error": {"message": "Overloaded"}})"}}));
    EXPECT_EQ(r.domain, "general");
    EXPECT_EQ(r.suggested_agent, "orchestrator");

    root_.set("VELK_VISION_CLOUD_TIMEOUT_S", "0.3");
    fake_.set_claude(FakeVisionCloud::Reply::answer("{}", 30));
    r = claude_.analyze(image_);
    EXPECT_EQ(r.description, "Claude Vision API timeout");
    EXPECT_EQ(r.metadata, (Json{{"error", "timeout"}}));
    EXPECT_EQ(bridge_stats()["total"], 0);  // failures are not captured
}

TEST_F(CloudProviderTest, SuccessfulAnalysisIsCaptured) {
    write_env();
    fake_.set_claude(FakeVisionCloud::Reply::answer(
        R"({"domain": "building", "image_type": "floor_plan", "confidence": 0.9,
                                 "description": "แปลนบ้านชั้นเดียว", "entities": ["bedroom"]})"));
    claude_.analyze(image_, std::string("building"));
    const auto log = common::read_text(bridge_log_path());
    ASSERT_TRUE(log);
    const Json rec = common::parse_json(common::strip(*log));
    EXPECT_EQ(rec["action_type"], "vision_analysis");
    EXPECT_EQ(rec["source"], "cloud_claude");
    EXPECT_EQ(rec["instruction"], "Analyze image: plan.png (hint: building)");
    EXPECT_EQ(rec["output"],
              "Domain: building, Type: floor_plan, Confidence: 90%, Agent: architect\n"
              "Description: แปลนบ้านชั้นเดียว");
    EXPECT_EQ(rec["agent_id"], "architect");
    EXPECT_EQ(rec["context"]["entities"], Json::array({"bedroom"}));
    EXPECT_EQ(rec["tags"], Json::array({"vision", "claude", "plovex-training", "building"}));
}

}  // namespace
}  // namespace tools
