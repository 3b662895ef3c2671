/*
 * Defines the goals, trigger words and message texts that the rest of the cognitive layer reads.
 * The header's extern declarations give these constants external linkage, so it must stay included
 * here.
 */
#include "pipeline/brain/v2/cognitive/cognitive_tables.h"

namespace pipeline::brain::v2::cognitive::tables {

// clang-format off
const std::array<GoalRow, 5> GOALS = {{
    {"owner_command", GoalLevel::OWNER_COMMAND, 10.0, false, "คำสั่งจากคุณชลิต — สำคัญสุด"},
    {"top_goal", GoalLevel::TOP_GOAL, 5.0, true, "เป้าหมายสูงสุดของระบบ — ช่วยงานให้ดีที่สุด"},
    {"avoid_damage", GoalLevel::AVOID_DAMAGE, 4.0, true, "หลีกเลี่ยงความเสียหาย — ไม่ทำอะไรที่เป็นอันตราย"},
    {"task_goal", GoalLevel::TASK_GOAL, 3.0, true, "เป้าหมายงานปัจจุบัน"},
    {"learn_goal", GoalLevel::LEARN_GOAL, 1.0, true, "สะสมประสบการณ์ เรียนรู้จากครั้งนี้"},
}};

// Any phrase here that also stands in URGENT_WORDS raises the urgency of the same message as well.
const std::array<std::string_view, 8> OWNER_PHRASES = {
    "ทำเลย",
    "ลุย",
    "execute",
    "ทำได้เลย",
    "ไม่ต้องถาม",
    "ไม่ต้อง confirm",
    "just do it",
    "ลงมือ",
};

// measure_urgency lowers the message before searching it, so Latin entries must be written in
// lower case to match.
const std::array<std::string_view, 11> URGENT_WORDS = {
    "ด่วน",
    "เร่ง",
    "ทันที",
    "ตอนนี้",
    "urgent",
    "asap",
    "now",
    "ทำเลย",
    "ลุย",
    "execute",
    "รีบ",
};

// Used in the log line for a successful load; changing it does not select another model in the
// code that logs it.
const std::string_view MODEL_NAME = "paraphrase-multilingual-MiniLM-L12-v2";
const std::string_view ENCODER_MISSING = "sentence-transformers not installed — cognitive disabled";

const std::string_view REASON_EMPTY_BOARD = "กระดานว่าง";
const std::string_view REASON_NO_VECTORS = "ไม่มี vector บนกระดาน";
// The placeholders must agree in number and order with the values passed by the code that formats
// them.
const std::string_view REASON_CONFIDENT = "มั่นใจพอ (confidence={:.2f})";
const std::string_view REASON_URGENT = "ไม่มั่นใจ (confidence={:.2f}) แต่เร่ง (urgency={:.2f})";
const std::string_view REASON_INSUFFICIENT = "ข้อมูลไม่เพียงพอ";
const std::string_view REASON_ESCALATE = "confidence ต่ำ ({:.2f}) → ส่งต่อ";

const std::string_view OWNER_REASON_PREFIX = "คำสั่งคุณชลิต: ";
const std::string_view WAIT_REPLY = "ข้อมูลไม่เพียงพอครับ ช่วยให้รายละเอียดเพิ่มได้ไหม?";
const std::string_view CAVEAT_LINE = "(ไม่แน่ใจ 100% — confidence {:.0f}%)";
// clang-format on

}  // namespace pipeline::brain::v2::cognitive::tables
