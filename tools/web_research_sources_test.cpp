#include "tools/web_research_sources.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/http_client.h"
#include "common/text.h"
#include "tools/web_research.h"
#include "tools/web_research_test_support.h"

namespace tools {
namespace {

using testing::Fake;
using testing::hits_on;
using testing::Rig;

std::size_t count_source(const ResearchResult& r, const std::string& source) {
    std::size_t n = 0;
    for (const auto& s : r.sources) n += s.source == source;
    return n;
}

TEST(WebResearchSourcesTest, ThaiQuestionAlsoSearchesItsEnglishWordsWorldwide) {
    Rig rig;
    const std::string query = "การสังเคราะห์แสง photosynthesis คืออะไร";
    rig.fake.add_search_hits("th-th", query, hits_on(20, "การสังเคราะห์แสง photosynthesis", "th"));
    rig.fake.add_search_hits("wt-wt", "photosynthesis", hits_on(10, "photosynthesis in plants", "en"));
    rig.fake.add_wiki_page("th", query, "หน้าไทย การสังเคราะห์แสง photosynthesis คืออะไร ในพืชสีเขียว",
                           "ข้อความเต็ม การสังเคราะห์แสง photosynthesis คืออะไร ในพืชสีเขียวทั้งหลาย");
    rig.fake.add_wiki_page("en", "photosynthesis", "Photosynthesis is a process used by plants.",
                           "Photosynthesis is a process used by plants and other organisms.");
    const ResearchResult r = rig.engine()->research(query);

    EXPECT_EQ(count_source(r, "duckduckgo"), 15u);    // max_results
    EXPECT_EQ(count_source(r, "duckduckgo_en"), 7u);  // max_results // 2
    EXPECT_EQ(count_source(r, "wikipedia_th"), 1u);
    EXPECT_EQ(count_source(r, "wikipedia_en"), 1u);
    // Ten hits to a page: the Thai search posts the page's "Next" form once; seven English hits fit one page.
    const auto searches = rig.fake.requests(Fake::Service::Search);
    ASSERT_EQ(searches.size(), 3u);
    EXPECT_EQ(searches[0].method, "GET");
    EXPECT_EQ(searches[0].params.at("q"), query);
    EXPECT_EQ(searches[0].params.at("kl"), "th-th");
    EXPECT_EQ(searches[1].method, "POST");
    EXPECT_EQ(searches[1].headers.at("content-type"), "application/x-www-form-urlencoded");
    EXPECT_NE(searches[1].body.find("s=10"), std::string::npos) << searches[1].body;
    EXPECT_NE(searches[1].body.find("vqd=4-1234%265"), std::string::npos) << searches[1].body;
    EXPECT_EQ(searches[2].params.at("q"), "photosynthesis");
    EXPECT_EQ(searches[2].params.at("kl"), "wt-wt");
    EXPECT_EQ(r.sources[14].domain, "th14.example");
    for (const auto& w : rig.fake.requests(Fake::Service::Wikipedia)) {
        EXPECT_EQ(w.headers.at("user-agent"), "Plovex/1.0 (ops@velk.test)");
    }
    for (const auto& s : r.sources) {
        if (s.source == "wikipedia_en") {
            EXPECT_EQ(s.snippet, "Photosynthesis is a process used by plants.");
            EXPECT_EQ(s.content, "Photosynthesis is a process used by plants and other organisms.");
            EXPECT_NE(s.url.find("/wiki/en/page/photosynthesis"), std::string::npos) << s.url;
        }
        EXPECT_FALSE(s.domain.empty());
        EXPECT_EQ(s.url.find("ads.example"), std::string::npos);  // advertisements are not hits
    }
    EXPECT_EQ(r.quality_level, "fact");

    // In English mode, or when the English words are the whole query, no second search runs.
    Rig en;
    en.engine()->research(query, "", "en");
    en.engine()->research("photosynthesis");
    EXPECT_EQ(en.fake.count(Fake::Service::Search), 2u);
}

TEST(WebResearchSourcesTest, QueriesAndTitlesAreEncodedWhole) {
    Rig rig;
    const std::string query = "salt & pepper + vinegar? 100%/day #1";
    rig.fake.add_search_hits("th-th", query, hits_on(1, "salt pepper vinegar guide"));
    rig.fake.add_wiki_page("th", query, "salt & pepper summary text", "salt & pepper full text");
    const ResearchResult r = rig.engine()->research(query, "", "en");
    const auto searches = rig.fake.requests(Fake::Service::Search);
    ASSERT_EQ(searches.size(), 1u);
    EXPECT_EQ(searches[0].params.at("q"), query);
    EXPECT_EQ(count_source(r, "wikipedia_th"), 1u);  // the summary and extract routes both found the title
    bool full_text = false;
    for (const auto& s : r.sources) full_text = full_text || s.content == "salt & pepper full text";
    EXPECT_TRUE(full_text);
}

TEST(WebResearchSourcesTest, ResultsPageParsingSkipsAdsAndUnsafeLinks) {
    const std::string page =
        "<div class='result result--ad'><a class='result__a' href='https://ad.example/'>Ad</a>"
        "<a class='result__snippet'>ad text</a></div>"
        "<div class='result'><a class='result__a' "
        "href='//duckduckgo.com/l/?uddg=https%3A%2F%2Fa.example%2Fx%3Fy%3D1&amp;rut=z'>"
        "A <b>bold</b> title</a><a class='result__snippet'>Snippet   of <b>A</b></a></div>"
        "<div class='result'><a class='result__a' href='javascript:alert(1)'>Bad</a>"
        "<a class='result__snippet'>never kept</a></div>"
        "<div class='result'><a class='result__a' href='http://b.example/'>B</a></div>"
        "<div class='result'><a class='result__a' href='https://c.example/'>C</a><a "
        "class='result__snippet'>c</a></div>";
    const auto hits = sources::parse_duckduckgo(page, 2, "duckduckgo", 5.0);
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0].url, "https://a.example/x?y=1");
    EXPECT_EQ(hits[0].title, "A bold title");
    EXPECT_EQ(hits[0].snippet, "Snippet of A");
    EXPECT_EQ(hits[0].domain, "a.example");
    EXPECT_EQ(hits[0].timestamp, 5.0);
    EXPECT_EQ(hits[1].url, "http://b.example/");
    EXPECT_EQ(hits[1].snippet, "");
    EXPECT_TRUE(sources::parse_duckduckgo(page, 0, "duckduckgo", 5.0).empty());
}

