/*
 * Holds the word lists and regular expressions that drive the self-corrector's checks, so wording
 * can be tuned apart from the logic. Each list is written as a constexpr array and copied into the
 * constant that the header declares, which makes it a constant initialisation, ready before any
 * dynamic initialiser runs. A list's size stands at both places here and in the header, and all
 * three must agree. A size larger than the list leaves empty entries, which a substring search
 * finds in every text.
 */
#include "pipeline/brain/v2/reasoning/self_corrector_tables.h"

namespace pipeline::brain::v2::reasoning::corrector_tables {

// The third text contains "100%", which is also in OVERCONFIDENT; a test expects the corrector not
// to flag its own note for it.
constexpr std::array<std::string_view, 6> DISCLAIMERS_DATA = {
    "พบข้อมูลขัดแย้ง — กำลังตรวจสอบ",
    "อาจมีข้อมูลที่ไม่ถูกต้อง — กรุณาตรวจสอบ",
    "ข้อมูลนี้ยังไม่แน่ใจ 100% — ควรตรวจสอบเพิ่มเติม",
    "พบข้อมูลไม่สอดคล้องกัน — ควรตรวจสอบเพิ่ม",
    "ข้อมูลอาจยังไม่ครบถ้วน",
    "รูปแบบคำตอบอาจไม่เหมาะสม — กำลังปรับปรุง",
};
const std::array<std::string_view, 6> DISCLAIMERS = DISCLAIMERS_DATA;

constexpr std::array<std::string_view, 15> NEGATIONS_DATA = {
    "ไม่ใช่",
    "ไม่ได้",
    "ไม่มี",
    "ไม่เป็น",
    "ไม่ควร",
    "is not",
    "isn't",
    "are not",
    "aren't",
    "does not",
    "doesn't",
    "cannot",
    "can't",
    "never",
    "no longer",
};
const std::array<std::string_view, 15> NEGATIONS = NEGATIONS_DATA;

constexpr std::array<std::string_view, 21> OVERCONFIDENT_DATA = {
    "แน่นอนว่า",
    "เป็นที่แน่ชัด",
    "ไม่มีข้อสงสัย",
    "ทุกคนรู้",
    "100%",
    "ร้อยเปอร์เซ็นต์",
    "เสมอ",
    "ทุกกรณี",
    "ไม่เคย",
    "definitely",
    "absolutely",
    "certainly",
    "undoubtedly",
    "always",
    "never",
    "100%",
    "every single",
    "without exception",
    "everyone knows",
    "it is clear that",
    "obviously",
};
const std::array<std::string_view, 21> OVERCONFIDENT = OVERCONFIDENT_DATA;

constexpr std::array<std::string_view, 17> SOURCE_CLAIMS_DATA = {
    "ตามที่",
    "จากข้อมูล",
    "จากรายงาน",
    "ตามสถิติ",
    "งานวิจัยพบว่า",
    "ผลการศึกษา",
    "จากแหล่งข่าว",
    "ข้อมูลระบุว่า",
    "จากหลักฐาน",
    "according to",
    "studies show",
    "research indicates",
    "statistics show",
    "evidence suggests",
    "data shows",
    "reports indicate",
    "experts say",
};
const std::array<std::string_view, 17> SOURCE_CLAIMS = SOURCE_CLAIMS_DATA;

constexpr std::array<std::string_view, 12> ABSOLUTE_WORDS_DATA = {
    "เสมอ",
    "ทุกครั้ง",
    "ทุกกรณี",
    "ไม่เคย",
    "ทั้งหมด",
    "ไม่มีเลย",
    "always",
    "never",
    "every",
    "all",
    "none",
    "every time",
};
const std::array<std::string_view, 12> ABSOLUTE_WORDS = ABSOLUTE_WORDS_DATA;

constexpr std::array<std::string_view, 15> RELATIVE_WORDS_DATA = {
    "บางครั้ง",
    "อาจจะ",
    "ขึ้นอยู่กับ",
    "บางกรณี",
    "ส่วนใหญ่",
    "น้อยครั้ง",
    "sometimes",
    "maybe",
    "might",
    "depends on",
    "in some cases",
    "usually",
    "often",
    "rarely",
    "occasionally",
};
const std::array<std::string_view, 15> RELATIVE_WORDS = RELATIVE_WORDS_DATA;

constexpr std::array<std::string_view, 13> QUESTION_MARKERS_DATA = {
    "อะไร",
    "ทำไม",
    "อย่างไร",
    "เมื่อไหร่",
    "ที่ไหน",
    "ใคร",
    "what",
    "why",
    "how",
    "when",
    "where",
    "who",
    "which",
};
const std::array<std::string_view, 13> QUESTION_MARKERS = QUESTION_MARKERS_DATA;

// Group 1 is the number: "12,500" is one match, not two.
const std::string_view NUMBERS = "\\b(\\d[\\d,]*\\.?\\d*)\\b";
// Group 1 holds the digits that count_mismatches converts.
const std::string_view COUNT_CLAIM =
    "(\\d+)\\s*(?:ข้อ|อย่าง|ประเภท|ชนิด|แบบ|วิธี|ขั้นตอน|เหตุผล|ประเด็น|หัวข้อ|สาเหตุ|ปัจจัย|reasons?|items?|types?|"
    "ways?|steps?|points?|factors?|topics?|causes?)";
// A blank must follow the mark, so "- item" and "2) item" count, but "-5" and "2.5" do not.
const std::string_view LIST_ITEM = "^\\s*(?:\\d+[\\.\\)]\\s+|[-*]\\s+)";
const std::string_view YEAR = "\\b(19|20)\\d{2}\\b";
const std::string_view TITLED_NAME = "(?:Dr\\.|Prof\\.|ดร\\.|ศ\\.|ผศ\\.)\\s*\\w";
const std::string_view KEYWORD = "[a-zA-Z]{2,}|[\\u0e00-\\u0e7f]{2,}";
// The lookbehind leaves the end mark with its sentence, and the blank it demands keeps "3.5"
// whole.
const std::string_view SENTENCE_SPLIT = "(?<=[.!?\\n])\\s+|\\n";

}  // namespace pipeline::brain::v2::reasoning::corrector_tables
