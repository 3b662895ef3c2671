// Step-type descriptions and teaching openers of the explainer, in order.

#include "pipeline/brain/v2/generate/explainer_tables.h"

namespace pipeline::brain::v2::generate::explainer_tables {

// clang-format off
constexpr std::array<StepDescription, 6> STEP_TYPE_DESCRIPTIONS = {{
    {"TRANSFORM", "ทำการแปลง"},
    {"CALL", "เรียกใช้"},
    {"CONDITION", "ตรวจสอบเงื่อนไข"},
    {"LOOP", "ทำซ้ำ"},
    {"RETURN", "ส่งคำตอบ"},
    {"ASSIGN", "กำหนดค่า"},
}};

constexpr std::array<std::string_view, 6> TEACHING_PROMPTS = {
    "ลองคิดดูว่า", "สังเกตว่า", "ถามตัวเองว่า", "มาดูกันว่า", "ลองพิจารณา", "คำถามคือ",
};

constexpr std::array<std::string_view, 5> TEACHING_INSIGHTS = {
    "สิ่งสำคัญคือ", "หลักการคือ", "เคล็ดลับคือ", "จุดเปลี่ยนสำคัญอยู่ที่", "ข้อสังเกตคือ",
};
// clang-format on

}  // namespace pipeline::brain::v2::generate::explainer_tables
