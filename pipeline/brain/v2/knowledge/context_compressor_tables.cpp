/*
 * Defines the word lists and the code pattern as constants that other source files link to. Each
 * list is written as a constexpr array and copied into a const array under the public name. The
 * header must stay included here: its extern declarations give these const objects external
 * linkage, which they would otherwise lack. Array sizes are repeated in the header, so adding or
 * removing a word means changing the size there too.
 */
#include "pipeline/brain/v2/knowledge/context_compressor_tables.h"

namespace pipeline::brain::v2::knowledge {

// The Thai fillers end with a second "ค่ะ", as the list has always been.

constexpr std::array<std::string_view, 21> CTX_THAI_FILLERS_DATA = {
    "ครับ", "ค่ะ",   "คะ",  "นะ", "จ้า", "จ๊ะ",   "เอ่อ", "อืม",   "หรอ",   "เนอะ", "อ่ะ",
    "ก็",   "แหละ", "ด้วย", "สิ",  "ซิ",  "เถอะ", "เลย", "นะคะ", "นะครับ", "ค่ะ",
};
// The constexpr source makes this a compile-time initialization, so the table is ready before any
// start-up code in other source files runs.
const std::array<std::string_view, 21> CTX_THAI_FILLERS = CTX_THAI_FILLERS_DATA;

constexpr std::array<std::string_view, 14> CTX_ENGLISH_FILLERS_DATA = {
    "um",       "uh",        "well",      "you know", "like", "i mean", "so",
    "actually", "basically", "literally", "right",    "okay", "ok",     "alright",
};
const std::array<std::string_view, 14> CTX_ENGLISH_FILLERS = CTX_ENGLISH_FILLERS_DATA;

constexpr std::array<std::string_view, 11> CTX_THAI_GREETINGS_DATA = {
    "สวัสดี", "หวัดดี", "ดีจ้า", "ดีค่ะ", "ดีครับ", "ขอบคุณครับ", "ขอบคุณค่ะ", "ขอบคุณมาก", "ยินดีครับ", "ยินดีค่ะ", "ไม่เป็นไร",
};
const std::array<std::string_view, 11> CTX_THAI_GREETINGS = CTX_THAI_GREETINGS_DATA;

constexpr std::array<std::string_view, 13> CTX_ENGLISH_GREETINGS_DATA = {
    "hello",          "hi",         "hey",    "good morning", "good evening", "thank you", "thanks",
    "you're welcome", "no problem", "cheers", "bye",          "goodbye",      "see you",
};
const std::array<std::string_view, 13> CTX_ENGLISH_GREETINGS = CTX_ENGLISH_GREETINGS_DATA;

constexpr std::array<std::string_view, 10> CTX_THAI_DECISION_WORDS_DATA = {
    "ตัดสินใจ", "เลือก", "ใช้", "ตั้งค่า", "กำหนด", "เปลี่ยน", "แก้ไข", "อนุมัติ", "ยกเลิก", "ยืนยัน",
};
const std::array<std::string_view, 10> CTX_THAI_DECISION_WORDS = CTX_THAI_DECISION_WORDS_DATA;

// "fixed" is also in the English action list; the two are separate arrays, so an edit to one
// leaves the other as it was.
constexpr std::array<std::string_view, 10> CTX_ENGLISH_DECISION_WORDS_DATA = {
    "decided", "chose", "selected", "using",     "configured",
    "changed", "fixed", "approved", "cancelled", "confirmed",
};
const std::array<std::string_view, 10> CTX_ENGLISH_DECISION_WORDS = CTX_ENGLISH_DECISION_WORDS_DATA;

constexpr std::array<std::string_view, 8> CTX_THAI_FACT_WORDS_DATA = {
    "คือ", "เป็น", "มี", "ประกอบด้วย", "หมายถึง", "เท่ากับ", "รวม", "ทั้งหมด",
};
const std::array<std::string_view, 8> CTX_THAI_FACT_WORDS = CTX_THAI_FACT_WORDS_DATA;

constexpr std::array<std::string_view, 9> CTX_ENGLISH_FACT_WORDS_DATA = {
    "is", "are", "has", "have", "contains", "means", "equals", "totals", "consists of",
};
const std::array<std::string_view, 9> CTX_ENGLISH_FACT_WORDS = CTX_ENGLISH_FACT_WORDS_DATA;

// Ends with five English commands in their base form, while the English action list holds past
// forms such as "deployed".
constexpr std::array<std::string_view, 12> CTX_THAI_ACTION_WORDS_DATA = {
    "ทำ", "สร้าง", "แก้", "ลบ", "เพิ่ม", "ติดตั้ง", "รัน", "deploy", "build", "test", "commit", "push",
};
const std::array<std::string_view, 12> CTX_THAI_ACTION_WORDS = CTX_THAI_ACTION_WORDS_DATA;

constexpr std::array<std::string_view, 10> CTX_ENGLISH_ACTION_WORDS_DATA = {
    "created", "built", "fixed", "deleted", "added", "installed", "ran", "deployed", "tested", "committed",
};
const std::array<std::string_view, 10> CTX_ENGLISH_ACTION_WORDS = CTX_ENGLISH_ACTION_WORDS_DATA;

// Mixes both languages and letter cases: "API" is in capitals, so a comparison with lower-cased
// text must fold this entry too.
constexpr std::array<std::string_view, 12> CTX_SPECIALISED_WORDS_DATA = {
    "API", "database", "server",  "config", "deploy",  "error",
    "bug", "fix",      "feature", "ระบบ",   "ฐานข้อมูล", "เซิร์ฟเวอร์",
};
const std::array<std::string_view, 12> CTX_SPECIALISED_WORDS = CTX_SPECIALISED_WORDS_DATA;

// No spaces around these, unlike the English predicates, because Thai does not put spaces between
// words.
constexpr std::array<std::string_view, 9> CTX_THAI_PREDICATES_DATA = {
    "คือ", "เป็น", "มี", "ประกอบด้วย", "หมายถึง", "เท่ากับ", "ใช้", "ทำให้", "สร้าง",
};
const std::array<std::string_view, 9> CTX_THAI_PREDICATES = CTX_THAI_PREDICATES_DATA;

// The spaces keep a match to whole words: in "This is new", " is " is found after "This" and not
// inside it.
constexpr std::array<std::string_view, 10> CTX_ENGLISH_PREDICATES_DATA = {
    " is ",   " are ",     " has ",   " have ",   " supports ",
    " uses ", " creates ", " means ", " equals ", " contains ",
};
const std::array<std::string_view, 10> CTX_ENGLISH_PREDICATES = CTX_ENGLISH_PREDICATES_DATA;

// A raw string, so the backslashes reach the regex unchanged. "API" and "/usr/bin" match; "OK" has
// too few capitals, and a lone "/" has nothing after it.
const std::string_view CTX_CODE_PATTERN = R"([/\\][\w.\-/\\]+|`[^`]+`|https?://|[A-Z_]{3,})";

}  // namespace pipeline::brain::v2::knowledge
