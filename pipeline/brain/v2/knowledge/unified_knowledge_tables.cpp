/*
 * Defines the constant word lists that the header declares extern. The header must be included
 * here, because a const object at namespace scope would otherwise be private to this file.
 */
#include "pipeline/brain/v2/knowledge/unified_knowledge_tables.h"

namespace pipeline::brain::v2::knowledge {

// The size is part of the type: a 65th word fails to compile, while a missing one leaves an empty
// view at the end. Change the count here and in the header together.
constexpr std::array<std::string_view, 64> UNIFIED_STOP_WORDS_DATA = {
    "a",    "an",    "and", "are",  "as",    "at",     "be",   "been", "but",  "by", "can", "could", "did",
    "do",   "does",  "for", "from", "had",   "has",    "have", "if",   "in",   "is", "it",  "may",   "might",
    "not",  "of",    "on",  "or",   "shall", "should", "that", "the",  "this", "to", "was", "were",  "will",
    "with", "would", "กับ",  "ก็",    "ของ",   "คือ",     "จะ",   "จาก",  "ถ้า",   "ที่",  "มา",  "มี",     "ว่า",
    "หรือ",  "อยู่",    "เป็น", "เมื่อ",  "แต่",    "และ",    "แล้ว",  "ใน",   "ให้",   "ได้", "ไป",  "ไม่",
};
const std::array<std::string_view, 64> UNIFIED_STOP_WORDS = UNIFIED_STOP_WORDS_DATA;

constexpr std::array<std::string_view, 5> VALID_NODE_TYPES_DATA = {
    "fact", "pattern", "rule", "principle", "procedure",
};
const std::array<std::string_view, 5> VALID_NODE_TYPES = VALID_NODE_TYPES_DATA;

constexpr std::array<std::string_view, 3> VALID_DATA_TYPES_DATA = {"fact", "opinion", "guess"};
const std::array<std::string_view, 3> VALID_DATA_TYPES = VALID_DATA_TYPES_DATA;

}  // namespace pipeline::brain::v2::knowledge
