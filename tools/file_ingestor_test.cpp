/*
 * Tests the ingestor through its public functions, with real files in a temporary root for each
 * test. The fixture points the environment into that root, so a test can check what was written,
 * what was left behind and which converter is found. The cases cover format detection, both output
 * modes, DWG conversion through a fake converter, and failures.
 */
#include "tools/file_ingestor.h"

#include <gtest/gtest.h>

#include <fstream>

#include "common/fs.h"
#include "common/test_support.h"
#include "common/text.h"
#include "tools/parsers/pdf_fixture_test_support.h"

namespace tools {
namespace {

namespace fs = std::filesystem;
using common::Json;

// Input files go to docs, converter leftovers to tmp and training files below home. Keeping them
// apart lets a test check that one of these folders is empty without seeing files from the others.
class FileIngestorTest : public ::testing::Test {
  protected:
    FileIngestorTest() {
        fs::create_directories(root_.path() / "bin");
        fs::create_directories(root_.path() / "tmp");
        root_.set("TMPDIR", (root_.path() / "tmp").string());
        root_.set("PATH", (root_.path() / "bin").string());  // no converter unless a test adds one
        // A value left in the environment would steer the fake converter in tests that expect its
        // normal behaviour.
        root_.unset("FAKE_ODA_MODE");
    }
    // Binary mode keeps the bytes as given, which the Latin-1 cases and the comparison of stored
    // content rely on. The temporary stream closes at the end of its statement, so the file is
    // complete when the path is returned.
    fs::path write(const std::string& name, const std::string& text) {
        const auto path = root_.path() / "docs" / name;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    fs::path training_dir() const { return root_.path() / "home" / "ai_brain" / "training_data"; }
    // With the error code, a missing folder yields an empty list instead of an exception, so tests
    // can call this when nothing was written.
    std::vector<fs::path> training_files() const {
        std::vector<fs::path> out;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(training_dir(), ec)) out.push_back(e.path());
        return out;
    }
    // Gives one entry per line, so the size of the result is the number of records in the file.
    static std::vector<Json> lines_of(const std::string& file) {
        std::vector<Json> out;
        std::ifstream in(file);
        for (std::string line; std::getline(in, line);) out.push_back(Json::parse(line));
        return out;
    }
    common::testing::TempRoot root_;
};

TEST_F(FileIngestorTest, FormatsAreTakenByExtensionInAnyCase) {
    EXPECT_EQ(detect_format("report.PDF"), "pdf");
    EXPECT_EQ(detect_format("a/b/plan.Dwg"), "dwg");
    EXPECT_EQ(detect_format("c.yml"), "yml");
    // Caught by hand because the whole message is compared, including the order in which the
    // extensions are listed.
    try {
        detect_format("notes.txt");
        FAIL() << "a text file was accepted";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(),
                     "Unsupported format: .txt. Supported: .dwg, .pdf, .dxf, .yml, .md, .json, .yaml");
    }
    const auto notes = write("notes.txt", "hello");
    const auto r = ingest(notes);
    EXPECT_EQ(r.status, "ERROR");
    EXPECT_EQ(r.format, "unknown");
    EXPECT_EQ(r.source_file, "notes.txt");
    // rfind with position 0 is a prefix test: it matches only at the start of the message.
    EXPECT_EQ(r.error->rfind("Unsupported format: .txt", 0), 0u);
}

TEST_F(FileIngestorTest, MissingFileIsAnErrorNamingThePath) {
    const auto r = ingest("/no/such/report.pdf", "pipeline");
    EXPECT_EQ(r.status, "ERROR");
    EXPECT_EQ(r.format, "unknown");
    EXPECT_EQ(r.source_file, "/no/such/report.pdf");
    EXPECT_EQ(r.mode, "pipeline");
    EXPECT_EQ(r.error, "File not found: /no/such/report.pdf");
    // estimate has no existence check of its own. The failure comes out as an exception where
    // ingest returns a result.
    EXPECT_THROW(estimate("/no/such/report.pdf"), std::runtime_error);
}

// The upper-case extension is deliberate input: the file name is reported as given while the
// format is lower-cased. Thirty pages make two chunks, and since the second record covers pages
// 21-30, the first has the 20 pages before them.
TEST_F(FileIngestorTest, LargePdfIsWrittenChunkByChunk) {
    const auto path = root_.path() / "docs" / "report.PDF";
    fs::create_directories(path.parent_path());
    parsers::testing::write_numbered_pdf(path, 30);

    const auto e = estimate(path);
    EXPECT_EQ(e["file"], "report.PDF");
    EXPECT_EQ(e["format"], "pdf");
    EXPECT_EQ(e["page_count"], 30);
    EXPECT_EQ(e["needs_chunking"], true);
    EXPECT_EQ(e["chunk_count"], 2);

    const auto r = ingest(path);
    ASSERT_EQ(r.status, "OK") << r.error.value_or("");
    EXPECT_EQ(r.chunk_count, 2);
    EXPECT_EQ(r.warnings, std::vector<std::string>{"Large file: 30 pages → 2 chunks"});
    ASSERT_TRUE(r.output_file);
    EXPECT_EQ(fs::path(*r.output_file).parent_path(), training_dir());
    const auto lines = lines_of(*r.output_file);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1]["pages"], "21-30");
    EXPECT_EQ(training_files().size(), 1u) << "no partial file is left beside the training file";
}