const char* const ARTICLE =
    "<html><head><title>Leaf facts</title></head><body><nav>Home | News | Sports | Weather</nav>"
    "<article><p>Photosynthesis happens in the leaves of plants, where chlorophyll captures sunlight.</p>"
    "<p>The sugar it makes feeds the plant, and the oxygen it releases is what animals breathe.</p></article>"
    "<footer>Copyright</footer></body></html>";

TEST(WebResearchSourcesTest, TopHitsAreFetchedAndReducedToTheirMainText) {
    Rig rig;
    std::vector<std::string> sites;
    for (int i = 0; i < 6; ++i) sites.push_back(rig.fake.add_site());
    rig.fake.set_page(sites[0] + "/article", ARTICLE);
    rig.fake.set_page(sites[1] + "/short", "<html><body><p>Too short to use.</p></body></html>");
    rig.fake.set_page(sites[2] + "/file.pdf", "%PDF-1.4 binary", "application/pdf");
    rig.fake.set_page(sites[3] + "/gone", "<p>gone</p>", "text/html", 404);
    // A page far above the size cap is cut off at the cap; its opening text is still used.
    std::string big =
        "<html><body><article><p>Photosynthesis opening paragraph of a very large page, kept.</p>";
    while (big.size() < 3 * 1024 * 1024)
        big += "<p>Filler paragraph about photosynthesis and leaves, again and again.</p>";
    rig.fake.set_page(sites[4] + "/big", big);
    rig.fake.set_page(sites[5] + "/article", ARTICLE);  // beyond extract_top_n: never fetched

    std::vector<Fake::Hit> hits;
    for (const char* path : {"/article", "/short", "/file.pdf", "/gone", "/big"}) {
        hits.push_back(
            {std::string("Hit ") + path, sites[hits.size()] + path, "photosynthesis snippet text"});
    }
    hits.push_back({"Sixth", sites[5] + "/article", "photosynthesis snippet text"});
    rig.fake.add_search_hits("th-th", "photosynthesis", hits);

    WebResearchOptions o = rig.options(5);
    o.max_page_bytes = 64 * 1024;
    const ResearchResult r = WebResearchEngine(o).research("photosynthesis", "", "en");

    std::vector<SearchResult> pages;
    for (const auto& s : r.sources) {
        if (s.source == "web_extract") pages.push_back(s);
    }
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0].title, "Leaf facts");
    EXPECT_EQ(pages[0].url, sites[0] + "/article");
    EXPECT_EQ(pages[0].domain, url_domain(sites[0]));
    EXPECT_EQ(pages[0].content,
              "Photosynthesis happens in the leaves of plants, where chlorophyll captures sunlight.\n"
              "The sugar it makes feeds the plant, and the oxygen it releases is what animals breathe.");
    EXPECT_EQ(pages[0].snippet, pages[0].content);  // under 300 characters
    EXPECT_EQ(pages[1].url, sites[4] + "/big");
    EXPECT_EQ(pages[1].title, "Hit /big");  // no title in the page: the hit's own
    EXPECT_EQ(common::cp_length(pages[1].content), 5000u);
    EXPECT_EQ(common::cp_length(pages[1].snippet), 300u);
    EXPECT_EQ(pages[1].content.rfind("Photosynthesis opening paragraph", 0), 0u);
    EXPECT_EQ(rig.fake.count(Fake::Service::Page), 5u);
    // The extracted article outranks the same site's search snippet in the answer.
    EXPECT_NE(r.answer.find("chlorophyll captures sunlight"), std::string::npos) << r.answer;
}

