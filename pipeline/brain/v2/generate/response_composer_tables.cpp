// Vocabulary and texts of the response composer, in order.

#include "pipeline/brain/v2/generate/response_composer_tables.h"

namespace pipeline::brain::v2::generate::composer_tables {

// clang-format off
constexpr std::array<KeyText, 8> PERSPECTIVE_LABELS = {{
    {"technical", "มุมมองเทคนิค"},
    {"user", "มุมมองผู้ใช้"},
    {"business", "มุมมองธุรกิจ"},
    {"risk", "มุมมองความเสี่ยง"},
    {"creative", "มุมมองสร้างสรรค์"},
    {"historical", "มุมมองประวัติศาสตร์"},
    {"ethical", "มุมมองจริยธรรม"},
    {"practical", "มุมมองปฏิบัติ"},
}};

// Each row ties one keyword to one perspective. The tests settle equal scores by table order, so
// "api risk" gives technical before risk; moving a block of rows can change the result. The array
// size must match the number of rows: a larger size leaves empty keywords at the end, and an empty
// text is found in every string.
constexpr std::array<KeyText, 56> PERSPECTIVE_KEYWORDS = {{
    {"technical", "code"},
    {"technical", "api"},
    {"technical", "database"},
    {"technical", "algorithm"},
    {"technical", "server"},
    {"technical", "deploy"},
    {"technical", "โค้ด"},
    {"technical", "ระบบ"},
    {"technical", "เซิร์ฟเวอร์"},
    {"technical", "อัลกอริทึม"},
    {"technical", "สถาปัตยกรรม"},
    {"user", "user"},
    {"user", "ux"},
    {"user", "ใช้งาน"},
    {"user", "ลูกค้า"},
    {"user", "ผู้ใช้"},
    {"user", "สะดวก"},
    {"user", "ง่าย"},
    {"business", "roi"},
    {"business", "revenue"},
    {"business", "cost"},
    {"business", "profit"},
    {"business", "ธุรกิจ"},
    {"business", "ต้นทุน"},
    {"business", "กำไร"},
    {"business", "รายได้"},
    {"business", "ตลาด"},
    {"business", "ลงทุน"},
    {"risk", "risk"},
    {"risk", "ความเสี่ยง"},
    {"risk", "ปัญหา"},
    {"risk", "อันตราย"},
    {"risk", "ข้อเสีย"},
    {"risk", "เสียหาย"},
    {"creative", "ไอเดีย"},
    {"creative", "สร้างสรรค์"},
    {"creative", "creative"},
    {"creative", "ออกแบบ"},
    {"creative", "innovation"},
    {"historical", "ประวัติ"},
    {"historical", "history"},
    {"historical", "เดิม"},
    {"historical", "ก่อนหน้า"},
    {"historical", "อดีต"},
    {"historical", "วิวัฒนาการ"},
    {"ethical", "จริยธรรม"},
    {"ethical", "ศีลธรรม"},
    {"ethical", "ethical"},
    {"ethical", "ถูกต้อง"},
    {"ethical", "ยุติธรรม"},
    {"practical", "ทำจริง"},
    {"practical", "ปฏิบัติ"},
    {"practical", "practical"},
    {"practical", "ลงมือ"},
    {"practical", "ขั้นตอน"},
    {"practical", "วิธี"},
}};

// Some entries lie inside others: "กับ" ends "พร้อมกับ" and "ทั้ง" ends "อีกทั้ง", so a substring
// search for the short one also hits the long one.
constexpr std::array<std::string_view, 8> CONJUNCTIONS = {
    "และ",
    "กับ",
    "แล้วก็",
    "รวมถึง",
    "พร้อมกับ",
    "ทั้ง",
    "อีกทั้ง",
    "นอกจากนี้",
};

// "อะไร" also lies inside the list marker "มีอะไรบ้าง". The tests expect the list format for such
// a query, so list markers have to be tried before these.
constexpr std::array<std::string_view, 10> QUESTION_MARKERS = {
    "อะไร",
    "ทำไม",
    "ยังไง",
    "อย่างไร",
    "เท่าไหร่",
    "เมื่อไหร่",
    "ที่ไหน",
    "ใคร",
    "แค่ไหน",
    "กี่",
};

constexpr std::array<std::string_view, 12> COMPARISON_MARKERS = {
    "เทียบกับ",
    "ต่างกันยังไง",
    "ต่างจาก",
    "เปรียบเทียบ",
    "vs",
    "versus",
    "compared to",
    "กับ...ต่างกัน",
    "ดีกว่า",
    "แย่กว่า",
    "เหมือนกัน",
    "คล้ายกัน",
};

// "กี่อย่าง" and "กี่ประเภท" both begin with the question marker "กี่", another overlap that makes
// the order of the checks matter.
constexpr std::array<std::string_view, 10> LIST_MARKERS = {
    "มีอะไรบ้าง",
    "ยกตัวอย่าง",
    "ทั้งหมด",
    "รายการ",
    "ลิสต์",
    "list",
    "เช่น",
    "หลายอย่าง",
    "กี่อย่าง",
    "กี่ประเภท",
};

// "ขั้นตอน" and "วิธี" are practical keywords too, so one word in a query can steer both format
// and perspective.
constexpr std::array<std::string_view, 9> STEP_MARKERS = {
    "ขั้นตอน",
    "วิธี",
    "how to",
    "ทำยังไง",
    "ทำอย่างไร",
    "step",
    "tutorial",
    "สอน",
    "แนะนำวิธี",
};

// The guideline puts this text straight after "ตอบในรูปแบบ", so a new entry must read on from that
// phrase.
constexpr std::array<KeyText, 7> FORMAT_DESCRIPTIONS = {{
    {"prose", "ข้อความย่อหน้า ต่อเนื่อง อ่านง่าย"},
    {"list", "รายการ/bullet points แต่ละข้อชัดเจน"},
    {"table", "ตาราง เปรียบเทียบข้อมูลเป็นคอลัมน์"},
    {"steps", "ขั้นตอน 1-2-3 ทำตามได้ทันที"},
    {"comparison", "เปรียบเทียบสองฝั่งพร้อมวิเคราะห์"},
    {"qa", "คำถาม-คำตอบ ตรงประเด็น"},
    {"summary", "สรุปกระชับ เน้นประเด็นหลัก"},
}};

// The keys are the same six as in the suffix table; a new tone needs a row in both.
constexpr std::array<KeyText, 6> TONE_DESCRIPTIONS = {{
    {"formal", "ทางการ สุภาพ เป็นระเบียบ"},
    {"casual", "เป็นกันเอง สบายๆ"},
    {"empathetic", "เข้าใจ ใส่ใจ ให้กำลังใจ"},
    {"technical", "เชิงเทคนิค ตรงไปตรงมา ใช้ศัพท์เฉพาะ"},
    {"encouraging", "ให้กำลังใจ สร้างแรงบันดาลใจ"},
    {"neutral", "เป็นกลาง ไม่มีอารมณ์พิเศษ"},
}};

// The ending goes in front of closing punctuation: formal turns "จริงหรือ?" into "จริงหรือครับ?".
constexpr std::array<KeyText, 6> TONE_SUFFIXES = {{
    {"formal", "ครับ"},
    {"casual", "นะ"},
    {"empathetic", "ครับ"},
    {"technical", ""},
    {"encouraging", "ครับ"},
    {"neutral", ""},
}};

// Rows run from least to most detail. The deep row's 2 appears in the guidelines as "at least 2
// examples".
constexpr std::array<DepthConfig, 4> DEPTH_CONFIGS = {{
    {"shallow", 50, 0, "minimal"},
    {"moderate", 150, 1, "key_points"},
    {"deep", 400, 2, "thorough"},
    {"exhaustive", 800, 3, "comprehensive"},
}};

// Neighbouring ranges share a bound. For moderate the plan aims at the midpoint, (80 + 200) / 2 =
// 140 words.
constexpr std::array<LengthTarget, 4> LENGTH_TARGETS = {{
    {"brief", 30, 80},
    {"moderate", 80, 200},
    {"detailed", 200, 500},
    {"comprehensive", 500, 1200},
}};

// Order is priority: a query without keywords that asks for three perspectives gets practical,
// technical and user.
constexpr std::array<std::string_view, 8> DEFAULT_PERSPECTIVES = {
    "practical", "technical", "user", "business", "risk", "creative", "historical", "ethical",
};
// clang-format on

}  // namespace pipeline::brain::v2::generate::composer_tables
