#pragma once
// Literal vocabulary of the session and user memories.

#include <array>
#include <string_view>

namespace pipeline::brain::v2::knowledge {

// Tried in this order; the first five (Thai) match anywhere, the last three (English) as whole words.
extern const std::array<std::string_view, 8> REFERENCE_WORDS;
extern const std::size_t REFERENCE_THAI_COUNT;

extern const std::string_view USER_CONTEXT_HEADER;    // "เคยคุย:"
extern const std::string_view USER_CONTEXT_NO_TOPIC;  // "ทั่วไป"
extern const std::string_view SUMMARY_TOPICS;         // "หัวข้อ: "
extern const std::string_view SUMMARY_START;          // "เริ่มจาก: "
extern const std::string_view SUMMARY_END;            // "จบที่: "
extern const std::string_view SUMMARY_GENERAL;        // "บทสนทนาทั่วไป"

}  // namespace pipeline::brain::v2::knowledge
