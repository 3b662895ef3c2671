/*
 * Holds the Thai cue words, question lengths and regular expressions that the contradiction checks
 * and answer scores read. Each list is a constexpr array with internal linkage, copied into the
 * const array that the header declares extern. The copies are constant-initialised, so static
 * objects elsewhere can read them during start-up. Array sizes are repeated in the header, so both
 * places must change together.
 */
#include "pipeline/brain/v2/reasoning/evaluation_framework_tables.h"

namespace pipeline::brain::v2::reasoning::evaluation_tables {

// The first word is a prefix of the other three, so once it is erased their tails stay behind:
// "ไม่มี" becomes "มี".
constexpr std::array<std::string_view, 4> NEGATION_WORDS_DATA = {
    "ไม่",
    "ไม่ใช่",
    "ไม่ได้",
    "ไม่มี",
};
const std::array<std::string_view, 4> NEGATION_WORDS = NEGATION_WORDS_DATA;

// A pair's position is also its index into the per-pair arrays of StatementProfile, whose size of
// 12 must match this one.
constexpr std::array<AntonymPair, 12> ANTONYMS_DATA = {{
    {"เพิ่ม", "ลด"},
    {"ดี", "แย่"},
    {"มาก", "น้อย"},
    {"สูง", "ต่ำ"},
    {"ร้อน", "เย็น"},
    {"เร็ว", "ช้า"},
    {"ใหญ่", "เล็ก"},
    {"หนัก", "เบา"},
    {"ยาว", "สั้น"},
    {"จริง", "เท็จ"},
    {"ถูก", "ผิด"},
    {"ใช่", "ไม่ใช่"},
}};
const std::array<AntonymPair, 12> ANTONYMS = ANTONYMS_DATA;

constexpr std::array<std::string_view, 28> STOP_WORDS_DATA = {
    "และ",
    "หรือ",
    "นี้",
    "วิธี",
    "ครับ",
    "เป็น",
    "จะ",
    "มี",
    "อธิบาย",
    "จาก",
    "ได้",
    "แต่",
    "การ",
    "ทำไม",
    "ของ",
    "นั้น",
    "ไม่",
    "อะไร",
    "แล้ว",
    "ใน",
    "ว่า",
    "ก็",
    "ความ",
    "ค่ะ",
    "ที่",
    "คือ",
    "ให้",
    "กับ",
};
const std::array<std::string_view, 28> STOP_WORDS = STOP_WORDS_DATA;

// Order matters: a question holding both "explain" and "how" gets 80, not 60.
constexpr std::array<ExpectedLength, 3> EXPECTED_LENGTHS_DATA = {{
    {"อธิบาย", "explain", 80},
    {"เปรียบเทียบ", "compare", 100},
    {"วิธี", "how", 60},
}};
const std::array<ExpectedLength, 3> EXPECTED_LENGTHS = EXPECTED_LENGTHS_DATA;

constexpr std::array<std::string_view, 8> CONNECTORS_DATA = {
    "เพราะ",
    "ดังนั้น",
    "นอกจากนี้",
    "อย่างไรก็ตาม",
    "ประการแรก",
    "ในขณะที่",
    "โดยสรุป",
    "กล่าวคือ",
};
const std::array<std::string_view, 8> CONNECTORS = CONNECTORS_DATA;

constexpr std::array<std::string_view, 3> EXAMPLE_WORDS_DATA = {
    "เช่น",
    "ตัวอย่าง",
    "ยกตัวอย่าง",
};
const std::array<std::string_view, 3> EXAMPLE_WORDS = EXAMPLE_WORDS_DATA;

constexpr std::array<std::string_view, 5> HEDGES_DATA = {
    "อาจจะ",
    "น่าจะ",
    "คงจะ",
    "บางที",
    "แล้วแต่",
};
const std::array<std::string_view, 5> HEDGES = HEDGES_DATA;

const std::string_view NUMBER = "\\d+(?:\\.\\d+)?";
const std::string_view WORD = "[\\u0e00-\\u0e7f]{2,}|[a-zA-Z]{2,}";
const std::string_view POINT = "[\\d๑-๙]+[.)]|\\n-|\\n\\*|ประการ";
const std::string_view SENTENCE_SPLIT = "[.。\\n]";
const std::string_view DIGIT = "\\d";
const std::string_view CAPITALISED = "[A-Z][a-zA-Z]+";

}  // namespace pipeline::brain::v2::reasoning::evaluation_tables
