/*
 * Runs the study group inside a hub whose knowledge search is replaced by a scripted one. The
 * tests follow it from its environment switch, through a single session whose findings are saved
 * to disk, to the background loop that the chat path pauses and resumes. The pause and resume
 * hooks are shared with the self-thinking engine, so one test switches both on.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/fs.h"
#include "pipeline/brain/v2/hub/brain_test_support.h"
#include "pipeline/brain/v2/study/self_thinking.h"
#include "pipeline/brain/v2/study/study_group.h"

namespace pipeline::brain::v2::hub {
namespace {

using common::Json;
using testing::HubRig;

// The study group's search through the hub answers one long entry on anything; no web.
void study_hub_options(BrainOptions& o) {
    // Takes the place of the hub's own search. The query is echoed as the question, so a saved
    // entry can later be found by the topic studied.
    o.learned_search = [](const std::string& query, int, const std::string&) {
        return std::vector<Json>{Json{{"question", query},
                                      {"answer", query + " อธิบายได้ด้วยหลักการพื้นฐานที่ชัดเจนและมีตัวอย่าง"},
                                      {"tags", Json::array({"physics"})}}};
    };
    o.study_group.web = false;
    o.study_group.seed = 3;
}

TEST(BrainStudyRowTest, StudyGroupIsBuiltOnlyWhenSwitchedOn) {
    struct Case {
        std::map<std::string, std::string> env;
        bool built;
    };
    // The switch accepts "true" in either letter case, but not "1"; unset counts as off.
    for (const auto& c : {Case{{}, false}, Case{{{"BRAIN_STUDY_GROUP", "false"}}, false},
                          Case{{{"BRAIN_STUDY_GROUP", "TRUE"}}, true}, Case{{{"BRAIN_STUDY_GROUP", "1"}}, false}}) {
        HubRig rig(study_hub_options, c.env);
        EXPECT_EQ(static_cast<bool>(rig->engines._study_group), c.built);
        // The hook is an empty function until a loop's row installs one. Self-thinking is off
        // here, so the study group alone decides whether it is set.
        EXPECT_EQ(static_cast<bool>(rig->pause_background_loops), c.built);
    }
}

TEST(BrainStudyRowTest, WithSelfThinkingOnBothLoopsArePausedForATurn) {
    HubRig rig(study_hub_options, {{"BRAIN_STUDY_GROUP", "true"}, {"BRAIN_SELF_THINKING", "true"}});
    ASSERT_TRUE(rig->engines._self_thinking && rig->engines._study_group);
    // The study group's row wraps the hook it finds and calls that first. Had it replaced the
    // hook, the self-thinking engine would not turn busy here.
    rig->pause_background_loops();
    EXPECT_EQ(rig->engines._self_thinking->stats()["busy"], true);
    rig->resume_background_loops();
    EXPECT_EQ(rig->engines._self_thinking->stats()["busy"], false);
}

TEST(BrainStudyRowTest, SessionsSearchTheMemoryAndReachTheStudySaver) {
    HubRig rig(study_hub_options, {{"BRAIN_STUDY_GROUP", "true"}});
    // Runs one session directly; the delayed thread still has its hour to wait and plays no part.
    auto session = rig->engines._study_group->run_one("SciTech", "แรงโน้มถ่วง กับ มวล");
    ASSERT_TRUE(session);
    ASSERT_FALSE(session->new_knowledge.empty());
    // The hub's study saver appends what its gate accepts to the distilled file of the data folder.
    const auto text = common::read_text(rig.data_dir() / "distilled_knowledge.json");
    ASSERT_TRUE(text);
    const Json distilled = common::parse_json(*text);
    ASSERT_TRUE(distilled.is_array());
    bool found = false;
    // An entry without a question reads as empty text and does not match.
    for (const auto& e : distilled) found = found || e.value("question", "") == "แรงโน้มถ่วง กับ มวล";
    EXPECT_TRUE(found) << text->substr(0, 400);
}

TEST(BrainStudyRowTest, DelayedThreadStartsTheLoopAndChatsPauseIt) {
    HubRig rig(
        [](BrainOptions& o) {
            // Applied first, then the hour-long start delay and the group's own timings are cut
            // down so that the loop runs within the test.
            study_hub_options(o);
            o.study_group_delay_s = 0.01;
            o.study_group.start_delay_s = 0;
            o.study_group.interval_s = 0.01;
            o.study_group.busy_poll_s = 0.01;
        },
        {{"BRAIN_STUDY_GROUP", "true"}});
    auto group = rig->engines._study_group;
    // Paused ahead of the wait for the start, as a loop with a 0.01 s interval could otherwise
    // finish a session before the count is checked.
    rig->pause_background_loops();
    for (int i = 0; i < 500 && !group->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(group->is_running());
    // Six times the loop's interval, time enough for an unpaused loop to begin a session.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(group->status()["session_count"], 0);  // paused for the turn
    rig->resume_background_loops();
    for (int i = 0; i < 500 && group->status()["session_count"].get<int>() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GT(group->status()["session_count"].get<int>(), 0);
    // Ends the loop while the rig and its data folder still exist.
    group->stop();
}

}  // namespace
}  // namespace pipeline::brain::v2::hub
