#include "tools/parsers/dwg_converter.h"

#include <gtest/gtest.h>

#include <fstream>

#include "common/fs.h"
#include "common/test_support.h"
#include "common/text.h"

namespace tools::parsers {
namespace {

namespace fs = std::filesystem;

const fs::path FAKE_BIN = fs::path(VELK_TEST_SOURCE_DIR) / "tests" / "fakes" / "bin";

class DWGConverterTest : public ::testing::Test {
  protected:
    DWGConverterTest() {
        fs::create_directories(tmp());
        fs::create_directories(empty_bin());
        // make_temp_dir() builds on TMPDIR, so temp_folders() sees just the folders made under
        // this root. The folder has to exist, because temp_directory_path() throws otherwise.
        root_.set("TMPDIR", tmp().string());
        root_.set("PATH", empty_bin().string());
        // Values inherited from the surrounding environment would otherwise carry over into the
        // tests.
        root_.unset("FAKE_ODA_MODE");
        root_.unset("FAKE_ODA_ARGS");
    }
    fs::path tmp() const { return root_.path() / "tmp"; }
    fs::path empty_bin() const { return root_.path() / "bin"; }
    void use_fake_oda() { root_.set("PATH", FAKE_BIN.string() + ":/usr/bin:/bin"); }
    fs::path drawing(const std::string& name) {
        const auto p = root_.path() / "in" / name;
        // An ofstream does not create missing folders, so "in" has to exist before the file is
        // opened.
        fs::create_directories(p.parent_path());
        std::ofstream(p) << "AC1032 fake drawing";
        return p;
    }
    std::size_t temp_folders() const {
        std::size_t n = 0;
        // The comparison adds 1 for a name that starts with the prefix and 0 for another.
        for (const auto& e : fs::directory_iterator(tmp()))
            n += e.path().filename().string().rfind("yarlo_dwg_", 0) == 0;
        return n;
    }
    common::testing::TempRoot root_;
};

TEST_F(DWGConverterTest, WithoutAnyConverterTheInstallNoticeIsTheError) {
    DWGConverter converter;
    EXPECT_FALSE(converter.is_available());
    EXPECT_TRUE(converter.get_available_converters().empty());
    // Set after the converter was built: the notice looks up both addresses when it is composed,
    // not in the constructor.
    root_.set("VELK_ODA_DOWNLOAD_URL", "https://oda.example/download");
    root_.set("VELK_DWG_ONLINE_CONVERTER_URL", "https://convert.example/dwg");
    const auto notice = converter.get_install_instructions();
    for (const char* part : {"ไม่พบโปรแกรมแปลงไฟล์ DWG เป็น DXF", "https://oda.example/download",
                             "brew install --cask librecad", "https://convert.example/dwg", "╔", "╝"}) {
        EXPECT_NE(notice.find(part), std::string::npos) << part;
    }
    // Lines without Thai marks show how the text pads out to the rule.
    const auto lines = common::split(notice, "\n");
    // Ten notice lines plus the top and bottom rules. Index 2 is the blank second line of the
    // notice and index 7 the brew line.
    ASSERT_EQ(lines.size(), 12u);
    EXPECT_EQ(common::cp_length(lines[2]), common::cp_length(lines[0]));
    EXPECT_EQ(common::cp_length(lines[7]), common::cp_length(lines[0]));
    // Four spaces: one from the frame and three from the indentation of the text itself.
    EXPECT_EQ(lines[7].find("║    brew install --cask librecad"), 0u);

    const auto r = converter.convert(drawing("plan.dwg"));
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.error, notice);
    EXPECT_FALSE(r.converter_used.has_value());
}

// A working converter is on the search path, so both errors must come from the input checks. The
// "plan.dxf" file really exists, which gets it past the first check to the one on the extension.
TEST_F(DWGConverterTest, RefusesMissingFilesAndOtherExtensionsBeforeLookingForAConverter) {
    use_fake_oda();
    DWGConverter converter;
    const auto missing = root_.path() / "nowhere.dwg";
    EXPECT_EQ(converter.convert(missing).error, "File not found: " + missing.string());
    const auto dxf = drawing("plan.dxf");
    const auto r = converter.convert(dxf);
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.error, "Not a DWG file: " + dxf.string());
    EXPECT_FALSE(r.converter_used.has_value());
}

