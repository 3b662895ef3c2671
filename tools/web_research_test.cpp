#include "tools/web_research.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/json.h"
#include "common/test_support.h"
#include "common/text.h"
#include "tools/web_research_grade.h"
#include "tools/web_research_test_support.h"

namespace tools {
namespace {

using testing::Fake;
using testing::hits_on;
using testing::Rig;

constexpr const char* RELEVANT = "Photosynthesis turns light into chemical energy in green plants";

TEST(WebResearchGradeTest, GradeFollowsTheNumberOfDistinctRelevantDomains) {
    struct Case {
        int relevant_domains;
        const char* level;
        double confidence;
    };
    const Case cases[] = {
        {8, "fact", 0.95}, {5, "likely", 0.75}, {4, "uncertain", 0.5}, {2, "insufficient", 0.25}};
    for (const auto& c : cases) {
        Rig rig;
        const std::string query = "photosynthesis energy";
        auto hits = hits_on(c.relevant_domains, RELEVANT);
        // Off-topic and garbage hits on further domains count as sources, never as backing.
        hits.push_back(
            {"Other", "https://other.example/x", "A page about football scores and the weekend results"});
        hits.push_back({"Shop", "https://shop.example/x",
                        "Photosynthesis kits on sale. Add To Cart and save big today"});
        rig.fake.add_search_hits("th-th", query, hits);
        const ResearchResult r = rig.engine()->research(query, "", "en");
        EXPECT_EQ(r.quality_level, c.level) << c.relevant_domains;
        EXPECT_DOUBLE_EQ(r.confidence, c.confidence) << c.relevant_domains;
        EXPECT_EQ(r.unique_domains, c.relevant_domains + 2);
        EXPECT_EQ(r.sources.size(), hits.size());
        EXPECT_TRUE(r.answer.find("Photosynthesis turns light") != std::string::npos) << r.answer;
        EXPECT_EQ(r.answer.find("football"), std::string::npos);
    }
}

TEST(WebResearchGradeTest, NotFoundAnswersSayWhyInThai) {
    Rig rig;
    rig.fake.add_search_hits(
        "th-th", "photosynthesis",
        {{"A", "https://a.example/", "Football scores and the weekend results, all of them"},
         {"B", "https://b.example/", "short photosynthesis"}});
    rig.fake.add_search_hits(
        "th-th", "cookie photosynthesis",
        {{"A", "https://a.example/", "Photosynthesis explained. Read our Cookie Policy first."}});
    auto engine = rig.engine();
    struct Case {
        const char* query;
        const char* answer;
        double confidence;
    };
    const Case cases[] = {
        {"nothing anywhere", "ไม่พบข้อมูล", 0.0},               // no result at all
        {"photosynthesis", "ไม่พบข้อมูลที่เกี่ยวข้อง", 0.1},         // off-topic or under 30 characters
        {"cookie photosynthesis", "ไม่พบข้อมูลที่เกี่ยวข้อง", 0.1},  // "Cookie Policy" is never relevant
    };
    for (const auto& c : cases) {
        const ResearchResult r = engine->research(c.query, "", "en");
        EXPECT_EQ(r.answer, c.answer) << c.query;
        EXPECT_DOUBLE_EQ(r.confidence, c.confidence) << c.query;
        EXPECT_EQ(r.quality_level, "insufficient");
        EXPECT_FALSE(r.learned);
    }
    EXPECT_EQ(rig.fake.count(Fake::Service::Memory), 0u);  // nothing weak is stored
}

TEST(WebResearchGradeTest, AnswerMustHoldTwoQueryWordsWhenTheQueryHasMoreThanThree) {
    using grading::answer_passes;
    const std::vector<std::string> four = {"alpha", "beta", "gamma", "delta"};
    EXPECT_FALSE(answer_passes("only alpha is named in this long enough sentence", four));
    EXPECT_TRUE(answer_passes("alpha and beta are named in this long enough sentence", four));
    EXPECT_TRUE(
        answer_passes("alpha alone is enough for three query words here", {"alpha", "beta", "gamma"}));
    EXPECT_FALSE(answer_passes("alpha and beta, but too short", four));
    EXPECT_FALSE(answer_passes("alpha and beta; click here to claim your prize today", four));
    EXPECT_TRUE(answer_passes("no query words: thirty characters pass", {}));
    EXPECT_FALSE(answer_passes(grading::NO_RELEVANT_DATA, {}));
}

TEST(WebResearchGradeTest, QueryOfOnlyShortWordsTreatsEveryResultAsRelevant) {
    Rig rig;
    const std::string query = "AI is ok";
    rig.fake.add_search_hits("th-th", query,
                             hits_on(5, "Machines that learn from data are everywhere today"));
    const ResearchResult r = rig.engine()->research(query, "", "en");
    EXPECT_EQ(r.quality_level, "likely");
    EXPECT_TRUE(r.answer.find("Machines that learn from data") != std::string::npos) << r.answer;
    EXPECT_EQ(grading::query_words("AI is ok"), std::vector<std::string>{});
    EXPECT_EQ(grading::query_words("The the THE cat Cat"), (std::vector<std::string>{"the", "cat"}));
}

TEST(WebResearchGradeTest, EachDomainSpeaksOnceEvenWhenItsBestResultAddsNothing) {
    // Two relevant hits on one domain: only the longer one is used.
    {
        Rig rig;
        rig.fake.add_search_hits(
            "th-th", "photosynthesis",
            {{"Short", "https://one.example/a", "Photosynthesis short text from site one"},
             {"Long", "https://one.example/b",
              "Photosynthesis long text from site one, which is the longer of the two"},
             {"Two", "https://two.example/", "Photosynthesis text from site two, also fine"}});
        const ResearchResult r = rig.engine()->research("photosynthesis", "", "en");
        EXPECT_TRUE(r.answer.find("longer of the two") != std::string::npos) << r.answer;
        EXPECT_EQ(r.answer.find("short text from site one"), std::string::npos) << r.answer;
        EXPECT_TRUE(r.answer.find("site two") != std::string::npos);
    }
    // The encyclopedia ranks first; its too-short page uses up its domain, so a long search hit on the
    // same host adds nothing either.
    {
        Rig rig;
        const std::string query = "AI is ok";
        rig.fake.add_wiki_page("th", query, "Too short", "Too short");
        const std::string same_host = rig.fake.search_url() + "page";
        rig.fake.add_search_hits(
            "th-th", query,
            {{"Same", same_host, "A long snippet on the encyclopedia's own host, never used"},
             {"Other", "https://other.example/", "A long snippet on another host, used here"}});
        const ResearchResult r = rig.engine()->research(query, "", "en");
        EXPECT_EQ(r.answer, "A long snippet on another host, used here");
    }
}

TEST(WebResearchGradeTest, LongAnswerIsCutAt1500CharactersAndEndsWithDots) {
    Rig rig;
    const std::string query = "สังเคราะห์แสง";
    std::string thai;
    while (common::cp_length(thai) < 450) thai += "การสังเคราะห์แสงเป็นกระบวนการที่พืชใช้แสงสร้างอาหาร ";
    rig.fake.add_search_hits("th-th", query, hits_on(8, thai));
    const ResearchResult r = rig.engine()->research(query);
    EXPECT_EQ(common::cp_length(r.answer), 1503u);
    EXPECT_EQ(common::cp_suffix(r.answer, 3), "...");
    EXPECT_TRUE(common::is_valid_utf8(r.answer));
    EXPECT_EQ(r.quality_level, "fact");
}

TEST(WebResearchCacheTest, RepeatWithin600SecondsCallsNothingAndClearingSearchesAgain) {
    Rig rig;
    rig.fake.add_search_hits("th-th", "photosynthesis", hits_on(3, RELEVANT));
    auto engine = rig.engine();
    const ResearchResult first = engine->research("photosynthesis", "", "en");
    const std::size_t calls = rig.outside_calls();
    ASSERT_GT(calls, 0u);

    rig.now += 599;
    const ResearchResult again = engine->research("photosynthesis", "", "en");
    EXPECT_EQ(rig.outside_calls(), calls);
    EXPECT_EQ(again.to_dict(), first.to_dict());
    // The filter and the language are part of the key.
    engine->research("photosynthesis", "science", "en");
    EXPECT_GT(rig.outside_calls(), calls);

    EXPECT_EQ(engine->clear_cache(), 2u);
    EXPECT_EQ(engine->clear_cache(), 0u);
    const std::size_t before = rig.outside_calls();
    engine->research("photosynthesis", "", "en");
    EXPECT_GT(rig.outside_calls(), before);

    // An entry 600 s old has expired and is dropped.
    rig.now += 600;
    const std::size_t before_expiry = rig.outside_calls();
    engine->research("photosynthesis", "", "en");
    EXPECT_GT(rig.outside_calls(), before_expiry);
    EXPECT_EQ(engine->clear_cache(), 1u);
}

TEST(WebResearchCacheTest, TheCacheHoldsAtMostItsBoundAndDropsTheOldestFirst) {
    Rig rig;
    WebResearchOptions o = rig.options();
    o.max_cached_results = 2;
    WebResearchEngine engine(o);
    for (const char* q : {"alpha", "beta", "gamma"}) {
        engine.research(q, "", "en");
        rig.now += 1;
    }
    const std::size_t calls = rig.outside_calls();
    engine.research("gamma", "", "en");
    engine.research("beta", "", "en");
    EXPECT_EQ(rig.outside_calls(), calls);
    engine.research("alpha", "", "en");  // the oldest made room for the third
    EXPECT_GT(rig.outside_calls(), calls);
    EXPECT_EQ(engine.clear_cache(), 2u);
}

TEST(WebResearchDeadlineTest, CallsPastTheRunDeadlineAreSkipped) {
    // Every outside call takes its whole time-out on this clock, so the run's deadline (twice the
    // time-out) passes after the second call.
    auto run = [](double deadline_timeouts, std::size_t& searches, std::size_t& encyclopedia,
                  std::size_t& pages) {
        Rig rig;
        std::vector<Fake::Hit> hits;
        for (int i = 0; i < 3; ++i) {
            const std::string site = rig.fake.add_site();
            hits.push_back({"Leaf " + std::to_string(i), site + "/leaf", std::string(RELEVANT) + " " + site});
        }
        rig.fake.add_search_hits("th-th", "photosynthesis", hits);
        WebResearchOptions o = rig.options(3, 5.0);
        o.run_deadline_timeouts = deadline_timeouts;
        const double start = rig.now;
        o.clock = [&rig, start] { return start + 5.0 * static_cast<double>(rig.outside_calls()); };
        const ResearchResult r = WebResearchEngine(o).research("photosynthesis", "", "en");
        searches = rig.fake.count(Fake::Service::Search);
        encyclopedia = rig.fake.count(Fake::Service::Wikipedia);
        pages = rig.fake.count(Fake::Service::Page);
        return r;
    };
    std::size_t searches = 0, encyclopedia = 0, pages = 0;
    const ResearchResult cut = run(2.0, searches, encyclopedia, pages);
    EXPECT_EQ(searches, 1u);
    EXPECT_EQ(encyclopedia, 1u);        // the English page is skipped
    EXPECT_EQ(pages, 0u);               // and so are the three page fetches
    EXPECT_EQ(cut.sources.size(), 3u);  // the run grades what it has
    EXPECT_NE(cut.answer.find("Photosynthesis turns light"), std::string::npos) << cut.answer;

    run(10.0, searches, encyclopedia, pages);
    EXPECT_EQ(encyclopedia, 2u);
    EXPECT_EQ(pages, 3u);
}

TEST(WebResearchCacheTest, ThreadsShareOneEngine) {
    Rig rig;
    rig.fake.add_search_hits("th-th", "photosynthesis", hits_on(5, RELEVANT));
    auto engine = rig.engine();
    std::vector<std::thread> threads;
    std::vector<std::string> answers(6);
    for (int i = 0; i < 6; ++i) {
        threads.emplace_back([&, i] {
            answers[i] = engine->research("photosynthesis", i % 2 ? "a" : "b", "en").answer;
            engine->clear_cache();
        });
    }
    for (auto& t : threads) t.join();
    for (const auto& a : answers) EXPECT_EQ(a, answers[0]);
}

nlohmann::json upsert_body(const Rig& rig) {
    const auto reqs = rig.fake.requests(Fake::Service::Memory);
    for (const auto& r : reqs) {
        if (r.path.ends_with("/upsert")) return nlohmann::json::parse(r.body);
    }
    return nullptr;
}

TEST(WebResearchMemoryTest, GoodAnswersAreUpsertedUnderTheQueryDigest) {
    Rig rig;
    const std::string query = "what is photosynthesis";
    rig.fake.add_search_hits("th-th", query, hits_on(8, "Photosynthesis is how plants make food from light"));
    const ResearchResult r = rig.engine()->research(query, "", "en");
    ASSERT_EQ(r.quality_level, "fact");
    EXPECT_TRUE(r.learned);

    const nlohmann::json body = upsert_body(rig);
    ASSERT_TRUE(body.is_object());
    EXPECT_EQ(body["collection"], "web_research");
    EXPECT_EQ(body["ids"], nlohmann::json::array({"83d9d23d1bee9548545447560b27a7d9"}));
    EXPECT_EQ(body["documents"], nlohmann::json::array({r.answer}));
    const auto& meta = body["metadatas"][0];
    EXPECT_EQ(meta["query"], query);
    EXPECT_EQ(meta["quality"], "fact");
    EXPECT_DOUBLE_EQ(meta["confidence"].get<double>(), 0.95);
    EXPECT_EQ(meta["domains"], 8);
    EXPECT_DOUBLE_EQ(meta["timestamp"].get<double>(), rig.now);
    const auto domains = common::split(meta["sources"].get<std::string>(), ", ");
    EXPECT_EQ(std::set<std::string>(domains.begin(), domains.end()).size(), 8u);
    EXPECT_EQ(domains[0], "site0.example");

    // A refusal by the service leaves the result unlearned; a "likely" answer is stored too.
    Rig refused;
    refused.fake.set_upsert_status(500);
    refused.fake.add_search_hits("th-th", query,
                                 hits_on(5, "Photosynthesis is how plants make food from light"));
    const ResearchResult r2 = refused.engine()->research(query, "", "en");
    EXPECT_EQ(r2.quality_level, "likely");
    EXPECT_FALSE(r2.learned);
    EXPECT_TRUE(upsert_body(refused).is_object());
}

TEST(WebResearchMemoryTest, SmartResearchTakesAStoredAnswerOnlyFromConfidence07) {
    struct Case {
        double confidence;
        bool from_memory;
    };
    for (const Case c : {Case{0.65, false}, Case{0.7, true}, Case{0.9, true}}) {
        Rig rig;
        rig.fake.add_search_hits("th-th", "photosynthesis", hits_on(3, RELEVANT));
        nlohmann::json reply = {
            {"ids", {{"x"}}},
            {"documents", {{"Stored answer about photosynthesis"}}},
            {"metadatas", {{{{"query", "photosynthesis"}, {"confidence", c.confidence}}}}},
            {"distances", {{0.2}}}};
        rig.fake.set_memory_query_reply(200, reply.dump());
        const ResearchResult r = rig.engine()->smart_research("photosynthesis", "", "en");
        EXPECT_EQ(rig.fake.count(Fake::Service::Search) > 0, !c.from_memory) << c.confidence;
        if (c.from_memory) {
            EXPECT_EQ(r.answer, "Stored answer about photosynthesis");
            EXPECT_DOUBLE_EQ(r.confidence, c.confidence);
            EXPECT_EQ(r.quality_level, "likely");  // the stored entry names none
            EXPECT_TRUE(r.learned);
            EXPECT_TRUE(r.sources.empty());
            EXPECT_EQ(r.unique_domains, 0);
            EXPECT_EQ(r.search_time_ms, 0.0);
        } else {
            EXPECT_EQ(r.quality_level, "uncertain");
        }
        const auto q = rig.fake.requests(Fake::Service::Memory).at(0);
        EXPECT_EQ(nlohmann::json::parse(q.body),
                  (nlohmann::json{{"query_texts", {"photosynthesis"}}, {"n_results", 3}}));
    }
}

TEST(WebResearchMemoryTest, QueryMemoryKeepsNearHitsAndToleratesBadAnswers) {
    Rig rig;
    auto engine = rig.engine();
    rig.fake.set_memory_query_reply(200, R"({"documents": [["near", "far", "no meta", "edge"]],
                 "metadatas": [[{"query": "q1", "quality": "fact", "confidence": 0.9}, {}]],
                 "distances": [[0.1, 0.7, 0.3, 0.5]]})");
    auto hits = engine->query_memory("anything", 5);
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0].to_dict(), (nlohmann::ordered_json{{"answer", "near"},
                                                         {"query", "q1"},
                                                         {"quality", "fact"},
                                                         {"confidence", 0.9},
                                                         {"distance", 0.1}}));
    EXPECT_EQ(hits[1].answer, "no meta");
    EXPECT_EQ(hits[1].quality, "");
    EXPECT_EQ(hits[1].confidence, 0.0);

    for (auto [status, body] :
         std::vector<std::pair<int, std::string>>{{500, R"({"documents": [["x"]], "distances": [[0.1]]})"},
                                                  {200, "not json"},
                                                  {200, R"({"documents": "wrong shape"})"},
                                                  {200, R"({"documents": [["no distance"]]})"}}) {
        rig.fake.set_memory_query_reply(status, body);
        EXPECT_TRUE(engine->query_memory("anything").empty()) << body;
    }
}

