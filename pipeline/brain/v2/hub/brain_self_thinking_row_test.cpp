// Row 67: the self-thinking engine inside the hub (its switch, its start, the chat pause, the study
// saver's rules and the search's rule boost).

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/fs.h"
#include "pipeline/brain/v2/hub/brain.h"
#include "pipeline/brain/v2/hub/brain_test_support.h"
#include "pipeline/brain/v2/study/self_thinking.h"

namespace pipeline::brain::v2::hub {
namespace {

using common::Json;
using testing::HubRig;

// Polls up to 400 times, 5 ms apart, so about two seconds. The last call after the loop catches a
// condition that came true during the final sleep.
template <class Pred>
bool self_thinking_eventually(Pred done) {
    for (int i = 0; i < 400; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

TEST(BrainSelfThinkingRowTest, TheRowFollowsItsSwitchAndTheDelayedThreadStartsIt) {
    struct Case {
        std::optional<std::string> value;
        bool built;
    };
    // nullopt leaves the variable out of the environment altogether, which is a different case
    // from "false". "1" does not switch the row on, while "TRUE" does.
    const Case cases[] = {{std::nullopt, false}, {"false", false}, {"1", false}, {"true", true}, {"TRUE", true}};
    for (const auto& c : cases) {
        std::map<std::string, std::string> env;
        if (c.value) env["BRAIN_SELF_THINKING"] = *c.value;
        HubRig rig(
            [](BrainOptions& o) {
                // Replaces the hour that the quiet options set, so the start can be seen within
                // the polling time.
                o.self_think_delay_s = 0.001;
                o.self_thinking.first_wait_s = 3600;  // started, but no cycle runs
            },
            env);
        ASSERT_EQ(static_cast<bool>(rig->engines._self_thinking), c.built) << c.value.value_or("unset");
        // Without an engine there is no loop to watch or to stop.
        if (!c.built) continue;
        EXPECT_TRUE(self_thinking_eventually([&] { return rig->engines._self_thinking->is_running(); }));
        // The hub's end stops the loop at once, though it would wait an hour for its first cycle.
        const auto begun = std::chrono::steady_clock::now();
        // Destroys the hub inside the timed span. The rig holds a null hub from here on and must
        // not be dereferenced again.
        rig.hub.reset();
        EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(60));  // against the hour's wait
    }
}

TEST(BrainSelfThinkingRowTest, AChatTurnPausesTheLoopAndTheStudySaverAddsItsRule) {
    HubRig rig({}, {{"BRAIN_SELF_THINKING", "true"}});
    auto& engine = *rig->engines._self_thinking;
    // What the chat path calls around each turn.
    ASSERT_TRUE(rig->pause_background_loops && rig->resume_background_loops);
    rig->pause_background_loops();
    EXPECT_TRUE(engine.stats()["busy"].get<bool>());
    rig->resume_background_loops();
    EXPECT_FALSE(engine.stats()["busy"].get<bool>());

    // Three entries that share one tag, to give the saver a repeated pattern to turn into a rule.
    std::vector<Json> entries;
    for (const char* q : {"แรงโน้มถ่วงคืออะไร", "มวลกับน้ำหนักต่างกันอย่างไร", "ทำไมวัตถุจึงตกลงพื้น"})
        entries.push_back(Json{{"question", q},
                               {"answer", std::string(q) + " อธิบายด้วยกฎของนิวตันอย่างละเอียดและชัดเจน"},
                               {"tags", {"ฟิสิกส์", "แรง"}}});
    // Takes the second tag off the last entry, leaving it with 2 uses against 3 for the first tag.
    // The single rule expected below shows that 2 repeats do not make one.
    entries[2]["tags"] = Json::array({"ฟิสิกส์"});
    // Called directly, as this hub has no study group. The rule must travel from the memory's
    // saver to the self-thinking engine.
    rig->memory->_save_study_knowledge_brain(entries);
    const auto rules = engine.get_rules();
    // Asserted, because rules[0] is read next.
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(rules[0].rule, "[study_group] พบ pattern 'ฟิสิกส์' ซ้ำ 3 ครั้ง → domain ที่ต้องเรียนเพิ่ม");
    EXPECT_EQ(rules[0].source, "curiosity_study");
}

TEST(BrainSelfThinkingRowTest, RulesForTheQueryBoostTheEntriesTheyName) {
    common::testing::TempRoot root;
    const auto data = root.path() / "data";
    // Both titles hold the word that the rule will name, but just the second entry has the subject
    // "astronomy". That difference is what the two gains are compared on.
    const Json memory{
        {"plain", {{"title", "ดาวอังคาร อยู่ไกลแค่ไหน"}, {"question", "ดาวอังคาร อยู่ไกลแค่ไหน"},
                   {"answer", "ดาวอังคารอยู่ห่างจากโลกโดยเฉลี่ยประมาณ 225 ล้านกิโลเมตร"}}},
        {"tagged", {{"title", "ดาวอังคาร อยู่ไกลเท่าไร"}, {"question", "ดาวอังคาร อยู่ไกลเท่าไร"},
                    {"subject", "astronomy"},
                    {"answer", "ระยะห่างระหว่างโลกกับดาวอังคารเปลี่ยนไปตามวงโคจรของทั้งสองดาว"}}}};
    // Written before the hub is constructed, so that the hub finds both entries in its data
    // folder.
    common::write_atomic(data / "rerudi2_knowledge_memory.json", memory.dump());
    // Scores are keyed by title, because a boost may change the order of the results. An entry
    // without a score counts as 0.
    auto scores = [](RerudI2& hub) {
        std::map<std::string, double> out;
        for (const auto& e : hub._search_learned("ดาวอังคาร อยู่ไกลไหม", 5))
            out[common::json_text(e, "title")] = e.value("_search_score", 0.0);
        return out;
    };
    auto options = testing::quiet_options(data, std::make_shared<testing::ScriptedTeacher>(),
                                          {{"BRAIN_SELF_THINKING", "true"}});
    RerudI2 hub(std::move(options));
    const auto before = scores(hub);
    ASSERT_EQ(before.size(), 2u);
    // Added between two identical searches on the same hub, so the rule is what separates the two
    // sets of scores.
    hub.engines._self_thinking->add_rule("[study_group] ดาวอังคาร ควรเรียน astronomy เพิ่ม");
    const auto after = scores(hub);
    // Subtracting the earlier score removes what the text match alone contributes and leaves the
    // boost.
    const double plain_gain = after.at("ดาวอังคาร อยู่ไกลแค่ไหน") - before.at("ดาวอังคาร อยู่ไกลแค่ไหน");
    const double tagged_gain = after.at("ดาวอังคาร อยู่ไกลเท่าไร") - before.at("ดาวอังคาร อยู่ไกลเท่าไร");
    // The rule names the subject of one (+2) and a title word of both (+1).
    EXPECT_GT(plain_gain, 0.0);
    // By that count the tagged entry gains 2 + 1 = 3 against 1 for the plain one. The test checks
    // the order of the gains, not their size, so scaling the boost does not break it.
    EXPECT_GT(tagged_gain, plain_gain);
}

}  // namespace
}  // namespace pipeline::brain::v2::hub