// The fixture's PATH has an empty bin folder, so no converter is found. The file's content is no
// drawing, yet the error names the converter, because ingest stops before reading the file.
TEST_F(FileIngestorTest, DwgWithoutConverterTouchesNothing) {
    const auto dwg = write("plan.dwg", "not really a drawing");
    root_.set("VELK_ODA_DOWNLOAD_URL", "https://oda.example/get");
    const auto e = estimate(dwg);
    EXPECT_EQ(e["dwg_converter_available"], false);
    EXPECT_EQ(e["warning"], "ODA File Converter not installed — cannot estimate DWG");

    const auto r = ingest(dwg);
    EXPECT_EQ(r.status, "ERROR");
    EXPECT_EQ(r.format, "dwg");
    EXPECT_EQ(r.error, "ODA File Converter not installed. Install from: https://oda.example/get");
    // The folder is created when a training file is opened, so its absence shows that ingest
    // returned before that step.
    EXPECT_FALSE(fs::exists(training_dir())) << "the training folder was touched";
}

// Covers both outcomes of a conversion with the fake converter on PATH. The temporary folder must
// be empty after each, since ingest takes charge of it before it looks at the success flag.
TEST_F(FileIngestorTest, DwgIsConvertedReadAndItsTemporaryFolderRemoved) {
    root_.set("PATH", std::string(VELK_FAKES_BIN) + ":/usr/bin:/bin");
    const auto dwg = write("plan.dwg", "fake drawing");
    EXPECT_EQ(estimate(dwg)["dwg_converter_available"], true);

    const auto r = ingest(dwg, "pipeline");
    ASSERT_EQ(r.status, "OK") << r.error.value_or("");
    // Format and source name describe the converted file, not the drawing passed in.
    EXPECT_EQ(r.format, "dxf");
    EXPECT_EQ(r.source_file, "plan.dxf");
    EXPECT_EQ(r.warnings, std::vector<std::string>{"DWG converted to DXF via ODA"});
    EXPECT_EQ(r.total_entities, 2);
    EXPECT_EQ(r.chunk_count, 1);
    EXPECT_EQ((*r.data)["units"], "mm");
    EXPECT_EQ((*r.data)["entities_by_layer"]["WALLS"].size(), 2u);
    EXPECT_TRUE(fs::is_empty(root_.path() / "tmp")) << "the converter's temporary folder was left behind";

    root_.set("FAKE_ODA_MODE", "none");
    const auto failed = ingest(dwg);
    EXPECT_EQ(failed.status, "ERROR");
    // The format changes to "dxf" only after a successful conversion, so a failed one still
    // reports "dwg".
    EXPECT_EQ(failed.format, "dwg");
    EXPECT_EQ(failed.error, "DWG conversion failed: Conversion produced no DXF. stderr: No output");
    EXPECT_TRUE(fs::is_empty(root_.path() / "tmp"));
}

TEST_F(FileIngestorTest, StructuredFilesBecomeOneRecord) {
    struct Case {
        std::string name, text;
        Json keys;
        int64_t items;
        std::string type;
    };
    // Covers each shape of value: an object counts its keys, an array its elements, a scalar
    // counts as 1 and an empty YAML file as 0 without being an error. The type follows the
    // extension, so ".yml" and ".yaml" give different types although they share a parser. Keys are
    // expected in file order.
    const Case cases[] = {
        {"my plan.json", R"({"rooms": 3, "floors": [1, 2], "ชื่อ": "บ้าน"})",
         Json::parse(R"(["rooms","floors","ชื่อ"])"), 3, "structured_json"},
        {"list.json", "[1, 2, 3]", Json::array(), 3, "structured_json"},
        {"number.json", "42", Json::array(), 1, "structured_json"},
        {"site.yaml", "a: 1\nb: [x, y]\n", Json::parse(R"(["a","b"])"), 2, "structured_yaml"},
        {"empty.yml", "", Json::array(), 0, "structured_yml"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = ingest(write(c.name, c.text));
        ASSERT_EQ(r.status, "OK") << r.error.value_or("");
        EXPECT_EQ(r.chunk_count, 1);
        const auto file = fs::path(*r.output_file).filename().string();
        // The stem keeps the extension and has spaces replaced: "my plan.json" gives
        // "file_ingestion_my_plan.json_".
        const auto stem = "file_ingestion_" + common::replace_all(c.name, " ", "_") + "_";
        EXPECT_EQ(file.rfind(stem, 0), 0u) << file;
        // The exact length also shows that no "_2" counter was added, as the names in the table
        // differ.
        EXPECT_EQ(file.size(), stem.size() + 15 + 6) << file;  // stamp "%Y%m%d_%H%M%S" and ".jsonl"
        const auto lines = lines_of(*r.output_file);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0]["source"], c.name);
        EXPECT_EQ(lines[0]["type"], c.type);
        EXPECT_EQ(lines[0]["content"], c.text);
        EXPECT_EQ(lines[0]["metadata"]["keys"], c.keys);
        EXPECT_EQ(lines[0]["metadata"]["item_count"], c.items);
    }
    // Non-ASCII text is written as it is.
    const auto plan = training_files();
    bool raw_thai = false;
    for (const auto& f : plan) raw_thai = raw_thai || common::read_text(f)->find("บ้าน") != std::string::npos;
    EXPECT_TRUE(raw_thai);
}

