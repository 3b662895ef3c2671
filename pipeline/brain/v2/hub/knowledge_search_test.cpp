/*
 * Exercises the knowledge search against real memory files in a temporary data folder, with fakes
 * in place of the vector service and the web. The usual path is to write JSON, load it through
 * KnowledgeMemory, build a KnowledgeSearch on that memory and compare its hits or scores. The
 * order matters: the files must be there before the load, and the memory must outlive the search
 * built on it. Several tests pin exact scores, so a change to a weight or a word table can show up
 * here first.
 */
#include "pipeline/brain/v2/hub/knowledge_search.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "common/fs.h"
#include "common/settings.h"
#include "common/test_support.h"
#include "pipeline/brain/v2/hub/communication_gate.h"
#include "tests/fakes/fake_memory_service.h"
#include "tools/web_research_test_support.h"

namespace pipeline::brain::v2::hub {
namespace {

namespace fs = std::filesystem;
using common::Json;

// One search over a single memory file, for tests that need no other source. Building it writes
// the file, loads it and connects the search.
struct SearchFixture {
    // Members are built from top to bottom and destroyed in reverse. The temporary root is
    // therefore in place before brain_data_dir() is called, and the search is gone before the
    // memory it was built on.
    common::testing::TempRoot root;
    fs::path dir = common::brain_data_dir();
    // Held by pointer so that the memory and the search can be made in the constructor body, after
    // the file has been written.
    std::unique_ptr<KnowledgeMemory> km;
    std::unique_ptr<KnowledgeSearch> search;

    explicit SearchFixture(const Json& memory, KnowledgeSearchOptions options = {}) {
        fs::create_directories(dir);
        // Has to come before _load_knowledge_memory(), which is what brings these entries into
        // memory.
        common::write_json_atomic(dir / "rerudi2_knowledge_memory.json", memory);
        km = std::make_unique<KnowledgeMemory>();
        km->_load_knowledge_memory();
        search = std::make_unique<KnowledgeSearch>(*km, std::move(options));
    }
    // Runs a full search and gives the final score, re-rank included, of the first hit with this
    // stored question. The result is -1 when the entry is not among the ten best, so the checks
    // for a score below zero mean "not returned".
    double score_of(const std::string& query, const std::string& question) {
        for (const auto& e : search->_search_learned(query, 10))
            if (e.value("question", "") == question) return e["_search_score"].get<double>();
        return -1.0;
    }
};

tests::fakes::FakeHttpResponse reply_of(const std::string& body, double delay_s = 0.0) {
    tests::fakes::FakeHttpResponse r;
    r.body = body;
    r.delay_s = delay_s;
    return r;
}

// The entry_type key is left out when no type is given, so a plain entry lacks the field instead
// of holding an empty one.
Json entry(const std::string& q, const std::string& a, const std::string& type = "") {
    Json e = {{"question", q}, {"answer", a}};
    if (!type.empty()) e["entry_type"] = type;
    return e;
}

TEST(KnowledgeSearchScore, CoreFactExactMatchReturnsAloneAndIncoherentOneIsDropped) {
    SearchFixture f({{"core", entry("what is photosynthesis", "Photosynthesis is what plants do with light.", "core_fact")},
                     {"near", entry("photosynthesis in plants", "Plants turn light into sugar by photosynthesis.")},
                     {"bad", entry("how do volcanoes erupt", "It is a thing about tall mountains.")},
                     {"ok", entry("volcanoes and their lava", "Volcanoes erupt when magma pressure rises.")}});
    // Up to three hits are allowed and "near" also speaks of photosynthesis, yet the exact match
    // on a core fact has to come back by itself.
    const auto hits = f.search->_search_learned("what is photosynthesis", 3);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0]["question"], "what is photosynthesis");
    EXPECT_DOUBLE_EQ(hits[0]["_search_score"].get<double>(), 35.0);  // no re-rank bonus on top
    // A stored question asked again is its own entry, whatever its answer says.
    EXPECT_GT(f.score_of("how do volcanoes erupt", "how do volcanoes erupt"), 0.0);
}

