/*
 * Checks the chunk limit at its exact edge, the overlap between packed sections, the cutting of
 * oversized and heading-free text, and the outline. Most inputs come from spec_section, which
 * builds sections of a known length so that the expected cuts can be worked out by hand.
 */
#include "pipeline/runner/spec_chunker.h"

#include <gtest/gtest.h>

#include "common/text.h"

namespace pipeline::runner {

namespace {
// A section of exactly `n` code points: its heading line, then filler letters ending in a newline.
std::string spec_section(const std::string& title, std::size_t n, const std::string& fill = "x") {
    std::string s = "# " + title + "\n";
    const std::size_t head = common::cp_length(s);
    // One place is left for the final line break: "# Only\n" has 7 code points, so a length of
    // 1000 takes 992 letters and the break. The filler must be a single code point for this to
    // hold.
    for (std::size_t i = head; i + 1 < n; ++i) s += fill;
    return s + "\n";
}
}  // namespace

TEST(SpecChunker, ExactlyTheLimitIsOneFullChunk) {
    const std::string text = spec_section("Only", 1000);
    const auto chunks = SpecChunker(1000).chunk(text);
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].title, "full");
    EXPECT_EQ(chunks[0].sections, std::vector<std::string>{"Only"});
    EXPECT_EQ(chunks[0].to_dict()["chars"], 1000);
}

TEST(SpecChunker, SectionsPackWithOverlapFromThePreviousChunk) {
    const std::string text = spec_section("A", 50000, "a") + spec_section("B", 50000, "b") + spec_section("C", 50000, "c");
    // Two sections of 50000 exceed 80000, so each gets its own chunk, opened by the end of the one
    // before.
    const auto chunks = SpecChunker(80000).chunk(text);
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[0].title, "A");
    EXPECT_EQ(chunks[2].title, "C");
    for (std::size_t i = 1; i < 3; ++i) {
        const std::string prev_tail = common::cp_suffix(chunks[i - 1].content, 499);  // the trimmed newline
        EXPECT_TRUE(chunks[i].content.starts_with(prev_tail)) << i;
        EXPECT_TRUE(chunks[i].content.find("\n\n# ") != std::string::npos) << i;
    }
}

TEST(SpecChunker, OversizedSectionIsCutInItsChunk) {
    const std::string text = spec_section("Big", 120000) + spec_section("Small", 100);
    const auto chunks = SpecChunker(100000).chunk(text);
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0].content, common::strip(common::cp_prefix(text, 100000)));
    EXPECT_EQ(chunks[1].title, "Small");
}

TEST(SpecChunker, TextWithoutHeadingsIsCutByCodePoints) {
    std::u32string thai;
    // These letters take three bytes each in UTF-8, so a cut made by bytes would show up at once.
    for (int i = 0; i < 250000; ++i) thai += static_cast<char32_t>(U'ก' + i % 40);
    const auto chunks = SpecChunker().chunk(common::from_u32(thai));
    ASSERT_EQ(chunks.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(chunks[i].title, "chunk_" + std::to_string(i));
        // The last chunk starts at 199000 and holds the remaining 51000; substr shortens its count
        // at the end in the same way.
        EXPECT_EQ(common::to_u32(chunks[i].content), thai.substr(i * 99500, 100000)) << i;
    }
}

TEST(SpecChunker, SummaryTakesEachSectionsFirstParagraph) {
    const std::string text =
        "# Title\n\nFirst line.\nSecond line.\nThird line.\n"
        "## Table first\n| a | b |\n|---|---|\nAfter table.\n\nNot this.\n"
        "## Code\n```\ninside code\n```\n";
    // The third line falls outside the two-line limit, and "Not this." comes after its section's
    // paragraph is already written.
    EXPECT_EQ(SpecChunker().summarize(text),
              "# Title\n  → First line. Second line.\n## Table first\n  → After table.\n## Code\n  → inside code");
    // "# Title" brings the size to 8, still below 10, so the first paragraph is written whole
    // before the notice ends the outline.
    const std::string cut = SpecChunker().summarize(text, 10);
    EXPECT_TRUE(cut.ends_with("\n... [summary truncated] ...")) << cut;
    // Headings alone pass the limit of 2 without a notice.
    EXPECT_EQ(SpecChunker().summarize("# a\n# b\n# c", 2), "# a\n# b\n# c");
}

}  // namespace pipeline::runner
