/*
 * Exercises the news client end to end against fake web services. A rig wires each client to the
 * fakes' addresses and to a clock the test moves by hand, so cache expiry needs no waiting. The
 * tests load canned answers into the fakes, call the client, then check both the returned items
 * and the requests the fakes counted. Those request counts are what tell a cached or refused call
 * from one that reached the network.
 */
#include "pipeline/brain/v2/study/study_news.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/test_support.h"
#include "common/text.h"
#include "tests/fakes/fake_web_services.h"

namespace pipeline::brain::v2::study {
namespace {

using Web = tests::fakes::FakeWebServices;

// Shared setup for the tests. A client's clock reads `now` through the rig's address, so a rig
// must outlive its clients, and changing `now` takes effect in clients that already exist.
struct NewsRig {
    common::testing::TempRoot root;
    Web web;
    double now = 1'700'000'000.0;

    // Without this setting the client refuses the fake sites' local addresses; the refusal test
    // below unsets it to show exactly that.
    NewsRig() { root.set("VELK_ALLOW_LOCAL_FETCH", "1"); }

    // Each call builds a new client with an empty cache, so a test about caching has to keep one
    // client and reuse it.
    std::shared_ptr<StudyNews> client(double page_timeout_s = 10.0) {
        StudyNewsOptions o;
        o.news_url = web.news_url();
        o.search_url = web.search_url();
        o.google_url = web.google_url();
        o.page_timeout_s = page_timeout_s;
        o.clock = [this] { return now; };
        return std::make_shared<StudyNews>(o);
    }

