// The self-thinking engine's cycles: assessment, the three steps, the web lookup and what it stores.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

#include "common/fs.h"
#include "common/test_support.h"
#include "pipeline/brain/v2/koopman/free_energy.h"
#include "pipeline/brain/v2/koopman/predictive_coding.h"
#include "pipeline/brain/v2/reasoning/causal_engine.h"
#include "pipeline/brain/v2/study/self_thinking.h"

namespace pipeline::brain::v2::study {
namespace {

using common::Json;
namespace fs = std::filesystem;

// Records what the engine asked of the search and the web, and answers as told.
struct CycleRig {
    // The engine's data lives in a "data" folder under this root.
    common::testing::TempRoot root;
    // Guards the two logs below, which the callbacks fill from whichever thread runs the cycle.
    std::mutex mu;
    std::vector<std::string> searched;
    std::vector<std::string> looked_up;
    // The canned answer is longer than ten code points whatever the topic, so each result counts
    // as evidence.
    int results_per_search = 2;
    // While this is unset a lookup is still logged but finds nothing, which lets a test count
    // attempts without storing anything.
    std::optional<std::string> web_answer;
    // 1024 KiB is 1 MiB, far below the 12 GiB ceiling, so cycles run unless a test raises it.
    std::optional<int64_t> peak_kib = 1024;

