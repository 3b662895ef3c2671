/*
 * Drives DialoguePolicy through decide() and checks the returned action, the stored state and the
 * counters. Most tests play a short conversation in which an earlier message leaves a pending
 * question, a guide or a confirmation that decides how the next one is read, so the order of the
 * calls is part of the test. A fresh policy is created wherever such a leftover would change the
 * result. Expected messages are compared in full, so they change together with the texts in the
 * dialogue tables.
 */
#include "pipeline/brain/v2/language/dialogue_policy.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace pipeline::brain::v2::language {
namespace {

using common::Json;

// Builds an intent by hand, so the tests do not depend on how LanguageEngine classifies a message.
// Entities default to an empty object, not to JSON null, and the fields not set here keep the
// defaults of Intent.
Intent make(IntentType type, std::string topic = "", Json entities = Json::object()) {
    Intent i;
    i.type = type;
    i.topic = std::move(topic);
    i.entities = std::move(entities);
    return i;
}

// GREETING has no row in REQUIRED_FIELDS, so nothing is asked. One call runs through to the end,
// and the context inside the returned action already shows "idle".
TEST(DialoguePolicyTest, GreetingCompletesAndReturnsToIdle) {
    DialoguePolicy policy;
    const DialogueAction a = policy.decide("สวัสดี", make(IntentType::GREETING));
    EXPECT_EQ(a.action_type, "complete");
    EXPECT_EQ(a.message, "มีอะไรอยากรู้เพิ่มเติมไหมครับ?");
    EXPECT_DOUBLE_EQ(a.confidence, 0.9);
    EXPECT_EQ(policy.get_state().state, "idle");
    EXPECT_EQ(a.to_dict()["context"]["state"], "idle");
}

// "การเรียน" is in VAGUE_TOPICS, so having a topic is not enough to satisfy the required field.
TEST(DialoguePolicyTest, VagueExplainAsksAndTakesTheNextMessageAsTopic) {
    DialoguePolicy policy;
    const DialogueAction ask = policy.decide("อธิบายการเรียน", make(IntentType::EXPLAIN, "การเรียน"));
    EXPECT_EQ(ask.action_type, "clarify");
    EXPECT_EQ(ask.message, "ช่วยระบุหัวข้อที่ต้องการทราบด้วยครับ");
    EXPECT_DOUBLE_EQ(ask.confidence, 0.5);
    ASSERT_TRUE(ask.context.pending_question);
    EXPECT_EQ(ask.context.pending_question->reason, "ต้องการ topic เพื่อตอบคำถามได้ตรงจุด");
    // Without an intent the message is taken as the answer to the pending question, and its outer
    // spaces are removed before it is stored.
    const DialogueAction next = policy.decide("  ฟิสิกส์ควอนตัม ", std::nullopt);
    EXPECT_EQ(policy.get_state().confirmed_facts["topic"], "ฟิสิกส์ควอนตัม");
    EXPECT_EQ(next.action_type, "complete");  // remembered EXPLAIN, now complete
}

// The topic is present, so the second required field of COMPARE is the one asked for, with the
// topic filled into the question.
TEST(DialoguePolicyTest, CompareWithoutTargetAsksForIt) {
    DialoguePolicy policy;
    const DialogueAction a = policy.decide("เปรียบเทียบ Python", make(IntentType::COMPARE, "Python"));
    EXPECT_EQ(a.action_type, "clarify");
    EXPECT_EQ(a.message, "ต้องการเปรียบเทียบ Python กับอะไรครับ?");
    EXPECT_EQ(a.context.pending_question->field_name, "target_item");
    EXPECT_FALSE(a.context.pending_question->required);
}

// The first message starts the guide at step 1 and also announces step 2; the last step has no
// such second line.
TEST(DialoguePolicyTest, PythonTutorialGuidesOneStepPerMessage) {
    DialoguePolicy policy;
    const DialogueAction first = policy.decide("สอนเรียน python", make(IntentType::HOW_TO, "เรียน python"));
    EXPECT_EQ(first.action_type, "guide");
    EXPECT_EQ(first.message, "ขั้นที่ 1/6: ทำความเข้าใจพื้นฐาน\nต่อไปเราจะตัวแปรและชนิดข้อมูลครับ");
    EXPECT_DOUBLE_EQ(first.confidence, 0.8);
    EXPECT_EQ(first.context.total_steps, 6);
    DialogueAction a;
    // Five further messages lead from step 2 to step 6, which makes six guides together with the
    // first.
    for (int step = 2; step <= 6; ++step) a = policy.decide("ต่อ", std::nullopt);
    EXPECT_EQ(a.message, "ขั้นที่ 6/6: ตัวอย่างโปรเจค");
    // After the last step the next message closes the tutorial, whatever it says: the GREETING
    // intent does not bring the greeting's text.
    a = policy.decide("อะไรก็ได้", make(IntentType::GREETING));
    EXPECT_EQ(a.action_type, "complete");
    EXPECT_EQ(a.message, "จบบทเรียนแล้วครับ! อยากลองทำแบบฝึกหัดไหม?");
    // Two suggestions come from the "tutorial" rows of FOLLOW_UPS, the third is built from the
    // topic.
    EXPECT_EQ(a.suggestions, (std::vector<std::string>{"ลองทำแบบฝึกหัด", "อธิบายเพิ่มเติม", "อธิบาย เรียน python เพิ่ม"}));
    EXPECT_EQ(policy.stats()["guides_generated"], 6);
}

// "operation" is given, but the separate entities "a" and "b" do not count as the number; only the
// "numbers" list does.
TEST(DialoguePolicyTest, MathNeedsANumbersList) {
    DialoguePolicy policy;
    const Json entities = {{"a", 5}, {"b", 3}, {"operation", "add"}};
    const DialogueAction a = policy.decide("5 บวก 3", make(IntentType::MATH, "", entities));
    EXPECT_EQ(a.action_type, "clarify");
    EXPECT_EQ(a.message, "ใส่ตัวเลขที่ต้องการคำนวณด้วยครับ");
    // A second policy, because the first one now waits for an answer and would read the next
    // message as such.
    DialoguePolicy other;
    Json full = entities;
    full["numbers"] = Json::array({5, 3});
    EXPECT_EQ(other.decide("5 บวก 3", make(IntentType::MATH, "", full)).action_type, "complete");
}

TEST(DialoguePolicyTest, OptionsPickTheAnswer) {
    DialoguePolicy policy;
    // Numbers are given and the operation is not, so the question offers the five words of the
    // "operation" slice.
    const DialogueAction a = policy.decide("คิดเลข", make(IntentType::MATH, "", Json{{"numbers", {1, 2}}}));
    EXPECT_EQ(a.suggestions, (std::vector<std::string>{"บวก", "ลบ", "คูณ", "หาร", "ยกกำลัง"}));
    // The reply holds an option inside a longer sentence; the option alone is stored, not the
    // sentence.
    policy.decide("เอาแบบคูณนะ", std::nullopt);
    EXPECT_EQ(policy.get_state().confirmed_facts["operation"], "คูณ");
}

// "เรื่อง" is itself a vague topic, so no answer here ever settles the question and only the limit
// of three can end the asking.
TEST(DialoguePolicyTest, NoFourthClarificationInAConversation) {
    DialoguePolicy strict;
    EXPECT_EQ(strict.decide("a", make(IntentType::EXPLAIN, "อะไร")).action_type, "clarify");
    EXPECT_EQ(strict.decide("เรื่อง", make(IntentType::EXPLAIN, "อะไร")).action_type, "clarify");
    EXPECT_EQ(strict.decide("เรื่อง", make(IntentType::EXPLAIN, "อะไร")).action_type, "clarify");
    // Three questions have been asked, so the fourth call has to go on with what it has, and both
    // counters stay at 3.
    const DialogueAction fourth = strict.decide("เรื่อง", make(IntentType::EXPLAIN, "อะไร"));
    EXPECT_NE(fourth.action_type, "clarify");
    EXPECT_EQ(strict.get_state().clarifications_asked, 3);
    EXPECT_EQ(strict.stats()["clarifications_asked"], 3);
}

TEST(DialoguePolicyTest, IntentForms) {
    DialoguePolicy policy;
    // A bare 12 is EXPLAIN: no topic yet, so the topic is asked.
    EXPECT_EQ(policy.decide("x", 12).message, "ช่วยระบุหัวข้อที่ต้องการทราบด้วยครับ");
    // The type is remembered as its number, whatever form the intent came in.
    EXPECT_EQ(policy.get_state().last_intent_type, 12);
    DialoguePolicy by_map;
    // A map may name its type by text or by number. Each form gets its own policy, so no pending
    // question carries over.
    EXPECT_EQ(by_map.decide("hi", Json{{"type", "greeting"}}).action_type, "complete");
    DialoguePolicy by_number_map;
    EXPECT_EQ(by_number_map.decide("hi", Json{{"type", 1}}).action_type, "complete");
    DialoguePolicy none;
    // No intent needs nothing but is estimated at 0.2, so the policy confirms.
    EXPECT_EQ(none.decide("hmm", std::nullopt).action_type, "confirm");
}

TEST(DialoguePolicyTest, Vagueness) {
    struct Case {
        const char* topic;
        bool vague;
    };
    // "ช่วย", "แนะนำ" and "หน่อย" are filler, which leaves the vague "การเรียน" in the first case
    // but a real subject in the second. Nothing at all or filler alone is vague, case and outer
    // spaces do not matter, and "ความรู้ชีวิต" is two vague words joined.
    const Case cases[] = {
        {"ช่วยแนะนำการเรียนหน่อย", true}, {"แนะนำวิทยาศาสตร์", false}, {"", true},     {" STUFF ", true},
        {"การเรียนรู้", true},            {"python", false},           {"ครับ", true}, {"ความรู้ชีวิต", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.topic);
        EXPECT_EQ(is_vague_topic(c.topic), c.vague);
    }
    // Pins both ends of the table, so a reordering shows up here.
    EXPECT_EQ(VAGUE_TOPICS.front(), "การเรียน");
    EXPECT_EQ(VAGUE_TOPICS.back(), "เรียน");
}

TEST(DialoguePolicyTest, ConversationsKeepTheirOwnContext) {
    DialoguePolicy policy;
    const std::string alice = "alice", bob = "bob";
    policy.decide("เปรียบเทียบ Go", make(IntentType::COMPARE, "Go"), std::nullopt, std::nullopt, alice);
    // Bob's message is not Alice's answer.
    const DialogueAction b = policy.decide("สวัสดี", make(IntentType::GREETING), std::nullopt, std::nullopt, bob);
    EXPECT_EQ(b.action_type, "complete");
    EXPECT_TRUE(policy.get_state(alice).pending_question);
    EXPECT_FALSE(policy.get_state(bob).confirmed_facts.contains("target_item"));
    // Bob's turn came in between, yet this still answers Alice's question about the target.
    policy.decide("Rust", std::nullopt, std::nullopt, std::nullopt, alice);
    EXPECT_EQ(policy.get_state(alice).confirmed_facts["target_item"], "Rust");
    EXPECT_TRUE(policy.get_state(bob).confirmed_facts.empty());
    // Calls without an id have a context of their own, apart from both named ones.
    EXPECT_TRUE(policy.get_state().confirmed_facts.empty());
    policy.reset(alice);
    EXPECT_TRUE(policy.get_state(alice).confirmed_facts.empty());
}

TEST(DialoguePolicyTest, LeastRecentlyUsedConversationIsDropped) {
    // The second argument is the number of conversations kept. With room for two, "c" pushes out
    // "a", the one used longest ago.
    DialoguePolicy policy(3, 2);
    policy.decide("อธิบาย", make(IntentType::EXPLAIN, "อะไร"), std::nullopt, std::nullopt, std::string("a"));
    policy.decide("อธิบาย", make(IntentType::EXPLAIN, "อะไร"), std::nullopt, std::nullopt, std::string("b"));
    policy.decide("อธิบาย", make(IntentType::EXPLAIN, "อะไร"), std::nullopt, std::nullopt, std::string("c"));
    EXPECT_EQ(policy.get_state(std::string("a")).state, "idle");  // dropped, a fresh context
    EXPECT_EQ(policy.get_state(std::string("c")).state, "clarifying");
}

// One reply to a confirmation, with the action type and the stored state expected after it.
struct ConfirmCase {
    const char* reply;
    const char* action;
    const char* state_after;
};

// "ไม่ใช่" contains "ใช่", so a plain search for the word of agreement would take this refusal for
// a yes.
TEST(DialoguePolicyTest, ConfirmRepliesLeaveTheConfirmingState) {
    const ConfirmCase cases[] = {
        {"ถูกต้อง", "complete", "idle"},
        {"ใช่ครับ", "complete", "idle"},
        {"ไม่ใช่", "clarify", "clarifying"},
        {"แก้ไขหน่อย", "clarify", "clarifying"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        DialoguePolicy policy;
        // UNKNOWN with a specific topic is estimated at 0.2: the policy confirms.
        const DialogueAction ask =
            policy.decide("ดาวอังคาร", make(IntentType::UNKNOWN, "ดาวอังคาร", Json{{"distance", 225}}));
        // Stops the test here on failure, since the reply below means something only while a
        // confirmation is open.
        ASSERT_EQ(ask.action_type, "confirm");
        // The topic comes first, then the entities as name and value.
        EXPECT_EQ(ask.message, "เข้าใจว่าต้องการ: เรื่อง: ดาวอังคาร, distance: 225 — ถูกต้องไหมครับ?");
        // The reply carries no topic of its own. Agreement completes with the one confirmed
        // before, while a refusal asks for the topic again.
        const DialogueAction a = policy.decide(c.reply, make(IntentType::UNKNOWN));
        EXPECT_EQ(a.action_type, c.action);
        EXPECT_EQ(policy.get_state().state, c.state_after);
        if (std::string(c.action) == "clarify") {
            EXPECT_EQ(a.message, "ช่วยระบุหัวข้อที่ต้องการทราบด้วยครับ");
        }
    }
    // Any other reply starts afresh; confirmed facts stay.
    DialoguePolicy policy;
    policy.decide("ดาวอังคาร", make(IntentType::UNKNOWN, "ดาวอังคาร"));
    const DialogueAction fresh = policy.decide("สวัสดี", make(IntentType::GREETING));
    EXPECT_EQ(fresh.action_type, "complete");
    EXPECT_EQ(policy.get_state().state, "idle");
}

// Each decide() call counts as a dialogue, even within one conversation. One question in three
// calls gives 1/3, rounded to 0.33; the first and third calls complete, and 2/3 is shown as 66.7%.
TEST(DialoguePolicyTest, StatsCountDialogues) {
    DialoguePolicy policy;
    policy.decide("hi", make(IntentType::GREETING));
    policy.decide("อธิบาย", make(IntentType::EXPLAIN, "อะไร"));
    policy.decide("bye", make(IntentType::FAREWELL));
    const Json s = policy.stats();
    EXPECT_EQ(s["total_dialogues"], 3);
    EXPECT_EQ(s["clarifications_asked"], 1);
    EXPECT_EQ(s["avg_clarifications_per_dialogue"], 0.33);
    EXPECT_EQ(s["completion_rate"], "66.7%");
    EXPECT_EQ(s["current_state"], "idle");
}

}  // namespace
}  // namespace pipeline::brain::v2::language
