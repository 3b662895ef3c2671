/*
 * Checks the Delphi engine and the crowd on small procedure maps built in place. The Delphi tests
 * follow experts from selection through the rounds to the summary, and the crowd tests follow
 * votes to the winning answer, agreement, diversity and confidence. Because ties go to the first
 * answer given, the order of the procedures in each map is part of the expected result. Expected
 * confidences are written as the sums they come from where that helps.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pipeline/brain/v2/reasoning/procedure_map.h"
#include "pipeline/brain/v2/store/procedure_store.h"
#include "pipeline/brain/v2/thinking/delphi.h"
#include "pipeline/brain/v2/thinking/wisdom_crowds.h"

namespace pipeline::brain::v2::thinking {
namespace {

using common::Json;

// A procedure with `steps` RETURN steps, optional tests and a requirement.
store::Procedure council_proc(const std::string& name, const std::string& description, std::size_t steps = 1,
                              std::string domain = "general", bool tested = false,
                              std::vector<std::string> tags = {}, std::vector<std::string> requires_ = {}) {
    // The steps are identical because only their number matters: the crowd words its vote by it.
    Json step_list = Json::array();
    for (std::size_t i = 0; i < steps; ++i)
        step_list.push_back(Json{{"type", "RETURN"}, {"args", {{"value", 1}}}});
    const Json tests = tested ? Json::parse(R"([{"inputs": {}, "expected": 1}])") : Json::array();
    return store::make_procedure(name, description, {}, step_list, tests, std::move(requires_),
                                 std::move(tags), std::move(domain));
}

TEST(DelphiTest, OneExpertAgreesWithItself) {
    DelphiEngine delphi;
    // Only "sort_list" shares a word with the question, through "sort" once the underscore is read
    // as a space; "unrelated" is not heard.
    const reasoning::ProcedureMap map(
        {council_proc("sort_list", "sorts a list", 1, "general", true), council_proc("unrelated", "x")});
    const DelphiResult r = delphi.deliberate("how to sort numbers", map);
    ASSERT_EQ(r.rounds.size(), 1u);
    EXPECT_TRUE(r.consensus_reached);
    EXPECT_DOUBLE_EQ(r.confidence, 1.0);
    EXPECT_EQ(r.final_answer, "ใช้ sort_list: sorts a list");
    EXPECT_DOUBLE_EQ(r.rounds[0].opinions[0].confidence, 0.8);  // 0.5, tests 0.2, no requirements 0.1
}

// Each answer names its own procedure, so n experts give n different answers and the top share is
// 1/n. Even 1/2 is below the default threshold of 0.7, so all three rounds are used.
TEST(DelphiTest, SeveralExpertsNeverAgree) {
    struct Case {
        std::size_t experts;
        std::size_t heard;
        double confidence;
    };
    // Columns are the procedures offered, the experts heard and the expected share. Nine matches
    // are cut to eight, hence 1/8.
    const Case cases[] = {{2, 2, 0.5}, {3, 3, 1.0 / 3}, {9, 8, 1.0 / 8}};
    for (const Case& c : cases) {
        // The names do not occur in the question; the procedures are found by the tag "graph",
        // which matches "Graph" in lower case.
        std::vector<store::Procedure> procs;
        for (std::size_t i = 0; i < c.experts; ++i)
            procs.push_back(council_proc("p" + std::to_string(i), "", 1, "general", false, {"graph"}));
        DelphiEngine delphi;
        const DelphiResult r = delphi.deliberate("Graph search", reasoning::ProcedureMap(procs));
        ASSERT_EQ(r.rounds.size(), 3u) << c.experts;
        EXPECT_EQ(r.rounds[2].opinions.size(), c.heard);
        EXPECT_NEAR(r.confidence, c.confidence, 1e-12);
        EXPECT_FALSE(r.consensus_reached);
        EXPECT_EQ(r.final_answer, "ใช้ p0: p0");  // the name stands in for a missing description
        EXPECT_EQ(r.rounds[1].opinions[0].reasoning, "ยืนยันจากรอบ 1");
        // Starts at 0.5 + 0.1, having no tests and no requirements, and loses a tenth in each of
        // the two later rounds.
        EXPECT_NEAR(r.rounds[2].opinions[0].confidence, 0.6 * 0.9 * 0.9, 1e-12);
        EXPECT_EQ(r.summary(), "Delphi: Graph search | รอบ: 3 | ฉันทามติ: ไม่ | คำตอบ: ใช้ p0: p0");
    }
}

TEST(DelphiTest, NoExpertsAndRunningStats) {
    DelphiEngine delphi;
    const DelphiResult none = delphi.deliberate("anything", reasoning::ProcedureMap());
    EXPECT_EQ(none.final_answer, "ไม่มี expert ที่เกี่ยวข้อง");
    EXPECT_TRUE(none.rounds.empty());
    EXPECT_EQ(none.confidence, 0.0);
    delphi.deliberate("sort", reasoning::ProcedureMap({council_proc("sort", "s")}));
    // The call without experts counts as a deliberation with no rounds: (0 + 1) / 2 = 0.5.
    EXPECT_EQ(delphi.stats(),
              (Json{{"total_deliberations", 2}, {"consensus_reached", 1}, {"avg_rounds", 0.5}}));
}

TEST(WisdomOfCrowdsTest, VotesAgreementAndDiversity) {
    struct Case {
        const char* what;
        std::vector<store::Procedure> procs;
        TrackRecord track;
        std::size_t votes;
        const char* answer;
        double agreement, diversity, confidence;
    };
    // In each case the confidence is 0.6 x agreement + 0.4 x diversity. The step counts 1, 3 and 6
    // in the first case do not decide the winner: all three votes differ and the first one is
    // taken. In the third case only "sort_x" matches, yet "alpha" and "beta" vote too and the
    // first of them wins. In the last, the track record of 2.0 lets one vote beat two that agree.
    const std::vector<Case> cases = {
        {"three domains",
         {council_proc("sort_a", "one", 1, "math"), council_proc("sort_b", "two", 3, "text"),
          council_proc("sort_c", "three", 6, "web")},
         {},
         3,
         "วิธีง่าย: one",
         1.0 / 3,
         1.0,
         0.6},
        {"two of one domain, fallback takes both",
         {council_proc("sort_a", "same"), council_proc("sort_b", "same")},
         {},
         2,
         "วิธีง่าย: same",
         1.0,
         1.0,
         1.0},
        {"one match falls back to the first three",
         {council_proc("alpha", "a"), council_proc("beta", "b"), council_proc("sort_x", "c"),
          council_proc("delta", "d")},
         {},
         3,
         "วิธีง่าย: a",
         1.0 / 3,
         2.0 / 3,
         0.6 / 3 + 0.4 * 2.0 / 3},
        {"a heavy voter wins",
         {council_proc("sort_a", "agree"), council_proc("sort_b", "agree"),
          council_proc("sort_c", "own", 1, "x")},
         {{"sort_c", 2.0}},
         3,
         "วิธีง่าย: own",
         2.0 / 3,
         1.0,
         0.6 * 2.0 / 3 + 0.4},
    };
    // A new crowd for each case keeps the cases independent of one another.
    for (const Case& c : cases) {
        WisdomOfCrowds crowd(3);
        const CrowdResult r =
            crowd.aggregate("how to sort things", reasoning::ProcedureMap(c.procs), c.track);
        EXPECT_EQ(r.votes.size(), c.votes) << c.what;
        EXPECT_EQ(r.aggregated_answer, c.answer) << c.what;
        EXPECT_NEAR(r.agreement_ratio, c.agreement, 1e-12) << c.what;
        EXPECT_NEAR(r.diversity_score, c.diversity, 1e-12) << c.what;
        EXPECT_NEAR(r.confidence, c.confidence, 1e-12) << c.what;
    }
}

TEST(WisdomOfCrowdsTest, VoteKindsByStepsAndEmptyCrowds) {
    WisdomOfCrowds crowd(1);
    // Filled by hand instead of through make_procedure, so it has no steps and gets the plain
    // recommendation wording.
    store::Procedure bare;
    bare.name = "sort_bare";
    bare.description = "just a description";
    const CrowdResult r =
        crowd.aggregate("sort", reasoning::ProcedureMap({council_proc("sort_mid", "m", 4),
                                                         council_proc("sort_big", "b", 6, "other"), bare}));
    // Two voters of "general" come first, then the one of "other".
    ASSERT_EQ(r.votes.size(), 3u);
    // Four steps count as medium and six as complex. "sort_big" is second in the map but votes
    // last, since the voters are gathered by domain.
    EXPECT_EQ(r.votes[0].vote, "วิธีปานกลาง: m");
    EXPECT_EQ(r.votes[1].vote, "แนะนำ: just a description");
    EXPECT_EQ(r.votes[2].vote, "วิธีซับซ้อน: b");
    // Three different votes give 33% agreement, while two domains among three voters already reach
    // full diversity.
    EXPECT_EQ(r.summary(), "Crowd: sort | โหวต: 3 | เห็นด้วย: 33% | หลากหลาย: 100%");
    const CrowdResult empty = crowd.aggregate("sort", reasoning::ProcedureMap());
    EXPECT_EQ(empty.aggregated_answer, "ไม่มีโหวต");
    EXPECT_EQ(empty.confidence, 0.0);
    EXPECT_EQ(crowd.stats()["total_aggregations"], 2);
    // The empty crowd is counted with no voters: (3 + 0) / 2 = 1.5.
    EXPECT_DOUBLE_EQ(crowd.stats()["avg_voters"].get<double>(), 1.5);
}

}  // namespace
}  // namespace pipeline::brain::v2::thinking
