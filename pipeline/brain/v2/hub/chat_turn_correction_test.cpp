// What joins a reply after the answer gate's verdict: the self-corrector's fix, the disclaimer.

#include <gtest/gtest.h>

#include <string>

#include "pipeline/brain/v2/hub/chat_tables.h"
#include "pipeline/brain/v2/hub/chat_turn_test_fakes.h"
#include "pipeline/brain/v2/reasoning/no_data_reply.h"
#include "pipeline/brain/v2/store/reply_marks.h"

namespace pipeline::brain::v2::hub {
namespace {

using common::Json;

// The text the gate judged is the text handed out: what a later step makes of it (the self-corrector's
// fix, the disclaimer) is handed out only when the gate admits it as it stands, and never joins a reply
// the gate refused.
TEST(ChatTurn, TextAddedAfterTheVerdictIsJudgedWithItOrNotAdded) {
    struct CorrectorCase {
        std::string corrected;
        bool adopted;
    };
    const CorrectorCase cases[] = {
        {"คำตอบที่แก้แล้วของ ยานี้กินได้ไหม", true},
        {store::mark_generic("ข้อความสำเร็จรูปที่ไม่ตอบอะไร"), false},
        {"ขออภัยครับ ผมยังไม่มีข้อมูลเกี่ยวกับ ยา", false},
    };
    for (const CorrectorCase& k : cases) {
        SCOPED_TRACE(k.corrected);
        TurnFakes f;
        reasoning::ThinkResult r;
        r.answer = "x";
        r.confidence = 0.6;
        r.method_used = "reasoning";
        f.process = [&](language::Intent& i, Json&) {
            return ProcessResult{"คำตอบของ " + i.text, r, false, store::ReplyProvenance::knowledge("fake", i.text)};
        };
        ChatPorts p = f.ports();
        p.correct = [&](const std::string&, const std::string&, const Json&, double) {
            return std::pair<std::string, int>(k.corrected, 1);
        };
        const ChatResult out = run_chat_turn(p, "ยานี้กินได้ไหม", "s");
        EXPECT_EQ(out.response, k.adopted ? k.corrected : std::string("คำตอบของ ยานี้กินได้ไหม"));
    }
    // A refused reply ends in the no-data reply, and no disclaimer joins it.
    TurnFakes f;
    f.axes.risk_score = 0.7;
    f.axes.sensitivity = 0.8;
    f.process = [](language::Intent&, Json&) { return ProcessResult{"กินได้เลยครับ", std::nullopt, false, {}}; };
    const ChatResult out = run_chat_turn(f.ports(), "ยานี้กินได้ไหม", "s");
    EXPECT_TRUE(reasoning::is_no_data_reply(out.response)) << out.response;
    EXPECT_EQ(out.response.find(chat_tables::DISCLAIMER), std::string::npos) << out.response;
}

// The corrector's lines are sound on reasoned text only: a value the gate worked out again, or a reading
// of the clock, never gets "inconsistent data" appended, whatever method named the result.
TEST(ChatTurn, NoCorrectorLineJoinsAComputedOrClockReply) {
    store::ReplyProvenance worked = store::ReplyProvenance::computed({"2", "4", "8", "16"}, {}, "32");
    worked.formula = "#3 * 2";
    struct Case {
        const char* name;
        const char* question;
        std::string reply;
        store::ReplyProvenance provenance;
        bool corrected;
    } cases[] = {
        {"computed", "2 4 8 16 ลำดับถัดไป", "ลำดับถัดไปคือ 32 (ลำดับเรขาคณิต คูณ 2 ทุกครั้ง)", worked, false},
        {"clock", "ตอนนี้กี่โมง", "ตอนนี้เวลา 10:30 น.", store::ReplyProvenance::clock(), false},
        {"composed with the clock", "ตอนนี้กี่โมง", "ตอนนี้เวลา 10:30 น.",
         store::ReplyProvenance::composed({store::ReplyProvenance::clock()}), false},
        {"knowledge", "ยานี้กินได้ไหม", "คำตอบของ ยานี้กินได้ไหม",
         store::ReplyProvenance::knowledge("fake", "ยานี้กินได้ไหม"), true},
    };
    const std::string line = "\n\nพบข้อมูลไม่สอดคล้องกัน — ควรตรวจสอบเพิ่ม";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TurnFakes f;
        reasoning::ThinkResult r;
        r.answer = "x";
        r.confidence = 0.6;
        r.method_used = "reasoning";
        f.process = [&](language::Intent&, Json&) { return ProcessResult{c.reply, r, false, c.provenance}; };
        ChatPorts p = f.ports();
        int asked = 0;
        p.correct = [&](const std::string& reply, const std::string&, const Json&, double) {
            ++asked;
            return std::pair<std::string, int>(reply + line, 1);
        };
        const ChatResult out = run_chat_turn(p, c.question, "s");
        EXPECT_EQ(out.response, c.corrected ? c.reply + line : c.reply);
        EXPECT_EQ(asked, c.corrected ? 1 : 0);
    }
}

}  // namespace
}  // namespace pipeline::brain::v2::hub
