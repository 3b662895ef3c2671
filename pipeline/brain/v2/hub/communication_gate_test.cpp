/*
 * Pins the gate's tables and scoring through its public functions, all on the shared instance.
 * Messages are chosen so that row order, keyword counts and fallbacks decide the result, which
 * means that reordering or extending a table can fail a case here without any logic having
 * changed.
 */
#include "pipeline/brain/v2/hub/communication_gate.h"

#include <gtest/gtest.h>

namespace pipeline::brain::v2::hub {
namespace {

// One message with the four signal fields it must produce; clarity is tested separately.
struct GateCase {
    const char* message;
    const char* intent;
    const char* subject;
    const char* format;
    int worlds;
};

// The mixed-case Docker message passes only because decode lowercases before searching. In the
// newton message, "newton" and "แรง" give science a count of 2.
TEST(CommunicationGate, DecodesIntentSubjectAndShape) {
    const GateCase cases[] = {
        // DEFINE is checked before every other intent; "ไฟฟ้า" makes it science.
        {"รถไฟฟ้าคืออะไร", "DEFINE", "science", "definition", 2},
        // HOW_TO's "แนะนำวิธี" comes before ADVICE's "แนะนำ".
        {"แนะนำวิธีลดน้ำหนัก", "HOW_TO", "health", "steps", 2},
        {"เมื่อไหร่", "FIND", "general", "brief", 1},
        {"Compare Docker and Kubernetes", "COMPARE", "domain_tech", "comparison", 4},
        // No pattern, but a place word: the FIND fallback.
        {"ร้านอยู่ตรงไหน", "FIND", "general", "brief", 1},
        {"สวัสดีครับ", "UNKNOWN", "general", "general", 3},
        // Counts decide the subject: two finance keywords beat one of anything else.
        {"ลงทุนหุ้นกับธนาคารดีไหม", "UNKNOWN", "domain_finance", "general", 3},
        {"newton กับแรงโน้มถ่วง", "UNKNOWN", "science", "general", 3},
    };
    const CommunicationGate& gate = get_communication_gate();
    for (const GateCase& c : cases) {
        const CommunicationSignal s = gate.decode(c.message);
        // The message is streamed into each check so a failure names the row that caused it.
        EXPECT_EQ(s.intent, c.intent) << c.message;
        EXPECT_EQ(s.subject, c.subject) << c.message;
        EXPECT_EQ(s.response_format, c.format) << c.message;
        EXPECT_EQ(s.worlds_hint, c.worlds) << c.message;
    }
}

// Covers both ends of the score. The long question contains "กี่", so it starts at 0.6, and with
// more than 20 characters it gains the full 0.4.
TEST(CommunicationGate, ClarityAndClarification) {
    const CommunicationGate& gate = get_communication_gate();
    const CommunicationSignal ok = gate.decode("  ok ");
    EXPECT_EQ(ok.query, "ok");
    EXPECT_DOUBLE_EQ(ok.clarity_score, 0.1);
    EXPECT_TRUE(ok.needs_clarify);

    // Three characters, no question word: 0.3 + 0.4 * 3/20 = 0.36.
    const CommunicationSignal ok_q = gate.decode("ok?");
    EXPECT_NEAR(ok_q.clarity_score, 0.36, 1e-9);
    EXPECT_FALSE(ok_q.needs_clarify);

    // Thai characters count as one each: a long question reaches the cap.
    EXPECT_DOUBLE_EQ(gate.decode("ประเทศไทยมีกี่จังหวัดในปัจจุบันนี้").clarity_score, 1.0);
}

// The exact comparison with 0.36 relies on to_dict's rounding, and the size check catches a key
// added unnoticed.
TEST(CommunicationGate, MapFormLeavesOutTheQueryAndRoundsClarity) {
    const common::Json d = get_communication_gate().decode("ok?").to_dict();
    EXPECT_FALSE(d.contains("query"));
    EXPECT_EQ(d["clarity_score"], 0.36);
    EXPECT_EQ(d["subject_display"], "ทั่วไป");
    EXPECT_EQ(d.size(), 7u);
}

// Known names use their rows, while unknown ones show each function's own fallback.
TEST(CommunicationGate, DisplayNamesAndFallbacks) {
    EXPECT_EQ(subject_display_name("domain_health"), "การแพทย์");
    EXPECT_EQ(subject_display_name(""), "ไม่ระบุ");
    EXPECT_EQ(subject_display_name("teacher_learned"), "teacher_learned");
    EXPECT_EQ(response_format_for("MATH"), "equation");
    EXPECT_EQ(response_format_for("OTHER"), "general");
    EXPECT_EQ(worlds_hint_for("OTHER"), 2);
}

// The 1.3 boost needs one code to be a prefix of the other: "domain_tech" starts with "domain",
// but "domain_health" merely ends in "health" and drops to 0.55. An empty subject on either side
// stays neutral.
TEST(CommunicationGate, SubjectBoost) {
    EXPECT_DOUBLE_EQ(calc_subject_boost("domain_health", "health"), 0.55);
    EXPECT_DOUBLE_EQ(calc_subject_boost("domain_health", "domain_health"), 1.6);
    EXPECT_DOUBLE_EQ(calc_subject_boost("", "domain_health"), 1.0);
    EXPECT_DOUBLE_EQ(calc_subject_boost("math", ""), 1.0);
    EXPECT_DOUBLE_EQ(calc_subject_boost("domain_tech", "domain"), 1.3);
}

}  // namespace
}  // namespace pipeline::brain::v2::hub