// Sets up its own folder instead of using SearchFixture, because it needs the core facts file (an
// array) and the teacher memory file (an object by key) rather than the general memory file.
TEST(KnowledgeSearchRelevance, AnEntryIsServedOnlyToAQuestionAboutIt) {
    common::testing::TempRoot root;
    const fs::path dir = common::brain_data_dir();
    fs::create_directories(dir);
    const Json facts = Json::array({
        Json{{"question", "What is a leap year?"}, {"title", "Leap year"}, {"tags", {"leap", "year", "calendar"}},
             {"answer", "A leap year has 366 days: February gets a 29th day."}, {"entry_type", "core_fact"}},
        Json{{"question", "น้ำคืออะไร"}, {"answer", "สารประกอบของไฮโดรเจนสองอะตอมกับออกซิเจนหนึ่งอะตอม"},
             {"entry_type", "core_fact"}},
        Json{{"question", "How do volcanoes erupt?"}, {"title", "Volcano eruption"}, {"tags", {"volcano", "magma"}},
             {"answer", "Magma rises through the crust until the pressure breaks the surface."}},
    });
    common::write_json_atomic(dir / "core_facts.json", facts);
    // Bait for the planets question. Leaving out the words in RELEVANCE_IGNORED_WORDS, that
    // question is about planets, left, solar and system; this entry shares just "left", one word
    // of four, which must not be enough.
    common::write_json_atomic(dir / "rerudi2_teacher_memory.json",
                              Json{{"teacher_1", Json{{"question", "How many apples are left if Tom eats two of five?"},
                                                      {"answer", "Tom has three apples left after eating two."},
                                                      {"subject", "teacher_learned"}, {"source", "gpt4o_teacher"},
                                                      {"tags", {"many", "apples", "left", "tom", "eats"}}}}});
    KnowledgeMemory km;
    km._load_knowledge_memory();
    KnowledgeSearch search(km);
    struct Case {
        std::string question;
        std::string entry;  // the question of the entry it must get first, or "" for nothing
    };
    // The misses share too little once the ignored words are gone: "How many letters are in the
    // word year?" keeps letters, word and year, and the leap year entry has just the last. The
    // volcano question keeps volcanoes, erupt and magma, and its entry has all three.
    const std::vector<Case> cases = {
        {"What is a leap year?", "What is a leap year?"},
        {"tell me about leap years", "What is a leap year?"},
        {"น้ำคืออะไร", "น้ำคืออะไร"},  // asked again exactly: its own entry
        {"How many centimeters are in a meter?", ""},
        {"How many letters are in the word year?", ""},
        {"How many planets are left in the solar system?", ""},  // the learned answer shares only wording
        {"Why do volcanoes erupt with magma?", "How do volcanoes erupt?"},
        {"hi", ""},
    };
    for (const Case& c : cases) {
        const auto hits = search._search_learned(c.question, 3);
        if (c.entry.empty()) {
            // The streamed message is evaluated only when the check fails, that is when there are
            // hits, so front() is not called on an empty result.
            EXPECT_TRUE(hits.empty()) << c.question << " got " << hits.front().value("question", "");
        } else {
            // An ASSERT, because front() on the next line needs at least one hit; a failure here
            // ends the test and skips the remaining cases.
            ASSERT_FALSE(hits.empty()) << c.question;
            EXPECT_EQ(hits.front().value("question", ""), c.entry) << c.question;
        }
    }
}

// The 9 and 16 are the lengths of "green tea" and "green tea health". In numbers the sum is 1 +
// 1.6875 + 0.6773 + 3 + 8 + 0.4852 + 1, about 15.85; the cap of 4 in the re-rank is not reached.
// The answer counts as holding the query although it starts with a capital letter.
TEST(KnowledgeSearchScore, OneEntryScoredByHand) {
    SearchFixture f({{"e1", entry("green tea health", "Green tea has many health benefits for people.")},
                     {"e2", entry("black coffee", "Coffee is a drink.")}});
    // containment 1 + 3 x 9/16; overlap 0.2 S + 3 S/T with S = T = 2 (ln 2 + 1); answer holds the query + 8;
    // re-rank: weights min(0.35 x 2 ln 2, 4), English answer + 1.
    const double expected = 1.0 + 3.0 * 9 / 16 + 0.2 * 2 * (std::log(2.0) + 1) + 3.0 + 8.0 + 0.7 * std::log(2.0) + 1.0;
    // A tolerance rather than equality, since adding the same terms in another order can change
    // the last digits of a double.
    EXPECT_NEAR(f.score_of("green tea", "green tea health"), expected, 1e-9);
}

