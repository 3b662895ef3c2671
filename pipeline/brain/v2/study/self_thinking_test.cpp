// The self-thinking engine's interface: its files, study configuration, rules and lifecycle.

#include "pipeline/brain/v2/study/self_thinking.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/fs.h"
#include "common/test_support.h"
#include "pipeline/brain/v2/koopman/attractor_landscape.h"
#include "pipeline/brain/v2/koopman/free_energy.h"

namespace pipeline::brain::v2::study {
namespace {

using common::Json;
namespace fs = std::filesystem;

// Gives each test its own temporary data directory. Engines built through the fixture share that
// directory, so building a second one stands for a restart that reads what the first one saved.
class SelfThinkingFilesTest : public ::testing::Test {
  protected:
    fs::path data() const { return root.path() / "data"; }
    SelfThinkingCollaborators collaborators() {
        SelfThinkingCollaborators c;
        // Memory search finds nothing, so what a test sees comes from the files and from its own
        // calls.
        c.search_fn = [](const std::string&, int) { return std::vector<Json>{}; };
        c.data_dir = data();
        return c;
    }
    // The memory reading is replaced after the caller's options are taken, so a peak_rss passed in
    // is overridden; 1024 keeps the result independent of the machine.
    std::unique_ptr<SelfThinkingEngine> engine(SelfThinkingOptions o = {}) {
        o.peak_rss = [] { return std::optional<int64_t>(1024); };
        return std::make_unique<SelfThinkingEngine>(collaborators(), std::move(o));
    }
    void write_file(const std::string& name, const std::string& text) {
        common::write_atomic(data() / name, text);
    }
    // The file has to exist already, since the optional from read_text is dereferenced without a
    // test.
    Json read_file(const std::string& name) { return common::parse_json(*common::read_text(data() / name)); }
    // Counts the copies set aside for one file: rfind from position 0 matches only at the start,
    // so the name must begin with the file's name plus ".corrupt-".
    std::size_t aside_count(const std::string& name) {
        std::size_t n = 0;
        for (const auto& e : fs::directory_iterator(data()))
            if (e.path().filename().string().rfind(name + ".corrupt-", 0) == 0) ++n;
        return n;
    }

    // Engines local to a test body are destroyed before this member, so their directory outlives
    // them.
    common::testing::TempRoot root;
};

TEST_F(SelfThinkingFilesTest, MissingCorruptOrMistypedTopicsFileGivesDefaultsAndKeepsUnknownKeys) {
    const Json defaults{{"study_topics", Json::array()}, {"auto_curiosity", true}, {"web_research", true},
                        {"web_queries_per_cycle", 1},   {"pause_on_query", true}, {"study_index", 0}};
    // No file has been written yet, so this is the missing-file case.
    EXPECT_EQ(engine()->get_study_config(), defaults);

    // The JSON breaks off inside the list, so it cannot be parsed at all; the defaults come back
    // and the damaged text is kept under another name.
    write_file("study_topics.json", "{\"study_topics\": [\"a\", ");
    EXPECT_EQ(engine()->get_study_config(), defaults);
    EXPECT_EQ(aside_count("study_topics.json"), 1u);

    // Wrong kinds fall back key by key; a key the engine does not know is carried along and saved again.
    write_file("study_topics.json", R"({"study_topics": "แรงโน้มถ่วง", "auto_curiosity": "yes",
        "web_research": false, "web_queries_per_cycle": -2, "owner_note": {"by": "ครู"}})");
    auto e = engine();
    Json got = e->get_study_config();
    EXPECT_EQ(got["study_topics"], Json::array());
    EXPECT_EQ(got["auto_curiosity"], true);
    EXPECT_EQ(got["web_research"], false);
    // A negative count is still a number, so it is answered unchanged instead of falling back to
    // the default 1.
    EXPECT_EQ(got["web_queries_per_cycle"], -2);
    EXPECT_EQ(got["owner_note"], (Json{{"by", "ครู"}}));
    e->add_study_topic("ดาราศาสตร์");
    const Json saved = read_file("study_topics.json");
    EXPECT_EQ(saved["owner_note"], (Json{{"by", "ครู"}}));
    EXPECT_EQ(saved["study_topics"], Json::array({"ดาราศาสตร์"}));
    // study_index is part of what get_study_config answers but is not written to the file.
    EXPECT_FALSE(saved.contains("study_index"));

