#pragma once
// Recognises the replies that say the brain has nothing on a subject ("ขออภัยครับ ผมยังไม่มีข้อมูล…"), so
// that no stage, teacher, cache or score takes such a text for an answer.

#include <array>
#include <string_view>

namespace pipeline::brain::v2::reasoning {

// The heads a no-data reply begins with, longest first.
extern const std::array<std::string_view, 5> NO_DATA_REPLY_HEADS;

// True when the text, stripped of white space, begins with one of NO_DATA_REPLY_HEADS. Pure; any thread.
bool is_no_data_reply(std::string_view text);

}  // namespace pipeline::brain::v2::reasoning
