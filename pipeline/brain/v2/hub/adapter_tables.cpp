/*
 * Defines the phrases that mark a reply as not knowing and the words skipped as keywords.
 */
#include "pipeline/brain/v2/hub/adapter_tables.h"

namespace pipeline::brain::v2::hub::adapter_tables {

// Matched as substrings, so one anywhere in a reply counts.
const std::array<std::string_view, 5> NO_KNOWLEDGE_PHRASES{
    "ยังไม่มีความรู้", "ไม่เข้าใจคำถาม", "กำลังเรียนรู้", "ยังไม่มีข้อมูล", "ยังไม่พบข้อมูล",
};

// Entries are lower case because messages are lowered before the lookup.
const std::array<std::string_view, 35> KEYWORD_STOP_WORDS{
    "an", "และ", "ไหม", "ครับ", "ยังไง", "เป็น", "should", "จะ", "มี", "of", "is", "for",
    "ได้", "in", "ทำไม", "are", "ไม่", "อะไร", "why", "this", "what", "ว่า", "to", "does",
    "ค่ะ", "ที่", "คือ", "ให้", "a", "can", "the", "do", "how", "กับ", "that",
};

}  // namespace pipeline::brain::v2::hub::adapter_tables