    // `n` items on `prefix` at https://<prefix><i>.example/a
    static std::vector<Web::NewsHit> news_items(int n, const std::string& prefix) {
        std::vector<Web::NewsHit> out;
        for (int i = 0; i < n; ++i)
            out.push_back({prefix + " title " + std::to_string(i), prefix + " body " + std::to_string(i),
                           "https://" + prefix + std::to_string(i) + ".example/a", prefix + "-source", 1'700'000'000});
        return out;
    }
};

std::size_t count_from(const std::vector<NewsItem>& items, const std::string& source) {
    std::size_t n = 0;
    for (const auto& i : items) n += i.source == source;
    return n;
}

TEST(StudyNewsTest, NewsMergesWorldwideTextAndGoogleWithTheirCounts) {
    struct Case {
        int n;
        std::size_t world, text, google;
    };
    // The expected counts follow the header's formulas with whole-number division. For n = 8:
    // max(2, 4) = 4 worldwide, max(3, 4) = 4 text, max(3, 2) = 3 Google. n = 3 reaches the lower
    // bounds 2, 3 and 3, while n = 12 stays above them with 6, 6 and 4.
    for (const Case c : {Case{8, 4, 4, 3}, Case{3, 2, 3, 3}, Case{12, 6, 6, 4}}) {
        NewsRig rig;
        const std::string q = "ข่าวเศรษฐกิจไทย";
        // Twenty items exceed the largest request of 12, so the counts are set by the limits and
        // not by a lack of news.
        rig.web.add_news("th-th", q, NewsRig::news_items(20, "th"));
        rig.web.add_news("wt-wt", q, NewsRig::news_items(20, "wt"));
        // The first text hit repeats a news address; it is listed once.
        std::vector<Web::Hit> hits = {{"dup", "https://th0.example/a", "same story"}};
        for (int i = 0; i < 10; ++i)
            hits.push_back({"web " + std::to_string(i), "https://web" + std::to_string(i) + ".example/", "snippet"});
        rig.web.add_search_hits("th-th", q, hits);
        // Repeats a news address as well. th0 and th1 are both within the first three Thai items,
        // so the repeats occur even in the n = 3 case.
        std::vector<std::string> urls = {"https://th1.example/a"};
        for (int i = 0; i < 10; ++i) urls.push_back("https://g" + std::to_string(i) + ".example/");
        rig.web.add_google_urls(q, urls);

        const auto items = rig.client()->fetch_news(q, c.n);
        SCOPED_TRACE("n=" + std::to_string(c.n));
        std::size_t th = 0, wt = 0;
        for (const auto& i : items) {
            th += i.source == "th-source";
            wt += i.source == "wt-source";
        }
        EXPECT_EQ(th, static_cast<std::size_t>(c.n));
        EXPECT_EQ(wt, c.world);
        EXPECT_EQ(count_from(items, "web_search"), c.text - 1);   // less the repeated address
        EXPECT_EQ(count_from(items, "google"), c.google - 1);     // likewise
        const auto news = rig.web.requests(Web::Service::News);
        // Asserted rather than expected, because the next lines index both entries. The order
        // matters too: the requested region is asked first, the worldwide one second.
        ASSERT_EQ(news.size(), 2u);
        EXPECT_EQ(news[0].params.at("kl"), "th-th");
        EXPECT_EQ(news[1].params.at("kl"), "wt-wt");
        const auto google = rig.web.requests(Web::Service::Google);
        ASSERT_EQ(google.size(), 1u);
        EXPECT_EQ(google[0].params.at("hl"), "th");
        EXPECT_EQ(google[0].params.at("num"), std::to_string(c.google));
        for (const auto& i : items) {
            if (i.source == "google") {
                // A Google result brings nothing but its address, and that address must be the
                // target page, not a link back through Google.
                EXPECT_TRUE(i.title.empty() && i.snippet.empty());
                EXPECT_EQ(i.url.find("google"), std::string::npos) << i.url;
            }
            if (i.source == "th-source") {
                // 1'700'000'000 epoch seconds written as ISO 8601 in UTC.
                EXPECT_EQ(i.date, "2023-11-14T22:13:20+00:00");
            }
        }
    }
}

TEST(StudyNewsTest, WorldwideNewsOnlyForThaiRegionAndAFailingSourceLeavesTheOthers) {
    NewsRig rig;
    // The hit is stored under "wt-wt" only, so it is found only if the text search passes on the
    // caller's region.
    rig.web.add_search_hits("wt-wt", "AI news", {{"t", "https://w.example/", "s"}});
    StudyNewsOptions o;
    o.news_url = rig.web.memory_url() + "/nowhere";  // answers 404
    o.search_url = rig.web.search_url();
    o.google_url = "http://127.0.0.1:1/search";  // nothing listens
    StudyNews client(o);
    const auto items = client.fetch_news("AI news", 8, "wt-wt");
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].source, "web_search");
    EXPECT_EQ(rig.web.count(Web::Service::News), 0u);
}

// Every fetch that misses the cache asks Google once, so the Google request count serves as the
// number of real fetches. No answers are loaded, which also shows that an empty result is cached.
TEST(StudyNewsTest, CacheHoldsAQueryFor300SecondsAndDropsTheOldestPast100) {
    NewsRig rig;
    auto client = rig.client();
    client->fetch_news("q-a");
    client->fetch_news("q-a");
    EXPECT_EQ(rig.web.count(Web::Service::Google), 1u);
    rig.now += 299;
    client->fetch_news("q-a");
    EXPECT_EQ(rig.web.count(Web::Service::Google), 1u);
    // Now 301 s after the first fetch, but only 2 s after the last cache hit. A refetch here
    // proves that a hit does not extend an entry's life.
    rig.now += 2;
    client->fetch_news("q-a");  // expired: fetched again, and now the newest fetch
    EXPECT_EQ(rig.web.count(Web::Service::Google), 2u);

    // With q-a this makes 101 queries, one over the limit. The clock stands still meanwhile, so
    // the order of fetching, not the time, must decide which one goes.
    for (int i = 0; i < 100; ++i) client->fetch_news("q-" + std::to_string(i));
    EXPECT_EQ(client->cached_queries(), 100u);
    const std::size_t before = rig.web.count(Web::Service::Google);
    client->fetch_news("q-99");  // still cached
    EXPECT_EQ(rig.web.count(Web::Service::Google), before);
    client->fetch_news("q-a");  // the oldest fetch was dropped for the 101st query
    EXPECT_EQ(rig.web.count(Web::Service::Google), before + 1);
}

TEST(StudyNewsTest, ArticleTextIsCutTo2000CharactersAndInvalidUtf8Replaced) {
    NewsRig rig;
    const std::string site = rig.web.add_site();
    std::string body = "<html><body><article>";
    // Each paragraph comes to about 65 characters, so 40 of them pass 2,000. Thai letters take
    // three bytes in UTF-8, so a cut counted in bytes would give far fewer characters. The space
    // after \xff ends the escape; a following "b" would be read as another hex digit.
    for (int i = 0; i < 40; ++i)
        body += "<p>ย่อหน้าที่ " + std::to_string(i) + " ของข่าวนี้ยาวพอที่จะเป็นเนื้อหาหลักของหน้า \xff bad byte</p>";
    body += "</article></body></html>";
    rig.web.set_page(site + "/story", body);
    const std::string text = rig.client()->article_text(site + "/story");
    EXPECT_EQ(common::cp_length(text), 2000u);
    EXPECT_TRUE(common::is_valid_utf8(text));
    EXPECT_NE(text.find("ย่อหน้าที่ 0"), std::string::npos);
}

TEST(StudyNewsTest, ArticleThatNeverAnswersGivesNothingAfterTheTimeOut) {
    NewsRig rig;
    const std::string site = rig.web.add_site();
    rig.web.set_page(site + "/slow", "<p>never seen</p>");
    rig.web.hang(Web::Service::Page);
    // A time-out of 0.3 s instead of the default 10 s keeps the test short.
    EXPECT_EQ(rig.client(0.3)->article_text(site + "/slow"), "");
    rig.web.hang(Web::Service::Page, false);
}

TEST(StudyNewsTest, LocalAndNonWebArticleAddressesAreRefused) {
    NewsRig rig;
    rig.root.unset("VELK_ALLOW_LOCAL_FETCH");
    const std::string site = rig.web.add_site();
    rig.web.set_page(site + "/story", "<p>" + std::string(300, 'x') + "</p>");
    EXPECT_EQ(rig.client()->article_text(site + "/story"), "");
    // The address is refused before any request is sent, not after the page was loaded.
    EXPECT_EQ(rig.web.count(Web::Service::Page), 0u);

    struct Case {
        const char* url;
        bool refused;
    };
    for (const Case c : {Case{"ftp://files.example/a", true}, Case{"file:///etc/passwd", true},
                         Case{"http://127.0.0.1:8090/wallet", true}, Case{"http://localhost/x", true},
                         Case{"http://api.localhost/x", true}, Case{"http://[::1]/x", true},
                         Case{"http://0.0.0.0/x", true}, Case{"http://169.254.169.254/latest", true},
                         Case{"http://10.1.2.3/", true}, Case{"http://172.16.0.9/", true},
                         Case{"http://192.168.1.1/", true}, Case{"http://[fe80::1]/", true},
                         Case{"http://[fc00::1]/", true}, Case{"http://[::ffff:127.0.0.1]/", true},
                         Case{"http://2130706433/", true}, Case{"http://user@8.8.8.8/", true},
                         Case{"https://8.8.8.8/news", false}, Case{"http://172.32.0.1/", false},
                         Case{"HTTPS://[2001:4860::8888]/", false}}) {
        EXPECT_EQ(!article_url_refusal(c.url).empty(), c.refused) << c.url << ": " << article_url_refusal(c.url);
    }
    rig.root.set("VELK_ALLOW_LOCAL_FETCH", "1");
    EXPECT_EQ(article_url_refusal("http://127.0.0.1:8090/"), "");
    // The setting lifts only the host check; other schemes stay refused.
    EXPECT_NE(article_url_refusal("ftp://127.0.0.1/"), "");
}

}  // namespace
}  // namespace pipeline::brain::v2::study