TEST(WebResearchSourcesTest, HangingBackendsEndAtTheTimeOut) {
    Rig rig;
    rig.fake.hang(Fake::Service::Search);
    rig.fake.hang(Fake::Service::Wikipedia);
    rig.fake.hang(Fake::Service::Memory);
    auto engine = rig.engine(5, 0.3);
    const auto started = std::chrono::steady_clock::now();
    const ResearchResult r = engine->smart_research("photosynthesis", "", "en");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(r.answer, "ไม่พบข้อมูล");
    EXPECT_EQ(r.confidence, 0.0);
    // One hanging call per service: memory, search (its error ends the search step), the encyclopedia.
    EXPECT_EQ(rig.fake.count(Fake::Service::Memory), 1u);
    EXPECT_EQ(rig.fake.count(Fake::Service::Search), 1u);
    EXPECT_EQ(rig.fake.count(Fake::Service::Wikipedia), 1u);
    EXPECT_LT(seconds, 30.0);  // a generous bound: without the time-out the calls would never return

    // A hanging page costs one time-out and the other sources still answer.
    Rig pages;
    const std::string site = pages.fake.add_site();
    pages.fake.hang(Fake::Service::Page);
    pages.fake.add_search_hits("th-th", "photosynthesis",
                               {{"Slow", site + "/slow", "Photosynthesis explained by a slow site"}});
    const ResearchResult p = pages.engine(5, 0.3)->research("photosynthesis", "", "en");
    EXPECT_EQ(pages.fake.count(Fake::Service::Page), 1u);
    EXPECT_EQ(p.answer, "Photosynthesis explained by a slow site");
}

TEST(WebResearchSourcesTest, FailingServicesContributeNothing) {
    Rig rig;
    WebResearchOptions o = rig.options(5, 2.0);
    o.search_url = rig.fake.search_url() + "missing/../../nope";  // answers 404
    o.wikipedia_url = "http://127.0.0.1:1/{lang}";                // refused
    o.memory_url = "http://127.0.0.1:1";
    WebResearchEngine engine(o);
    const ResearchResult r = engine.smart_research("photosynthesis");
    EXPECT_EQ(r.answer, "ไม่พบข้อมูล");
    EXPECT_TRUE(r.sources.empty());
    EXPECT_TRUE(engine.query_memory("photosynthesis").empty());
    EXPECT_EQ(common::url_decode("a%20b+c%2x%"), "a b c%2x%");
}

}  // namespace
}  // namespace tools
