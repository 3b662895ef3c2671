/*
 * Checks the drawing parser from the outside: each test composes a small DXF text in memory,
 * writes it to a temporary file and compares what the parser returns with values worked out by
 * hand. DxfText supplies the text, and the fixture owns the directory and does the writing. One
 * shared sample drawing serves the entity and estimate tests, so a change to it moves the expected
 * counts in both. The other tests build only the few pairs they need, covering units, chunk
 * borders, old code pages and refused files.
 */
#include "tools/parsers/dxf_parser.h"

#include <gtest/gtest.h>

#include <fstream>

#include "common/test_support.h"

namespace tools::parsers {
namespace {

using common::Json;

// Builds a DXF text file from group-code pairs.
class DxfText {
  public:
    // Every other builder method ends up here, so code and value lines cannot get out of step.
    // pair(8, "0") appends "8\n0\n".
    DxfText& pair(int code, const std::string& value) {
        text_ += std::to_string(code) + "\n" + value + "\n";
        return *this;
    }
    DxfText& section(const std::string& name) { return pair(0, "SECTION").pair(2, name); }
    DxfText& end_section() { return pair(0, "ENDSEC"); }
    // With no insunits the $INSUNITS variable is left out altogether, which is a different input
    // from writing it as 0.
    DxfText& header(const std::string& version, std::optional<int> insunits) {
        section("HEADER").pair(9, "$ACADVER").pair(1, version);
        if (insunits) pair(9, "$INSUNITS").pair(70, std::to_string(*insunits));
        return end_section();
    }
    // A negative color marks a layer that is switched off, as DXF does: {"HIDDEN", -3} is color 3,
    // off.
    DxfText& layers(const std::vector<std::pair<std::string, int>>& layers) {
        section("TABLES").pair(0, "TABLE").pair(2, "LAYER").pair(70, std::to_string(layers.size()));
        for (const auto& [name, color] : layers)
            pair(0, "LAYER").pair(2, name).pair(70, "0").pair(62, std::to_string(color));
        return pair(0, "ENDTAB").end_section();
    }
    // Adds the end marker to a copy, so the builder itself stays open for more pairs.
    std::string str() const { return text_ + "0\nEOF\n"; }

