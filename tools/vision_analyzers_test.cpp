/*
 * Exercises the analyzers from sub-type choice to finished metadata, using hand-made provider
 * results. A table of cases covers refine_type alone; the other tests run a whole analysis for a
 * domain and look at the type, confidence, agent and details it leaves behind. The expected values
 * depend on the order and the numbers in the analyzer tables, so a change there has to be matched
 * here.
 */
#include "tools/vision_analyzers.h"

#include <gtest/gtest.h>

#include "common/text.h"

namespace tools {
namespace {

using common::Json;

// Builds a result as it stands before analysis: a generic type such as "building_general", the
// given confidence, and one metadata entry whose survival can be checked.
VisionResult provider_result(const std::string& domain, const std::string& text, double confidence,
                             Json entities = Json::array()) {
    VisionResult r;
    r.provider = "local_custom";
    r.domain = domain;
    r.classification = {{"type", domain + "_general"}, {"confidence", confidence}};
    r.description = "ภาพประเภท " + domain;
    r.raw_text = text;
    r.entities = std::move(entities);
    r.metadata = {{"ocr_length", common::cp_length(text)}};
    return r;
}

TEST(AnalyzerRefineTest, FirstMatchingPatternGivesTheSubType) {
    struct Case {
        const char* domain;
        const char* text;
        Json entities;
        const char* sub_type;
        double confidence;
    };
    // Rows expecting 0.5, 0.4 or 0.3 match nothing and so show the defaults. The mixed-case rows
    // show that case does not matter, and the Thai receipt row matches on the first part of the
    // word alone.
    const Case cases[] = {
        {"building", "FLOOR PLAN scale 1:100", Json::array(), "floor_plan", 0.85},
        {"building", "", Json::array({"Beam B1"}), "structural", 0.8},  // entities are searched too
        {"building", "ผังชั้นสอง", Json::array(), "floor_plan", 0.85},
        {"building", "nothing here", Json::array(), "floor_plan", 0.5},
        {"medical", "CBC normal", Json::array(), "lab_result", 0.8},
        {"medical", "SpO2 98%", Json::array(), "vital_chart", 0.8},
        {"medical", "chest X-ray", Json::array(), "xray", 0.85},
        {"chart", "", Json::array(), "bar_chart", 0.4},
        {"chart", "BTC OHLC 1h", Json::array(), "candlestick", 0.85},
        {"document", "ใบเสร็จรับเงิน", Json::array(), "receipt", 0.85},
        {"document", "เรียน ผู้จัดการ", Json::array(), "letter", 0.75},
        {"product", "New LOGO design", Json::array(), "branding", 0.8},
        {"general", "building", Json::array(), "screenshot", 0.55},  // "building" holds "ui"
        {"general", "UML sequence", Json::array(), "diagram", 0.55},
        {"general", "sunset", Json::array(), "photo", 0.3},
    };
    for (const auto& c : cases) {
        const auto [sub, conf] = refine_type(analyzer_for(c.domain), c.text, c.entities);
        EXPECT_EQ(sub, c.sub_type) << c.domain << ": " << c.text;
        // The domain and text are printed on failure, as the loop gives the cases no names of
        // their own.
        EXPECT_DOUBLE_EQ(conf, c.confidence) << c.domain << ": " << c.text;
    }
}

TEST(AnalyzerTest, BuildingDrawingGetsItsTitleBlockAndArchitect) {
    // The entity 12 is a number, there to show that detected_labels keeps strings only. The
    // provider's 0.33 lies below the pattern's 0.85 and must be raised.
    VisionResult r = provider_result("building", "FLOOR PLAN scale 1:100\nroom 4.5 m x 3 M", 0.33,
                                     Json::array({"4.5 m", 12}));
    BuildingAnalyzer::analyze(r);
    EXPECT_EQ(r.classification["type"], "floor_plan");
    EXPECT_GE(r.confidence(), 0.85);
    EXPECT_EQ(r.suggested_agent, "architect");
    EXPECT_EQ(r.metadata["domain"], "building");
    // The text has no title keyword, so the key is absent, not null.
    EXPECT_EQ(r.metadata["title_block"], (Json{{"scale", "1:100"}}));
    // The 100 of the scale is no dimension: after it come a line break and the "r" of "room", not
    // an m.
    EXPECT_EQ(r.metadata["dimensions_found"], Json::array({"4.5 m", "3 M"}));
    EXPECT_EQ(r.metadata["detected_labels"], Json::array({"4.5 m"}));
    // The count is 22 characters, a line break and 16 more.
    EXPECT_EQ(r.metadata["ocr_length"], 39);  // earlier metadata is kept

    VisionResult titled = provider_result("building", "Title: House A\nมาตราส่วน 1/50", 0.5);
    BuildingAnalyzer::analyze(titled);
    // The title ends at the line break and comes back in lower case, because it is read from the
    // lowered text.
    EXPECT_EQ(titled.metadata["title_block"], (Json{{"title", "house a"}, {"scale", "1/50"}}));
}

TEST(AnalyzerTest, ChartWithoutWordsKeepsAStrongerProviderConfidence) {
    // Empty text matches no pattern, so the default bar_chart at 0.4 competes with the provider's
    // 0.62 and loses.
    VisionResult r = provider_result("chart", "", 0.62);
    ChartAnalyzer::analyze(r);
    EXPECT_EQ(r.classification["type"], "bar_chart");
    EXPECT_DOUBLE_EQ(r.confidence(), 0.62);
    EXPECT_EQ(r.suggested_agent, "general_analyst");
    EXPECT_TRUE(r.metadata["chart_title"].is_null());

    VisionResult labelled =
        provider_result("chart", "  Sales 2025  \nX axis: month\nแกน Y: ยอดขาย\n12 15.5 40% 1,200 x9", 0.2);
    ChartAnalyzer::analyze(labelled);
    // No chart pattern matches this text either, and here the default 0.4 beats the provider's
    // 0.2.
    EXPECT_DOUBLE_EQ(labelled.confidence(), 0.4);
    EXPECT_EQ(labelled.metadata["chart_title"], "Sales 2025");
    EXPECT_EQ(labelled.metadata["axis_labels"], Json::array({"X axis: month", "แกน Y: ยอดขาย"}));
    // x9 is missing because there is no word boundary between the letter and the digit. The 2025
    // comes from the title line, as the whole text is scanned.
    EXPECT_EQ(labelled.metadata["data_labels"], Json::array({"2025", "12", "15.5", "40%", "1,200"}));
}

TEST(AnalyzerTest, MedicalDisclaimerIsAddedOnce) {
    VisionResult r = provider_result("medical", "CBC normal", 0.4);
    MedicalAnalyzer::analyze(r);
    // The second run finds the note already in the description and must not append another.
    MedicalAnalyzer::analyze(r);
    EXPECT_EQ(common::count_of(r.description, MEDICAL_DISCLAIMER), 1u);
    EXPECT_EQ(r.description,
              "ภาพประเภท medical\n\n⚠️ " + std::string(MEDICAL_DISCLAIMER));
    EXPECT_EQ(r.metadata["disclaimer"], MEDICAL_DISCLAIMER);
    EXPECT_EQ(r.suggested_agent, "medical_general");
}

TEST(AnalyzerTest, DocumentDatesReferencesAndParties) {
    VisionResult r = provider_result("document",
                                     "ใบแจ้งหนี้ เลขที่: AB-12/3\nวันที่ 15/01/2567 ครบกำหนด 2024-03-05\n"
                                     "บริษัท สยามก่อสร้าง จำกัด\nระหว่าง: นายสมชาย ใจดี",
                                     0.3);
    DocumentAnalyzer::analyze(r);
    EXPECT_EQ(r.classification["type"], "invoice");
    EXPECT_EQ(r.suggested_agent, "accounting");
    // The four-digit year needs the pattern's second form: the first allows one or two leading
    // digits and cannot start inside 2024, where there is no word boundary.
    EXPECT_EQ(r.metadata["dates_found"], Json::array({"15/01/2567", "2024-03-05"}));
    EXPECT_EQ(r.metadata["reference_numbers"][0], "AB-12/3");
    const Json& parties = r.metadata["party_names"];
    // Stops the test here if fewer than two names were found, since the lines below index the
    // array.
    ASSERT_GE(parties.size(), 2u);
    EXPECT_EQ(parties[0], "สยามก่อสร้าง จำกัด");
    // The keyword ระหว่าง takes the rest of its line, so the title นาย stays in the value and does
    // not start a match of its own.
    EXPECT_EQ(parties[1], "นายสมชาย ใจดี");
}

TEST(AnalyzerTest, ProductPricesBrandsAndColours) {
    VisionResult r = provider_result("product", "Samsung Galaxy ราคา ฿1,200 บาท\nสีขาว and red TV", 0.3);
    ProductAnalyzer::analyze(r);
    EXPECT_EQ(r.classification["type"], "product_photo");
    EXPECT_EQ(r.suggested_agent, "marketing");
    EXPECT_EQ(r.metadata["prices_found"], Json::array({"฿1,200 บาท"}));
    // TV is left out because a brand needs at least three letters.
    EXPECT_EQ(r.metadata["brand_candidates"], Json::array({"Samsung", "Galaxy"}));
    // The text names white first, but the colour table has red earlier, and the result follows the
    // table.
    EXPECT_EQ(r.metadata["colors_mentioned"], Json::array({"red", "ขาว"}));
}

TEST(AnalyzerTest, GeneralSummarisesEntitiesAndUnknownDomainsUseIt) {
    Json entities = Json::array();
    for (int i = 0; i < 20; ++i) entities.push_back("e" + std::to_string(i));
    // An object among the strings checks the Python-style rendering expected below.
    entities[1] = Json{{"label", "cat"}};
    VisionResult r = provider_result("vehicle", "a red car", 0.6, entities);
    // No table is called "vehicle", so analyzer_for returns the general one, and its domain is
    // what the metadata records.
    analyze(analyzer_for("vehicle"), r);
    EXPECT_EQ(r.metadata["domain"], "general");
    EXPECT_EQ(r.classification["type"], "photo");
    EXPECT_DOUBLE_EQ(r.confidence(), 0.6);
    // Twenty entities go in and the summary stops at fifteen.
    ASSERT_EQ(r.metadata["entity_summary"].size(), 15u);
    EXPECT_EQ(r.metadata["entity_summary"][1], "{'label': 'cat'}");
    // The names come in the order of the routing rows.
    EXPECT_EQ(GeneralAnalyzer::SUB_TYPES(),
              (std::vector<std::string>{"photo", "screenshot", "diagram", "illustration"}));
}

}  // namespace
}  // namespace tools
