/*
 * Runs auto_ingest_file on files in a temporary root and reads back the capture log, so both the
 * returned map and the appended record are checked. The fixture confines the search path and
 * parses the log. Routing needs no file on disk, so agents_for_file is tested by a table without
 * the fixture. Failing inputs must leave the log empty.
 */
#include "tools/interaction_bridge_ingest.h"

#include <gtest/gtest.h>

#include <fstream>

#include "common/fs.h"
#include "common/test_support.h"
#include "common/text.h"
#include "tools/interaction_bridge.h"
#include "tools/parsers/pdf_fixture_test_support.h"

namespace tools {
namespace {

namespace fs = std::filesystem;
using common::Json;

class AutoIngestTest : public ::testing::Test {
  protected:
    // A success is also noted through a companion tool; the short search path keeps tools in other
    // PATH folders of the machine from being run.
    void SetUp() override { root_.set("PATH", "/usr/bin:/bin"); }
    std::vector<Json> captures() const {
        std::vector<Json> out;
        // A log that was not written reads as empty text and gives no records, which the test of
        // failures relies on.
        for (const auto& line : common::split(common::read_text(bridge_log_path()).value_or(""), "\n")) {
            if (!line.empty()) out.push_back(common::parse_json(line));
        }
        return out;
    }
    common::testing::TempRoot root_;
};

TEST_F(AutoIngestTest, StructuralDrawingPdfIsIngestedRoutedAndCaptured) {
    const fs::path pdf = root_.path() / "S-101_beam_calc.pdf";
    parsers::testing::write_pdf(pdf, {{{"Beam B1 300x600", "Load 12 kN/m"}, {}, 0}});
    const Json r = auto_ingest_file(pdf);
    ASSERT_EQ(r["status"], "OK") << r.dump();
    EXPECT_EQ(r["filepath"], pdf.string());
    EXPECT_EQ(r["mode"], "training");
    EXPECT_EQ(r["estimate"]["page_count"], 1);
    EXPECT_EQ(r["chunk_count"], 1);
    EXPECT_TRUE(fs::exists(r["output_file"].get<std::string>()));
    EXPECT_EQ(r["agents_routed"], Json::array({"structural"}));

    const auto log = captures();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["action_type"], "file_ingest");
    EXPECT_EQ(log[0]["instruction"], "Ingest file: " + pdf.string());
    // The page part appears because the PDF estimate holds page_count; the Markdown summary below
    // ends after the chunks.
    EXPECT_EQ(log[0]["output"], "Ingested S-101_beam_calc.pdf: 1 chunks, 1 pages");
    EXPECT_EQ(log[0]["tags"], Json::array({"file_ingest", "structural"}));
}

TEST_F(AutoIngestTest, MarkdownWithoutANameMatchGoesToDoc) {
    const fs::path md = root_.path() / "notes.md";
    std::ofstream(md) << "# Notes\n\nSome text.\n";
    const Json r = auto_ingest_file(md, "pipeline");
    ASSERT_EQ(r["status"], "OK") << r.dump();
    // Pipeline mode returns no output file, unlike training mode above; the key is still there
    // with null.
    EXPECT_TRUE(r["output_file"].is_null());
    EXPECT_EQ(r["agents_routed"], Json::array({"doc"}));
    EXPECT_EQ(captures().at(0)["output"], "Ingested notes.md: 1 chunks");
}

TEST_F(AutoIngestTest, FailuresAreReportedAndNotCaptured) {
    const fs::path missing = root_.path() / "gone.pdf";
    // Comparing the whole map also shows that no estimate or agents_routed key is set before the
    // path check.
    EXPECT_EQ(auto_ingest_file(missing), (Json{{"filepath", missing.string()},
                                               {"mode", "training"},
                                               {"status", "ERROR"},
                                               {"error", "File not found: " + missing.string()}}));
    const fs::path txt = root_.path() / "notes.txt";
    std::ofstream(txt) << "plain";
    const Json r = auto_ingest_file(txt);
    EXPECT_EQ(r["status"], "ERROR");
    EXPECT_TRUE(common::json_text(r, "error").starts_with("Estimate failed: Unsupported format: .txt."))
        << r.dump();
    EXPECT_TRUE(captures().empty());
}

TEST(AgentRoutingTest, NamesFirstThenTheFormat) {
    struct Case {
        const char* name;
        const char* format;
        std::vector<std::string> agents;
    };
    // The name decides before the format: material_spec.json goes to doc although json has no
    // route of its own, while data.json matches nothing and gets an empty list.
    const Case cases[] = {
        {"S-101_beam_calc.pdf", "pdf", {"structural"}},
        {"A-floor_plan_layout.dxf", "dxf", {"architect"}},
        {"E-lighting_power.pdf", "pdf", {"electrical"}},
        {"sanitary_pipe_BOQ.yaml", "yaml", {"plumbing", "accounting"}},
        {"material_spec.json", "json", {"doc"}},
        {"notes.md", "md", {"doc"}},
        {"drawing.dwg", "dwg", {"draftsman", "architect"}},
        {"report.pdf", "pdf", {"architect", "doc"}},
        {"data.json", "json", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(agents_for_file(c.name, c.format), c.agents) << c.name;
}

}  // namespace
}  // namespace tools