  private:
    std::string text_;
};

class DXFParserTest : public ::testing::Test {
  protected:
    // The unnamed stream is closed at the end of its statement, so the file is complete when the
    // path is returned. Binary mode keeps line ends and raw code-page bytes as given. Writing the
    // same name again replaces the earlier file.
    std::filesystem::path write(const std::string& name, const std::string& text) {
        const auto path = root_.path() / name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    // GoogleTest makes a new fixture object for each test, so tests do not share this member or
    // the files under it.
    common::testing::TempRoot root_;
};

// One entity per line reads better than one group code per line.
// clang-format off
std::string sample_drawing() {
    // Counts to keep in mind when editing: 3 layers, 1 named block with 2 entities, 11 entities of
    // read types, 1 of an unread type and 1 in paper space.
    DxfText d;
    d.header("AC1027", 4).layers({{"0", 7}, {"WALLS", 1}, {"HIDDEN", -3}});
    // DOOR holds a LINE and an ARC, which must be counted for the block and not for the model
    // space. The second block has a "*" name, so that leaving such names out can be tested.
    d.section("BLOCKS")
        .pair(0, "BLOCK").pair(8, "0").pair(2, "DOOR").pair(70, "0")
        .pair(0, "LINE").pair(8, "0").pair(10, "0").pair(20, "0").pair(11, "1").pair(21, "0")
        .pair(0, "ARC").pair(8, "0").pair(10, "0").pair(20, "0").pair(40, "1")
        .pair(0, "ENDBLK")
        .pair(0, "BLOCK").pair(8, "0").pair(2, "*Model_Space").pair(70, "0")
        .pair(0, "ENDBLK")
        .end_section();
    // Several entities leave codes out on purpose, to show the defaults: CIRCLE and DIMENSION have
    // no layer (code 8), INSERT gives only its x scale (code 41), and HATCH has no pattern name.
    d.section("ENTITIES")
        .pair(0, "LINE").pair(8, "WALLS").pair(10, "1.5").pair(20, "2").pair(30, "0").pair(11, "4").pair(21, "6").pair(31, "0")
        .pair(0, "LWPOLYLINE").pair(8, "WALLS").pair(90, "3").pair(70, "1")
        .pair(10, "0").pair(20, "0").pair(10, "5").pair(20, "0").pair(10, "5").pair(20, "5")
        .pair(0, "CIRCLE").pair(10, "3").pair(20, "3").pair(30, "0").pair(40, "2.5")
        .pair(0, "ARC").pair(8, "WALLS").pair(10, "0").pair(20, "0").pair(40, "1").pair(50, "0").pair(51, "90")
        .pair(0, "TEXT").pair(8, "NOTES").pair(10, "1").pair(20, "1").pair(1, "Room 101")
        .pair(0, "MTEXT").pair(8, "NOTES").pair(3, "First part, ").pair(1, "last part")
        .pair(0, "INSERT").pair(8, "0").pair(2, "DOOR").pair(10, "2").pair(20, "3").pair(41, "2")
        .pair(0, "DIMENSION").pair(10, "0").pair(20, "0").pair(13, "4").pair(23, "0")
        .pair(0, "HATCH").pair(8, "WALLS")
        .pair(0, "MLEADER").pair(8, "NOTES")
        .pair(0, "POLYLINE").pair(8, "WALLS").pair(66, "1")
        .pair(0, "VERTEX").pair(10, "0").pair(20, "0")
        .pair(0, "VERTEX").pair(10, "1").pair(20, "1")
        .pair(0, "SEQEND")
        .pair(0, "3DSOLID").pair(8, "WALLS")             // counted, not read
        .pair(0, "LINE").pair(67, "1").pair(8, "SHEET")  // paper space: not a model-space entity
        .end_section();
    return d.str();
}
// clang-format on

TEST_F(DXFParserTest, EntitiesCarryTheirPerTypeFields) {
    const auto path = write("plan.dxf", sample_drawing());
    const auto chunks = DXFParser().parse(path);
    ASSERT_EQ(chunks.size(), 1u);
    const auto& e = chunks[0].entities;
    ASSERT_EQ(e.size(), 11u);  // 3DSOLID skipped, paper-space LINE and vertices not model-space entities
    EXPECT_EQ(chunks[0].entity_count, 11);
    EXPECT_EQ(chunks[0].layer_name, "");

    // Entities are compared as whole objects, so an extra field fails the test just as a wrong or
    // absent one does.
    EXPECT_EQ(e[0],
              Json::parse(R"({"type":"LINE","layer":"WALLS","start":[1.5,2.0,0.0],"end":[4.0,6.0,0.0]})"));
    EXPECT_EQ(
        e[1],
        Json::parse(
            R"({"type":"LWPOLYLINE","layer":"WALLS","points":[[0.0,0.0],[5.0,0.0],[5.0,5.0]],"closed":true})"));
    // No code 8 in the drawing, so the layer falls back to "0".
    EXPECT_EQ(e[2], Json::parse(R"({"type":"CIRCLE","layer":"0","center":[3.0,3.0,0.0],"radius":2.5})"));
    EXPECT_EQ(
        e[3],
        Json::parse(
            R"({"type":"ARC","layer":"WALLS","center":[0.0,0.0,0.0],"radius":1.0,"start_angle":0.0,"end_angle":90.0})"));
    EXPECT_EQ(e[4],
              Json::parse(R"({"type":"TEXT","layer":"NOTES","text":"Room 101","insert":[1.0,1.0,0.0]})"));
    // Long MTEXT comes in pieces: the code 3 parts are joined in file order and the code 1 part
    // ends the text.
    EXPECT_EQ(e[5], Json::parse(R"({"type":"MTEXT","layer":"NOTES","text":"First part, last part"})"));
    // Only code 41 was written, so y and z scale stay 1, the rotation is 0 and the absent z of the
    // insert point is 0.
    EXPECT_EQ(
        e[6],
        Json::parse(
            R"({"type":"INSERT","layer":"0","block_name":"DOOR","insert":[2.0,3.0,0.0],"scale":[2.0,1.0,1.0],"rotation":0.0})"));
    EXPECT_EQ(e[7],
              Json::parse(
                  R"({"type":"DIMENSION","layer":"0","defpoint":[0.0,0.0,0.0],"defpoint2":[4.0,0.0,0.0]})"));
    EXPECT_EQ(e[8], Json::parse(R"({"type":"HATCH","layer":"WALLS","pattern_name":"SOLID"})"));
    EXPECT_EQ(e[9], Json::parse(R"({"type":"MLEADER","layer":"NOTES"})"));
    // The two VERTEX records end the POLYLINE before their own codes are read, so no points reach
    // it.
    EXPECT_EQ(e[10], Json::parse(R"({"type":"POLYLINE","layer":"WALLS"})"));
}

TEST_F(DXFParserTest, EstimateCountsEveryModelSpaceEntityLayerAndNamedBlock) {
    const auto path = write("plan.dxf", sample_drawing());
    // With 5 entities to a chunk, the 11 read ones split as 5 + 5 + 1, giving the three chunks
    // expected below. All 12 counted entities would give three as well.
    const auto est = DXFParser(5).estimate(path);
    EXPECT_EQ(est.entity_count, 12);  // the 11 read ones and the 3DSOLID
    EXPECT_EQ(est.layer_count, 3);
    EXPECT_EQ(est.block_count, 1);  // "*Model_Space" does not count
    EXPECT_TRUE(est.needs_chunking);
    EXPECT_EQ(est.chunk_count, 3);

    const auto meta = DXFParser().get_metadata(path);
    EXPECT_EQ(meta["format"], "dxf");
    EXPECT_EQ(meta["dxf_version"], "AC1027");
    EXPECT_EQ(meta["units"], "mm");
    // The stored -3 is reported as two facts: the sign becomes is_on and the size becomes the
    // color.
    EXPECT_EQ(meta["layers"][2], Json::parse(R"({"name":"HIDDEN","color":3,"is_on":false})"));
    EXPECT_EQ(meta["blocks"], Json::parse(R"([{"name":"DOOR","entity_count":2}])"));
}

TEST_F(DXFParserTest, UnitsFollowTheInsunitsCode) {
    // Pairs of $INSUNITS code and expected name. An absent variable and 0 give the same answer,
    // and codes without a name of their own, here 3 and 14, come out as "code_" and the number.
    const std::pair<std::optional<int>, std::string> cases[] = {
        {std::nullopt, "unitless"},
        {0, "unitless"},
        {1, "inches"},
        {2, "feet"},
        {3, "code_3"},
        {4, "mm"},
        {5, "cm"},
        {6, "m"},
        {14, "code_14"},
    };
    for (const auto& [code, name] : cases) {
        DxfText d;
        d.header("AC1015", code).section("ENTITIES").end_section();
        const auto path = write("units.dxf", d.str());
        // The streamed number tells which case failed; -1 stands for the header without the
        // variable.
        EXPECT_EQ(DXFParser().get_metadata(path)["units"], name) << (code ? *code : -1);
    }
}

TEST_F(DXFParserTest, ChunksCutReadEntitiesAndRecordsReportThem) {
    DxfText d;
    d.header("AC1027", 6).section("ENTITIES");
    // Seven points at x = 0 to 6 with three to a chunk fill two chunks and leave one point for the
    // last.
    for (int i = 0; i < 7; ++i) d.pair(0, "POINT").pair(8, "P").pair(10, std::to_string(i)).pair(20, "0");
    // An unread type raises the estimate's count to 8 but takes no place in a chunk.
    d.pair(0, "3DSOLID");
    d.end_section();
    const auto path = write("points.dxf", d.str());

    const DXFParser parser(3);
    const auto chunks = parser.parse(path);
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[2].entity_count, 1);
    EXPECT_EQ(chunks[2].chunk_index, 2);
    // The total is already right in the first chunk, so it has to be known before any chunk is
    // handed over.
    for (const auto& c : chunks) EXPECT_EQ(c.total_chunks, 3);