    fs::path data() const { return root.path() / "data"; }
    // The callbacks capture this rig, so it has to outlive the engine. The tests declare the rig
    // first, which destroys the engine first.
    SelfThinkingCollaborators collaborators() {
        SelfThinkingCollaborators c;
        c.search_fn = [this](const std::string& text, int top_n) {
            std::lock_guard lock(mu);
            searched.push_back(text);
            std::vector<Json> out;
            for (int i = 0; i < results_per_search && i < top_n; ++i)
                out.push_back(Json{{"answer", "คำอธิบายเรื่อง " + text + " อย่างละเอียด"}});
            return out;
        };
        c.data_dir = data();
        return c;
    }
    SelfThinkingOptions options() {
        SelfThinkingOptions o;
        // The fixed seed makes the probe-topic draws repeatable, and the fixed clock below lets
        // timestamps be compared exactly.
        o.seed = 7;
        o.clock = [] { return 1'800'000'000.0; };
        o.peak_rss = [this] { return peak_kib; };
        o.web_lookup = [this](const std::string& q) -> std::optional<WebAnswer> {
            std::lock_guard lock(mu);
            looked_up.push_back(q);
            if (!web_answer) return std::nullopt;
            return WebAnswer{*web_answer, 0.75, 5};
        };
        return o;
    }
    std::unique_ptr<SelfThinkingEngine> engine(SelfThinkingCollaborators c) {
        return std::make_unique<SelfThinkingEngine>(std::move(c), options());
    }
    std::unique_ptr<SelfThinkingEngine> engine() { return engine(collaborators()); }
    void clear() {
        std::lock_guard lock(mu);
        searched.clear();
        looked_up.clear();
    }
    // A missing file gives a null value, so a test can tell "nothing was ever written" from an
    // empty list.
    Json learned() const {
        const auto text = common::read_text(data() / "self_thinking_learned.json");
        return text ? common::parse_json(*text) : Json(nullptr);
    }
};

std::vector<int64_t> insight_cycles(const SelfThinkingEngine& e, const std::string& trigger) {
    std::vector<int64_t> out;
    for (const auto& i : e.get_insights(100))
        if (i["trigger"] == trigger) out.push_back(i["cycle_id"].get<int64_t>());
    return out;
}

TEST(SelfThinkingCycleTest, WithOnlyTheSearchEveryThirdCycleExploresAndTheOthersConsolidate) {
    CycleRig rig;
    auto e = rig.engine();
    std::vector<int64_t> searched_on;
    // With neither free energy nor prediction errors the counter decides, so 3, 6 and 9 explore.
    // Nine is as far as this can go: by then there are three insights and no rule, so the tenth
    // cycle would distil rules and leave a consolidation insight.
    for (int i = 1; i <= 9; ++i) {
        // Cleared before each cycle, so a non-empty log belongs to this cycle and the log left
        // after the loop is that of cycle 9.
        rig.clear();
        ASSERT_TRUE(e->run_cycle());
        if (!rig.searched.empty()) searched_on.push_back(i);
    }
    EXPECT_EQ(e->cycle_count(), 9);
    EXPECT_EQ(searched_on, (std::vector<int64_t>{3, 6, 9}));
    EXPECT_EQ(insight_cycles(*e, "gap"), (std::vector<int64_t>{3, 6, 9}));
    EXPECT_TRUE(insight_cycles(*e, "consolidation").empty());  // nothing to consolidate without collaborators
    const Json last = e->get_insights(1).at(0);
    // Three topics with two results each make six finds; 0.1 times six is capped at 0.5.
    EXPECT_EQ(last["action_taken"], "explored_3_gaps_filled_6");
    EXPECT_DOUBLE_EQ(last["confidence"].get<double>(), 0.5);
    EXPECT_EQ(last.size(), 8u);
    // Three distinct probe topics per exploration.
    EXPECT_EQ(std::set<std::string>(rig.searched.begin(), rig.searched.end()).size(), 3u);
}

TEST(SelfThinkingCycleTest, StudyTopicsRotateThreeAtATimeAndWrap) {
    CycleRig rig;
    auto e = rig.engine();
    e->set_study_topics({"A", "B", "C", "D"});
    // The first two cycles consolidate and the third explores, so three cycles take one batch of
    // topics.
    for (int i = 0; i < 3; ++i) e->run_cycle();
    EXPECT_EQ(rig.searched, (std::vector<std::string>{"A", "B", "C"}));
    rig.clear();
    for (int i = 0; i < 3; ++i) e->run_cycle();
    EXPECT_EQ(rig.searched, (std::vector<std::string>{"D", "A", "B"}));
    // The index went from 0 to 3 and then to (3 + 3) % 4 = 2, so the next batch would start at C.
    EXPECT_EQ(e->get_study_config()["study_index"], 2);
    // The batch was D, A, B, and the hypothesis keeps the last topic handled.
    EXPECT_EQ(e->get_insights(1).at(0)["hypothesis"], "Gap: B");
}

TEST(SelfThinkingCycleTest, TheWebBudgetBoundsLookupsPerExploration) {
    struct Case {
        Json budget;
        bool web_research;
        std::size_t lookups;
    };
    // Whole numbers are taken as they are, a negative or fractional budget allows no lookup, and a
    // text value comes out as one. The last row shows that web_research = false overrides a budget
    // of 3.
    const Case cases[] = {
        {1, true, 1}, {0, true, 0}, {3, true, 3}, {-1, true, 0}, {2.5, true, 0}, {"2", true, 1}, {3, false, 0},
    };
    for (const auto& c : cases) {
        CycleRig rig;
        auto e = rig.engine();
        e->set_study_topics({"แรงโน้มถ่วง", "ระบบนิเวศ", "ดาราศาสตร์"});
        e->update_study_config(Json{{"web_queries_per_cycle", c.budget}, {"web_research", c.web_research}});
        // The third cycle explores all three topics at once, so a budget of 3 can be used up in
        // full. The rig has no web answer here, so the failed attempts are what is counted.
        for (int i = 0; i < 3; ++i) e->run_cycle();
        EXPECT_EQ(rig.looked_up.size(), c.lookups) << c.budget.dump();
    }
}

TEST(SelfThinkingCycleTest, WebAnswersAreIngestedAndTheLearnedFileKeepsTheNewest5000) {
    CycleRig rig;
    Json prefilled = Json::array();
    // The file starts exactly at the cap, so a single new entry must push out the oldest one.
    for (int i = 0; i < 5000; ++i)
        prefilled.push_back(Json{{"question", "คำถามเก่า " + std::to_string(i)}, {"answer", "a"},
                                 {"source", "self_thinking_web"}, {"timestamp", 1.0}});
    common::write_atomic(rig.data() / "self_thinking_learned.json", prefilled.dump());
    rig.results_per_search = 0;  // nothing in memory: the web is asked
    // Invalid UTF-8 from the web is repaired, so the file stays readable.
    rig.web_answer = std::string("แสงเดินทางเร็วมากกว่าสามแสนกิโลเมตรต่อวินาที \xff\xfe");
    auto e = rig.engine();
    // With one study topic a batch is min(3, 1) = 1 long, so the exploration makes a single
    // lookup.
    e->set_study_topics({"ความเร็วแสง"});
    for (int i = 0; i < 3; ++i) e->run_cycle();
    const Json learned = rig.learned();
    ASSERT_EQ(learned.size(), 5000u);
    // Old question 0 was dropped, so number 1 is now in front and the new entry is at the end.
    EXPECT_EQ(learned.front()["question"], "คำถามเก่า 1");
    const Json& added = learned.back();
    EXPECT_EQ(added["question"], "ความเร็วแสง");
    // Both invalid bytes became a replacement character (EF BF BD) of their own, and the valid
    // text before them is unchanged.
    EXPECT_EQ(added["answer"], "แสงเดินทางเร็วมากกว่าสามแสนกิโลเมตรต่อวินาที \xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(added["source"], "self_thinking_web");
    EXPECT_DOUBLE_EQ(added["timestamp"].get<double>(), 1'800'000'000.0);
    const Json insight = e->get_insights(1).at(0);
    // The search returned nothing and there is no causal engine, so the web answer is the first
    // evidence.
    EXPECT_EQ(insight["evidence"].at(0).get<std::string>().rfind("web: แสงเดินทาง", 0), 0u);

    // The gate remembers the question: the same one again adds nothing.
    for (int i = 0; i < 3; ++i) e->run_cycle();
    EXPECT_EQ(rig.learned().back()["question"], "ความเร็วแสง");
    // At the cap a second copy would leave the size at 5000 too, so the size alone proves little.
    // The next check does: old question 4999 would have moved from position 4998 to 4997.
    EXPECT_EQ(rig.learned().size(), 5000u);
    EXPECT_EQ(rig.learned()[4998]["question"], "คำถามเก่า 4999");
}

TEST(SelfThinkingCycleTest, ADamagedLearnedFileIsSetAsideBeforeTheFirstIngest) {
    CycleRig rig;
    // Cut off in the middle of an object, so it does not parse as JSON.
    common::write_atomic(rig.data() / "self_thinking_learned.json", "[{\"question\": ");
    rig.results_per_search = 0;
    rig.web_answer = "ระบบนิเวศคือความสัมพันธ์ระหว่างสิ่งมีชีวิตกับสิ่งแวดล้อม";
    auto e = rig.engine();
    e->set_study_topics({"ระบบนิเวศป่าไม้"});
    for (int i = 0; i < 3; ++i) e->run_cycle();
    // The list starts afresh with the new entry, and the old content survives under the .corrupt-
    // name counted below.
    EXPECT_EQ(rig.learned().size(), 1u);
    std::size_t aside = 0;
    for (const auto& f : fs::directory_iterator(rig.data()))
        aside += f.path().filename().string().rfind("self_thinking_learned.json.corrupt-", 0) == 0;
    EXPECT_EQ(aside, 1u);
}

TEST(SelfThinkingCycleTest, APeakAboveTwelveGiBSkipsTheCycleWithoutCountingIt) {
    struct Case {
        std::optional<int64_t> kib;
        bool runs;
    };
    // One GiB in KiB, the unit of the peak reading.
    const int64_t gib = 1024 * 1024;
    // One KiB over the limit skips, exactly 12 GiB runs because the comparison is strict, and a
    // missing reading runs as well.
    const Case cases[] = {{13 * gib, false}, {12 * gib + 1, false}, {12 * gib, true}, {std::nullopt, true}};
    for (const auto& c : cases) {
        CycleRig rig;
        rig.peak_kib = c.kib;
        auto e = rig.engine();
        EXPECT_EQ(e->run_cycle(), c.runs);
        // The second run shows that a skip changes nothing for the next attempt, and it separates
        // a count of 2 from one that stays at 0.
        EXPECT_EQ(e->run_cycle(), c.runs);
        EXPECT_EQ(e->cycle_count(), c.runs ? 2 : 0);
    }
}

TEST(SelfThinkingCycleTest, InsightRulesAreDistilledOnlyWhileNoRuleExists) {
    const std::vector<std::string> topics{"A", "B", "C", "D", "E", "F", "G", "H", "I"};
    CycleRig rig;
    auto e = rig.engine();
    e->set_study_topics(topics);
    // Cycle 10 is the first consolidation with three insights to distil from, and as a multiple of
    // ten it also makes the keyword association.
    for (int i = 0; i < 10; ++i) e->run_cycle();
    std::vector<std::string> sources;
    for (const auto& r : e->get_rules()) sources.push_back(r.source.value_or(""));
    EXPECT_EQ(sources, (std::vector<std::string>{"insight_distill", "insight_distill", "insight_distill",
                                                 "keyword_assoc"}));
    // The head is the hypothesis, which names the last topic of the batch (C), while the tail is
    // the first two pieces of evidence, both found for A.
    EXPECT_EQ(e->get_rules()[0].rule,
              "[gap] Gap: C → คำอธิบายเรื่อง A อย่างละเอียด; คำอธิบายเรื่อง A อย่างละเอียด");
    // The topic comes from the oldest of the three insights. Both results hold the same two Thai
    // runs, so the counts tie at 2 and the order of first appearance decides.
    EXPECT_EQ(e->get_rules()[3].rule, "[association] 'Gap: C' → keywords: คำอธิบายเรื่อง, อย่างละเอียด");
    EXPECT_EQ(e->get_rules()[3].cycle, 10);
    const Json insight = e->get_insights(1).at(0);
    EXPECT_EQ(insight["trigger"], "consolidation");
    EXPECT_EQ(insight["action_taken"],
              "distilled_insight_rule, distilled_insight_rule, distilled_insight_rule, keyword_assoc_rule");
    // The association shows up as an action but not among the insight's new rules.
    EXPECT_EQ(insight["new_rules"].size(), 3u);
    EXPECT_DOUBLE_EQ(insight["confidence"].get<double>(), 0.8);

    // Any rule already there: consolidation only associates.
    CycleRig other;
    // Written before the engine is built, because the constructor is what loads the rules.
    common::write_atomic(other.data() / "self_thinking_rules.json", R"([{"rule": "old", "cycle": 1, "time": 2.0}])");
    auto f = other.engine();
    f->set_study_topics(topics);
    for (int i = 0; i < 10; ++i) f->run_cycle();
    // The old rule and the association; the three insights were there again, but an existing rule
    // turns distilling off.
    ASSERT_EQ(f->get_rules().size(), 2u);
    EXPECT_EQ(f->get_rules()[1].source, "keyword_assoc");
}

// A causal graph in which forest fires bring toxic dust.
std::shared_ptr<reasoning::CausalEngine> dust_graph(const fs::path& data) {
    const Json triples = Json::array(
        {Json{{"cause", "ไฟป่าลุกลาม"}, {"effect", "ฝุ่นพิษ"}, {"relation", "causes"}, {"confidence", 0.8}}});
    // The graph goes through a file because that is how the causal engine loads it; the caller
    // checks ready() afterwards.
    common::write_atomic(data / "causal_graph.json", Json{{"triples", triples}}.dump());
    auto causal = std::make_shared<reasoning::CausalEngine>();
    causal->load(data / "causal_graph.json");
    return causal;
}

TEST(SelfThinkingCycleTest, ASurpriseIsSearchedByItsQuestionAndAskedWhyOfTheCausalEngine) {
    CycleRig rig;
    auto predictive = std::make_shared<koopman::PredictiveCodingEngine>(rig.data() / "predictive_cache.json");
    // Stored with confidence 0.2, below the 0.5 bound for surprises, and with its question, so the
    // investigation has a text to search for.
    predictive->update("ฝุ่นพิษ", "คำตอบเดิม", 0.2, store::ReplyProvenance::knowledge("kb", "ฝุ่นพิษ"));
    predictive->predict("คำถาม ใหม่ ที่ ยัง ไม่ เคย เห็น");  // a novel question: error above 0.5
    auto c = rig.collaborators();
    c.predictive = predictive;
    c.causal = dust_graph(rig.data());
    ASSERT_TRUE(c.causal->ready());
    auto e = rig.engine(c);
    e->run_cycle();
    // One search for the stored question; the novel question that raised the error is not
    // searched.
    ASSERT_EQ(rig.searched, (std::vector<std::string>{"ฝุ่นพิษ"}));
    const Json insight = e->get_insights(1).at(0);
    EXPECT_EQ(insight["trigger"], "surprise");
    EXPECT_EQ(insight["hypothesis"], "High prediction error for: ฝุ่นพิษ");
    EXPECT_EQ(insight["action_taken"], "investigated_surprise");
    EXPECT_DOUBLE_EQ(insight["confidence"].get<double>(), 0.3);
    const auto& evidence = insight["evidence"];
    // Two answers from the search and one from the causal engine, in that order.
    ASSERT_EQ(evidence.size(), 3u);
    EXPECT_EQ(evidence[2].get<std::string>().rfind("causal: ", 0), 0u);
    EXPECT_NE(evidence[2].get<std::string>().find("ไฟป่าลุกลาม"), std::string::npos);
    EXPECT_TRUE(rig.looked_up.empty());  // the memory had evidence
    // Evidence is no answer with a provenance of its own: the cached answer stays as it was.
    EXPECT_EQ(predictive->entry("ฝุ่นพิษ")->answer, "คำตอบเดิม");
}

TEST(SelfThinkingCycleTest, ASurpriseKnownOnlyByItsDigestGivesNoInsightAndIngestsNothing) {
    CycleRig rig;
    // A cache file written before entries kept their question.
    common::write_atomic(rig.data() / "predictive_cache.json",
                         R"({"0123456789ab": {"answer": "x", "confidence": 0.1, "hit_count": 0, "last_used": 1.0}})");
    auto predictive = std::make_shared<koopman::PredictiveCodingEngine>(rig.data() / "predictive_cache.json");
    predictive->predict("คำถาม ใหม่ ที่ ยัง ไม่ เคย เห็น");
    // Set so that a lookup, had there been one, would have had an answer to offer for the learned
    // file.
    rig.web_answer = "คำตอบจากเว็บที่ยาวพอจะผ่านประตูคัดกรองความรู้";
    auto c = rig.collaborators();
    c.predictive = predictive;
    auto e = rig.engine(c);
    // The cycle counts as run although the investigation gave up at the empty question.
    EXPECT_TRUE(e->run_cycle());
    EXPECT_TRUE(e->get_insights().empty());
    EXPECT_TRUE(rig.searched.empty());
    EXPECT_TRUE(rig.looked_up.empty());
    // Null means the learned file was never created.
    EXPECT_TRUE(rig.learned().is_null());
}

TEST(SelfThinkingCycleTest, GapsLetTheCausalEngineDetectWhetherTheyAreCausal) {
    CycleRig rig;
    rig.results_per_search = 0;
    auto free_energy = std::make_shared<koopman::FreeEnergyCalculator>();
    free_energy->update(0.5);  // "learning": every cycle explores
    auto c = rig.collaborators();
    c.free_energy = free_energy;
    c.causal = dust_graph(rig.data());
    auto e = rig.engine(c);
    // With the search empty and the web off, the causal engine is the only source left that can
    // fill a gap.
    e->update_study_config(Json{{"web_research", false}});
    e->set_study_topics({"ฝุ่นพิษ"});
    e->run_cycle();
    EXPECT_TRUE(e->get_insights().empty());  // not a causal question: nothing inferred, nothing filled
    // The same subject with the Thai word for "why" in front, which makes it a causal question.
    e->set_study_topics({"ทำไมฝุ่นพิษ"});
    e->run_cycle();
    const Json insight = e->get_insights(1).at(0);
    EXPECT_EQ(insight["action_taken"], "explored_1_gaps_filled_1");
    EXPECT_EQ(insight["evidence"].at(0).get<std::string>().rfind("inferred: ", 0), 0u);
}

TEST(SelfThinkingCycleTest, StopEndsALookupInFlightAndLeavesNoChild) {
    CycleRig rig;
    const fs::path pids = rig.root.path() / "pids";
    // The test waits for this file and reads the child's process id from it.
    rig.root.set("FAKE_LOOKUP_PIDS", pids.string());
    auto free_energy = std::make_shared<koopman::FreeEnergyCalculator>();
    free_energy->update(0.5);
    auto c = rig.collaborators();
    c.free_energy = free_energy;
    rig.results_per_search = 0;
    SelfThinkingOptions o = rig.options();
    // An empty lookup function makes the engine take the path through run_web_lookup().
    o.web_lookup = nullptr;  // the real child runner, with a program that never ends
    o.lookup_program = std::string(VELK_TEST_SOURCE_DIR) + "/tests/fakes/bin/web_lookup/sleeper";
    // Replaces the default wait of 10 s, which is longer than the test waits for the child.
    o.first_wait_s = 0;
    SelfThinkingEngine e(c, o);
    e.set_study_topics({"แรงโน้มถ่วง"});
    e.start();
    // Polls for up to 5 s (1000 times 5 ms) until the lookup is really in flight; stopping earlier
    // would test nothing.
    for (int i = 0; i < 1000 && !fs::exists(pids); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(fs::exists(pids));
    std::ifstream in(pids);
    int child = 0;
    in >> child;
    const auto begun = std::chrono::steady_clock::now();
    e.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(60));  // the child never ends by itself
    EXPECT_FALSE(e.is_running());
    // Killed and reaped: no process, or only its exit status, is left.
    const auto stat = common::read_text("/proc/" + std::to_string(child) + "/stat");
    // In /proc the state letter follows the closing bracket of the command name, and Z marks a
    // process that has ended. The text is streamed only on failure, and then stat holds a value.
    EXPECT_TRUE(!stat || stat->find(") Z ") != std::string::npos) << *stat;
}

}  // namespace
}  // namespace pipeline::brain::v2::study