TEST_F(DWGConverterTest, FakeConverterTurnsAnUpperCaseDwgIntoDxf) {
    use_fake_oda();
    const auto args_file = root_.path() / "args.txt";
    root_.set("FAKE_ODA_ARGS", args_file.string());
    DWGConverter converter;
    EXPECT_TRUE(converter.is_available());
    EXPECT_EQ(converter.get_available_converters(), std::vector<std::string>{"ODA"});

    const auto dwg = drawing("plan.DWG");
    // Neither "out" nor "nested" exists yet, so this also covers the creation of the whole output
    // path.
    const auto out = root_.path() / "out" / "nested";
    const auto r = converter.convert(dwg, out);
    ASSERT_TRUE(r.success) << r.error.value_or("");
    EXPECT_EQ(r.converter_used, "ODA");
    EXPECT_EQ(r.dxf_path, (out / "plan.dxf").string());
    EXPECT_FALSE(r.temp_dir.has_value());
    // The file holds one argument per line, without the program itself. Stripping the end keeps a
    // final newline from adding an empty eighth item.
    const auto args = common::split(common::rstrip(*common::read_text(args_file)), "\n");
    const std::vector<std::string> expected = {
        dwg.parent_path().string(), out.string(), "ACAD2018", "DXF", "0", "1", "plan.DWG"};
    EXPECT_EQ(args, expected);
}

// "other" writes a DXF under an unexpected name and so reaches the directory scan. "none" and
// "stderr" both leave no DXF and differ in the error output that ends up in the message.
TEST_F(DWGConverterTest, OutcomesOfTheConverterRun) {
    use_fake_oda();
    struct Case {
        std::string mode;
        bool success;
        std::string error_or_file;  // error text, or the DXF's file name
    };
    const Case cases[] = {
        {"ok", true, "plan.dxf"},
        {"other", true, "converted.dxf"},
        {"none", false, "Conversion produced no DXF. stderr: No output"},
        {"stderr", false, "Conversion produced no DXF. stderr: cannot read input file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        root_.set("FAKE_ODA_MODE", c.mode);
        // No output folder is given, so each case makes a temporary one.
        const auto r = DWGConverter().convert(drawing("plan.dwg"));
        EXPECT_EQ(r.success, c.success);
        EXPECT_EQ(r.converter_used, "ODA");
        if (c.success) {
            // ASSERT leaves the test here, before an empty optional would be dereferenced below.
            ASSERT_TRUE(r.dxf_path && r.temp_dir);
            EXPECT_EQ(fs::path(*r.dxf_path).filename(), c.error_or_file);
            EXPECT_EQ(fs::path(*r.dxf_path).parent_path(), fs::path(*r.temp_dir));
            EXPECT_EQ(fs::path(*r.temp_dir).parent_path(), tmp());
            // After a success the folder belongs to the caller, so the test removes it; after a
            // failure convert() must have done so. The count below is therefore zero in both
            // cases.
            fs::remove_all(*r.temp_dir);
        } else {
            EXPECT_EQ(r.error, c.error_or_file);
        }
        EXPECT_EQ(temp_folders(), 0u) << "a failed conversion leaves its temporary folder behind";
    }
}

TEST_F(DWGConverterTest, HangingConverterEndsAtTheTimeOut) {
    use_fake_oda();
    root_.set("FAKE_ODA_MODE", "hang");
    // Half a second keeps the test short and also shows that the message prints a fractional limit
    // as "0.5".
    const auto r = DWGConverter(std::nullopt, 0.5).convert(drawing("plan.dwg"));
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.error, "Conversion timed out (0.5s limit)");
    EXPECT_EQ(r.converter_used, "ODA");
    EXPECT_EQ(temp_folders(), 0u);
}

TEST_F(DWGConverterTest, LibreCadAloneIsAvailableButCannotConvert) {
    const auto bin = empty_bin();
    // Mode 0755 matters, as the lookup ignores files without execute permission. The script's body
    // does not: convert() returns before running anything.
    common::write_atomic(bin / "librecad", "#!/bin/sh\nexit 0\n", 0755);
    DWGConverter converter;
    EXPECT_TRUE(converter.is_available());
    EXPECT_EQ(converter.get_available_converters(), std::vector<std::string>{"LibreCAD"});
    const auto r = converter.convert(drawing("plan.dwg"));
    EXPECT_FALSE(r.success);
    EXPECT_NE(r.error->find("Only the ODA File Converter converts DWG files unattended; found LibreCAD"),
              std::string::npos)
        << *r.error;
    EXPECT_EQ(r.converter_used, "LibreCAD");
}

TEST_F(DWGConverterTest, ExplicitPathReplacesTheSearch) {
    use_fake_oda();
    DWGConverter missing(root_.path() / "no-such-converter");
    EXPECT_FALSE(missing.oda_path().has_value());
    DWGConverter given(FAKE_BIN / "ODAFileConverter");
    EXPECT_EQ(given.oda_path(), FAKE_BIN / "ODAFileConverter");
    root_.set("PATH", empty_bin().string() + ":/usr/bin:/bin");
    EXPECT_TRUE(
        DWGConverter(FAKE_BIN / "ODAFileConverter").convert(drawing("a.dwg"), root_.path() / "o").success);
}

}  // namespace
}  // namespace tools::parsers
