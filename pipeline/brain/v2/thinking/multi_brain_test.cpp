/*
 * Runs the orchestrator over fresh in-memory stores and compares its routing decision, opinions,
 * scores and counters with values worked out by hand. The tests that need an orchestrator fill the
 * stores if required, build it from the shared fixture, call it and inspect the nested result by
 * bias set, group and view. Time comes from a number in the fixture, so uptime can be checked
 * without waiting. Expected opinions are compared as full strings, which ties these tests to the
 * wording in the tables.
 */
#include "pipeline/brain/v2/thinking/multi_brain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "pipeline/brain/v2/store/compression.h"
#include "pipeline/brain/v2/store/contrast_memory.h"
#include "pipeline/brain/v2/store/graph.h"
#include "pipeline/brain/v2/store/procedure_store.h"

namespace pipeline::brain::v2::thinking {
namespace {

using common::Json;

// Must outlive the orchestrator it makes and stay at the same address, because the clock callback
// holds a pointer to it. The stores are shared, so a test can keep filling them through this
// struct.
struct MultiBrainStores {
    std::shared_ptr<store::ProcedureStore> procedures = std::make_shared<store::ProcedureStore>();
    std::shared_ptr<store::ContrastMemory> contrasts = std::make_shared<store::ContrastMemory>();
    std::shared_ptr<store::ConnectionGraph> graph = std::make_shared<store::ConnectionGraph>();
    std::shared_ptr<store::CompressionEngine> compression = std::make_shared<store::CompressionEngine>();
    double clock = 1000.0;

