/*
 * Holds the word lists that the message analysis searches. Lookups run from start to end and ask
 * only whether some entry matches, so order within a list has no effect. Lists read through tagged
 * words must equal a whole token, while the others are found anywhere in the lowercased text. Each
 * size is repeated in the header and must change with the list: too many entries fail to compile,
 * but too few leave empty views, and an empty view is found in every text.
 */
#include "pipeline/brain/v2/language/probability_matrix_analysis_tables.h"

namespace pipeline::brain::v2::language::tables {

// "เป็น", "มี", "อยู่" and "คือ" are also in KNOWN_VERBS: they vanish from plain tokens but can
// still become a frame's action.
const std::array<std::string_view, 39> STOP_TH = {
    "และ",
    "หรือ",
    "นี้",
    "ครับ",
    "เมื่อ",
    "เป็น",
    "โดย",
    "จะ",
    "ยัง",
    "มี",
    "จาก",
    "ได้",
    "แต่",
    "อยู่",
    "ทั้ง",
    "กัน",
    "ของ",
    "นั้น",
    "จึง",
    "ไม่",
    "แล้ว",
    "หน่อย",
    "เอง",
    "อีก",
    "ใน",
    "ซึ่ง",
    "ถ้า",
    "ว่า",
    "นะ",
    "ก็",
    "ด้วย",
    "บ้าง",
    "ค่ะ",
    "ที่",
    "ให้",
    "คือ",
    "เพราะ",
    "กับ",
    "เลย",
};

const std::array<std::string_view, 57> STOP_EN = {
    "an",
    "or",
    "may",
    "he",
    "when",
    "should",
    "were",
    "would",
    "which",
    "its",
    "be",
    "of",
    "is",
    "my",
    "for",
    "where",
    "been",
    "was",
    "at",
    "might",
    "we",
    "in",
    "with",
    "will",
    "by",
    "could",
    "she",
    "are",
    "but",
    "did",
    "why",
    "as",
    "it",
    "this",
    "from",
    "has",
    "what",
    "shall",
    "you",
    "they",
    "and",
    "to",
    "me",
    "does",
    "not",
    "have",
    "your",
    "had",
    "a",
    "i",
    "can",
    "the",
    "do",
    "how",
    "who",
    "on",
    "that",
};

// Consulted when no word is tagged VERB; the earliest such word in the message wins, whatever its
// place here.
const std::array<std::string_view, 28> KNOWN_VERBS = {
    "รู้",
    "รัก",
    "ช่วย",
    "เป็น",
    "เพิ่ม",
    "เปลี่ยน",
    "มี",
    "ไป",
    "อ่าน",
    "ลด",
    "ดู",
    "ต้องการ",
    "ฟัง",
    "ทำ",
    "ชอบ",
    "อยู่",
    "พูด",
    "เขียน",
    "คิด",
    "หา",
    "ใช้",
    "สร้าง",
    "มา",
    "คือ",
    "กิน",
    "ทำให้",
    "เรียน",
    "เชื่อ",
};

const std::array<std::string_view, 5> Q_GREETING = {
    "สวัสดี", "หวัดดี", "ดีครับ", "ดีค่ะ", "hello",
};

// "บาย" and "bye" have three characters and so count in messages of up to 15 characters; "goodbye"
// has its own entry and counts at any length.
const std::array<std::string_view, 6> Q_FAREWELL = {
    "ลาก่อน", "ไว้เจอกัน", "goodbye", "see you", "บาย", "bye",
};

const std::array<std::string_view, 4> Q_THANKS = {
    "ขอบคุณ", "ขอบใจ", "thank", "thanks",
};

// These count only beside a digit, which keeps a lone "-" or "/" from making a message math.
const std::array<std::string_view, 12> Q_MATH_OPERATORS = {
    "บวก", "ลบ", "คูณ", "หาร", "ยกกำลัง", "+", "-", "*", "×", "/", "÷", "^",
};

const std::array<std::string_view, 15> Q_MATH_WORDS = {
    "เท่าไหร่", "เท่าไร", "เท่ากับ", "คำนวณ", "calculate", "factorial", "percent", "เปอร์เซ็นต์", "ร้อยละ", "รากที่สอง", "เฉลี่ย", "average", "พื้นที่", "compute", "ผลลัพธ์",
};

const std::array<std::string_view, 4> Q_WHY_WORDS = {
    "ทำไม", "เพราะอะไร", "สาเหตุ", "why",
};

// "บ้าง" is missing from the text list below, so it counts only as a token of its own.
const std::array<std::string_view, 4> Q_LIST_WORDS = {
    "บ้าง", "อะไรบ้าง", "มีอะไรบ้าง", "ทั้งหมด",
};

const std::array<std::string_view, 3> Q_LIST_TEXTS = {
    "มีอะไรบ้าง", "อะไรบ้าง", "ทั้งหมด",
};

const std::array<std::string_view, 2> Q_DEFINE_WORDS = {
    "อะไร", "ใคร",
};

const std::array<std::string_view, 7> Q_DEFINE_TEXTS = {
    "คืออะไร", "หมายถึง", "แปลว่า", "หมายความว่า", "what is", "meaning of", "define",
};

const std::array<std::string_view, 6> Q_HOW_WORDS = {
    "ยังไง", "อย่างไร", "วิธี", "ขั้นตอน", "ทำยังไง", "ทำอย่างไร",
};

const std::array<std::string_view, 5> Q_HOW_TEXTS = {
    "ทำยังไง", "ทำอย่างไร", "how to", "how do", "how can",
};

const std::array<std::string_view, 5> Q_COMPARE_WORDS = {
    "เปรียบเทียบ", "ต่างกัน", "เหมือนกัน", "ดีกว่า", "แย่กว่า",
};

// The space after "vs" is part of the match.
const std::array<std::string_view, 8> Q_COMPARE_TEXTS = {
    "เปรียบเทียบ", "ต่างกัน", "compare", "vs ", "versus", "ข้อดี", "ข้อเสีย", "difference",
};

const std::array<std::string_view, 2> Q_EXPLAIN_TEXTS = {
    "อธิบาย", "explain",
};

// The trailing space keeps "list " from matching "listen".
const std::array<std::string_view, 4> Q_LISTING_TEXTS = {
    "รายการ", "list ", "show all", "แสดง",
};

}  // namespace pipeline::brain::v2::language::tables