TEST(KnowledgeSearchScore, SignalWordsQuotesAndGarbage) {
    SearchFixture f({{"why", entry("อธิบาย ทำไม ฟ้าผ่า", "ฟ้าผ่าเกิดจากประจุไฟฟ้าในก้อนเมฆที่สะสมจนถ่ายเทลงสู่พื้นดิน")},
                     {"storm", entry("rain clouds", "Rain falls from clouds during a storm over the hills.")},
                     {"gauge", entry("rain gauges", "Gauges measure rainfall amounts daily at each station.")},
                     {"adj", entry("large size", "(adj) large; big in size and amount")}});
    // Only signal words: nothing says what the question is about, so no entry is about it.
    EXPECT_LT(f.score_of("ทำไม อธิบาย", "อธิบาย ทำไม ฟ้าผ่า"), 0.0);
    // The same signal word with ฟ้าผ่า beside it: now the query names a topic, and the entry is
    // found.
    EXPECT_GT(f.score_of("ทำไม ฟ้าผ่า", "อธิบาย ทำไม ฟ้าผ่า"), 0.0);
    // A quoted term missing from an entry divides its score by five before the re-rank's bonuses.
    const double plain = f.score_of("rain storm gauges", "rain gauges");
    const double quoted = f.score_of("rain 'storm' gauges", "rain gauges");
    // Proves that the unquoted query really finds the entry. The next check would also hold if
    // quoting dropped the entry altogether, as score_of then gives -1.
    ASSERT_GT(plain, 1.0);
    EXPECT_LT(quoted, plain);
    // The answer of this entry does contain "storm", so the quotes must not bring the cut to a
    // fifth; the bound of half leaves room for smaller differences.
    EXPECT_GT(f.score_of("rain 'storm' clouds", "rain clouds"), 0.5 * f.score_of("rain storm clouds", "rain clouds"));
    // The answer is written like a dictionary line, beginning with "(adj)". The entry is not
    // returned even though the query shares both "large" and "size" with it.
    EXPECT_LT(f.score_of("large size words", "large size"), 0.0);
}

// An empty or "general" subject on either side is neutral at 1.0. Equal subjects give 1.6, a
// subject and its extended form such as math and math_algebra give 1.3 in both directions, and
// unrelated ones are lowered to 0.55.
TEST(KnowledgeSearchScore, SubjectBoostRules) {
    struct Case { const char* entry; const char* signal; double boost; };
    for (const Case& c : {Case{"math", "", 1.0}, Case{"math", "general", 1.0}, Case{"math", "math", 1.6},
                          Case{"", "math", 1.0}, Case{"general", "math", 1.0}, Case{"math_algebra", "math", 1.3},
                          Case{"math", "math_algebra", 1.3}, Case{"science", "math", 0.55}})
        EXPECT_DOUBLE_EQ(calc_subject_boost(c.entry, c.signal), c.boost) << c.entry << " / " << c.signal;
}

TEST(KnowledgeSearchIntent, IntentConceptsAndLanguage) {
    SearchFixture f(Json::object());
    struct Case { const char* query; const char* intent; std::vector<std::string> concepts; const char* lang; };
    // แมวคืออะไร holds คือ and คืออะไร for define against อะไร for search, and define is expected.
    // ทำไมฟ้าร้อง holds both ทำไม (why) and ทำ (howto); the expected intent is the one listed
    // earlier in INTENT_SIGNALS. Digits alone count as Thai. Concepts are expected for the
    // comparisons, in the order of the query.
    for (const Case& c : {Case{"แมว กับ หมา", "compare", {"แมว", "หมา"}, "th"},
                          Case{"แมวคืออะไร", "define", {}, "th"},
                          Case{"ทำไมฟ้าร้อง", "why", {}, "th"},
                          Case{"python vs java", "compare", {"python", "java"}, "en"},
                          Case{"hello", "unknown", {}, "en"},
                          Case{"12345", "unknown", {}, "th"},
                          Case{"แมว cat", "mixed", {}, "mixed"}}) {
        const Json got = f.search->_detect_query_intent(c.query);
        // "mixed" in the intent column marks a row whose intent is not checked; that row is there
        // for its language and its empty concepts.
        if (std::string(c.intent) != "mixed") {
            EXPECT_EQ(got["intent"], c.intent) << c.query;
        }
        EXPECT_EQ(got["concepts"].get<std::vector<std::string>>(), c.concepts) << c.query;
        EXPECT_EQ(got["query_lang"], c.lang) << c.query;
    }
}

