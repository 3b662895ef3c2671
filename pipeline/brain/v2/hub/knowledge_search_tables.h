/*
 * Supplies the fixed word lists by which the knowledge search drops filler words, guesses what a
 * question wants, picks a category and turns Thai programming words into English. The lists are
 * separate because one word can play several parts: อธิบาย is ignored for relevance but signals
 * the explain intent, so a word added to one list does not reach the others. They are compile-time
 * views on string literals, so reading them needs no setup or lock. Each array states its length:
 * a word too many fails to compile, a word too few leaves an empty view, and an empty string is
 * found in every text.
 */
#pragma once
// Word tables of the knowledge search.

#include <array>
#include <string_view>
#include <utility>

namespace pipeline::brain::v2::hub {

// Thai filler words. Question words such as อะไร and ทำไม are absent, so they stay in a query
// filtered by this list. ง่าย and ง่ายๆ are separate entries because a whole-word comparison
// treats them as different strings.
inline constexpr std::array<std::string_view, 26> SEARCH_STOP_WORDS = {
    "ไหม", "และ", "หรือ", "ครับ", "เป็น", "แบบ", "มี", "ง่าย", "จาก", "ได้", "แต่", "การ", "ง่ายๆ",
    "ตรง", "ของ", "แล้ว", "ใน", "ถ้า", "ว่า", "ด้วย", "ก็", "นะ", "ค่ะ", "ที่", "ให้", "เลย"};

// Words that say how a question is asked, not what it is about (stop words and question words of both
// languages): the relevance check of a found entry counts only the other words of the question.
inline constexpr std::array<std::string_view, 133> RELEVANCE_IGNORED_WORDS = {
    "a", "an", "the", "is", "are", "was", "were", "be", "been", "being", "am", "do",
    "does", "did", "of", "to", "in", "on", "at", "for", "from", "by", "with", "about",
    "as", "into", "than", "then", "and", "or", "but", "not", "no", "it", "its", "this",
    "that", "these", "those", "there", "here", "what", "which", "who", "whom", "whose", "when", "where",
    "why", "how", "many", "much", "can", "could", "should", "would", "will", "shall", "may", "might",
    "must", "i", "you", "he", "she", "we", "they", "me", "my", "your", "our", "their",
    "tell", "please", "give", "explain", "describe", "define", "อะไร", "เท่าไร", "เท่าไหร่", "กี่", "ไหน", "ใคร",
    "เมื่อไร", "เมื่อไหร่", "ทำไม", "อย่างไร", "ยังไง", "ไหม", "มั้ย", "หรือเปล่า", "บ้าง", "คือ", "หมายถึง", "เป็น",
    "มี", "ได้", "ไม่", "และ", "หรือ", "ของ", "ที่", "ใน", "กับ", "ให้", "ว่า", "จะ",
    "ก็", "นะ", "ครับ", "ค่ะ", "คะ", "จ๊ะ", "หน่อย", "ช่วย", "บอก", "อธิบาย", "เกี่ยวกับ", "เรื่อง",
    "การ", "ความ", "แบบ", "แล้ว", "ด้วย", "จาก", "ถึง", "นี้", "นั้น", "อยู่", "ผม", "ฉัน",
    "คุณ",
};

// Signal word -> search intent, in counting order.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 26> INTENT_SIGNALS = {{
    {"ต่างกัน", "compare"}, {"ต่าง", "compare"}, {"เปรียบเทียบ", "compare"}, {"ระหว่าง", "compare"},
    {"กับ", "compare"}, {"vs", "compare"}, {"เหมือนกัน", "compare"}, {"เหมือน", "compare"},
    {"คล้าย", "compare"}, {"คือ", "define"}, {"คืออะไร", "define"}, {"หมายถึง", "define"},
    {"หมายถึงอะไร", "define"}, {"หมายความว่าอะไร", "define"}, {"อธิบาย", "explain"}, {"ทำไม", "why"},
    {"เพราะอะไร", "why"}, {"สอน", "explain"}, {"บอก", "explain"}, {"ทำ", "howto"}, {"วิธี", "howto"},
    {"ยังไง", "howto"}, {"อะไร", "search"}, {"ไหน", "search"}, {"เรื่อง", "search"}, {"เกี่ยวกับ", "search"},
}};

