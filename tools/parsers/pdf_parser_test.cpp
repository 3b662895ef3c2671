/*
 * Writes small PDF files into a temporary folder, reads them back through PDFParser and pdf_text,
 * and compares the results with what was written. Page numbers in the text, known image counts and
 * a known grid make each expected value traceable to one page. The cases cover chunk borders,
 * training records, table detection, pipeline output, refused files and the page limit. The files
 * are real PDFs, so poppler, qpdf and the table finder run together here.
 */
#include "tools/parsers/pdf_parser.h"

#include <gtest/gtest.h>

#include <fstream>

#include "common/test_support.h"
#include "tools/parsers/pdf_fixture_test_support.h"

namespace tools::parsers {
namespace {

using testing::FixturePage;
using testing::write_numbered_pdf;
using testing::write_pdf;

// GoogleTest builds a new fixture object for each test, so every test has its own root_ and file
// names may repeat between tests.
class PDFParserTest : public ::testing::Test {
  protected:
    common::testing::TempRoot root_;
    std::filesystem::path file(const std::string& name) const { return root_.path() / name; }
};

TEST_F(PDFParserTest, ChunksFollowThePagesPerChunkSetting) {
    struct Case {
        int pages;
        int64_t per_chunk;
        int64_t chunks;
        bool needs_chunking;
        int64_t last_start, last_end;
    };
    // The first two rows sit on either side of the 20-page border. In the third, 5 pages by 2
    // split into 1-2, 3-4 and 5-5, so the last chunk is shorter than the others.
    const Case cases[] = {
        {20, 20, 1, false, 1, 20},
        {21, 20, 2, true, 21, 21},
        {5, 2, 3, true, 5, 5},  // a per-chunk number other than the default is honoured
        {1, 20, 1, false, 1, 1},
    };
    for (const auto& c : cases) {
        // Names the failing row in the output, since the checks below are shared by all rows.
        SCOPED_TRACE(std::to_string(c.pages) + " pages by " + std::to_string(c.per_chunk));
        const auto path = file("doc" + std::to_string(c.pages) + ".pdf");
        write_numbered_pdf(path, c.pages);
        PDFParser parser(c.per_chunk);
        const auto est = parser.estimate(path);
        EXPECT_EQ(est.page_count, c.pages);
        EXPECT_EQ(est.needs_chunking, c.needs_chunking);
        EXPECT_EQ(est.chunk_count, c.chunks);

        std::vector<std::pair<int64_t, int64_t>> progress;
        const auto chunks =
            parser.parse(path, [&](int64_t done, int64_t total) { progress.emplace_back(done, total); });
        // An ASSERT, because back() on an empty vector below would be undefined.
        ASSERT_EQ(static_cast<int64_t>(chunks.size()), c.chunks);
        EXPECT_EQ(chunks.back().page_start, c.last_start);
        EXPECT_EQ(chunks.back().page_end, c.last_end);
        EXPECT_EQ(chunks.back().total_chunks, c.chunks);
        // The last page's own text must be in the last chunk, which shows that the page numbers
        // and the content agree.
        EXPECT_NE(chunks.back().text.find("Page " + std::to_string(c.pages)), std::string::npos);
        ASSERT_EQ(static_cast<int64_t>(progress.size()), c.chunks);
        // The final callback must report the total as done, for example (3, 3).
        EXPECT_EQ(progress.back(), std::make_pair(c.chunks, c.chunks));
    }
}

// With the default of 20 pages per chunk, 21 pages leave exactly one page for the second record,
// so its content can be compared whole.
TEST_F(PDFParserTest, TrainingRecordsCarryPagesTextAndCounts) {
    const auto path = file("report.pdf");
    std::vector<FixturePage> pages(21);
    for (int i = 0; i < 21; ++i) pages[i].lines = {"Page " + std::to_string(i + 1)};
    // Index 20 is page 21, so both images belong to the second record and the first must report 0.
    pages[20].images = 2;
    write_pdf(path, pages);

    const auto records = PDFParser().to_training_records(path);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]["source"], "report.pdf");
    EXPECT_EQ(records[0]["chunk"], 1);
    EXPECT_EQ(records[0]["total_chunks"], 2);
    EXPECT_EQ(records[0]["type"], "pdf_text");
    EXPECT_EQ(records[0]["pages"], "1-20");
    EXPECT_EQ(records[1]["pages"], "21-21");
    EXPECT_EQ(records[1]["content"], "Page 21");
    EXPECT_EQ(records[0]["metadata"]["image_count"], 0);
    EXPECT_EQ(records[1]["metadata"]["image_count"], 2);
    EXPECT_EQ(records[1]["metadata"]["tables_count"], 0);
    // The key itself must be missing, not hold an empty array.
    EXPECT_FALSE(records[1].contains("tables"));
    // Page texts are joined by blank lines.
    EXPECT_EQ(records[0]["content"].get<std::string>().substr(0, 14), "Page 1\n\nPage 2");
}

