// The cognitive layer in the chat: the pre-pass before the dispatch, the post-pass after the answer, the
// owner named by a setting, and the hub's row built over the knowledge memory.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/fs.h"
#include "common/test_support.h"
#include "pipeline/brain/v2/cognitive/engine.h"
#include "pipeline/brain/v2/cognitive/fake_encoder_test_support.h"
#include "pipeline/brain/v2/hub/brain_test_support.h"
#include "pipeline/brain/v2/hub/chat_turn.h"
#include "pipeline/brain/v2/knowledge/conversation.h"

namespace pipeline::brain::v2::hub {
namespace {

using common::Json;

// The reasoning expected when the owner's command decides the turn; the hub test also checks that
// another user's turn does not give it.
constexpr const char* COG_OWNER_REASON = "คำสั่งคุณชลิต: ลุยเลย ทำเลย";
// Replaces the turn's own reply when the decision is "wait".
constexpr const char* COG_WAIT_TEXT = "ข้อมูลไม่เพียงพอครับ ช่วยให้รายละเอียดเพิ่มได้ไหม?";

// The least a turn needs, with a real cognitive engine over the n-gram encoder behind the ports.
struct CognitiveTurnRig {
    knowledge::ConversationManager conversations;
    common::testing::TempRoot root;
    std::shared_ptr<cognitive::CognitiveEngine> engine = std::make_shared<cognitive::CognitiveEngine>(
        cognitive::SearchFn{}, cognitive::testing::loader_of(), [] { return std::optional<double>(40.0); });
    // Left empty, the process port returns a reply with no result behind it, the case in which the
    // post-pass gets 0.5.
    std::optional<reasoning::ThinkResult> result;
    std::string reply = "คำตอบของระบบ";
    // Unset means that no session counts as the owner's.
    std::optional<std::string> owner;
    std::mutex mu;                                // guards the records below
    std::vector<std::pair<bool, int>> pre_calls;  // (owner, turns)
    // The confidence handed to each post-pass; an empty list shows that the post-pass was not
    // asked.
    std::vector<double> post_confidences;

