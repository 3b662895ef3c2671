#include "pipeline/brain/v2/reasoning/answer_gate_tables.h"

namespace pipeline::brain::v2::reasoning::answer_gate_tables {

const std::array<std::string_view, 25> CLOCK_PHRASES = {
    "กี่โมง", "เวลาเท่าไร", "เวลาเท่าไหร่", "ตอนนี้เวลา", "เวลาเท่าไหร่แล้ว", "วันที่เท่าไร", "วันที่เท่าไหร่", "วันนี้วันอะไร",
    "วันนี้วันที่", "วันนี้เป็นวันอะไร", "what time is it", "what's the time", "what is the time", "the time now", "current time", "time right now",
    "today's date", "what is the date", "what's the date", "date today", "what day is it", "what day is today",
    "what time it is", "เวลาตอนนี้", "what date is it",
};

const std::array<std::string_view, 16> NOW_WORDS = {
    "today", "now", "tonight", "currently", "latest", "news", "yesterday", "tomorrow",
    "วันนี้", "ตอนนี้", "ล่าสุด", "ข่าว", "ปัจจุบัน", "เมื่อวาน", "พรุ่งนี้", "ขณะนี้",
};

const std::array<std::string_view, 129> NON_SUBJECT_WORDS = {
    "what", "is", "are", "was", "were", "the", "a", "an",
    "of", "in", "on", "at", "to", "for", "and", "or",
    "how", "why", "when", "where", "who", "whom", "whose", "which",
    "does", "do", "did", "can", "could", "would", "should", "will",
    "me", "my", "you", "your", "i", "it", "its", "this",
    "that", "these", "those", "tell", "explain", "about", "please", "many",
    "much", "have", "has", "had", "with", "from", "by", "be",
    "been", "there", "not", "no", "yes", "than", "then", "so",
    "as", "if", "any", "some", "give", "show", "define", "meaning",
    "mean", "us", "we", "our", "they", "them", "get", "คือ",
    "อะไร", "อย่างไร", "ยังไง", "ทำไม", "ไหม", "มั้ย", "หรือ", "ครับ",
    "ค่ะ", "คะ", "นะ", "บ้าง", "ได้", "ไม่", "ที่", "ของ",
    "และ", "กับ", "ใน", "เป็น", "มี", "ให้", "ว่า", "ช่วย",
    "อธิบาย", "บอก", "เท่าไร", "เท่าไหร่", "กี่", "ใคร", "ที่ไหน", "เมื่อไร",
    "เมื่อไหร่", "การ", "ความ", "แล้ว", "จะ", "ก็", "หน่อย", "ต่างกัน",
    "เท่ากับ", "ทำงาน", "หมายถึง", "แบบ", "เรื่อง", "เกี่ยวกับ", "ผม", "ฉัน",
    "คุณ",
};

const std::array<std::string_view, 6> VALUELESS_MATH_WORDS = {
    "ศูนย์", "zero", "ไม่นิยาม", "undefined", "หารไม่ได้", "infinity",
};

}  // namespace pipeline::brain::v2::reasoning::answer_gate_tables