    const auto records = parser.to_training_records(path);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0]["type"], "dxf_entities");
    // Records number chunks from 1, while chunk_index above starts at 0.
    EXPECT_EQ(records[0]["chunk"], 1);
    EXPECT_EQ(records[0]["entity_count"], 3);
    EXPECT_EQ(records[0]["content"].size(), 3u);
    EXPECT_EQ(records[0]["metadata"]["units"], "m");

    const auto data = parser.to_pipeline_data(path);
    EXPECT_EQ(data["entity_count"], 8);  // the estimate's count, unread types included
    EXPECT_EQ(data["chunk_count"], 3);
    EXPECT_EQ(data["was_chunked"], true);
    EXPECT_EQ(data["entities_by_layer"]["P"].size(), 7u);
    EXPECT_EQ(data["entities_by_layer"]["P"][6]["type"], "POINT");
}

// A consumer can rely on at least one chunk and one record per drawing, even when no entity was of
// a read type.
TEST_F(DXFParserTest, DrawingWithoutReadTypesGivesOneEmptyChunk) {
    DxfText d;
    d.header("AC1027", std::nullopt).section("ENTITIES").pair(0, "3DSOLID").pair(8, "0").end_section();
    const auto path = write("solids.dxf", d.str());
    const auto chunks = DXFParser().parse(path);
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].chunk_index, 0);
    EXPECT_EQ(chunks[0].total_chunks, 1);
    EXPECT_TRUE(chunks[0].entities.empty());
    const auto records = DXFParser().to_training_records(path);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["entity_count"], 0);
    // The content is an empty array, not null, so a reader of the records can loop over it
    // unchecked.
    EXPECT_EQ(records[0]["content"], Json::array());
}