TEST(WebResearchResultTest, DictionaryFormsListTheirKeysInOrder) {
    ResearchResult r;
    r.query = "q";
    r.sources.push_back(
        SearchResult::make("t", "https://example.org:8443/x", "s", "duckduckgo", "long content"));
    const auto d = r.to_dict();
    std::vector<std::string> keys;
    for (auto it = d.begin(); it != d.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"query", "answer", "confidence", "quality_level",
                                              "unique_domains", "search_time_ms", "learned", "sources"}));
    EXPECT_EQ(d["sources"][0], (nlohmann::ordered_json{{"title", "t"},
                                                       {"url", "https://example.org:8443/x"},
                                                       {"snippet", "s"},
                                                       {"source", "duckduckgo"},
                                                       {"domain", "example.org:8443"}}));
    EXPECT_GT(r.sources[0].timestamp, 0.0);
}

TEST(WebResearchResultTest, DomainIsTheUrlsHostWithItsPort) {
    struct Case {
        const char* url;
        const char* domain;
    };
    const Case cases[] = {
        {"https://th.wikipedia.org/wiki/X", "th.wikipedia.org"},
        {"http://127.0.0.1:8080/a?b#c", "127.0.0.1:8080"},
        {"https://user:secret@host.example/x", "host.example"},
        {"https://host.example?q=1", "host.example"},
        {"//cdn.example/x", "cdn.example"},
        {"not a url", ""},
        {"mailto:someone@example.org", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(url_domain(c.url), c.domain) << c.url;
    EXPECT_EQ(SearchResult::make("t", "https://a.example/", "", "x", "", "given.example").domain,
              "given.example");
}

TEST(WebResearchEngineTest, ProcessWideEngineTakesItsAddressesFromTheSettings) {
    // The only test in this program that touches the process-wide engine, so its first call happens here.
    common::testing::TempRoot root;
    root.set("CHROMADB_URL", "http://127.0.0.1:9/memory");
    root.set("VELK_DUCKDUCKGO_URL", "http://127.0.0.1:9/search");
    root.set("VELK_WIKIPEDIA_URL", "http://127.0.0.1:9/{lang}");
    root.set("VELK_WIKIPEDIA_CONTACT", "team@example.org");
    root.set("VELK_WEB_MAX_PAGE_BYTES", "1000");
    WebResearchEngine& engine = get_engine();
    EXPECT_EQ(&engine, &get_engine());
    const WebResearchOptions& o = engine.options();
    EXPECT_EQ(o.memory_url, "http://127.0.0.1:9/memory");
    EXPECT_EQ(o.search_url, "http://127.0.0.1:9/search");
    EXPECT_EQ(o.wikipedia_url, "http://127.0.0.1:9/{lang}");
    EXPECT_EQ(o.wikipedia_contact, "team@example.org");
    EXPECT_EQ(o.max_page_bytes, 1000u);
    EXPECT_EQ(o.max_results, 15);
    EXPECT_EQ(o.extract_top_n, 5);
    EXPECT_EQ(o.timeout, 15.0);

    // The constructor's arguments set the memory address and the limits; the rest comes from the settings.
    WebResearchEngine child("http://127.0.0.1:9/other", 5, 5, 10.0);
    EXPECT_EQ(child.options().memory_url, "http://127.0.0.1:9/other");
    EXPECT_EQ(child.options().max_results, 5);
    EXPECT_EQ(child.options().timeout, 10.0);
    EXPECT_EQ(child.options().search_url, "http://127.0.0.1:9/search");
}

}  // namespace
}  // namespace tools
