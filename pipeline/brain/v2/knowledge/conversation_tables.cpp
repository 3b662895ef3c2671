/*
 * Holds the reference words that conversation code looks for and the fixed Thai labels for user
 * context and summaries.
 */
#include "pipeline/brain/v2/knowledge/conversation_tables.h"

namespace pipeline::brain::v2::knowledge {

constexpr std::array<std::string_view, 8> REFERENCE_WORDS_DATA = {
    "มัน", "ตัวนั้น", "อันนั้น", "สิ่งนั้น", "เรื่องนั้น", "it", "that one", "the same",
};
const std::array<std::string_view, 8> REFERENCE_WORDS = REFERENCE_WORDS_DATA;
// Must equal the number of Thai words at the front of the list; entries from this index on are
// matched by regex.
const std::size_t REFERENCE_THAI_COUNT = 5;

const std::string_view USER_CONTEXT_HEADER = "เคยคุย:";
const std::string_view USER_CONTEXT_NO_TOPIC = "ทั่วไป";
const std::string_view SUMMARY_TOPICS = "หัวข้อ: ";
const std::string_view SUMMARY_START = "เริ่มจาก: ";
const std::string_view SUMMARY_END = "จบที่: ";
const std::string_view SUMMARY_GENERAL = "บทสนทนาทั่วไป";

}  // namespace pipeline::brain::v2::knowledge
