/*
 * Checks how the hub wires its deliberation engines, using a fresh HubRig in each test so that
 * counters do not carry over. One test compares pointers to show which engines are separate
 * objects, the next asks the multi-brain row a question to show which stores it reads, and the
 * last feeds individual rows and reads the figures back through the hub's stats().
 */
#include <gtest/gtest.h>

#include <string>

#include "pipeline/brain/v2/hub/brain.h"
#include "pipeline/brain/v2/hub/brain_test_support.h"
#include "pipeline/brain/v2/reasoning/emotion.h"
#include "pipeline/brain/v2/reasoning/reasoning.h"
#include "pipeline/brain/v2/reasoning/self_analyzer.h"
#include "pipeline/brain/v2/reasoning/trend.h"
#include "pipeline/brain/v2/thinking/multi_brain.h"
#include "pipeline/brain/v2/thinking/thinking_pipeline.h"

namespace pipeline::brain::v2::hub {
namespace {

using common::Json;
using testing::HubRig;

TEST(BrainDeliberationRowsTest, RowsArePresentAndTheTwoCompassesAreApart) {
    HubRig rig;
    const BrainEngines& t = rig->engines;
    EXPECT_TRUE(t.emotion && t.emotional_compass && t.self_analyzer && t.debate && t.beginner_mind &&
                t.dream && t.trend && t.multi_brain && t.delphi && t.wisdom);
    // Compares addresses, not contents: two rows of the same type must not share one instance, or
    // their state would mix.
    EXPECT_NE(t.emotion, t.emotional_compass);
    const thinking::ThinkingCollaborators& c = t._thinking->collaborators();
    EXPECT_TRUE(c.multi_brain && c.adversarial_debate && c.delphi_engine && c.wisdom_crowds);
    // The reasoning engine's own set: analyzer and compass of its own, the thinking-layer ones handed in.
    const reasoning::EnginePorts& ports = t.reasoning->engines();
    EXPECT_TRUE(ports.analyzer && ports.emotion && ports.debate && ports.beginner && ports.multi_brain);
    // The cast brings the row to the port's base type so that the two pointers can be compared.
    EXPECT_NE(ports.analyzer, std::static_pointer_cast<reasoning::AnalyzerPort>(t.self_analyzer));
    EXPECT_NE(ports.multi_brain, std::static_pointer_cast<reasoning::EnginePort>(t.multi_brain));
    const Json rs = rig->stats()["reasoning"];
    for (const char* key : {"analyzer", "emotion", "debate", "beginner_mind", "multi_brain"})
        EXPECT_TRUE(rs.contains(key)) << key;
}

TEST(BrainDeliberationRowsTest, MultiBrainReadsTheReasoningEngineStores) {
    HubRig rig;
    // The built-in "addition" procedure is found by every perspective through the question's first word.
    const thinking::MultiBrainResult r = rig->engines.multi_brain->think("addition strategy");
    // rfind with position 0 can match only at the start, so a result of 0 means the opinion begins
    // with this text; whatever evidence follows is left open.
    EXPECT_EQ(r.neutral.groups[0].views[0].opinion.rfind("ข้อมูล: [finance] addition -- หลักฐาน: ", 0), 0u);
}

TEST(BrainDeliberationRowsTest, StatsReportTheRowsOwnFigures) {
    HubRig rig;
    const BrainEngines& t = rig->engines;
    t.emotion->analyze("great");
    t.self_analyzer->record_success("p", "m", "m", Json::object(), Json("ok"), 1.0);
    t.self_analyzer->record_failure("q", "m", "m", Json::object(), "no_answer");
    t.trend->add_data_point("math", true);
    t.trend->add_data_point("code", false);
    // Taken after all the calls above, since the expectations read this one result.
    const Json s = rig->stats();
    EXPECT_EQ(s["emotion"]["mood_trend"], "positive");
    // Compares the whole object, so an extra key would fail too. One success and one failure give
    // 1 and 1, and that single failure yields no rule.
    EXPECT_EQ(s["autonomous_thinking"]["self_analyzer"],
              (Json{{"successes", 1}, {"failures", 1}, {"rules", 0}}));
    // Counts points whatever their outcome: "math" with true and "code" with false make 2.
    EXPECT_EQ(s["creative_thinking"]["trend_data_points"], 2);
}

}  // namespace
}  // namespace pipeline::brain::v2::hub
