/*
 * Runs whole chat turns through run_chat_turn against scripted ports and a real abacus engine, and
 * checks whether the reply came from the flash cache, from the distiller or from the turn itself.
 * The rig supplies the ports and counts how often its process port runs, so an unchanged count
 * shows that a stored answer was used. Engine and conversations live in the rig rather than in the
 * ports, so what one turn stores is there for the next. Tests set the rig's confidence, freshness
 * or reply, or plant a record, before the turn that should react to it.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/hash.h"
#include "pipeline/brain/abacus/engine.h"
#include "pipeline/brain/abacus/test_support.h"
#include "pipeline/brain/v2/hub/chat.h"
#include "pipeline/brain/v2/hub/chat_turn.h"
#include "pipeline/brain/v2/knowledge/conversation.h"

namespace pipeline::brain::v2::hub {
namespace {

using common::Json;

// A turn over fake engines and a real abacus engine in a temporary folder.
struct AbacusTurnRig {
    // Must stay declared above the engine: members are initialised in declaration order, and the
    // engine is built from setup.config.
    abacus::testing::AbacusSetup setup;
    std::shared_ptr<abacus::AbacusEngine> engine = std::make_shared<abacus::AbacusEngine>(setup.config);
    knowledge::ConversationManager conversations;
    // Goes up by one for each run of the process port; a reply that leaves it alone was served
    // from the abacus memory.
    int processed = 0;
    double brain_confidence = 0.8;
    double freshness = 0.0;
    std::vector<TurnMetrics> metrics;
    std::string reply = "ภาษา Rust เป็นภาษาโปรแกรมระบบที่ปลอดภัยเรื่องหน่วยความจำ";

    // The lambdas hold a pointer to the rig and read its fields when they run, so the rig must
    // outlive the ports, and a field changed between two turns takes effect in the second.
    ChatPorts ports() {
        ChatPorts p;
        p.session = [this](const std::string& id) { return conversations.get_or_create(id); };
        p.understand = [](const std::string& text, const std::string&) {
            language::UnderstandResult u;
            u.text = text;
            u.intent.text = text;
            u.intent.type = language::IntentType::EXPLAIN;
            return u;
        };
        p.record_transition = [](const std::string&, const std::string&) {};
        p.route = [](const std::string&, const std::string&) { return language::RoutingResult{}; };
        p.assess_axes = [this](const std::string&, const language::UnderstandResult&,
                               const language::RoutingResult&) {
            language::AxisVector axes;
            // The default 0.0 is within the 0.6 limit of distillable_turn, so freshness blocks
            // distilling just where a test raises it.
            axes.freshness_need = freshness;
            return axes;
        };
        p.record_metrics = [this](const TurnMetrics& m) { metrics.push_back(m); };
        p.process = [this](language::Intent& i, Json&) {
            ++processed;
            reasoning::ThinkResult r;
            r.problem = i.text;
            r.answer = reply;
            r.method_used = "knowledge_memory";
            r.confidence = brain_confidence;
            return ProcessResult{reply, r, false, store::ReplyProvenance::knowledge("fake", i.text)};
        };
        // Differs from the rig's reply, so a turn that fell back to the language reply would fail
        // the response checks.
        p.generate_reply = [](const language::Intent&, const std::optional<Json>&, const Json&) {
            return std::string("คำตอบจากภาษา");
        };
        // Each call of ports() hands over the same shared engine, which is why a second
        // run_chat_turn finds what the first one distilled.
        install_abacus_ports(p, engine);
        return p;
    }

    // The key is the hash of the exact text, so a test must ask with the same string. The fields
    // are filled before complete() receives the signing key; a caller that changes one later has
    // to sign again, as the hint test does.
    abacus::FlashRecord record(const std::string& text, const std::string& answer) const {
        abacus::FlashRecord r;
        r.pattern_hash = common::sha256_hex(text);
        r.answer = answer;
        r.hits = 5;
        r.confidence = 0.9;
        r.sources = 3;
        r.created_at = setup.now;
        r.provenance = store::ReplyProvenance::knowledge("kb", text);  // an entry about the asked text
        r.complete(setup.now, setup.config->signing_key);
        return r;
    }
};

TEST(ChatTurnAbacusTest, AFlashHitAnswersAtOnceLearningNothing) {
    AbacusTurnRig rig;
    rig.engine->flash.put(abacus::FlashTier::HOT, rig.record("what is rust", "A systems language."));
    const ChatResult out = run_chat_turn(rig.ports(), "what is rust", "chat:somchai");
    EXPECT_EQ(out.response, "A systems language.");
    EXPECT_EQ(out.session_id, "chat:somchai");
    EXPECT_GE(out.elapsed_ms, 0.0);
    EXPECT_FALSE(out.intent);
    EXPECT_FALSE(out.think_result);
    EXPECT_FALSE(out.learned);
    EXPECT_EQ(rig.processed, 0);
    // No conversation was opened either: the hit returns before the session is created.
    EXPECT_FALSE(rig.conversations.get("chat:somchai"));
    // A hit that skips the turn is still counted as a query, and the domain is filed under
    // "somchai", the part of the session id after "chat:".
    EXPECT_EQ(rig.engine->accumulator.total_queries(), 1);
    EXPECT_EQ(rig.engine->episodic.get_user_domains("somchai").size(), 1u);

    // An empty cached answer is a miss: the turn runs.
    rig.engine->flash.put(abacus::FlashTier::HOT, rig.record("explain docker", ""));
    // servable_cached_answer refuses an empty answer before any other check, so the process port
    // runs and the count goes from 0 to 1.
    EXPECT_EQ(run_chat_turn(rig.ports(), "explain docker", "s").response, rig.reply);
    EXPECT_EQ(rig.processed, 1);
}

TEST(ChatTurnAbacusTest, ATurnIsCountedOnceAndItsConfidentAnswerDistilled) {
    AbacusTurnRig rig;
    const std::string q = "xyzzy plugh";
    // The rig's 0.8 confidence is over the 0.7 needed to distil and the 0.75 needed to serve, so
    // this one turn prepares the hit further down.
    EXPECT_EQ(run_chat_turn(rig.ports(), q, "s").response, rig.reply);
    EXPECT_EQ(rig.engine->accumulator.total_queries(), 1);
    EXPECT_EQ(rig.engine->accumulator.patterns().at(common::sha256_hex(q)).hits, 1);
    const auto distilled = rig.engine->distiller.lookup(common::sha256_hex(q));
    ASSERT_TRUE(distilled);
    EXPECT_EQ(distilled->answer, rig.reply);
    EXPECT_EQ(distilled->reasoning, "knowledge_memory");
    EXPECT_EQ(distilled->domain, "general");

    // The next asking is answered from the distiller without running the turn.
    EXPECT_EQ(run_chat_turn(rig.ports(), q, "s").response, rig.reply);
    EXPECT_EQ(rig.processed, 1);

    // Below 0.7 nothing is distilled; a distilled answer below 0.75 does not answer.
    AbacusTurnRig low;
    low.brain_confidence = 0.65;
    run_chat_turn(low.ports(), q, "s");
    EXPECT_FALSE(low.engine->distiller.lookup(common::sha256_hex(q)));
    // Planted at 0.74, just under the serving limit. The first turn made the count 1; had "stale"
    // been served it would stay there, but the second turn runs and makes it 2.
    low.engine->distiller.distill(common::sha256_hex(q), "stale", "m", "general", 0.74,
                                  store::ReplyProvenance::knowledge("kb", q));
    EXPECT_EQ(run_chat_turn(low.ports(), q, "s").response, low.reply);
    EXPECT_EQ(low.processed, 2);
}

TEST(ChatTurnAbacusTest, ADistillerHitIsCountedAndRecordedLikeAnyTurn) {
    AbacusTurnRig rig;
    const std::string q = "xyzzy plugh";
    run_chat_turn(rig.ports(), q, "s");
    run_chat_turn(rig.ports(), q, "s");
    EXPECT_EQ(rig.processed, 1);
    // Has to be an ASSERT, since the lines below index the second entry.
    ASSERT_EQ(rig.metrics.size(), 2u);
    EXPECT_EQ(rig.metrics[1].method_used, "distiller");
    // The hit reports the confidence the answer was distilled with, 0.8, not a value of its own.
    EXPECT_DOUBLE_EQ(rig.metrics[1].confidence, rig.brain_confidence);
    EXPECT_TRUE(rig.metrics[1].success);
    EXPECT_EQ(rig.engine->accumulator.total_queries(), 2);
    // Two askings give two hits on the pattern although the process port ran once.
    EXPECT_EQ(rig.engine->accumulator.patterns().at(common::sha256_hex(q)).hits, 2);

    // A flash hit is recorded too, under its own method.
    rig.engine->flash.put(abacus::FlashTier::HOT, rig.record("what is rust", "A systems language."));
    run_chat_turn(rig.ports(), "what is rust", "s");
    ASSERT_EQ(rig.metrics.size(), 3u);
    EXPECT_EQ(rig.metrics[2].method_used, "abacus_flash");
}

TEST(ChatTurnAbacusTest, OnlyAnAnswerThatStandsOnItsOwnIsDistilledOrServed) {
    // The rows fail for different reasons: an opening operator, a reference word in Thai and in
    // English, a freshness of 0.9 against the 0.6 limit, and a reply that says there is no data.
    const struct {
        const char* name;
        std::string message;
        std::string reply;
        double freshness;
    } cases[] = {
        {"follow-up arithmetic", "คูณ 2 ได้เท่าไร", "ผลลัพธ์คือ 16 ครับ ตามที่คำนวณ", 0.0},
        {"reference word", "มันกินปลาได้ไหม", "แมวกินปลาได้ แต่ต้องระวังก้างครับ", 0.0},
        {"English reference word", "why is it so hot", "The sun is hot because of nuclear fusion.", 0.0},
        {"question about now", "วันนี้วันอะไร", "วันนี้วันพุธที่ 16 ธันวาคม พ.ศ. 2569", 0.9},
        {"no-data reply", "ข้าวเหนียวคืออะไร", "ขออภัยครับ ผมยังไม่มีข้อมูลเกี่ยวกับ \"ข้าวเหนียว\"", 0.0},
    };
    for (const auto& c : cases) {
        AbacusTurnRig rig;
        rig.reply = c.reply;
        rig.freshness = c.freshness;
        EXPECT_EQ(run_chat_turn(rig.ports(), c.message, "chat:first").response, c.reply) << c.name;
        // The confidence is still 0.8 here, so a missing record comes from the message or the
        // reply and not from a weak answer.
        EXPECT_FALSE(rig.engine->distiller.lookup(common::sha256_hex(c.message))) << c.name;
        run_chat_turn(rig.ports(), c.message, "chat:second");
        EXPECT_EQ(rig.processed, 2) << c.name;  // the second session gets a turn of its own
    }

    // A record stored before (an older file) is not served when it could not be distilled today.
    for (const auto& c : cases) {
        if (c.freshness > 0.6) continue;  // a question about now reads the same as any other
        AbacusTurnRig rig;
        // Stored directly at 0.95, well over the 0.75 limit, so confidence cannot be what keeps it
        // from being served.
        rig.engine->distiller.distill(common::sha256_hex(c.message), c.reply, "m", "general", 0.95,
                                      store::ReplyProvenance::knowledge("kb", c.message));
        run_chat_turn(rig.ports(), c.message, "chat:second");
        EXPECT_EQ(rig.processed, 1) << c.name;
    }
}

TEST(ChatTurnAbacusTest, AHintJoinsFusionAndWinsWhenMoreConfident) {
    AbacusTurnRig rig;
    rig.brain_confidence = 0.3;
    auto hinted = rig.record("what is rust", "Rust is a systems programming language.");
    hinted.confidence = 0.65;
    // The confidence changed after record() had completed the entry, so the signature has to be
    // made again over the new value.
    hinted.sign(rig.setup.config->signing_key);
    rig.engine->flash.put(abacus::FlashTier::HOT, hinted);
    const ChatResult out = run_chat_turn(rig.ports(), "what is rust", "s");
    // At 0.65 the record does not answer at once, as the 0.9 record of the first test does. The
    // turn runs, and the hint then beats the brain's 0.3.
    EXPECT_EQ(rig.processed, 1);
    EXPECT_EQ(out.response, "Rust is a systems programming language.");
}

}  // namespace
}  // namespace pipeline::brain::v2::hub
