/*
 * Exercises the hub's direct operations through a HubRig, which supplies a hub with its engines.
 * The question-like entries are checked for what they leave behind as well as for their reply: the
 * counters, and one user and one assistant message in the session. Other tests take engines or
 * procedures away to reach the fixed replies, or teach the hub something and look for it in the
 * stores. Tests that touch the procedure store directly take the reasoning engine's store mutex
 * first, as the hub does. The last test compares maintenance with and without enhanced mode.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "common/text.h"
#include "pipeline/brain/v2/hub/brain.h"
#include "pipeline/brain/v2/hub/brain_test_support.h"
#include "pipeline/brain/v2/knowledge/conversation.h"
#include "pipeline/brain/v2/language/probability_matrix.h"
#include "pipeline/brain/v2/reasoning/reasoning.h"
#include "pipeline/brain/v2/store/procedure_store.h"
#include "pipeline/brain/v2/store/schema.h"
#include "pipeline/brain/v2/thinking/multi_brain.h"

namespace pipeline::brain::v2::hub {
namespace {

using common::Json;
using testing::HubRig;

// Runs the four entries through one set of checks, since they share the same counting and
// recording. think_deep is the odd one: it does not count as a self-answer, and its message
// carries the understood intent instead of a fixed type.
TEST(DirectOpsTest, EachEntryCountsRecordsAndAnswers) {
    struct Case {
        const char* name;
        std::function<ChatResult(RerudI2&)> call;
        std::string input;
        std::string intent_type;  // empty: the understood intent's
        int self_answers;
    };
    const Case cases[] = {
        {"ask_knowledge", [](RerudI2& h) { return h.ask_knowledge("ดาวเคราะห์ดวงที่สิบชื่ออะไร", "s1"); },
         "ดาวเคราะห์ดวงที่สิบชื่ออะไร", "question", 1},
        {"explain", [](RerudI2& h) { return h.explain("แรงโน้มถ่วง", "brief", "s1"); }, "แรงโน้มถ่วง", "explain", 1},
        {"generate", [](RerudI2& h) { return h.generate("พลังงานลม", "list", 80, "s1"); }, "พลังงานลม", "explain", 1},
        {"think_deep", [](RerudI2& h) { return h.think_deep("ควรลงทุนในพลังงานแสงอาทิตย์ไหม", "s1"); },
         "ควรลงทุนในพลังงานแสงอาทิตย์ไหม", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new hub for each case, so the counters start at zero and session s1 holds only this
        // case's two messages.
        HubRig rig;
        const ChatResult r = c.call(*rig);
        EXPECT_FALSE(r.response.empty());
        EXPECT_EQ(r.session_id, "s1");
        EXPECT_EQ(rig->_total_chats.load(), 1);
        EXPECT_EQ(rig->_total_self_answers.load(), c.self_answers);
        const auto session = rig->engines.conversations->get("s1");
        ASSERT_TRUE(session);
        const auto& messages = session->messages();
        ASSERT_EQ(messages.size(), 2u);
        EXPECT_EQ(messages[0].role, "user");
        EXPECT_EQ(messages[0].text, c.input);
        // With an understood intent the stored type must match the one returned. The other entries
        // store their fixed type and use the whole input as the topic.
        if (c.intent_type.empty()) {
            ASSERT_TRUE(r.intent);
            EXPECT_EQ(messages[0].intent_type, r.intent->type_name());
        } else {
            EXPECT_EQ(messages[0].intent_type, c.intent_type);
            EXPECT_EQ(messages[0].topic, c.input);
        }
        EXPECT_EQ(messages[1].role, "assistant");
        // The session must hold exactly what the caller got, including any masking.
        EXPECT_EQ(messages[1].text, r.response);
    }
}

// The self-answer counter follows the operation, so it reaches 1 although nothing was found.
TEST(DirectOpsTest, UnknownKnowledgeGetsTheFixedReplyAndStillCountsAsSelfAnswer) {
    HubRig rig;
    const ChatResult r = rig->ask_knowledge("zzqx qqzz");
    EXPECT_EQ(r.response, "ยังไม่มีความรู้เรื่องนี้ครับ");
    EXPECT_EQ(rig->_total_self_answers.load(), 1);
}

TEST(DirectOpsTest, FixedRepliesWithoutTheirEngines) {
    // Throwing for these two rows leaves the hub without its reasoning and multi-brain engines,
    // while construction still succeeds.
    HubRig rig([](BrainOptions& o) {
        o.before_row = [](std::string_view row) {
            if (row == "reasoning" || row == "multi_brain") throw std::runtime_error("absent");
        };
    });
    EXPECT_EQ(rig->explain("ควอนตัม").response, "ยังอธิบายเรื่อง ควอนตัม ไม่ได้ครับ");
    EXPECT_EQ(rig->generate("ควอนตัม").response, "ยังสร้างข้อความเรื่อง ควอนตัม ไม่ได้ครับ");
    // No synthesis can be made and there are no procedures for the panels, so the reply is empty
    // and the fixed text replaces it.
    EXPECT_EQ(rig->think_deep("ควอนตัมคืออะไร").response, "ยังวิเคราะห์ไม่ได้ครับ");
    // The query needs the reasoning engine's mutex, so its absence alone is enough for the fixed
    // reply.
    EXPECT_EQ(rig->ask_knowledge("ควอนตัม").response, "ยังไม่มีความรู้เรื่องนี้ครับ");
}

TEST(DirectOpsTest, ThinkDeepWithoutProceduresIsTheSynthesisAlone) {
    HubRig rig;
    auto& re = *rig->engines.reasoning;
    {
        // The lock ends with the inner block, before think_deep is called and looks at the
        // procedures itself.
        std::unique_lock lock(re.store_mutex());
        for (const std::string& name : re.procedures()->list_procedures()) re.procedures()->remove(name);
    }
    const std::string question = "ควรเลือกเรียนต่อสายวิทย์หรือสายศิลป์";
    const ChatResult r = rig->think_deep(question);
    EXPECT_EQ(r.response.find("[Delphi Consensus]"), std::string::npos);
    EXPECT_EQ(r.response.find("[Wisdom of Crowds]"), std::string::npos);
    // The question is put to the engine a second time, so the check relies on equal input giving
    // an equal synthesis. Stripping mirrors what think_deep does to its reply.
    EXPECT_EQ(r.response, common::strip(rig->engines.multi_brain->think(question).synthesis));
}

TEST(DirectOpsTest, LearnProcedureRegistersOnlyWellFormedProcedures) {
    HubRig rig;
    auto& re = *rig->engines.reasoning;
    // Multiplies $a by 2 into r and returns r. The attached test expects 8 for 4, and the direct
    // run below expects 42 for 21.
    const Json good = Json::array({Json{{"type", "TRANSFORM"}, {"args", {{"op", "mul"}, {"args", {"$a", 2}}, {"result_var", "r"}}}},
                                   Json{{"type", "RETURN"}, {"args", {{"value", "$r"}}}}});
    rig->learn_procedure("double_it", "คูณสอง", {"a"}, good, Json::array({Json{{"inputs", {{"a", 4}}}, {"expected", 8}}}));
    {
        std::unique_lock lock(re.store_mutex());
        EXPECT_EQ(re.procedures()->execute("double_it", Json{{"a", 21}}), 42);
        EXPECT_TRUE(re.procedures()->test("double_it").first);
    }
    struct Bad {
        const char* name;
        Json steps;
        Json tests;
    };
    // Each entry breaks a different part: the type of a step, the shape of the step list, and a
    // test lacking its expected value. The last one reuses the good steps, so only the test can be
    // the cause.
    const Bad bad[] = {
        {"unknown step type", Json::array({Json{{"type", "TELEPORT"}}}), Json::array()},
        {"steps not a list", Json{{"type", "RETURN"}}, Json::array()},
        {"test without expected", good, Json::array({Json{{"inputs", Json::object()}}})},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.name);
        EXPECT_THROW(rig->learn_procedure("broken", "", {}, b.steps, b.tests), std::exception);
        // Taken only after the failed call has returned; learn_procedure does its own work without
        // this lock being held here.
        std::shared_lock lock(re.store_mutex());
        EXPECT_EQ(re.procedures()->get("broken"), nullptr);
        // The graph is checked besides the store, because a rejected procedure must not leave a
        // node behind either.
        EXPECT_EQ(re.graph()->get_by_name("broken"), nullptr);
    }
}

TEST(DirectOpsTest, LearnedIntentPatternBecomesAProbabilityConcept) {
    HubRig rig;
    const std::size_t before = rig->engines.prob_matrix->concept_count();
    rig->learn_intent_pattern(language::IntentType::COMPARE, {"ต่างกันยังไง", "อันไหนดีกว่า"});
    // One concept per pattern, hence two more for the two patterns.
    EXPECT_EQ(rig->engines.prob_matrix->concept_count(), before + 2);
    // Passes if the call does not throw; the template's later use is not examined.
    rig->learn_response_template(language::IntentType::COMPARE, "{answer} ครับ");
}

// EXPLAIN, DEFINE and CODE have no case of their own and show the default.
TEST(DirectOpsTest, FormatHintFollowsTheIntent) {
    const std::pair<language::IntentType, const char*> cases[] = {{language::IntentType::COMPARE, "comparison"},
                                                                  {language::IntentType::HOW_TO, "steps"},
                                                                  {language::IntentType::EXPLAIN, "prose"},
                                                                  {language::IntentType::DEFINE, "prose"},
                                                                  {language::IntentType::CODE, "prose"}};
    for (const auto& [type, hint] : cases)
        EXPECT_EQ(RerudI2::_select_format_hint(testing::intent_of("x", type)), hint);
}

TEST(DirectOpsTest, MaintenanceFollowsTheEnhancedSet) {
    HubRig plain([](BrainOptions& o) { o.enhanced = false; });
    // Outside enhanced mode the status is the sole key, so the whole object can be compared.
    EXPECT_EQ(plain->compress_knowledge(), (Json{{"status", "enhanced mode disabled"}}));
    EXPECT_EQ(plain->get_unified_knowledge_stats(), Json::object());
    plain->end_session();  // the self-analysis and gap scan still run

    // The default options include enhanced mode, which the "compressed" status confirms.
    HubRig full;
    const Json c = full->compress_knowledge();
    EXPECT_EQ(c["status"], "compressed");
    // Only the presence of the keys is checked, since the figures depend on the knowledge the rig
    // starts with.
    for (const char* key : {"total_before", "total_after", "ratio", "facts_compressed", "patterns_created"})
        EXPECT_TRUE(c.contains(key)) << key;
    const Json s = full->get_unified_knowledge_stats();
    for (const char* key : {"unified_kb_size", "unified_kb_stats", "fact_expander", "bg_learner"})
        EXPECT_TRUE(s.contains(key)) << key;
    // Must finish without throwing, now with the enhanced steps included; the id has no effect.
    full->end_session("ignored");
}

}  // namespace
}  // namespace pipeline::brain::v2::hub
