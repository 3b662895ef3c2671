/*
 * Drives the study groups from topic choice through discussion to the finished knowledge records,
 * with memory searches answered from a scripted map and news from fake web services. A typical
 * test fills the script, builds a group from a fixed trio and a shared environment, calls
 * pick_topic or discuss, and compares the outcome with literal Thai text. The random source has a
 * fixed seed and the clock stands still, so a failing run can be repeated. The search function
 * points back into its script, so the script has to be declared before the group that uses it and
 * outlive it.
 */
#include "pipeline/brain/v2/study/study_group.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/fs.h"
#include "common/test_support.h"
#include "pipeline/brain/v2/study/study_group_tables.h"
#include "tests/fakes/fake_web_services.h"

namespace pipeline::brain::v2::study {
namespace {

using common::Json;

// A scripted knowledge memory: each search text has its results; every search is recorded.
struct ScriptedMemory {
    std::map<std::string, std::vector<Json>> answers;
    // Calls in the order they were made, each with the number of results asked for, so a test can
    // check both which texts were searched and how deep.
    std::vector<std::pair<std::string, int>> asked;
    // Texts whose search throws, which stands for a memory that is down rather than one that knows
    // nothing.
    std::set<std::string> failing;

    // The returned function captures this object by pointer, so the script may be filled after the
    // function is made, but the object must neither move nor die while a group still holds it.
    SearchFn fn() {
        return [this](const std::string& text, int top_n) {
            // Recorded before the failure check, so a search that throws still shows up in the
            // list.
            asked.emplace_back(text, top_n);
            if (failing.count(text)) throw std::runtime_error("search down");
            // An unscripted text yields an empty list, not an error; tests rely on this to present
            // a topic nobody knows.
            auto it = answers.find(text);
            return it == answers.end() ? std::vector<Json>{} : it->second;
        };
    }
};

// Environment shared by the groups under test. News stays null for groups that don't read any,
// while the seed and the constant clock keep random draws and timestamps the same from run to run.
std::shared_ptr<StudyEnv> sg_env(SearchFn search, std::shared_ptr<StudyNews> news = nullptr) {
    auto env = std::make_shared<StudyEnv>();
    env->search = std::move(search);
    env->news = std::move(news);
    env->random = std::make_shared<StudyRandom>(7);
    env->clock = [] { return 1'700'000'000.0; };
    return env;
}

// One persona for each role, in speaking order. Assertions index the dialogue by this order: with
// three turns a round, turn 4 is the challenger of round 2 and turn 5 the synthesizer of round 2.
std::vector<Persona> sg_trio() {
    return {Persona{"A", "analyst", "", "evidence", {"เซลล์"}}, Persona{"C", "challenger", "", "critique", {}},
            Persona{"S", "synthesizer", "", "integrate", {}}};
}

// Builds a memory entry. The tags key is left out altogether when no tags are given, so such
// entries also cover the case of a missing key.
Json sg_entry(const std::string& q, const std::string& a, std::vector<std::string> tags = {}) {
    Json e{{"question", q}, {"answer", a}};
    if (!tags.empty()) e["tags"] = tags;
    return e;
}

// Includes a role outside the known three, which must give an empty prefix instead of failing.
TEST(StudyGroupTest, SpeakPrefixFollowsTheRole) {
    for (const auto& [role, prefix] : std::vector<std::pair<std::string, std::string>>{
             {"analyst", "จากข้อมูลที่มี"}, {"challenger", "แต่ลองคิดดูว่า"}, {"synthesizer", "รวมมุมมองทั้งหมด"}, {"guest", ""}}) {
        const Persona p{"x", role, "", "", {}};
        EXPECT_EQ(p.speak_prefix(), prefix) << role;
    }
}

TEST(StudyGroupTest, TablesHoldTwelveGroupsOfAnalystChallengerSynthesizer) {
    // Runs on across the groups instead of restarting, because the persona table is flat: the
    // group at index g owns rows 3g to 3g+2, so the group at index 11 ends at row 35. A row out of
    // place shifts the ones after it and shows up as a group or role mismatch.
    std::size_t persona = 0;
    for (const auto& g : tables::GROUPS) {
        for (auto kw : g.topic_keywords) EXPECT_FALSE(kw.empty()) << g.name;
        for (const char* role : {"analyst", "challenger", "synthesizer"}) {
            const auto& p = tables::PERSONAS[persona++];
            EXPECT_EQ(p.group, g.name);
            EXPECT_EQ(p.role, role);
            EXPECT_FALSE(p.name.empty() || p.style.empty() || p.domain_keywords.empty());
        }
        // Ties the kind to the queries: a news group has exactly three, and the other kinds have
        // none.
        EXPECT_EQ(g.news_queries.size(), g.kind == tables::GroupKind::News ? 3u : 0u) << g.name;
    }
    EXPECT_EQ(tables::GROUPS[0].name, "SciTech");
    EXPECT_EQ(tables::GROUPS[11].name, "Curiosity");
}

TEST(StudyGroupTest, DiscussionRunsThreeRoundsToConsensusWithTheTemplatedTurns) {
    ScriptedMemory mem;
    const std::string topic = "เซลล์ พลังงาน ของพืช";
    // The second entry is scripted last but should lead, since it holds two of the topic words,
    // เซลล์ and พลังงาน, as separate words. The expected answer and the references both follow
    // that ranking, not the script order.
    mem.answers[topic] = {
        sg_entry("เซลล์คืออะไร", "เซลล์เป็นหน่วยพื้นฐานของสิ่งมีชีวิต"),
        sg_entry("พลังงานของเซลล์", "ไมโทคอนเดรีย ผลิต พลังงาน ให้ เซลล์ ทุกชนิด")};
    StudyGroup group("G", sg_trio(), {}, sg_env(mem.fn()));
    const StudySession s = group.discuss(topic);

    EXPECT_EQ(s.rounds, 3);
    EXPECT_TRUE(s.consensus_reached);
    // Three rounds of three speakers. This is an ASSERT because the checks below index into the
    // dialogue and would read past its end if it were shorter.
    ASSERT_EQ(s.dialogue.size(), 9u);
    // The entry with more topic words leads.
    EXPECT_EQ(s.dialogue[0].content, "จากข้อมูลที่มี — ไมโทคอนเดรีย ผลิต พลังงาน ให้ เซลล์ ทุกชนิด; เซลล์เป็นหน่วยพื้นฐานของสิ่งมีชีวิต");
    EXPECT_EQ(s.dialogue[0].references, (std::vector<std::string>{"พลังงานของเซลล์", "เซลล์คืออะไร"}));
    // Round 1 hears nothing earlier.
    EXPECT_EQ(s.dialogue[1].content, "แต่ลองคิดดูว่า — ประเด็นนี้ต้องพิจารณาหลายมุม");
    EXPECT_EQ(s.dialogue[1].disagrees_with, "");
    EXPECT_EQ(s.dialogue[2].content, "รวมมุมมองทั้งหมด — ยังต้องหาข้อมูลเพิ่มก่อนสรุป");
    // Round 2 answers round 1.
    EXPECT_EQ(s.dialogue[4].disagrees_with, "A");
    EXPECT_EQ(s.dialogue[4].content, "แต่ลองคิดดูว่า — ถ้ามองอีกมุม เรื่องนี้อาจมีข้อจำกัดที่ยังไม่ได้พิจารณา");
    // Both earlier speakers are named in one string, joined by a comma without a space.
    EXPECT_EQ(s.dialogue[5].agrees_with, "A,C");
    // The synthesizer quotes the analyst's whole turn, spoken prefix included, so two prefixes
    // follow each other in the text.
    EXPECT_EQ(s.dialogue[5].content.rfind("รวมมุมมองทั้งหมด — ฝ่ายวิเคราะห์ชี้ว่า: จากข้อมูลที่มี — ", 0), 0u);
    EXPECT_NE(s.dialogue[5].content.find("... ฝ่ายท้าทายตั้งข้อสังเกตว่า: แต่ลองคิดดูว่า — ประเด็นนี้"), std::string::npos);
    EXPECT_TRUE(s.dialogue[5].content.ends_with("... สรุปคือทั้งสองมุมมองมีจุดที่ถูกต้อง"));

    ASSERT_EQ(s.new_knowledge.size(), 1u);  // no tags: no connection record
    const NewKnowledge& k = s.new_knowledge[0];
    EXPECT_EQ(k.topic, topic);
    EXPECT_EQ(k.insight.rfind("ฝ่ายวิเคราะห์ชี้ว่า:", 0), 0u) << k.insight;
    EXPECT_EQ(k.evidence.size(), 2u);
    EXPECT_DOUBLE_EQ(k.confidence, 0.7);
    EXPECT_EQ(k.agreed_by, (std::vector<std::string>{"A", "C", "S"}));
}

TEST(StudyGroupTest, ChallengerOffersAnOnTopicAnswerThatSharesLittleWithTheClaim) {
    ScriptedMemory mem;
    const std::string topic = "quantum computer future";
    // Three entries on all topic words lead the analyst's claim; the fourth is on two of them and new.
    mem.answers[topic] = {sg_entry("1", "quantum computer future superposition one"),
                          sg_entry("2", "quantum computer future superposition two"),
                          sg_entry("3", "quantum computer future superposition three"),
                          sg_entry("4", "critics doubt quantum computer claims")};
    std::vector<Persona> trio = sg_trio();
    StudyGroup group("G", trio, {}, sg_env(mem.fn()));
    const StudySession s = group.discuss(topic);
    ASSERT_GE(s.dialogue.size(), 5u);
    // The counter-view is the fourth answer, unchanged, joined straight onto the connecting words
    // with no space. The first three can't serve, as they make up the claim itself.
    EXPECT_EQ(s.dialogue[4].content,
              "แต่ลองคิดดูว่า — A พูดถูกบางส่วน แต่critics doubt quantum computer claims");
}

// With nothing scripted, the search comes back empty, yet the session must still run its nine
// turns and leave one record whose evidence is the analyst's admission that there is no data.
TEST(StudyGroupTest, EmptyPoolStillGivesASynthesisRecord) {
    ScriptedMemory mem;
    StudyGroup group("G", sg_trio(), {}, sg_env(mem.fn()));
    const StudySession s = group.discuss("หัวข้อที่ไม่มีใครรู้จัก");
    ASSERT_EQ(s.dialogue.size(), 9u);
    EXPECT_EQ(s.dialogue[0].content, "จากข้อมูลที่มี — ยังไม่มีข้อมูลเรื่องนี้โดยตรง ต้องหาเพิ่ม");
    ASSERT_EQ(s.new_knowledge.size(), 1u);
    EXPECT_EQ(s.new_knowledge[0].evidence[0], "ยังไม่มีข้อมูลเรื่องนี้โดยตรง ต้องหาเพิ่ม");
}

TEST(StudyGroupTest, PoolTagsBecomeConnectionsAndTheirRecord) {
    ScriptedMemory mem;
    const std::string topic = "พลังงาน แสง";
    // Two of the five tags should survive: AI has only two characters, พลังงาน is a topic word,
    // and the last tag repeats the first once that is lower-cased.
    mem.answers[topic] = {sg_entry("พลังงาน แสง คืออะไร", "พลังงานจากแสงอาทิตย์ใช้ผลิตไฟฟ้าได้",
                                   {"Physics", "AI", "พลังงาน", "solar", "physics"})};
    StudyGroup group("G", sg_trio(), {}, sg_env(mem.fn()));
    const StudySession s = group.discuss(topic);
    ASSERT_EQ(s.new_knowledge.size(), 2u);
    // Lower-cased, longer than two characters, not a topic word, distinct.
    EXPECT_EQ(s.new_knowledge[0].connections, (std::vector<std::string>{"physics", "solar"}));
    const NewKnowledge& link = s.new_knowledge[1];
    EXPECT_EQ(link.topic, "ความเชื่อมโยง: พลังงาน แสง");
    EXPECT_EQ(link.insight, "เรื่อง พลังงาน แสง เชื่อมโยงกับ: physics, solar");
    // The connection record ranks below the synthesis record, which carries 0.7 in the discussion
    // test above.
    EXPECT_DOUBLE_EQ(link.confidence, 0.6);

    // The argument becomes the timestamp. The two fixed tags come first and the connections follow
    // in their own order.
    const Json km = s.new_knowledge[0].to_km_entry(5.0);
    EXPECT_EQ(km["tags"], Json::array({"study_group", "self_learned", "physics", "solar"}));
    EXPECT_EQ(km["source"], "study_group");
    EXPECT_EQ(km["timestamp"], 5.0);
    EXPECT_EQ(km["agreed_by"], Json::array({"A", "C", "S"}));
}

TEST(StudyGroupTest, KnowledgeTopicPrefersThinSpotsThenDrawsTwoKeywords) {
    struct Case {
        const char* name;
        std::function<void(ScriptedMemory&)> script;
        std::string topic;
    };
    // The cases give the group the same two keywords, and the first three settle on แรง, the first
    // of them. A keyword with no entries gives a question about what it is; a thin answer gives
    // the stored question plus a request to go deeper, or the bare keyword when the stored
    // question is empty. The third case also feeds an entry shaped as a question and answer array
    // instead of an object. When the search for แรง throws, the group is expected to go on to DNA.
    const std::vector<Case> cases = {
        {"unknown keyword", [](ScriptedMemory&) {}, "แรง คืออะไร และมีความสำคัญอย่างไร"},
        {"short answer", [](ScriptedMemory& m) { m.answers["แรง"] = {sg_entry("แรงคืออะไร", "สั้น")}; },
         "แรงคืออะไร — ช่วยอธิบายให้ลึกกว่านี้"},
        {"short answer without question",
         [](ScriptedMemory& m) { m.answers["แรง"] = {Json::array({"", "สั้น"})}; },
         "แรง — ช่วยอธิบายให้ลึกกว่านี้"},
        {"failing search moves on",
         [](ScriptedMemory& m) { m.failing.insert("แรง"); },
         "DNA คืออะไร และมีความสำคัญอย่างไร"},
    };
    for (const auto& c : cases) {
        ScriptedMemory mem;
        c.script(mem);
        // A new group for each case restarts the random source from the same seed, so no case
        // depends on the draws of the one before.
        StudyGroup group("G", sg_trio(), {"แรง", "DNA"}, sg_env(mem.fn()));
        EXPECT_EQ(group.pick_topic(), c.topic) << c.name;
    }
    // Every keyword well known: two drawn at random.
    ScriptedMemory known;
    // Long enough not to count as a thin answer, unlike the one-word answer in the cases above, so
    // neither keyword is picked as a weak spot.
    const std::string long_answer(60, 'x');
    for (const char* k : {"แรง", "DNA"}) known.answers[k] = {sg_entry(k, long_answer)};
    StudyGroup group("G", sg_trio(), {"แรง", "DNA"}, sg_env(known.fn()));
    // Two keywords in either order, or one of them alone, give four possible topics. The test
    // accepts any of them, so it doesn't depend on which one the seed produces.
    const std::set<std::string> allowed = {"แรง เกี่ยวข้องกับ DNA อย่างไร", "DNA เกี่ยวข้องกับ แรง อย่างไร",
                                           "แรง มีหลักการสำคัญอะไรบ้าง", "DNA มีหลักการสำคัญอะไรบ้าง"};
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(allowed.count(group.pick_topic()));
    // Without keywords there is nothing to ask about, and the topic is an empty string rather than
    // an error.
    StudyGroup none("G", sg_trio(), {}, sg_env(known.fn()));
    EXPECT_EQ(none.pick_topic(), "");
}

TEST(StudyGroupTest, KnowledgePoolSearchesTheTopicAndItsFirstLongWords) {
    ScriptedMemory mem;
    const std::string topic = "AI? — จริยธรรม ใน เครื่องจักร ยุคใหม่ มาก";
    mem.answers[topic] = {sg_entry("a", "same answer"), sg_entry("b", "same answer")};
    StudyGroup group("G", sg_trio(), {}, sg_env(mem.fn()));
    // The session itself is ignored here; only the searches it caused matter. The full topic is
    // asked for ten results and each single word for three, with the dash not counted as a word.
    group.discuss(topic);
    std::vector<std::pair<std::string, int>> want = {{topic, 10}, {"จริยธรรม", 3}, {"เครื่องจักร", 3}, {"ยุคใหม่", 3}};
    EXPECT_EQ(mem.asked, want);  // "AI" and "ใน" are too short; "มาก" is the sixth word
}

// Everything a news test needs. Members are destroyed in reverse order, so the temporary root
// outlives the fake services; a group built after the rig goes away before the script it searches.
struct NewsGroupRig {
    common::testing::TempRoot root;
    tests::fakes::FakeWebServices web;
    ScriptedMemory mem;

    // Each call makes a new instance with its own empty cache, so two groups in one test don't see
    // each other's fetched items. Only the addresses are replaced; other options keep their
    // defaults.
    std::shared_ptr<StudyNews> news() {
        StudyNewsOptions o;
        o.news_url = web.news_url();
        o.search_url = web.search_url();
        o.google_url = web.google_url();
        return std::make_shared<StudyNews>(o);
    }
};

TEST(StudyGroupTest, NewsTopicNamesTheStoryAndIsGatheredFromMemoryWithoutItsSource) {
    NewsGroupRig rig;
    rig.web.add_news("th-th", "AI news", {{"Chip Race", "Makers race to build faster AI chips this year", "", "Wire", 0}});
    NewsStudyGroup group("News-Tech", sg_trio(), {"AI"}, {"AI news"}, sg_env(rig.mem.fn(), rig.news()));
    const std::string topic = group.pick_topic();
    EXPECT_EQ(topic, "[ข่าว] Chip Race (Wire)");
    const StudySession s = group.discuss(topic);
    ASSERT_FALSE(rig.mem.asked.empty());
    // The news tag and the source in brackets must be gone before memory is searched, since stored
    // knowledge would hardly match them.
    EXPECT_EQ(rig.mem.asked[0], (std::pair<std::string, int>{"Chip Race", 10}));
    ASSERT_FALSE(s.new_knowledge.empty());
    for (const auto& k : s.new_knowledge) {
        EXPECT_EQ(k.source, "news_study_group");
        // Counted rather than merely found, so a mark added twice to the same record would fail.
        EXPECT_EQ(std::count(k.connections.begin(), k.connections.end(), "news"), 1);
    }
    // The story's tags (source and group name) connect it.
    EXPECT_EQ(s.new_knowledge.back().topic, "ความเชื่อมโยง: [ข่าว] Chip Race (Wire)");

    // Without news the group picks as a knowledge group does.
    NewsStudyGroup quiet("News-Tech", sg_trio(), {"AI"}, {"nothing"}, sg_env(rig.mem.fn(), rig.news()));
    // The query has no scripted news and memory knows nothing about AI, so the choice falls to the
    // unknown-keyword question.
    EXPECT_EQ(quiet.pick_topic(), "AI คืออะไร และมีความสำคัญอย่างไร");
}

TEST(StudyGroupTest, NewsPoolReadsAtMostTwoLongArticlesOfTheFirstFive) {
    NewsGroupRig rig;
    // The fake site runs on this machine, and article fetching refuses local addresses unless this
    // setting is on. Without it the pages would not be read at all.
    rig.root.set("VELK_ALLOW_LOCAL_FETCH", "1");
    const std::string site = rig.web.add_site();
    std::vector<tests::fakes::FakeWebServices::NewsHit> items;
    // Six stories, one more than the pool looks at. Story 0 has too little text to count, while
    // each of the others repeats its own letter 300 times, so their texts differ.
    for (int i = 0; i < 6; ++i) {
        const std::string url = site + "/story" + std::to_string(i);
        items.push_back({"Story " + std::to_string(i), "Snippet of story " + std::to_string(i), url, "Wire", 0});
        const std::string body = i == 0 ? "<p>too short</p>"
                                        : "<article><p>" + std::string(300, 'a' + static_cast<char>(i)) + "</p></article>";
        rig.web.set_page(url, "<html><body>" + body + "</body></html>");
    }
    rig.web.add_news("th-th", "economy news", items);
    NewsStudyGroup group("News-Economy", sg_trio(), {"GDP"}, {"economy news"}, sg_env(rig.mem.fn(), rig.news()));
    const std::string topic = group.pick_topic();
    // Which story gets picked is left open, so only the fixed start of the topic is checked.
    ASSERT_EQ(topic.rfind("[ข่าว] Story ", 0), 0u) << topic;
    const StudySession s = group.discuss(topic);
    // The short page is passed over; two long pages are enough.
    EXPECT_EQ(rig.web.count(tests::fakes::FakeWebServices::Service::Page), 3u);
    ASSERT_FALSE(s.new_knowledge.empty());
    const auto& links = s.new_knowledge.back().connections;
    EXPECT_NE(std::find(links.begin(), links.end(), "news_full"), links.end());
}

TEST(StudyGroupTest, CuriosityGroupDrawsGapsFromItsSourcesAndSkipsBadItems) {
    common::testing::TempRoot root;
    const auto dir = root.path() / "data";
    // Of these four items two count: the one under question and the long one under query. The
    // short query and the plain string must be passed over without spoiling the rest of the file.
    common::write_atomic(dir / "benchmark_failures.json",
                         R"([{"question": "ทำไมท้องฟ้าเป็นสีฟ้า"}, {"query": "short"}, "not a map", {"query": "2 + 2 เท่ากับเท่าไร"}])");
    // Only the answer marked as wrong becomes a gap. An entry marked right and one with no mark
    // are both left out.
    common::write_atomic(dir / "user_feedback_log.json",
                         R"([{"query": "เมืองหลวงของลาว", "correct": false}, {"query": "ถูกแล้วนะครับ", "correct": true},
                             {"query": "ไม่ได้บอกว่าผิด"}])");
    // Only the low-confidence question counts; a missing confidence is not read as a low one.
    common::write_atomic(dir / "distilled_knowledge.json",
                         R"([{"question": "ค่า pi คือเท่าไร", "confidence": 0.2}, {"question": "มั่นใจมากแล้ว", "confidence": 0.9},
                             {"question": "ไม่มีค่าความมั่นใจ"}])");
    // Two of the four insights count. The third has a trigger that isn't used and the fourth has
    // no confidence.
    InsightsFn insights = [](int n) {
        EXPECT_EQ(n, 50);
        return std::vector<Json>{
            {{"trigger", "gap"}, {"hypothesis", "Gap: ลักษณนาม"}, {"confidence", 0.2}},
            {{"trigger", "surprise"}, {"hypothesis", "ทำไม?"}, {"confidence", 0.1}},
            {{"trigger", "consolidation"}, {"hypothesis", "ไม่นับ"}, {"confidence", 0.1}},
            {{"trigger", "gap"}, {"hypothesis", "ไม่มีค่าความมั่นใจ"}}};
    };
    ScriptedMemory mem;
    CuriosityStudyGroup group("Curiosity", sg_trio(), {"ฟิสิกส์"}, dir, insights, sg_env(mem.fn()));
    const auto gaps = group.collect_gaps();
    std::set<std::string> got(gaps.begin(), gaps.end());
    // The first insight and the distilled question gain a request to explain, while the rest are
    // used as they stand. Two come from insights, two from benchmarks, one from feedback and one
    // from distilled knowledge.
    for (const char* want : {"Gap: ลักษณนาม — อธิบายให้ละเอียด", "ทำไม?", "ทำไมท้องฟ้าเป็นสีฟ้า", "2 + 2 เท่ากับเท่าไร",
                             "เมืองหลวงของลาว", "ค่า pi คือเท่าไร — ช่วยอธิบายให้ถูกต้อง"})
        EXPECT_TRUE(got.count(want)) << want;
    EXPECT_EQ(gaps.size(), 9u);  // six gaps and three fixed topics
    std::size_t fixed = 0;
    // The three fixed topics are a draw from the table, so the test counts how many of them appear
    // instead of naming them.
    for (auto t : tables::CURIOSITY_TOPICS) fixed += got.count(std::string(t));
    EXPECT_EQ(fixed, 3u);

