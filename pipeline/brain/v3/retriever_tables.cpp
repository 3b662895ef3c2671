#include "pipeline/brain/v3/retriever_tables.h"

namespace pipeline::brain::v3::tables {

// clang-format off
constexpr std::array<std::string_view, 39> RETRIEVER_STOP_WORDS = {
    "ไหม",
    "หรือ",
    "หมายความว่า",
    "วิธี",
    "ครับ",
    "ทำงาน",
    "เกี่ยว",
    "ยังไง",
    "เป็น",
    "มีอะไร",
    "แบบ",
    "มี",
    "มีประโยชน์",
    "is",
    "เกี่ยวกับ",
    "อธิบาย",
    "ทำงานอย่างไร",
    "ได้",
    "หมายถึง",
    "อย่างไร",
    "ทำไม",
    "นะครับ",
    "are",
    "อะไร",
    "why",
    "คืออะไร",
    "what",
    "นะ",
    "แตกต่างกัน",
    "ดีอย่างไร",
    "บ้าง",
    "ค่ะ",
    "เกิดจากอะไร",
    "คือ",
    "เพราะ",
    "บอก",
    "the",
    "how",
    "ทำงานยังไง",
};
// clang-format on

}  // namespace pipeline::brain::v3::tables