// The arguments are the question, the title and the answer. In the first case อธิบาย is joined to
// แมว without a space, and the title must still match; in the second, a long title has nothing in
// common with a short question.
TEST(KnowledgeSearchRelevance, StopWordPrefixLongTitleAndNoTitle) {
    SearchFixture f(Json::object());
    EXPECT_TRUE(f.search->_verify_km_relevance("อธิบายแมว", "แมว", "แมวเป็นสัตว์"));
    EXPECT_FALSE(f.search->_verify_km_relevance("ฝนตก", "ประวัติศาสตร์การปกครองของอาณาจักรโบราณ", "เรื่องราวของกษัตริย์"));
    // With an empty title the entry is kept, even though the question has nothing to do with the
    // answer.
    EXPECT_TRUE(f.search->_verify_km_relevance("เรื่องอะไรก็ได้ที่ไม่เกี่ยว", "", "คำตอบ"));
    // The title does not mention python, so the match has to come from the answer.
    EXPECT_TRUE(f.search->_verify_km_relevance("python คืออะไร", "ภาษาโปรแกรม", "python เป็นภาษา"));
}

TEST(KnowledgeSearchCode, ThaiCodeWordsMapToEnglish) {
    common::testing::TempRoot root;
    const fs::path dir = common::brain_data_dir();
    common::write_json_atomic(dir / "rerudi2_code_memory.json",
                              Json::array({{{"id", "s1"}, {"title", "sort a list"}, {"code", "sorted(x)"}},
                                           {{"id", "s2"}, {"title", "find even number"}, {"tags", {"function"}},
                                            {"code", "[n for n in x if n % 2 == 0]"}},
                                           {{"id", "s3"}, {"title", "even"}}}));
    KnowledgeMemory km;
    km._load_code_memory();
    KnowledgeSearch search(km);
    // The query is one unbroken run of Thai while the snippets are in English, so THAI_CODE_WORDS
    // has to bridge the two: ฟังก์ชัน, หา, เลข and คู่ give function, find, number and even, all
    // of which stand in the title and tags of s2.
    const auto hits = search._search_code_memory("เขียนฟังก์ชันหาเลขคู่");
    ASSERT_EQ(hits.size(), 1u);  // s3 has no code; s1 shares no word
    EXPECT_EQ(hits[0]["id"], "s2");
}

TEST(KnowledgeSearchVector, TokenDistanceAndFailures) {
    common::testing::TempRoot root;
    // Set before the memory and the search are built, so that it is there whenever they read it.
    // The same value must arrive in the request header checked below.
    root.set("ZUMO_TOKEN", std::string(48, 'a'));
    tests::fakes::FakeMemoryService service;
    KnowledgeMemory km;
    KnowledgeSearchOptions o;
    o.memory_url = service.url();
    KnowledgeSearch search(km, o);
    // The second item has neither id nor score, to show the defaults. The third is one more than
    // the caller asks for and must be cut off on this side, since the fake sends it regardless.
    service.override_route("POST", "/get",
                           reply_of(R"({"items": [{"id": "a", "text": "one", "score": 0.8}, {"text": "two"},)"
                                    R"( {"id": "c", "text": "three", "score": 0.1}]})"));
    const auto hits = search._search_chromadb("q", 2);
    ASSERT_EQ(hits.size(), 2u);
    // Distance is 1 - score, here 1 - 0.8, which a double does not hold exactly, hence the
    // tolerance. An item without a score gets 0.5.
    EXPECT_NEAR(hits[0]["distance"].get<double>(), 0.2, 1e-12);
    EXPECT_EQ(hits[1]["distance"], 0.5);
    EXPECT_EQ(hits[1]["id"], "");
    ASSERT_FALSE(service.requests().empty());
    EXPECT_EQ(service.requests().back().headers.at("x-zumo-token"), std::string(48, 'a'));
    // Compared as parsed JSON, so key order and spacing in the request do not matter.
    EXPECT_EQ(Json::parse(service.requests().back().body), (Json{{"query", "q"}, {"top_k", 2}}));

    // A bare array is accepted as well as an object with "items". 1 - 0.25 is exact in binary, so
    // plain equality works, and at(0) throws instead of reading past an empty result.
    service.override_route("POST", "/get", reply_of(R"([{"id": "b", "text": "bare", "score": 0.25}])"));
    EXPECT_EQ(search._search_chromadb("q").at(0)["distance"], 0.75);
    // Text that is not JSON, "items" of the wrong type and missing "items" must each end in an
    // empty result, not in an exception.
    for (const char* body : {"not json", R"({"items": "none"})", "{}"}) {
        service.override_route("POST", "/get", reply_of(body));
        EXPECT_TRUE(search._search_chromadb("q").empty()) << body;
    }
    // A reply far later than the client's time-out: the search gives up long before it, however loaded the
    // machine (the fake's delay ends when it stops).
    service.override_route("POST", "/get", reply_of("{}", 300.0));
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(search._search_chromadb("q").empty());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(120));
    // With the service stopped there is nobody to answer at all, a different failure from a late
    // or malformed reply.
    service.stop();
    EXPECT_TRUE(search._search_chromadb("q").empty());
}

