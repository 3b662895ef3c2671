/*
 * Checks the extractor through its one public call, feeding it literal pages and looking for
 * phrases that must survive or vanish. The large news page covers furniture removal, tables and
 * white space together; the smaller pages each isolate one rule: block choice, title order,
 * character sets, and markup that is broken or nested very deeply. Most checks look for a
 * substring, so they do not fix the exact layout of the whole text.
 */
#include "tools/html_main_text.h"

#include <gtest/gtest.h>

#include <string>

namespace tools {
namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A news page with every kind of furniture around a three-paragraph article that carries a table.
const char* const NEWS_PAGE = R"(<!DOCTYPE html>
<html><head><title>Photosynthesis explained | Science Daily</title>
<meta property="og:title" content="Photosynthesis explained">
<style>.x { color: red }</style><script>var tracking = "SCRIPT_TEXT";</script></head>
<body>
<header><div class="logo">HEADER_TEXT Science Daily, your home of science news, every day</div></header>
<nav><ul><li><a href="/">Home</a></li><li><a href="/news">NAV_TEXT News, reviews, opinion and more</a></li></ul></nav>
<div class="page">
  <div class="cookie-banner">COOKIE_TEXT We use cookies to improve your experience, accept them all please.</div>
  <div class="article-body" id="story">
    <h1>How plants make food</h1>
    <!-- MARKUP_COMMENT this is an editor's note, never shown -->
    <p>Photosynthesis is the process by which green plants, algae and some bacteria turn light, water and
       carbon dioxide into sugar and oxygen, storing energy for later use.</p>
    <p>It takes place in the chloroplasts, mostly in the leaves, where the pigment chlorophyll absorbs red
       and blue light, and it has two stages: the light reactions and the Calvin cycle.</p>
    <table><tr><th>Stage</th><th>Where</th></tr><tr><td>Light reactions</td><td>Thylakoid membrane</td></tr>
      <tr><td>Calvin cycle</td><td>Stroma</td></tr></table>
    <p>Almost all life on Earth depends on it, directly or indirectly, as the source of food and oxygen.</p>
    <p style="display: none">HIDDEN_TEXT this paragraph is hidden from readers by its style.</p>
  </div>
  <aside><p>ASIDE_TEXT Related: ten facts about leaves, roots, flowers and the seasons of the year.</p></aside>
  <div class="post-comments"><p>COMMENTS_TEXT Great article, thanks, I learned a lot from it, really great.</p></div>
  <div class="link-list"><a href="/a">LINKLIST_TEXT First other story of the day</a> <a href="/b">Second other story of the day</a></div>
  <form><label>Search</label><input name="q"><p>FORM_TEXT Sign up for our newsletter, weekly and free.</p></form>
</div>
<footer><p>FOOTER_TEXT Copyright 2026 Science Daily, all rights reserved, every one of them.</p></footer>
</body></html>)";

// Each unwanted part of the page carries its own upper-case marker, so a failure names the rule
// that let it through.
TEST(HtmlMainTextTest, KeepsTheArticleWithItsTableAndDropsThePageFurniture) {
    const MainText m = extract_main_text(NEWS_PAGE);
    // The page has three different candidates: og:title, a title element with the site name added,
    // and an h1. Equality with the short form shows that og:title was taken.
    EXPECT_EQ(m.title, "Photosynthesis explained");
    EXPECT_TRUE(has(
        m.text, "Photosynthesis is the process by which green plants, algae and some bacteria turn light,"))
        << m.text;
    EXPECT_TRUE(has(m.text, "the Calvin cycle."));
    // This paragraph stands after the table, so finding it shows that the table did not end the
    // article.
    EXPECT_TRUE(has(m.text, "Almost all life on Earth depends on it"));
    EXPECT_TRUE(has(m.text, "How plants make food"));
    // Table rows stay whole, one per line.
    EXPECT_TRUE(has(m.text, "\nStage | Where\nLight reactions | Thylakoid membrane\nCalvin cycle | Stroma\n"))
        << m.text;
    // MARKUP_COMMENT and HIDDEN_TEXT sit inside the article block itself, so choosing the right
    // block is not enough to lose them. LINKLIST_TEXT has a class with no word from the furniture
    // list; it has to go because its text is all links.
    for (const char* dropped :
         {"SCRIPT_TEXT", "HEADER_TEXT", "NAV_TEXT", "COOKIE_TEXT", "MARKUP_COMMENT", "HIDDEN_TEXT",
          "ASIDE_TEXT", "COMMENTS_TEXT", "LINKLIST_TEXT", "FORM_TEXT", "FOOTER_TEXT", "color: red"}) {
        EXPECT_FALSE(has(m.text, dropped)) << dropped << " in:\n" << m.text;
    }
    // Each block is its own line, white space inside a block collapsed.
    EXPECT_FALSE(has(m.text, "  "));
    // In the page source a line break and indentation stand between "water and" and "carbon
    // dioxide"; they must come out as one space.
    EXPECT_TRUE(has(m.text, "turn light, water and carbon dioxide"));
}