TEST_F(FileIngestorTest, SameSecondIngestionsKeepBothFiles) {
    const auto path = write("a.json", "{}");
    const auto first = ingest(path);
    const auto second = ingest(path);
    ASSERT_TRUE(first.output_file && second.output_file);
    if (fs::path(*first.output_file).stem().string().substr(0, 36) ==
        fs::path(*second.output_file).stem().string().substr(0, 36)) {
        EXPECT_NE(*first.output_file, *second.output_file);
    }
    // Two files must exist whether or not the clock moved on between the calls; this count shows
    // that neither replaced the other.
    EXPECT_EQ(training_files().size(), 2u);
}

TEST_F(FileIngestorTest, PipelineModeAnswersDataAndWritesNothing) {
    const auto yaml = write("config.yaml", "name: site\nlevels: 3\n");
    const auto r = ingest(yaml, "pipeline");
    ASSERT_EQ(r.status, "OK");
    EXPECT_EQ(*r.data, Json::parse(R"({"name":"site","levels":3})"));
    EXPECT_FALSE(r.output_file);
    // The folder may be missing or empty; both mean that nothing was written.
    EXPECT_FALSE(fs::exists(training_dir()) && !fs::is_empty(training_dir()));

    const auto md = write("notes.md", "# One\ntext\n");
    const auto m = ingest(md, "pipeline");
    ASSERT_EQ(m.status, "OK");
    EXPECT_EQ((*m.data)["format"], "markdown");
    EXPECT_EQ(m.to_dict()["data"]["sections"][0]["title"], "One");
    EXPECT_FALSE(m.to_dict().contains("output_file"));
}

// These inputs fail after the extension was accepted, so the result must still name the format.
// Only part of each message is compared, as the rest comes from the parsers.
TEST_F(FileIngestorTest, FailuresKeepFormatAndWarnings) {
    struct Case {
        std::string name, text, error_part;
    };
    // In both Latin-1 cases the byte e9 is followed by an ASCII character, where UTF-8 would need
    // a continuation byte.
    const Case cases[] = {
        {"bad.json", "{not json", "Invalid JSON"},
        {"bad.yaml", "a: [1, 2", "Invalid YAML"},
        {"bad.dxf", "hello\nworld\n", "Invalid DXF file"},
        {"bad.pdf", "not a pdf", "Cannot open PDF"},
        // Text in another encoding is refused, not repaired and stored as if it were the file.
        {"latin1.json", "{\"name\": \"caf\xe9\"}", "Not UTF-8 text: latin1.json"},
        {"latin1.yaml", "name: caf\xe9\n", "Not UTF-8 text: latin1.yaml"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = ingest(write(c.name, c.text));
        EXPECT_EQ(r.status, "ERROR");
        EXPECT_EQ(r.format, detect_format(c.name));
        EXPECT_NE(r.error->find(c.error_part), std::string::npos) << *r.error;
    }
    const auto big = write("big.md", "# big\n");
    // 105381888 / 1048576 is exactly 100.5, just above the limit and exact at the one decimal that
    // the message prints.
    fs::resize_file(big, 105381888);  // 100.5 MB, sparse
    const auto r = ingest(big);
    EXPECT_EQ(r.status, "ERROR");
    EXPECT_EQ(r.format, "md");
    EXPECT_EQ(r.error, "File too large: 100.5MB > 100MB");
    // Counts leftovers of the whole test, partial files included, because every case here used
    // training mode.
    EXPECT_TRUE(training_files().empty()) << "a failed ingestion left a file";
}

}  // namespace
}  // namespace tools