    // A read-only file past 50 MiB is skipped.
    std::filesystem::resize_file(dir / "benchmark_failures.json", 52'428'801);
    const auto after = group.collect_gaps();
    EXPECT_EQ(std::count(after.begin(), after.end(), "ทำไมท้องฟ้าเป็นสีฟ้า"), 0);
    // Nine less the two benchmark gaps.
    EXPECT_EQ(after.size(), 7u);
}

TEST(StudyGroupTest, CuriosityTopicIsNotRetakenAndAnEmptyQueueFallsBackToAKeyword) {
    common::testing::TempRoot root;
    ScriptedMemory mem;
    // With no insight function and no data files, the fixed topics are the only source of gaps.
    CuriosityStudyGroup group("Curiosity", sg_trio(), {"เคมี"}, root.path(), nullptr, sg_env(mem.fn()));
    std::set<std::string> taken;
    int fallbacks = 0;
    // Each pick is either a new topic or the fallback, so once the eight fixed topics are used up
    // the other 32 picks must be fallbacks.
    for (int i = 0; i < 40; ++i) {
        const std::string t = group.pick_topic();
        if (t == "เคมี คืออะไร มีความสำคัญอย่างไร") {
            ++fallbacks;
            continue;
        }
        EXPECT_TRUE(taken.insert(t).second) << "taken twice: " << t;
    }
    EXPECT_EQ(taken.size(), tables::CURIOSITY_TOPICS.size());
    EXPECT_GT(fallbacks, 0);
    EXPECT_EQ(group.investigated_count(), tables::CURIOSITY_TOPICS.size());  // the fallback is not recorded
}

TEST(StudyGroupTest, CuriosityRecordsGainConfidenceUpTo09AndTheirMark) {
    common::testing::TempRoot root;
    ScriptedMemory mem;
    // Keyed by the topic without its suffix. If the group searched for the full text given to
    // discuss, this entry and its tag would be missed, and with them the connection record.
    mem.answers["ค่า pH"] = {sg_entry("ค่า pH คืออะไร", "ค่า pH บอกความเป็นกรดด่างของสาร", {"เคมี"})};
    CuriosityStudyGroup group("Curiosity", sg_trio(), {}, root.path(), nullptr, sg_env(mem.fn()));
    const StudySession s = group.discuss("ค่า pH — ช่วยอธิบายให้ถูกต้อง");
    ASSERT_EQ(s.new_knowledge.size(), 2u);
    // Both records stand 0.1 above what a plain knowledge group gives in the tests above: 0.7
    // becomes 0.8 and 0.6 becomes 0.7.
    EXPECT_DOUBLE_EQ(s.new_knowledge[0].confidence, 0.8);
    EXPECT_DOUBLE_EQ(s.new_knowledge[1].confidence, 0.7);
    for (const auto& k : s.new_knowledge) {
        EXPECT_EQ(k.source, "curiosity_study_group");
        EXPECT_EQ(k.connections.back(), "curiosity");
    }
    EXPECT_EQ(mem.asked[0].first, "ค่า pH");  // searched as the clean topic
}

}  // namespace
}  // namespace pipeline::brain::v2::study