// The id "teasers" is not in the furniture list, so the short block has to lose to the longer text
// rather than be dropped by name. The first and third paragraphs are both checked, to show that
// the winning block is kept from start to end.
TEST(HtmlMainTextTest, DensestBlockWinsOverAShortTeaserBlock) {
    const std::string page =
        "<html><body><div id='teasers'><p>Short teaser one about nothing.</p></div>"
        "<div id='main-text'><p>First long paragraph of the real story, with commas, clauses, and detail "
        "enough.</p>"
        "<p>Second long paragraph of the real story, again with commas, clauses, and a good deal of "
        "detail.</p>"
        "<p>Third long paragraph, closing the story, with commas, clauses, and the end of the "
        "matter.</p></div>"
        "</body></html>";
    const MainText m = extract_main_text(page);
    EXPECT_TRUE(has(m.text, "First long paragraph")) << m.text;
    EXPECT_TRUE(has(m.text, "Third long paragraph"));
    EXPECT_FALSE(has(m.text, "Short teaser")) << m.text;
}

// The cases go down the fallback order. The first page has both a title and an h1, and the title
// must win with its spaces trimmed and collapsed; the last has neither and gives an empty string,
// not an error. The step above these, og:title, is covered by the news page.
TEST(HtmlMainTextTest, TitleFallsBackFromMetadataToTitleToFirstHeading) {
    struct Case {
        const char* html;
        const char* title;
    };
    const Case cases[] = {
        {"<html><head><title> Plain   title </title></head><body><h1>Heading</h1></body></html>",
         "Plain title"},
        {"<html><body><h1>Only a heading</h1><p>text</p></body></html>", "Only a heading"},
        {"<html><body><p>no title at all</p></body></html>", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(extract_main_text(c.html).title, c.title) << c.html;
}

TEST(HtmlMainTextTest, ThaiPagesInOtherCharsetsAndBrokenBytesComeOutAsUtf8) {
    // "ภาษาไทย" in TIS-620, declared by the answer's header in one case and by the page's meta in the other.
    const std::string tis620 = "\xC0\xD2\xC9\xD2\xE4\xB7\xC2";
    // The surrounding markup is plain ASCII, so only the seven Thai bytes depend on the character
    // set chosen.
    const std::string body =
        "<html><body><p>" + tis620 + " is the Thai language, written in its own script.</p></body></html>";
    // The name is given in upper case here and in lower case in the meta element below; both must
    // be understood.
    EXPECT_TRUE(has(extract_main_text(body, "TIS-620").text, "ภาษาไทย"));
    // Skips the six characters of the opening html tag in body, since the new prefix brings its
    // own tag and a head with the meta element.
    const std::string with_meta = "<html><head><meta charset=\"tis-620\"></head>" + body.substr(6);
    EXPECT_TRUE(has(extract_main_text(with_meta).text, "ภาษาไทย"));

    // Invalid UTF-8 is replaced, the rest of the page survives.
    const MainText broken = extract_main_text("<p>ราคา \xFF\xFE ถูกมาก และดีมากสำหรับทุกคน</p>");
    // The bytes FF and FE never occur in valid UTF-8. The words on both sides are checked, so
    // decoding must go on after the bad bytes.
    EXPECT_TRUE(has(broken.text, "ราคา")) << broken.text;
    EXPECT_TRUE(has(broken.text, "ถูกมาก"));
    // Zero-width spaces that Thai pages put between words are removed, so words match as typed.
    EXPECT_EQ(extract_main_text("<p>การ\xE2\x80\x8Bสังเคราะห์\xE2\x80\x8Bแสง</p>").text, "การสังเคราะห์แสง");
}

// The nesting goes far past the parser's limit of 256, so the document ends early, and the
// paragraph before it must still be returned.
TEST(HtmlMainTextTest, HostilePagesEndQuicklyWithWhatCameBefore) {
    std::string deep = "<html><body><p>Text before the nesting, long enough to count as a paragraph.</p>";
    for (int i = 0; i < 200000; ++i) deep += "<div>";
    deep += "deep";
    const MainText m = extract_main_text(deep);
    // Only the first 200 bytes are printed on failure, to keep the message short if the text is
    // huge.
    EXPECT_TRUE(has(m.text, "Text before the nesting")) << m.text.substr(0, 200);

    // Input with no complete element, such as a lone bracket or an unfinished tag, must give a
    // result instead of an exception.
    for (const char* odd : {"", "plain words without any markup at all", "<", "<<<>>>", "<p", "\0\0\0"}) {
        EXPECT_NO_THROW(extract_main_text(odd)) << odd;
    }
    // Text outside any element still counts as the main text, and equality shows that no line
    // break is added at the end.
    EXPECT_EQ(extract_main_text("plain words without any markup at all").text,
              "plain words without any markup at all");
}

}  // namespace
}  // namespace tools