TEST(KnowledgeSearchWeb, NewEngineEveryCallAndFailureGivesNothing) {
    common::testing::TempRoot root;
    tools::testing::Rig rig;
    const std::string query = "photosynthesis energy";
    rig.fake.add_search_hits("th-th", query,
                             tools::testing::hits_on(8, "Photosynthesis turns light into chemical energy in plants"));
    KnowledgeMemory km;
    int made = 0;
    KnowledgeSearchOptions o;
    // Captures the counter and the rig by reference, so both are declared before the search and
    // outlive it.
    o.make_web_research = [&] {
        ++made;
        return rig.engine();
    };
    KnowledgeSearch search(km, o);
    const auto first = search._web_research_for_pipeline(query);
    ASSERT_TRUE(first.has_value());
    EXPECT_NE(first->answer.find("Photosynthesis turns light"), std::string::npos);
    // The callable handed out to others must take the same path and build its own engine, which
    // brings the count to 2.
    search.web_research_fn()(query);
    EXPECT_EQ(made, 2);
    KnowledgeSearchOptions failing;
    // The return type is spelled out because a body that just throws would be deduced as void and
    // would not fit the factory's type. The exception must turn into an empty optional for the
    // caller.
    failing.make_web_research = []() -> std::unique_ptr<tools::WebResearchEngine> { throw std::runtime_error("down"); };
    EXPECT_FALSE(KnowledgeSearch(km, failing)._web_research_for_pipeline(query).has_value());
}

TEST(KnowledgeSearchAccess, LogWrittenOnTheTenthSearch) {
    Json e = entry("green tea health", "Green tea is healthy to drink.");
    // The access log counts under this id, not under the key "e1" that the entry has in the memory
    // file.
    e["id"] = "fact-1";
    SearchFixture f(Json{{"e1", e}});
    const fs::path log = f.dir / "search_access_log.json";
    // Nine searches leave no file behind, so the counts are held in memory until the tenth. Each
    // search must return the entry, or the total of 10 below would not be reached.
    for (int i = 0; i < 9; ++i) ASSERT_EQ(f.search->_search_learned("green tea").size(), 1u);
    EXPECT_FALSE(fs::exists(log));
    f.search->_search_learned("green tea");
    EXPECT_EQ(common::read_json_or(log, Json())["fact-1"], 10);
}

// Four threads search without pause while this one saves and reloads. Every search must find
// something, so a moment in which a reload left the memory empty would fail the test.
TEST(KnowledgeSearchThreads, SearchesWhileSaversAndReloadRun) {
    Json memory = Json::object();
    for (int i = 0; i < 300; ++i)
        memory["k" + std::to_string(i)] = entry("green tea number " + std::to_string(i), "Green tea answer text here.");
    SearchFixture f(memory);
    // Atomic because the readers poll it while this thread sets it; with a plain bool that would
    // be a data race, and a loop might not see the change.
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&] {
            while (!stop) EXPECT_FALSE(f.search->_search_learned("green tea", 3).empty());
        });
    for (int i = 0; i < 5; ++i) {
        const std::string q = "green tea question " + std::to_string(i);
        f.km->_save_teacher_answer(q, "Green tea is a drink from leaves.", "answer",
                                   store::ReplyProvenance::knowledge("teacher", q));
        // Reloading straight after each save means that the new answer has to survive the reload
        // to be counted at the end.
        f.km->reload_knowledge_memory();
    }
    // Must come before the joins, since the readers loop until they see it. The joins are needed
    // too: destroying a thread that is still joinable terminates the program.
    stop = true;
    for (auto& r : readers) r.join();
    // The 300 entries of the start and the five saved answers; a lower number would mean that a
    // save or a reload lost some.
    EXPECT_GE(f.km->read().maps.size(), 305u);
}

}  // namespace
}  // namespace pipeline::brain::v2::hub