TEST_F(PDFParserTest, AlignedColumnsBecomeATableAndProseDoesNot) {
    const auto path = file("tables.pdf");
    FixturePage page;
    page.lines = {"The quarterly figures follow in the table below this line of prose.",
                  "A second line of ordinary text that must not look like a table."};
    // Three rows of three columns; the two prose lines above must not be drawn into the table.
    page.grid = {{"Item", "Qty", "Price"}, {"Bolt", "12", "0.50"}, {"Nut", "30", "0.20"}};
    // The second page has neither grid nor images, so a table reported from it would raise the
    // count above 1.
    write_pdf(path, {page, FixturePage{{"Only prose on this page, set in one column."}, {}, 0}});

    const auto chunks = PDFParser().parse(path);
    ASSERT_EQ(chunks.size(), 1u);
    ASSERT_EQ(chunks[0].tables.size(), 1u);
    EXPECT_EQ(chunks[0].tables[0].page, 1);
    const std::vector<std::vector<std::string>> expected = {
        {"Item", "Qty", "Price"}, {"Bolt", "12", "0.50"}, {"Nut", "30", "0.20"}};
    EXPECT_EQ(chunks[0].tables[0].rows, expected);

    const auto record = PDFParser().to_training_records(path).at(0);
    EXPECT_EQ(record["metadata"]["tables_count"], 1);
    EXPECT_EQ(record["tables"][0]["rows"][1][0], "Bolt");
}

// The two images are on pages 1 and 3, which fall into different chunks at 2 pages each, so a
// total of 2 proves that counts are summed across chunks.
TEST_F(PDFParserTest, PipelineDataJoinsAllChunks) {
    const auto path = file("three.pdf");
    std::vector<FixturePage> pages(3);
    for (int i = 0; i < 3; ++i) pages[i].lines = {"Page " + std::to_string(i + 1)};
    pages[0].images = 1;
    pages[2].images = 1;
    write_pdf(path, pages);

    const auto data = PDFParser(2).to_pipeline_data(path);
    EXPECT_EQ(data["format"], "pdf");
    EXPECT_EQ(data["source_file"], "three.pdf");
    EXPECT_EQ(data["page_count"], 3);
    EXPECT_EQ(data["was_chunked"], true);
    EXPECT_EQ(data["chunk_count"], 2);
    EXPECT_EQ(data["text"], "Page 1\n\nPage 2\n\nPage 3");
    EXPECT_EQ(data["image_count"], 2);
    EXPECT_TRUE(data["tables"].is_array());
}

TEST_F(PDFParserTest, RefusesOversizedAndUnreadableFiles) {
    const auto big = file("big.pdf");
    { std::ofstream(big) << "%PDF-1.4\n"; }
    // The expected message says 501.0MB, so a megabyte is 1024 * 1024 bytes here.
    std::filesystem::resize_file(big, 501ull * 1024 * 1024);  // sparse: takes no disk space
    // Caught by hand because EXPECT_THROW does not compare the message.
    try {
        PDFParser().estimate(big);
        FAIL() << "an oversized file was accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "File too large: 501.0MB > 500MB limit. Consider splitting the file first.");
    }

    const auto junk = file("junk.pdf");
    { std::ofstream(junk) << "this is not a PDF document"; }
    try {
        // parse fails while opening, before it has produced a chunk.
        PDFParser().parse(junk);
        FAIL() << "a damaged file was accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("Cannot open PDF"), std::string::npos) << e.what();
    }

    // A std::filesystem::filesystem_error would satisfy this too, as it derives from
    // std::runtime_error.
    EXPECT_THROW(PDFParser().estimate(file("missing.pdf")), std::runtime_error);
    EXPECT_THROW(PDFParser(0), std::invalid_argument);
}

TEST_F(PDFParserTest, PlainTextStopsAtThePageLimit) {
    const auto path = file("long.pdf");
    write_numbered_pdf(path, 25);
    const std::string text = pdf_text(path, 20);
    EXPECT_TRUE(text.starts_with("Page 1\nPage 2\n")) << text;
    // Also shows that the line break poppler puts after a page has been removed.
    EXPECT_TRUE(text.ends_with("\nPage 20")) << text;
    EXPECT_EQ(text.find("Page 21"), std::string::npos);
    // A limit of zero is valid and yields no text, while a missing file still throws.
    EXPECT_EQ(pdf_text(path, 0), "");
    EXPECT_THROW(pdf_text(file("missing.pdf"), 20), std::runtime_error);
}

}  // namespace
}  // namespace tools::parsers
