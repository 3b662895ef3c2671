/*
 * Holds the question patterns with their kinds, and the Thai text templates of synthesised
 * entries. The header must be included here: its extern declarations give these const objects
 * external linkage, without which other sources could not link to them.
 */
#include "pipeline/brain/v2/knowledge/synthesis_engine_tables.h"

namespace pipeline::brain::v2::knowledge {

// Thai and English patterns share kind names, so "คืออะไร" and "what is" both give "definition".
constexpr std::array<QuestionKind, 6> SYNTHESIS_QUESTION_KINDS_DATA = {{
    {"คืออะไร", "definition"},
    {"ทำงานอย่างไร", "mechanism"},
    {"มีกี่ประเภท", "classification"},
    {"ประกอบด้วยอะไร", "composition"},
    {"what is", "definition"},
    {"how does", "mechanism"},
}};
const std::array<QuestionKind, 6> SYNTHESIS_QUESTION_KINDS = SYNTHESIS_QUESTION_KINDS_DATA;

const std::string_view SYNTH_TRANSITIVE_ANSWER = "{0}\n\nเพิ่มเติม: {1}";
const std::string_view SYNTH_ANALOGY_QUESTION = "เปรียบเทียบ: {0} กับ {1}";
const std::string_view SYNTH_ANALOGY_ANSWER = "สาขา {0}: {1}\n\nสาขา {2}: {3}\n\nทั้งสองเป็น {4} ในสาขาของตน";
const std::string_view SYNTH_CROSS_QUESTION = "ความเชื่อมโยงระหว่าง {0} กับ {1} เรื่อง '{2}'";
const std::string_view SYNTH_CROSS_ANSWER =
    "มุมมอง {0}: {1}\n\nมุมมอง {2}: {3}\n\nจุดเชื่อม: '{4}' ปรากฏในทั้งสองสาขา";
const std::string_view SYNTH_CONTRADICTION_QUESTION = "เปรียบเทียบคำตอบ: {0}";
// The percent sign is literal text after {4}, so the argument is a bare number: 25 gives "overlap
// 25%".
const std::string_view SYNTH_CONTRADICTION_ANSWER =
    "คำตอบ 1 ({0}): {1}\n\nคำตอบ 2 ({2}): {3}\n\nความแตกต่าง: overlap {4}% — ควรตรวจสอบเพิ่มเติม";
const std::string_view SYNTH_GAP_QUESTION = "ความสัมพันธ์ระหว่าง '{0}' กับ '{1}' ในสาขา {2}";
const std::string_view SYNTH_GAP_ANSWER =
    "เรื่อง '{0}': {1}\n\nเรื่อง '{2}': {3}\n\nทั้งสองอยู่ในสาขา {4} — ยังไม่มีข้อมูลเชื่อมโดยตรง";

}  // namespace pipeline::brain::v2::knowledge
