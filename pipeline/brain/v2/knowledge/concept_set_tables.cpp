/*
 * Defines the word pattern, the stop words and the explanation templates that the header declares.
 */
#include "pipeline/brain/v2/knowledge/concept_set_tables.h"

namespace pipeline::brain::v2::knowledge {

// The header's extern declaration gives this const object external linkage; without it the name
// would be local to this source.
const std::string_view CONCEPT_WORD_PATTERN = R"([\u0E00-\u0E7F]{2,30}|[a-zA-Z]{2,30}|\d+)";

// The size must match the header and the number of words, as a shorter list would leave empty
// entries at the end.
constexpr std::array<std::string_view, 44> CONCEPT_STOP_WORDS_DATA = {
    "a",   "an",     "and",  "as",   "at",  "by",   "for", "from", "in", "is",  "it",
    "of",  "on",     "or",   "that", "the", "this", "to",  "with", "กับ", "การ", "ก็",
    "ของ", "ความ",   "คือ",   "จะ",   "จาก", "ทำไม", "ที่",   "นั้น",   "นี้",  "มี",   "ว่า",
    "หรือ", "อย่างไร", "อะไร", "เป็น",  "แต่",  "และ",  "แล้ว", "ใน",   "ให้", "ได้",  "ไม่",
};
const std::array<std::string_view, 44> CONCEPT_STOP_WORDS = CONCEPT_STOP_WORDS_DATA;

// The braces are positional, so arguments must be passed in the order the header lists.
const std::string_view EMERGE_UNION_SHARED = "จุดเชื่อม: {0}";
const std::string_view EMERGE_UNION_FROM = "จาก {0}: {1}";
const std::string_view EMERGE_UNIVERSAL = "สิ่งที่ {0} concepts มีร่วมกัน: {1}";
const std::string_view EMERGE_GAP = "สิ่งที่ต่างกัน {0} properties → ควรเรียนเพิ่ม";
const std::string_view EMERGE_BRIDGE = "เชื่อม {0}↔{1} ผ่าน: {2}";
const std::string_view EMERGE_ANALOGY = "{0}→{1} transformation: +{2} → apply to {3}";

}  // namespace pipeline::brain::v2::knowledge