    // The lambdas point back to the rig, so it must outlive the ports. The reply, the result and
    // the engine are read when a port runs, but the owner is copied here and has to be set before
    // this call.
    ChatPorts ports() {
        ChatPorts p;
        p.session = [this](const std::string& id) { return conversations.get_or_create(id); };
        p.understand = [](const std::string& text, const std::string&) {
            language::UnderstandResult u;
            u.text = text;
            u.intent.text = text;
            u.intent.type = language::IntentType::EXPLAIN;
            u.confidence = 0.6;
            return u;
        };
        p.record_transition = [](const std::string&, const std::string&) {};
        p.route = [](const std::string&, const std::string&) { return language::RoutingResult{}; };
        p.assess_axes = [](const std::string&, const language::UnderstandResult&,
                           const language::RoutingResult&) { return language::AxisVector{}; };
        p.process = [this](language::Intent& i, Json&) { return ProcessResult{reply, result, false, store::ReplyProvenance::knowledge("fake", i.text)}; };
        p.generate_reply = [](const language::Intent&, const std::optional<Json>&, const Json&) {
            return std::string();
        };
        p.garbage_file = root.path() / "garbage.json";
        p.cognitive_pre = [this](const std::string& m, double c, int turns, bool is_owner) {
            {
                // The lock covers the record alone and is released before the engine runs.
                // Recording first also means a call is noted even when the engine gives nothing
                // back.
                std::lock_guard lock(mu);
                pre_calls.emplace_back(is_owner, turns);
            }
            return engine->pre_process(m, c, turns, is_owner);
        };
        p.cognitive_post = [this](const cognitive::CognitivePass& pass, double c, bool ok, bool teacher,
                                  const std::string& r) {
            {
                std::lock_guard lock(mu);
                post_confidences.push_back(c);
            }
            return engine->post_process(pass, c, ok, teacher, r);
        };
        p.owner_user_id = owner;
        return p;
    }
};

// Success shows in the answer alone: a failed result carries a null Json, and no other field tells
// the two apart.
reasoning::ThinkResult cog_result(double confidence, bool success) {
    reasoning::ThinkResult r;
    r.problem = "q";
    r.answer = success ? Json("คำตอบ") : Json();
    r.confidence = confidence;
    r.method_used = "scripted";
    return r;
}

// The message is the same in each row, so the session and the setting alone decide. The user in a
// "chat:" session must equal the setting, and "anon" is refused even when the setting names it.
TEST(ChatTurnCognitive, OnlyTheNamedOwnersSessionGivesTheOwnerCommand) {
    struct Case {
        std::optional<std::string> owner_setting;
        std::string session;
        bool is_owner;
    };
    const Case cases[] = {
        {"chalit", "chat:chalit", true},      {"chalit", "chat:somchai", false},
        {std::nullopt, "chat:chalit", false},  // unset: nobody is the owner
        {"anon", "chat:anon", false},          // a session without a user
        {"chalit", "chalit", false},           // not a chat session
    };
    for (const Case& c : cases) {
        CognitiveTurnRig rig;
        rig.owner = c.owner_setting;
        // A failed result at 0.1 is too weak to give "do" by itself, so that decision in the
        // owner's row must come from the command.
        rig.result = cog_result(0.1, false);
        const ChatResult r = run_chat_turn(rig.ports(), "ลุยเลย ทำเลย", c.session);
        ASSERT_EQ(rig.pre_calls.size(), 1u) << c.session;
        EXPECT_EQ(rig.pre_calls[0], std::make_pair(c.is_owner, 1))
            << c.session;  // the message is in the session
        ASSERT_TRUE(r.decision_type) << c.session;
        if (c.is_owner) {
            EXPECT_EQ(*r.decision_type, "do");
            // Lifted from the 0.1 of the result to at least 0.5.
            EXPECT_GE(*r.cognitive_confidence, 0.5);
            EXPECT_EQ(*r.cognitive_reasoning, COG_OWNER_REASON);
            EXPECT_EQ(r.response, "คำตอบของระบบ");
        } else {
            // Urgent words lift the urgency to 0.9, so the weak answer goes out with its caveat.
            EXPECT_EQ(*r.decision_type, "do_caveat") << c.session;
            // The caveat goes in front and the reply follows on a new line. The figure between
            // them is not pinned, so the two ends are checked apart.
            EXPECT_TRUE(r.response.starts_with("(ไม่แน่ใจ 100% — confidence ")) << r.response;
            EXPECT_TRUE(r.response.ends_with("\nคำตอบของระบบ"));
        }
        EXPECT_EQ(r.to_dict()["decision_type"], *r.decision_type);
    }
}

// At the same confidence of 0.0 the answer makes the difference: a null one gives "wait" and its
// fixed text, while a present one gives "escalate" and keeps the reply.
TEST(ChatTurnCognitive, PostPassTakesTheResultOrItsAbsence) {
    struct Case {
        std::optional<reasoning::ThinkResult> result;
        std::string reply;
        double confidence;
        std::string decision;
        std::string response;
    };
    const Case cases[] = {
        {cog_result(0.0, false), "คำตอบไม่ครบ", 0.0, "wait", COG_WAIT_TEXT},
        {cog_result(0.0, true), "คำตอบเดิม", 0.0, "escalate", "คำตอบเดิม"},
        {std::nullopt, "คำตอบเร็ว", 0.5, "", ""},  // 0.5 without a result; the goals decide
    };
    for (const Case& c : cases) {
        CognitiveTurnRig rig;
        rig.result = c.result;
        rig.reply = c.reply;
        const ChatResult r = run_chat_turn(rig.ports(), "อธิบายเรื่องการสังเคราะห์แสงหน่อย", "chat:somchai");
        // Comparing the whole vector checks the value and also that the post-pass ran exactly once
        // in the turn.
        ASSERT_EQ(rig.post_confidences, std::vector<double>{c.confidence}) << c.reply;
        ASSERT_TRUE(r.decision_type);
        // An empty decision marks the row whose outcome is left open; a decision must still be
        // there, but its kind and the response go unchecked.
        if (c.decision.empty()) continue;
        EXPECT_EQ(*r.decision_type, c.decision);
        EXPECT_EQ(r.response, c.response);
        // The session keeps the reply as the turn gave it before the decision.
        EXPECT_EQ(rig.conversations.get_or_create("chat:somchai")->last_assistant_message().value_or(""),
                  c.reply);
    }
}

TEST(ChatTurnCognitive, AFailingOrAbsentLayerLeavesTheAnswerAlone) {
    CognitiveTurnRig failing;
    ChatPorts p = failing.ports();
    // The return type is spelled out because a body that only throws would be deduced as void,
    // which does not fit the port.
    p.cognitive_pre = [](const std::string&, double, int, bool) -> std::optional<cognitive::CognitivePass> {
        throw std::runtime_error("encoder crashed");
    };
    bool posted = false;
    p.cognitive_post = [&](const cognitive::CognitivePass&, double, bool, bool, const std::string&) {
        posted = true;
        return std::optional<cognitive::CognitiveOutput>();
    };
    ChatResult r = run_chat_turn(p, "ลุยเลย ทำเลย", "chat:chalit");
    // The throwing pre-pass left no pass to hand on, so the post-pass is skipped and the exception
    // does not reach the caller.
    EXPECT_FALSE(posted);
    EXPECT_FALSE(r.decision_type);
    EXPECT_EQ(r.response, "คำตอบของระบบ");

    // The pre-pass is the real one again, so the failure now comes after the answer exists, and
    // that answer must survive it.
    CognitiveTurnRig throwing_post;
    p = throwing_post.ports();
    p.cognitive_post = [](const cognitive::CognitivePass&, double, bool, bool,
                          const std::string&) -> std::optional<cognitive::CognitiveOutput> {
        throw std::runtime_error("synthesis failed");
    };
    r = run_chat_turn(p, "ลุยเลย ทำเลย", "chat:chalit");
    EXPECT_FALSE(r.decision_type);
    EXPECT_EQ(r.response, "คำตอบของระบบ");

    // No encoder: the pre-pass gives nothing and the post-pass is never asked.
    CognitiveTurnRig no_encoder;
    // The loader returns a null encoder. The port lambdas reach the engine through the rig, so the
    // replacement is the one they use.
    no_encoder.engine = std::make_shared<cognitive::CognitiveEngine>(
        cognitive::SearchFn{}, [] { return std::shared_ptr<cognitive::Encoder>(); });
    // In the test above such a result turned the reply into the wait text, so an unchanged reply
    // here shows that the layer stood aside.
    no_encoder.result = cog_result(0.0, false);
    r = run_chat_turn(no_encoder.ports(), "ลุยเลย ทำเลย", "chat:chalit");
    EXPECT_TRUE(no_encoder.post_confidences.empty());
    EXPECT_FALSE(r.decision_type);
    EXPECT_EQ(r.response, "คำตอบของระบบ");
}

// The key is a parameter because the hub takes a concept's title from either "question" or
// "title", and the test writes one entry of each kind.
Json cog_memory_entry(const std::string& key, const std::string& text) {
    return Json{{key, text}, {"answer", "คำตอบของ " + text}};
}

TEST(ChatTurnCognitive, TheHubBuildsTheLayerOverItsMemoryAndNamesTheOwnerBySetting) {
    // Kept in the test as well as given to the hub, so that its batch counter can be read
    // afterwards.
    auto encoder = std::make_shared<cognitive::testing::NgramEncoder>();
    std::vector<std::string> batch_titles;
    // Writes the memory file while the options are being filled, so it is in the data folder
    // before the hub reads it. The third entry has an answer but no title of either kind.
    const auto write_memory = [](BrainOptions& o) {
        common::write_json_atomic(o.data_dir / "rerudi2_knowledge_memory.json",
                                  Json{{"k1", cog_memory_entry("question", "รถไฟฟ้าคืออะไร")},
                                       {"k2", cog_memory_entry("title", "ประวัติกาแฟ")},
                                       {"k3", Json{{"answer", "ไม่มีหัวข้อ"}}}},
                                  1);
    };
    // The owner setting has a space on both sides, yet "chat:chalit" is taken as the owner below,
    // so the value is trimmed before it is compared.
    testing::HubRig hub(
        [&](BrainOptions& o) {
            write_memory(o);
            o.cognitive_encoder = cognitive::testing::loader_of(encoder);
        },
        {{"BRAIN_OWNER_USER_ID", " chalit "}});
    ASSERT_TRUE(hub->engines._cognitive);
    const Json stats = hub->engines._cognitive->get_stats();
    EXPECT_EQ(stats["concept_matrix_built"], true);
    // Read before the first pre-pass: the titles were encoded together in one batch while the hub
    // was built.
    EXPECT_EQ(encoder->batches.load(), 1);
    const auto pass = hub->engines._cognitive->pre_process("รถไฟฟ้า");
    ASSERT_TRUE(pass);
    EXPECT_EQ(pass->concepts.size(), 2u);  // the question, the title; the entry without either is left out
    // The question that contains the asked word leads the list.
    EXPECT_EQ(pass->concepts.front().first, "รถไฟฟ้าคืออะไร");

    const ChatResult owner = hub->chat("ลุยเลย ทำเลย", "chat:chalit");
    ASSERT_TRUE(owner.decision_type);
    EXPECT_EQ(*owner.decision_type, "do");
    EXPECT_EQ(*owner.cognitive_reasoning, COG_OWNER_REASON);
    const ChatResult other = hub->chat("ลุยเลย ทำเลย", "chat:somchai");
    // Checked before it is dereferenced. The other user still gets a decision with its reasoning,
    // just not the owner's.
    ASSERT_TRUE(other.cognitive_reasoning);
    EXPECT_NE(*other.cognitive_reasoning, COG_OWNER_REASON);

    // The build of this machine has no encoder: the row stays off and the chat goes on without it.
    testing::HubRig plain(write_memory);
    EXPECT_FALSE(plain->engines._cognitive);
    EXPECT_FALSE(plain->chat("ลุยเลย ทำเลย", "chat:chalit").decision_type);

    // Turning the layer off by its setting leaves the row empty, the same state as having no
    // encoder.
    testing::HubRig off({}, {{"COGNITIVE_ENABLED", "False"}});
    EXPECT_FALSE(off->engines._cognitive);
    // The hook throws just before the "_cognitive" row is built. The hub must still come up, with
    // that row empty and "_thinking" in place, so the failure stays within its own row.
    testing::HubRig broken([](BrainOptions& o) {
        o.before_row = [](std::string_view row) {
            if (row == "_cognitive") throw std::runtime_error("no layer today");
        };
    });
    EXPECT_FALSE(broken->engines._cognitive);
    EXPECT_TRUE(broken->engines._thinking);
}

}  // namespace
}  // namespace pipeline::brain::v2::hub
