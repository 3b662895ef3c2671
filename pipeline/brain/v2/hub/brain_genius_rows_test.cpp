#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/fs.h"
#include "pipeline/brain/v2/hub/brain.h"
#include "pipeline/brain/v2/hub/brain_test_support.h"
#include "pipeline/brain/v2/reasoning/goal_backtrack.h"
#include "pipeline/brain/v2/reasoning/procedure_map.h"
#include "pipeline/brain/v2/reasoning/reasoning.h"
#include "pipeline/brain/v2/reasoning/time_traveler.h"
#include "pipeline/brain/v2/thinking/genius_network.h"
#include "pipeline/brain/v2/thinking/thinking_pipeline.h"

namespace pipeline::brain::v2::hub {
namespace {

using common::Json;
using testing::HubRig;

// The pipeline's ports lead to the hub's own rows, not to instances of their own, and the reasoning engine
// keeps a backtracker apart from row 38.
TEST(BrainGeniusRowsTest, PortsReachTheHubsOwnRows) {
    HubRig rig;
    const BrainEngines& t = rig->engines;
    ASSERT_TRUE(t.goal_bt && t.time_traveler && t._genius_network);
    EXPECT_EQ(t.goal_bt->max_depth(), 5);
    const thinking::ThinkingCollaborators& c = t._thinking->collaborators();
    ASSERT_TRUE(c.goal_backtracker && c.time_traveler && c.genius_network);

    const auto procedures = reasoning::ProcedureMap::copy_of(*t.reasoning);
    const auto plan = c.goal_backtracker->plan("addition", procedures);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->steps, std::vector<std::string>{"ทำ addition"});
    EXPECT_EQ(t.goal_bt->stats()["total_plans"], 1);
    c.time_traveler->analyse("addition", procedures);
    EXPECT_EQ(t.time_traveler->stats()["total_analyses"], 1);
    c.genius_network->record_result("questioner", "analysis", true);
    EXPECT_DOUBLE_EQ(t._genius_network->score("questioner", "analysis"), 0.65);

    const Json s = rig->stats();
    ASSERT_TRUE(s["reasoning"].contains("goal_backtrack"));
    EXPECT_EQ(s["reasoning"]["goal_backtrack"]["total_plans"], 0);
    EXPECT_EQ(s["creative_thinking"]["goal_backtracker"], "active");
    EXPECT_EQ(s["creative_thinking"]["time_traveler"], "active");
}

// The network reads the roster of the hub's data folder, and its steps search the hub's learned knowledge.
TEST(BrainGeniusRowsTest, NetworkUsesTheHubsRosterAndSearch) {
    std::vector<std::string> searched;
    HubRig rig([&](BrainOptions& o) {
        common::write_json_atomic(o.data_dir / "genius_roster.json",
                                  Json{{"explainer", {{"display_name", "Explainer"},
                                                      {"strengths", {{"reductionist", 0.9}}},
                                                      {"triggers", {"explain"}},
                                                      {"protocol_steps", {"use_analogy", "observe"}}}}});
        o.learned_search = [&](const std::string& q, int, const std::string&) {
            searched.push_back(q);
            return std::vector<Json>{Json{{"title", "วงจรน้ำ"}}};
        };
    });
    const auto& network = *rig->engines._genius_network;
    const auto roster = network.roster();
    ASSERT_EQ(roster.size(), 1u);
    EXPECT_EQ(roster[0].name, "explainer");
    const thinking::GeniusThought thought = network.execute_protocol(roster[0], "explain rain", {"rain"});
    EXPECT_EQ(thought.thought,
              "เปรียบเทียบ: 'rain' เหมือนกับ 'วงจรน้ำ' → Observation: พบ 1 กรณีที่เกี่ยวข้อง → หา pattern จากข้อมูล");
    EXPECT_EQ(searched, (std::vector<std::string>{"rain", "rain"}));
}

// A long decision question is routed to the assembly, but the personas' verdict says nothing of where it
// came from: the answer gate refuses it, no persona is credited, and the stages get their turn.
TEST(BrainGeniusRowsTest, LongDecisionQuestionConvenesTheAssemblyWhoseVerdictIsRefused) {
    HubRig rig;
    const auto& t = rig->engines;
    const std::string question =
        "should we invest our savings in a small bakery or keep them in the bank for another year";
    const thinking::ThinkingResult r =
        t._thinking->think(question, testing::intent_of(question), Json{{"skip_cache", true}});
    EXPECT_NE(r.stage_reached, "genius_assembly") << r.method_used;
    EXPECT_EQ(r.method_used.rfind("genius_assembly:", 0), std::string::npos) << r.method_used;
    EXPECT_EQ(t._genius_network->score("investor", "unknown"), 0.5);
}

}  // namespace
}  // namespace pipeline::brain::v2::hub