    // A file of the wrong kind is set aside too before anything replaces it.
    write_file("study_topics.json", "[1, 2]");
    engine()->add_study_topic("x");
    // One copy is from the truncated text and one from the list; the map with wrongly typed values
    // was not set aside.
    EXPECT_EQ(aside_count("study_topics.json"), 2u);
}

TEST_F(SelfThinkingFilesTest, TopicEditsAnswerTheListAndUpdateTakesOnlyItsFourKeys) {
    auto e = engine();
    EXPECT_EQ(e->set_study_topics({"A", "B"}), (Json{{"status", "ok"}, {"topics", {"A", "B"}}, {"count", 2}}));
    // "B" is already listed, so the count stays 2.
    EXPECT_EQ(e->add_study_topic("B")["count"], 2);
    EXPECT_EQ(e->add_study_topic("C")["topics"], Json::array({"A", "B", "C"}));
    // Removing a topic that is not listed leaves the three others and is no error.
    EXPECT_EQ(e->remove_study_topic("Z")["count"], 3);
    EXPECT_EQ(e->remove_study_topic("A")["topics"], Json::array({"B", "C"}));

    const Json got = e->update_study_config(Json{{"web_research", false},
                                                 {"web_queries_per_cycle", 3},
                                                 {"pause_on_query", false},
                                                 {"auto_curiosity", "no"},  // wrong kind: ignored
                                                 {"study_topics", {"hijack"}},
                                                 {"interval", 1}});
    EXPECT_EQ(got["web_research"], false);
    EXPECT_EQ(got["web_queries_per_cycle"], 3);
    EXPECT_EQ(got["pause_on_query"], false);
    EXPECT_EQ(got["auto_curiosity"], true);
    // The "hijack" list was passed to the update but did not replace the topics.
    EXPECT_EQ(got["study_topics"], Json::array({"B", "C"}));
    EXPECT_FALSE(got.contains("interval"));
    // The update itself writes the file; no separate save is called.
    EXPECT_EQ(read_file("study_topics.json")["web_queries_per_cycle"], 3);
    // Survives a restart.
    EXPECT_EQ(engine()->get_study_config()["study_topics"], Json::array({"B", "C"}));
}

// The file holds 1502 items: a string, a map without a rule text and 1500 rules. Keeping the
// newest 1000 leaves "rule 500" to "rule 1499".
TEST_F(SelfThinkingFilesTest, RulesLoadTheNewest1000AndSkipItemsThatAreNotRules) {
    Json rules = Json::array();
    rules.push_back("not a map");
    rules.push_back(Json{{"cycle", 1}});
    for (int i = 0; i < 1500; ++i)
        rules.push_back(Json{{"rule", "rule " + std::to_string(i)}, {"cycle", i}, {"time", 1.5}});
    write_file("self_thinking_rules.json", rules.dump());
    auto e = engine();
    const auto loaded = e->get_rules();
    ASSERT_EQ(loaded.size(), 1000u);
    EXPECT_EQ(loaded.front().rule, "rule 500");
    EXPECT_EQ(loaded.back().rule, "rule 1499");
    EXPECT_FALSE(loaded.back().source);

    e->add_rule("[study_group] พบ pattern 'ฟิสิกส์' ซ้ำ 3 ครั้ง → domain ที่ต้องเรียนเพิ่ม");
    ASSERT_EQ(e->get_rules().size(), 1000u);
    // The list was full, so appending one rule pushed out "rule 500".
    EXPECT_EQ(e->get_rules().front().rule, "rule 501");
    // No source was passed to add_rule, yet this rule carries one, unlike those loaded from the
    // file.
    EXPECT_EQ(e->get_rules().back().source, "curiosity_study");
    e->save_rules();
    const Json saved = read_file("self_thinking_rules.json");
    ASSERT_EQ(saved.size(), 1000u);
    EXPECT_EQ(saved.back()["source"], "curiosity_study");
    EXPECT_EQ(saved.back()["cycle"], 0);
    // Comparing the whole map shows that a rule loaded without a source is saved without that key,
    // with its cycle and time unchanged.
    EXPECT_EQ(saved[0], (Json{{"rule", "rule 501"}, {"cycle", 501}, {"time", 1.5}}));
}

TEST_F(SelfThinkingFilesTest, ADamagedRulesFileGivesNoRulesAndIsSetAsideBeforeTheSave) {
    write_file("self_thinking_rules.json", "[{\"rule\": \"half");
    auto e = engine();
    EXPECT_TRUE(e->get_rules().empty());
    EXPECT_EQ(aside_count("self_thinking_rules.json"), 1u);
    e->add_rule("r1", "keyword_assoc");
    e->save_rules();
    // The new file holds just "r1"; nothing is recovered from the half-written rule.
    EXPECT_EQ(read_file("self_thinking_rules.json").size(), 1u);
}

TEST_F(SelfThinkingFilesTest, RulesForAQueryRankBySharedWords) {
    auto e = engine();
    e->add_rule("[gap] Gap: แรงโน้มถ่วง → มวล ดึงดูด");
    e->add_rule("พลังงาน แสงอาทิตย์ โซลาร์เซลล์");
    e->add_rule("พลังงาน แสงอาทิตย์ เซลล์พืช ใบไม้");
    e->add_rule("a b c");
    struct Case {
        std::string query;
        std::size_t top_n;
        std::vector<std::string> rules;
    };
    // The third case shares three words with the rule added third and two with the one added
    // second, so the later rule ranks first. A query that shares no word gets an empty answer, not
    // a list filled up to top_n.
    const Case cases[] = {
        {"a b c", 3, {}},  // one-letter words only
        {"", 3, {}},
        {"พลังงาน แสงอาทิตย์ ใบไม้", 3,
         {"พลังงาน แสงอาทิตย์ เซลล์พืช ใบไม้", "พลังงาน แสงอาทิตย์ โซลาร์เซลล์"}},
        {"พลังงาน แสงอาทิตย์", 1, {"พลังงาน แสงอาทิตย์ โซลาร์เซลล์"}},  // a tie keeps list order
        {"แรงโน้มถ่วง คืออะไร", 3, {"[gap] Gap: แรงโน้มถ่วง → มวล ดึงดูด"}},
        {"ดนตรีไทย", 3, {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> got;
        for (const auto& r : e->get_rules_for_query(c.query, c.top_n)) got.push_back(r.rule);
        EXPECT_EQ(got, c.rules) << c.query;
    }
}

TEST_F(SelfThinkingFilesTest, NotifyTopicActivatesTheLandscapeAndIgnoresEmptyText) {
    auto landscape = std::make_shared<koopman::AttractorLandscape>();
    auto c = collaborators();
    c.landscape = landscape;
    SelfThinkingEngine e(c);
    e.notify_topic("");
    // Empty text must not create an attractor; the next call with real text creates exactly one.
    EXPECT_EQ(landscape->n_attractors(), 0u);
    e.notify_topic("ทำไมท้องฟ้าเป็นสีฟ้า");
    EXPECT_EQ(landscape->n_attractors(), 1u);
    // Without a landscape nothing happens.
    SelfThinkingEngine bare(collaborators());
    bare.notify_topic("x");
}

TEST_F(SelfThinkingFilesTest, StartRunsTheLoopPauseHoldsItAndStopSavesTheRules) {
    auto free_energy = std::make_shared<koopman::FreeEnergyCalculator>();
    SelfThinkingOptions o;
    // No first wait and 10 ms intervals let several cycles pass within the test's short sleeps.
    o.first_wait_s = 0;
    o.interval_s = 0.01;
    o.busy_poll_s = 0.01;
    o.peak_rss = [] { return std::optional<int64_t>(1024); };
    auto c = collaborators();
    c.free_energy = free_energy;  // no data: "stable", so every cycle consolidates
    SelfThinkingEngine e(c, o);
    e.add_rule("kept across the stop");
    EXPECT_FALSE(e.is_running());
    // Pausing before start() means the worker finds the engine busy from its first look; in the
    // other order a cycle could run before the count is checked.
    e.pause();
    e.start();
    e.start();  // a second start changes nothing
    EXPECT_TRUE(e.is_running());
    // 50 ms covers several busy polls of 10 ms, so a loop that ignored the pause would have time
    // to count a cycle.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(e.cycle_count(), 0);  // paused from the start
    EXPECT_TRUE(e.stats()["busy"].get<bool>());
    e.resume();
    // Waits at most 500 times 5 ms, about 2.5 seconds, and leaves early once three cycles are
    // counted.
    for (int i = 0; i < 500 && e.cycle_count() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GE(e.cycle_count(), 3);
    const Json s = e.stats();
    EXPECT_EQ(s["enabled"], true);
    EXPECT_EQ(s["running"], true);
    EXPECT_EQ(s["interval_sec"], 0.01);
    // Still the one rule added by hand: with an empty memory search the cycles so far have added
    // none.
    EXPECT_EQ(s["rule_count"], 1);
    e.stop();
    EXPECT_FALSE(e.is_running());
    EXPECT_EQ(e.stats()["enabled"], false);
    // The test never calls save_rules itself; the rule has to be on disk once stop() has returned.
    EXPECT_EQ(read_file("self_thinking_rules.json")[0]["rule"], "kept across the stop");
}

}  // namespace
}  // namespace pipeline::brain::v2::study
