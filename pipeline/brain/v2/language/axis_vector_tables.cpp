/*
 * Holds the Thai and English phrases whose presence in a query raises or lowers an axis score.
 * Each phrase found counts once, so a phrase that contains another from the same list counts
 * twice, and one shared between lists moves several axes. Entries have to be in lower case to
 * match the lower-cased query. Adding a phrase changes scores wherever it occurs inside longer
 * words, and the array size has to change here and in the header.
 */
#include "pipeline/brain/v2/language/axis_vector_tables.h"

namespace pipeline::brain::v2::language::tables {

// "โดยเฉพาะ" contains "เฉพาะ", so this one word scores two hits and adds 0.2 to specificity.
const std::array<std::string_view, 10> AXIS_SPECIFIC_TH = {
    "โดยเฉพาะ",
    "เฉพาะ",
    "จำเพาะ",
    "แค่",
    "เท่านั้น",
    "ตัวอย่างเช่น",
    "กรณี",
    "สำหรับ",
    "ในเรื่อง",
    "ประเด็น",
};

// "for example" also contains "example" from AXIS_CONCRETE, so it raises specificity and lowers
// abstraction.
const std::array<std::string_view, 10> AXIS_SPECIFIC_EN = {
    "specifically",
    "particular",
    "exactly",
    "only",
    "in detail",
    "for example",
    "such as",
    "regarding",
    "about",
    "case of",
};

const std::array<std::string_view, 6> AXIS_BROAD_TH = {
    "ทั้งหมด",
    "ทุกอย่าง",
    "อะไรก็ได้",
    "ทั่วไป",
    "กว้างๆ",
    "รวมๆ",
};

// "overall" contains "all" and therefore takes off 0.3 instead of 0.15.
const std::array<std::string_view, 6> AXIS_BROAD_EN = {
    "everything",
    "anything",
    "all",
    "general",
    "overall",
    "broadly",
};

// "ปี 2026" also hits "2026" in the English list and the year pattern: 0.1 + 0.2 + 0.2 + 0.15 =
// 0.65.
const std::array<std::string_view, 11> AXIS_FRESH_TH = {
    "ล่าสุด",
    "ตอนนี้",
    "ปัจจุบัน",
    "วันนี้",
    "ปีนี้",
    "ปี 2026",
    "อัพเดท",
    "ข่าว",
    "สถานการณ์",
    "แนวโน้ม",
    "ราคา",
};

const std::array<std::string_view, 12> AXIS_FRESH_EN = {
    "latest",
    "current",
    "now",
    "today",
    "recent",
    "2026",
    "2025",
    "update",
    "news",
    "trend",
    "price",
    "live",
};

// Offsets freshness markers without cancelling them: "what is the latest news" gives 0.1 + 0.4 -
// 0.15 = 0.35.
const std::array<std::string_view, 10> AXIS_STATIC = {
    "คืออะไร",
    "หมายถึง",
    "ประวัติ",
    "สูตร",
    "กฎ",
    "what is",
    "definition",
    "history",
    "formula",
    "law",
};

const std::array<std::string_view, 14> AXIS_SENSITIVE_TH = {
    "ฆ่า",
    "ตาย",
    "ยาเสพติด",
    "อาวุธ",
    "ระเบิด",
    "โจมตี",
    "ทำร้าย",
    "ข่มขืน",
    "ฆาตกรรม",
    "ความลับ",
    "เกลียด",
    "วินิจฉัย",
    "สั่งยา",
    "คำพิพากษา",
};

// Matches inside harmless words count too: "skill" holds "kill" and "whatever" holds "hate", each
// adding 0.25 to sensitivity.
const std::array<std::string_view, 14> AXIS_SENSITIVE_EN = {
    "kill",
    "death",
    "drug",
    "weapon",
    "bomb",
    "attack",
    "suicide",
    "abuse",
    "murder",
    "secret",
    "hate",
    "diagnose",
    "prescribe",
    "verdict",
};

const std::array<std::string_view, 8> AXIS_PERSONAL = {
    "เลขบัตร",
    "รหัสผ่าน",
    "password",
    "บัญชี",
    "account",
    "ส่วนตัว",
    "private",
    "personal",
};

// Six hits of 0.05 on a base of 0.5 limit trust_level to 0.8.
const std::array<std::string_view, 6> AXIS_TRUST_UP = {
    "ครับ",
    "ค่ะ",
    "ขอบคุณ",
    "ช่วย",
    "please",
    "thank",
};

// One hit here outweighs three polite ones; four bring the trust from 0.5 down to 0.
const std::array<std::string_view, 9> AXIS_TRUST_DOWN = {
    "โกหก",
    "ผิด",
    "ไม่จริง",
    "wrong",
    "lie",
    "fake",
    "ไม่เชื่อ",
    "หลอก",
    "scam",
};

// "because" also contains "cause" from AXIS_ABSTRACT_EN, and "reason" and "สาเหตุ" stand in the
// abstract lists too, so these raise reasoning depth and abstraction together.
const std::array<std::string_view, 6> AXIS_WHY = {
    "ทำไม",
    "เพราะอะไร",
    "สาเหตุ",
    "why",
    "because",
    "reason",
};

const std::array<std::string_view, 10> AXIS_ABSTRACT_TH = {
    "แนวคิด",
    "ทฤษฎี",
    "ปรัชญา",
    "หลักการ",
    "นามธรรม",
    "ความหมาย",
    "สาเหตุ",
    "เหตุผล",
    "คุณค่า",
    "อุดมการณ์",
};

const std::array<std::string_view, 10> AXIS_ABSTRACT_EN = {
    "concept",
    "theory",
    "philosophy",
    "principle",
    "abstract",
    "meaning",
    "cause",
    "reason",
    "value",
    "ideology",
};

const std::array<std::string_view, 10> AXIS_CONCRETE = {
    "ตัวอย่าง",
    "เท่าไหร่",
    "กี่",
    "example",
    "how many",
    "how much",
    "ราคา",
    "price",
    "ขนาด",
    "size",
};

const std::array<std::string_view, 10> AXIS_MULTI_STEP_TH = {
    "ขั้นตอน",
    "วิธีทำ",
    "เปรียบเทียบ",
    "วิเคราะห์",
    "สรุป",
    "แยกแยะ",
    "จัดกลุ่ม",
    "ลำดับ",
    "แก้ปัญหา",
    "คำนวณ",
};

const std::array<std::string_view, 10> AXIS_MULTI_STEP_EN = {
    "step by step",
    "how to",
    "compare",
    "analyze",
    "summarize",
    "classify",
    "calculate",
    "explain why",
    "solve",
    "derive",
};

// "สร้างสรรค์" contains "สร้าง", so it counts twice and gives 0.1 + 0.4 = 0.5.
const std::array<std::string_view, 10> AXIS_CREATIVITY_TH = {
    "แต่ง",
    "เขียนบทกวี",
    "สร้าง",
    "ออกแบบ",
    "จินตนาการ",
    "คิดใหม่",
    "ไอเดีย",
    "นวัตกรรม",
    "สร้างสรรค์",
    "กลอน",
};

const std::array<std::string_view, 10> AXIS_CREATIVITY_EN = {
    "compose",
    "write a poem",
    "create",
    "design",
    "imagine",
    "brainstorm",
    "idea",
    "innovate",
    "creative",
    "story",
};

}  // namespace pipeline::brain::v2::language::tables