TEST_F(DXFParserTest, OldDrawingsTextIsReadInItsCodePage) {
    DxfText d;
    // clang-format off
    d.section("HEADER").pair(9, "$ACADVER").pair(1, "AC1018").pair(9, "$DWGCODEPAGE").pair(3, "ANSI_874").end_section();
    // The first value begins with 0xBB, which cannot start a UTF-8 sequence, so it goes through
    // the code page. The second is valid UTF-8 and must pass unchanged although the header names a
    // code page.
    d.section("ENTITIES")
        .pair(0, "TEXT").pair(8, "0").pair(1, "\xbb\xd2\xa1")    // "ปาก" in Windows-874
        .pair(0, "TEXT").pair(8, "0").pair(1, "ห้อง 1")            // already UTF-8: kept
        .end_section();
    // clang-format on
    const auto path = write("thai.dxf", d.str());
    const auto e = DXFParser().parse(path).at(0).entities;
    EXPECT_EQ(e.at(0)["text"], "ปาก");
    EXPECT_EQ(e.at(1)["text"], "ห้อง 1");
}

TEST_F(DXFParserTest, RefusesBinaryBrokenAndOversizedFiles) {
    struct Case {
        std::string name, text, message_part;
    };
    // The binary case passes its length, 24, because the text holds NUL characters and would
    // otherwise end at the first one. "odd.dxf" stops after code 2 with no value line, and
    // "empty.dxf" has no pair at all.
    const Case cases[] = {
        {"binary.dxf", std::string("AutoCAD Binary DXF\r\n\x1a\0\0\0", 24), "Binary DXF is not supported"},
        {"text.dxf", "hello\nworld\n", "Invalid DXF file"},
        {"odd.dxf", "0\nSECTION\n2\n", "group code without a value"},
        {"empty.dxf", "", "no sections"},
    };
    for (const auto& c : cases) {
        const auto path = write(c.name, c.text);
        try {
            DXFParser().estimate(path);
            // ADD_FAILURE lets the loop go on, so the remaining cases are still tried after one is
            // wrongly accepted.
            ADD_FAILURE() << c.name << " was accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos)
                << c.name << ": " << e.what();
        }
    }
    const auto big = write("big.dxf", "0\nSECTION\n");
    // Growing the file fills it with zero bytes, which the reader would refuse as a bad group
    // code. The exact message below therefore also shows that the size is checked before the
    // content is read.
    std::filesystem::resize_file(big, 600ull * 1024 * 1024);
    try {
        DXFParser().estimate(big);
        FAIL() << "an oversized drawing was accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "File too large: 600.0MB > 500MB limit.");
    }
}

}  // namespace
}  // namespace tools::parsers
