/*
 * Checks the Markdown parser through its public methods, mostly on small texts written out in the
 * test, so the expected values can be worked out by hand. Section and front matter tests pass
 * strings straight to the parser; the tests of estimates, chunks and records first write a file,
 * because those methods take a path. Two tests go to the edges of size: a text of 12 MB that must
 * be parsed and a file just over the limit that must be refused.
 */
#include "tools/parsers/md_parser.h"

#include <gtest/gtest.h>

#include <fstream>

#include "common/test_support.h"

namespace tools::parsers {
namespace {

using common::Json;

// GoogleTest builds a new fixture for each test, so each has its own root_ and a name like
// "big.md" can recur.
class MDParserTest : public ::testing::Test {
  protected:
    std::filesystem::path write(const std::string& name, const std::string& text) {
        const auto path = root_.path() / name;
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before a parser opens it. Binary mode keeps the line breaks as written.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    common::testing::TempRoot root_;
};

// Each line ends in a break: lines_of(2, "a") is "a 0\na 1\n".
std::string lines_of(int n, const std::string& word) {
    std::string out;
    for (int i = 0; i < n; ++i) out += word + " " + std::to_string(i) + "\n";
    return out;
}

TEST_F(MDParserTest, SectionsFollowHeadingsAlsoInsideCodeFences) {
    const std::string text =
        "---\ntitle: Guide\ntags: [a, b]\n---\n\n\nIntro text.\n"
        "# Setup\nInstall it.\n```bash\napt install x\n# comment\nrun\n```\n"
        "## Table\n| Name | Qty |\n|:---|---:|\n| Bolt | 12 |\n\nAfter.\n"
        "####### not a heading\n";
    const auto sections = MDParser().parse_sections(text);
    ASSERT_EQ(sections.size(), 4u);
    EXPECT_EQ(sections[0].level, 0);
    EXPECT_EQ(sections[0].title, "(root)");
    EXPECT_EQ(sections[0].content, "Intro text.");
    EXPECT_EQ(sections[1].title, "Setup");
    EXPECT_EQ(sections[1].level, 1);
    // The fence is cut at "# comment", so its code block never closes within the section.
    EXPECT_EQ(sections[1].content, "Install it.\n```bash\napt install x");
    EXPECT_TRUE(sections[1].code_blocks.empty());
    EXPECT_EQ(sections[2].title, "comment");
    // The fence left over here has no partner in this section, so it stays as plain text.
    EXPECT_EQ(sections[2].content, "run\n```");
    EXPECT_EQ(sections[3].level, 2);
    ASSERT_EQ(sections[3].tables.size(), 1u);
    EXPECT_EQ(sections[3].tables[0], (MDTable{{"Name", "Qty"}, {"Bolt", "12"}}));
    EXPECT_NE(sections[3].content.find("####### not a heading"), std::string::npos);
}

TEST_F(MDParserTest, CodeBlocksAndTablesOfASection) {
    const std::string text =
        "# Code\n```python\n  print(1)  \n```\ntext\n```\nplain\n```\n"
        "| a | b |\n| c | d |\nbreak\n| e |\n";
    const auto s = MDParser().parse_sections(text).at(0);
    ASSERT_EQ(s.code_blocks.size(), 2u);
    EXPECT_EQ(s.code_blocks[0].lang, "python");
    EXPECT_EQ(s.code_blocks[0].code, "print(1)");
    EXPECT_EQ(s.code_blocks[1].lang, "");
    // Would be "text" if the first block's closing fence were taken as an opening one.
    EXPECT_EQ(s.code_blocks[1].code, "plain");
    ASSERT_EQ(s.tables.size(), 2u);
    EXPECT_EQ(s.tables[0], (MDTable{{"a", "b"}, {"c", "d"}}));
    // The line "break" ends the first table, so the lone row after it forms a second.
    EXPECT_EQ(s.tables[1], (MDTable{{"e"}}));
}

TEST_F(MDParserTest, FrontMatterIsYamlOrRaw) {
    const MDParser parser;
    EXPECT_FALSE(parser.parse_frontmatter("# no front matter\n").has_value());
    EXPECT_FALSE(parser.parse_frontmatter("\n---\na: 1\n---\n").has_value()) << "only at the very start";
    EXPECT_EQ(*parser.parse_frontmatter("---\ntitle: Guide\ncount: 3\ndraft: no\n---\nbody"),
              Json::parse(R"({"title":"Guide","count":3,"draft":false})"));
    // The unclosed bracket makes the YAML invalid, and the text between the markers comes back
    // without the line break before the close.
    EXPECT_EQ(*parser.parse_frontmatter("---\ntitle: [unclosed\n---\n"),
              Json::parse(R"({"raw":"title: [unclosed"})"));
}

TEST_F(MDParserTest, EstimateCounts) {
    const auto path =
        write("doc.md", "---\na: 1\n---\n# One\n```\ncode\n```\n| a |\n| b |\ntext\n| c |\n## Two\n" +
                            lines_of(600, "line"));
    const auto e = MDParser().estimate(path);
    // Twelve lines up to and including "## Two", 600 generated ones and the empty last piece make
    // 613.
    EXPECT_EQ(e.line_count, 613);  // the final line break leaves an empty last piece
    EXPECT_EQ(e.section_count, 2);
    EXPECT_EQ(e.code_block_count, 1);
    EXPECT_EQ(e.table_count, 2);
    EXPECT_TRUE(e.has_frontmatter);
    EXPECT_TRUE(e.needs_chunking);
    EXPECT_EQ(e.chunk_count, 2);
}

TEST_F(MDParserTest, ChunksHoldWholeSections) {
    struct Case {
        std::string name, text;
        std::vector<std::vector<std::string>> titles;  // per chunk
    };
    // With the default limit of 500 lines, 400 and 400 do not fit together, 200 and 200 do but a
    // third 200 would make 600, and 900 stays whole because a section is never cut.
    const Case cases[] = {
        {"three big sections",
         "# A\n" + lines_of(400, "a") + "# B\n" + lines_of(400, "b") + "# C\n" + lines_of(400, "c"),
         {{"A"}, {"B"}, {"C"}}},
        {"small sections share a chunk",
         "# A\n" + lines_of(200, "a") + "# B\n" + lines_of(200, "b") + "# C\n" + lines_of(200, "c"),
         {{"A", "B"}, {"C"}}},
        {"an oversized section still gets a chunk",
         "# A\n" + lines_of(900, "a") + "# B\nshort\n",
         {{"A"}, {"B"}}},
        {"no headings", "just text\nmore\n", {{"(root)"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case overwrites the same file; opening the output stream truncates what the last
        // case left.
        const auto chunks = MDParser().parse(write("c.md", c.text));
        ASSERT_EQ(chunks.size(), c.titles.size());
        for (std::size_t i = 0; i < chunks.size(); ++i) {
            EXPECT_EQ(chunks[i].chunk_index, static_cast<int64_t>(i));
            EXPECT_EQ(chunks[i].total_chunks, static_cast<int64_t>(chunks.size()));
            std::vector<std::string> titles;
            for (const auto& s : chunks[i].sections) titles.push_back(s.second);
            EXPECT_EQ(titles, c.titles[i]);
        }
    }
}

TEST_F(MDParserTest, ChunkTextAndRecords) {
    const auto path =
        write("guide.md", "---\ntitle: Guide\n---\nIntro\n# One\nBody one\n## Two\n| x | y |\n### Empty\n");
    const auto records = MDParser().to_training_records(path);
    ASSERT_EQ(records.size(), 1u);
    const auto& r = records[0];
    EXPECT_EQ(r["source"], "guide.md");
    EXPECT_EQ(r["type"], "markdown");
    // The root adds no heading line, "### Empty" adds nothing but its heading, and the front
    // matter is absent because it goes into its own field.
    EXPECT_EQ(r["content"], "Intro\n\n# One\n\nBody one\n\n## Two\n\n| x | y |\n\n### Empty");
    EXPECT_EQ(
        r["sections"],
        Json::parse(
            R"j([{"level":0,"title":"(root)"},{"level":1,"title":"One"},{"level":2,"title":"Two"},{"level":3,"title":"Empty"}])j"));
    EXPECT_EQ(r["metadata"], Json::parse(R"({"code_block_count":0,"table_count":1})"));
    EXPECT_EQ(r["frontmatter"], Json::parse(R"({"title":"Guide"})"));

    const auto plain = MDParser().to_training_records(write("plain.md", "# Only\ntext\n"));
    EXPECT_FALSE(plain.at(0).contains("frontmatter"));

    const auto data = MDParser().to_pipeline_data(path);
    EXPECT_EQ(data["format"], "markdown");
    EXPECT_EQ(data["has_frontmatter"], true);
    EXPECT_EQ(data["frontmatter"]["title"], "Guide");
    // Root, One, Two and Empty; index 2 below is therefore "Two", the section with the table.
    EXPECT_EQ(data["sections"].size(), 4u);
    EXPECT_EQ(data["sections"][2]["tables"][0][0], Json::parse(R"(["x","y"])"));
    EXPECT_EQ(data["chunk_count"], 1);
    EXPECT_EQ(data["was_chunked"], false);
    EXPECT_EQ(data["full_text"].get<std::string>().substr(0, 3), "---");
}

TEST_F(MDParserTest, EmptyFileGivesOneEmptyChunk) {
    const auto chunks = MDParser().parse(write("empty.md", ""));
    ASSERT_EQ(chunks.size(), 1u);
    // One empty line makes a root without content, which is dropped, so the chunk comes from the
    // branch for texts without sections.
    EXPECT_EQ(chunks[0].text, "");
    EXPECT_EQ(chunks[0].total_chunks, 1);
    EXPECT_TRUE(chunks[0].sections.empty());
    const auto e = MDParser().estimate(write("empty.md", ""));
    EXPECT_EQ(e.line_count, 1);
    EXPECT_EQ(e.chunk_count, 1);
}

TEST_F(MDParserTest, UnclosedFenceOrFrontMatterInALargeFileIsJustText) {
    // A fence or front matter that never closes once made the matcher scan the whole file and give up.
    std::string text = "---\ntitle: open\n# Big\n```python\n";
    const std::string line = "a line of text that goes on for a while in the document\n";
    while (text.size() < 12u * 1024 * 1024) text += line;
    const auto path = write("big.md", text);
    const auto e = MDParser().estimate(path);
    EXPECT_FALSE(e.has_frontmatter);
    EXPECT_EQ(e.code_block_count, 0);
    // Counts headings only, so "# Big" is 1. parse_sections below gives 2, because the unclosed
    // front matter remains as text and forms a root before it.
    EXPECT_EQ(e.section_count, 1);
    const auto sections = MDParser().parse_sections(text);
    ASSERT_EQ(sections.size(), 2u);
    EXPECT_TRUE(sections[1].code_blocks.empty());
}

TEST_F(MDParserTest, RefusesFilesAboveTheLimit) {
    const auto big = write("big.md", "# big\n");
    // This is 100.5 * 1024 * 1024 bytes; growing the file this way spares writing them out, and
    // the parser refuses it before reading.
    std::filesystem::resize_file(big, 105381888);  // 100.5 MB
    try {
        MDParser().estimate(big);
        FAIL() << "an oversized file was accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "File too large: 100.5MB > 100MB");
    }
    EXPECT_THROW(MDParser().parse(big), std::runtime_error);
    EXPECT_THROW(MDParser(0), std::invalid_argument);
}

}  // namespace
}  // namespace tools::parsers