    // The orchestrator holds atomics and so can be neither copied nor moved. Returning the
    // temporary directly works because C++17 constructs it in the caller's variable; naming it as
    // a local first would not compile.
    MultiBrainOrchestrator make() {
        return MultiBrainOrchestrator(procedures, contrasts, graph, compression, nullptr,
                                      [this] { return clock; });
    }
};

TEST(MultiBrainTest, WhichQuestionsAreComplexEnough) {
    struct Case {
        std::string question;
        bool complex;
    };
    // With 59 characters, one added mark gives exactly 60. The two cases built from it differ only
    // in that mark, which shows that length alone does not make a question complex.
    const std::string long_plain(59, 'x');
    const Case cases[] = {
        {"hi", false},
        {"1+1", false},
        {"  Hello  ", false},
        {"ควรเลือกแบบไหนดี?", true},
        {"compare them", true},
        {long_plain + "?", true},  // 60 characters with a question mark
        {long_plain + "!", false},
        {"", false},
    };
    MultiBrainStores s;
    const MultiBrainOrchestrator mb = s.make();
    for (const Case& c : cases) EXPECT_EQ(mb.should_use_multi_brain(c.question), c.complex) << c.question;
}

TEST(MultiBrainTest, EmptyStoresGiveNinetySixEqualViews) {
    MultiBrainStores s;
    MultiBrainOrchestrator mb = s.make();
    const MultiBrainResult r = mb.think("ควรเลือกแบบไหนดี?");
    // With no knowledge and no relevance each view stays at the base confidence of 0.3, and equal
    // confidences have no deviation, hence the full consensus.
    EXPECT_DOUBLE_EQ(r.confidence, 0.3);
    EXPECT_DOUBLE_EQ(r.consensus_score, 1.0);
    for (const SetResult* set : {&r.negative, &r.neutral, &r.positive}) {
        // ASSERT ends the test here if groups are missing, before the indexing below could read
        // past the end.
        ASSERT_EQ(set->groups.size(), 4u);
        EXPECT_EQ(set->key_points.size(), 4u);
        for (const GroupResult& g : set->groups) EXPECT_EQ(g.views.size(), 8u);
    }
    const AgentView& v = r.negative.groups[1].views[0];  // CRITIQUE, FINANCE
    EXPECT_EQ(v.opinion,
              "ข้อกังวล: [finance] ควรเลือกแบบไหนดี? -- ความเสี่ยง: cost overrun / ROI uncertainty | challenge: "
              "ตั้งคำถาม ท้าทายสมมติฐาน หาจุดอ่อน");
    EXPECT_EQ(v.reasoning, "perspective=finance | bias=NEGATIVE | group=CRITIQUE | relevance=0.00");
    // A neutral view cites its relevance as evidence; the knowledge count appears only when
    // something was found, as the next test shows.
    EXPECT_EQ(r.neutral.groups[0].views[0].opinion,
              "ข้อมูล: [finance] ควรเลือกแบบไหนดี? -- หลักฐาน: relevance 0%");
    EXPECT_NE(r.synthesis.find("คำถาม: ควรเลือกแบบไหนดี?\n\n[NEUTRAL 40%] มุมมองเชิงวิเคราะห์: "),
              std::string::npos);
    EXPECT_NE(r.synthesis.find("\nKey Insights:\n  - (neutral) [ANALYZE] FINANCE: "), std::string::npos);
    EXPECT_NE(r.synthesis.find("Synthesis: วิเคราะห์จาก 96 มุมมอง (8 perspectives x 3 biases x 4 groups) พบ 4 "
                               "neutral, 4 risks, 4 opportunities"),
              std::string::npos);
    const Json st = mb.stats();
    EXPECT_EQ(st["total_thinks"], 1);
    EXPECT_EQ(st["total_agents_invoked"], 96);
    EXPECT_EQ(st["virtual_agents"], 96);
}

TEST(MultiBrainTest, KnowledgeAndRelevanceShapeEachView) {
    MultiBrainStores s;
    s.procedures->add(store::make_procedure("cost", "reduce spending", {}, Json::array()));
    s.contrasts->learn_mistake("cost", "layoffs", "hurts morale");
    s.graph->add_node(1, "cost", store::NodeType::CONCEPT);
    s.graph->add_node(2, "budget", store::NodeType::CONCEPT);
    s.graph->add_edge(2, 1, store::LinkType::REQUIRES);
    MultiBrainOrchestrator mb = s.make();
    const MultiBrainResult r = mb.think("should we cut cost now");  // keywords: we, cut, cost, now
    const AgentView& finance = r.neutral.groups[0].views[0];
    EXPECT_EQ(finance.opinion, "ข้อมูล: [finance] cost -- หลักฐาน: relevance 25%, 3 knowledge points");
    // Base 0.3, plus 0.3 for the knowledge found, plus 0.4 times the relevance of 0.25, which
    // makes 0.7.
    EXPECT_DOUBLE_EQ(finance.confidence, 0.3 + 0.3 + 0.4 * 0.25);
    EXPECT_EQ(finance.reasoning,
              "perspective=finance | bias=NEUTRAL | group=ANALYZE | relevance=0.25 | knowledge=3 points");
    // The other perspectives find the same knowledge through the question's words, without its relevance.
    EXPECT_DOUBLE_EQ(r.neutral.groups[0].views[1].confidence, 0.6);
    // rfind with position 0 can match only at the very start, so a result of 0 means the text has
    // this prefix.
    EXPECT_EQ(r.neutral.groups[0].summary.rfind("ANALYZE: [FINANCE] ข้อมูล: [finance] cost -- ", 0), 0u);
    EXPECT_EQ(r.positive.key_points[0].rfind("[ANALYZE] FINANCE: โอกาส: [finance] cost -- ", 0), 0u);
}

TEST(MultiBrainTest, SubstringRelevanceWithoutAnExactKeyword) {
    MultiBrainStores s;
    MultiBrainOrchestrator mb = s.make();
    const MultiBrainResult r = mb.think("frameworks");  // "framework" inside, no exact technology keyword
    // One of the 12 technology entries matches, so the confidence is 0.3 + 0.4/12, about 0.333.
    EXPECT_NEAR(r.neutral.groups[0].views[1].confidence, 0.3 + 0.4 / 12.0, 1e-12);
}

TEST(MultiBrainTest, ConsensusIsOnePopulationDeviationAway) {
    std::vector<AgentView> views(3);
    views[0].confidence = 0.3;
    views[1].confidence = 0.5;
    views[2].confidence = 0.7;
    // The mean is 0.5 and the sum of squares is divided by 3, not 2: the deviation is about 0.163
    // and the consensus about 0.673. A sample deviation would give 0.6.
    const double deviation = std::sqrt((0.04 + 0.0 + 0.04) / 3.0);
    EXPECT_NEAR(views_consensus(views), 1.0 - 2.0 * deviation, 1e-12);
    EXPECT_EQ(views_consensus({views[0]}), 1.0);
    views.pop_back();
    views[0].confidence = 0.0;
    views[1].confidence = 1.0;
    EXPECT_EQ(views_consensus(views), 0.0);  // a deviation of one half leaves nothing
}

TEST(MultiBrainTest, CountersRestoreAndUptimeComesFromTheClock) {
    MultiBrainStores s;
    MultiBrainOrchestrator mb = s.make();
    // 672 is 7 times 96, so one more think must give 8 and 768.
    mb.restore_counters(7, 672);
    // The clock moves after construction, when the start time is already taken at 1000. The 42.9
    // seconds are reported as 42, cut and not rounded.
    s.clock += 42.9;
    mb.think("x y z");
    const Json st = mb.stats();
    EXPECT_EQ(st["total_thinks"], 8);
    EXPECT_EQ(st["total_agents_invoked"], 768);
    EXPECT_EQ(st["uptime_seconds"], 42);
    // Lower-casing comes before the stop-word check, so "IT" is dropped as "it".
    EXPECT_EQ(multi_brain_keywords("Is the Cost, of IT. ok?"), (std::vector<std::string>{"cost", "ok"}));
}

}  // namespace
}  // namespace pipeline::brain::v2::thinking
