/*
 * Holds the words the knowledge compressor passes over when it picks keywords from a text.
 */
#include "pipeline/brain/v2/knowledge/knowledge_compressor_tables.h"

namespace pipeline::brain::v2::knowledge {

// The store's stop words without the modal verbs, which carry meaning in rules.
constexpr std::array<std::string_view, 58> COMPRESSOR_STOP_WORDS_DATA = {
    "a",    "an",  "and",  "are", "as",   "at",   "be",  "been", "but",  "by",   "did",   "do",
    "does", "for", "from", "had", "has",  "have", "if",  "in",   "is",   "it",   "not",   "of",
    "on",   "or",  "that", "the", "this", "to",   "was", "were", "will", "with", "would", "กับ",
    "ก็",    "ของ", "คือ",   "จะ",  "จาก",  "ถ้า",   "ที่",   "มา",   "มี",    "ว่า",   "หรือ",   "อยู่",
    "เป็น",  "เมื่อ", "แต่",   "และ", "แล้ว",  "ใน",   "ให้",  "ได้",   "ไป",   "ไม่",
};
// The extern declaration in the header gives this const array external linkage, and the size 58
// has to be the same in both places.
const std::array<std::string_view, 58> COMPRESSOR_STOP_WORDS = COMPRESSOR_STOP_WORDS_DATA;

}  // namespace pipeline::brain::v2::knowledge