// Hint -> category; the first hint in this order found in the query wins.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 46> CATEGORY_HINTS = {{
    {"ราชาศัพท์", "rachasap"}, {"ราชา", "rachasap"},
    {"ชนิดคำ", "grammar_word_types"}, {"ชนิดใด", "grammar_word_types"}, {"คำนาม", "grammar_word_types"},
    {"คำกริยา", "grammar_word_types"}, {"คำวิเศษณ์", "grammar_word_types"}, {"คำสรรพนาม", "grammar_word_types"},
    {"คำบุพบท", "grammar_word_types"}, {"คำสันธาน", "grammar_word_types"}, {"คำอุทาน", "grammar_word_types"},
    {"สะกด", "common_misspelling"}, {"สะกดถูก", "common_misspelling"}, {"สะกดผิด", "common_misspelling"},
    {"สำนวน", "idiom_interpretation"}, {"สุภาษิต", "idiom_interpretation"}, {"หมายความว่า", "idiom_interpretation"},
    {"ไม้มลาย", "spelling_mai_muan_malai"}, {"ไม้ม้วน", "spelling_mai_muan_malai"}, {"สระ", "spelling_mai_muan_malai"},
    {"ครุ", "prosody_check"}, {"ลหุ", "prosody_check"}, {"ฉันทลักษณ์", "prosody_check"},
    {"คำประสม", "word_structure"}, {"คำซ้อน", "word_structure"}, {"คำซ้ำ", "word_structure"}, {"คำมูล", "word_structure"},
    {"ประโยคชนิดใด", "sentence_type"}, {"ประโยคบอกเล่า", "sentence_type"}, {"ประโยคคำถาม", "sentence_type"},
    {"ประโยคคำสั่ง", "sentence_type"},
    {"ลักษณนาม", "classifier"},
    {"ออกเสียง", "pronunciation"}, {"อ่านว่า", "pronunciation"},
    {"ระดับทางการ", "language_level"}, {"ระดับภาษา", "language_level"},
    {"พ้องเสียง", "homophone_homograph"}, {"พ้องรูป", "homophone_homograph"},
    {"เขียน", "writing"}, {"เรียงความ", "writing"}, {"ย่อหน้า", "writing"},
    {"วรรณคดี", "literature"}, {"วรรณกรรม", "literature"},
    {"การอ่าน", "reading"}, {"การพูด", "speaking"}, {"การฟัง", "listening"},
}};

// Overlaps SEARCH_STOP_WORDS but also takes in words that INTENT_SIGNALS counts, such as สอน, ทำ,
// กับ and คือ: they show the kind of question, not its topic. Thai is written without spaces
// between words, so one of these can be joined to the topic, as in อธิบายแมว, where แมว is the
// part worth comparing.
inline constexpr std::array<std::string_view, 32> RELEVANCE_STOP_WORDS = {
    "และ", "หรือ", "เมื่อ", "เป็น", "สอน", "ถึง", "มี", "เกี่ยวกับ", "อธิบาย", "จาก", "ได้", "ทำ", "แต่", "การ", "อยู่",
    "ทำไม", "ของ", "ไหน", "ไม่", "อะไร", "แล้ว", "ใน", "เรื่อง", "ถ้า", "ว่า", "ก็", "อย่าง", "ที่", "ให้", "คือ",
    "บอก", "กับ"};

// Some patterns contain others: ทำงานอย่างไร and ต่างกันอย่างไร both end in อย่างไร, so a text
// with either also holds the shorter one. A plain test for any pattern does not depend on the
// order, but cutting patterns out one after another does.
inline constexpr std::array<std::string_view, 13> RELEVANCE_QUESTION_PATTERNS = {
    "มีอะไรบ้าง", "ทำไม", "อย่างไร", "เกี่ยวกับ", "หมายความว่า", "อธิบาย", "ทำงานอย่างไร", "หมายถึง",
    "ต่างกันอย่างไร", "เปรียบเทียบ", "แปลว่า", "คืออะไร", "ย่อมาจาก"};

// Several Thai words may share one English word: both spellings of ฟังก์ชัน give "function", and
// ไพรม and จำนวนเฉพาะ both give "prime". หา is also the end of ค้นหา, so a substring match on
// ค้นหา meets "find" as well as "search".
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 24> THAI_CODE_WORDS = {{
    {"คู่", "even"}, {"คี่", "odd"}, {"กลับ", "reverse"}, {"เรียง", "sort"}, {"ค้นหา", "search"},
    {"นับ", "count"}, {"ตรวจ", "check"}, {"แปลง", "convert"}, {"ผลรวม", "sum"}, {"สลับ", "swap"},
    {"ลบ", "remove"}, {"เพิ่ม", "add"}, {"หา", "find"}, {"จัดเรียง", "sort"}, {"เฉลี่ย", "average"},
    {"สูงสุด", "max"}, {"ต่ำสุด", "min"}, {"เลข", "number"}, {"ฟังก์ชัน", "function"}, {"ฟังก์ชั่น", "function"},
    {"พาลินโดรม", "palindrome"}, {"ไพรม", "prime"}, {"จำนวนเฉพาะ", "prime"}, {"ฟีโบนัชชี", "fibonacci"},
}};

// คืออะไร stands before คือ, so a scan that takes the first match sees the whole phrase:
// น้ำคืออะไร comes down to น้ำ, with no อะไร left over. Keep longer phrases ahead of their own
// beginnings.
inline constexpr std::array<std::string_view, 7> ANSWER_CORE_SUFFIXES = {
    "คืออะไร", "หมายถึงอะไร", "หมายความว่าอะไร", "มีความหมายว่า", "แปลว่าอะไร", "คือ", "มีอะไรบ้าง"};

}  // namespace pipeline::brain::v2::hub
