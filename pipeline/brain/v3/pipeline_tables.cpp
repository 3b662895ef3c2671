// Fixed texts of the answer pipeline.

#include "pipeline/brain/v3/pipeline_tables.h"

namespace pipeline::brain::v3::tables {

// The header's extern declarations give these constexpr objects external linkage; without that
// include they would be local to this file.
constexpr std::string_view PARTICLE = "ครับ";

constexpr std::string_view NO_DATA_REPLY =
    "ขออภัยครับ ผมยังไม่มีข้อมูลเกี่ยวกับ{topic} ลองถามใหม่หรือถามเรื่องอื่นได้ครับ";

constexpr std::string_view NO_DATA_TOPIC = "เรื่องนี้";

// Goes before the closing particle: "ราคาทองขึ้นครับ" becomes "ราคาทองขึ้น (ข้อมูลจาก KB ณ 15
// มกราคม พ.ศ. 2567)ครับ".
constexpr std::string_view DATE_NOTE = "(ข้อมูลจาก KB ณ {date})";

constexpr std::array<std::string_view, 6> PRESENT_WORDS_THAI = {
    "ล่าสุด", "ปัจจุบัน", "ปีนี้", "เดือนนี้", "ช่วงนี้", "ตอนนี้",
};

// Lower case here, yet "CURRENT" in a question matches; "currency" does not.
constexpr std::array<std::string_view, 4> PRESENT_WORDS_ENGLISH = {
    "recent", "current", "latest", "now",
};

constexpr std::array<std::string_view, 12> THAI_MONTHS = {
    "มกราคม", "กุมภาพันธ์", "มีนาคม", "เมษายน", "พฤษภาคม", "มิถุนายน",
    "กรกฎาคม", "สิงหาคม", "กันยายน", "ตุลาคม", "พฤศจิกายน", "ธันวาคม",
};

// An array given fewer texts than its size still compiles, with empty views at the end.
static_assert(all_set(PRESENT_WORDS_THAI));
static_assert(all_set(PRESENT_WORDS_ENGLISH));
static_assert(all_set(THAI_MONTHS));

}  // namespace pipeline::brain::v3::tables
