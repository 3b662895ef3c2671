/*
 * Holds the reasoner's constant data: starting principles with their confidence, keyword lists
 * that point a problem to a domain, and patterns that mark a fact as negative. The keyword lists
 * stay private and are reached through a table of spans, while the three public arrays are read
 * directly. Keywords and negation patterns are searched as substrings of lower-cased text, so
 * entries should be lower case. The header has to be included here, because its extern
 * declarations give these const arrays external linkage.
 */
#include "pipeline/brain/v2/reasoning/novel_reasoner_tables.h"

namespace pipeline::brain::v2::reasoning::novel_tables {

// Columns are domain, statement, confidence and source. The array size must match the rows: an
// extra row fails to compile, and a missing one leaves a blank principle with confidence 0. Tests
// rely on the six "general" rows, the four "math" rows and several of the confidences.
const std::array<BuiltinPrinciple, 25> PRINCIPLES = {{
    {"programming", "โปรแกรมคือชุดคำสั่งที่ทำงานตามลำดับ", 0.99, "axiom"},
    {"programming", "Bug เกิดจากสมมุติฐานที่ผิดเกี่ยวกับ state ของโปรแกรม", 0.9, "experience"},
    {"programming", "โค้ดที่เรียบง่ายกว่ามักจะดีกว่าโค้ดที่ซับซ้อน", 0.85, "principle"},
    {"programming", "ทุก input ต้องถูกตรวจสอบก่อนใช้งาน", 0.9, "principle"},
    {"programming", "Side effects ทำให้โค้ดเข้าใจยากและทดสอบยาก", 0.85, "experience"},
    {"programming", "ปัญหา performance ส่วนใหญ่เกิดจากจุดเดียว (bottleneck)", 0.8, "observation"},
    {"math", "ตัวเลขทำงานตามกฎที่คงที่เสมอ", 0.99, "axiom"},
    {"math", "ปัญหาซับซ้อนสามารถแบ่งเป็นปัญหาย่อยที่ง่ายกว่า", 0.95, "principle"},
    {"math", "Pattern ที่เกิดซ้ำสามารถสรุปเป็นสูตรได้", 0.9, "observation"},
    {"math", "การตรวจสอบคำตอบด้วยวิธีอื่นช่วยยืนยันความถูกต้อง", 0.9, "principle"},
    {"general", "ทุกผลมีเหตุ (causality)", 0.95, "axiom"},
    {"general", "รูปแบบที่เกิดซ้ำในอดีตมักเกิดซ้ำในอนาคต", 0.7, "observation"},
    {"general", "ระบบซับซ้อนมี emergent properties ที่ทำนายยาก", 0.8, "principle"},
    {"general", "คำอธิบายที่ง่ายที่สุดมักจะถูกต้อง (Occam's Razor)", 0.75, "principle"},
    {"general", "ข้อมูลไม่ครบ ทำให้สรุปผิดได้ (incomplete information bias)", 0.85, "observation"},
    {"general", "สหสัมพันธ์ไม่ได้หมายความว่าเป็นสาเหตุ (correlation != causation)", 0.9, "principle"},
    {"thai_culture", "การสื่อสารแบบไทยให้ความสำคัญกับความสุภาพและอ้อมค้อม", 0.9, "cultural"},
    {"thai_culture", "ลำดับชั้นและการเคารพผู้อาวุโสเป็นรากฐานของสังคมไทย", 0.9, "cultural"},
    {"thai_culture", "การรักษาหน้า (face-saving) มีอิทธิพลต่อการตัดสินใจ", 0.85, "cultural"},
    {"business", "รายรับต้องมากกว่ารายจ่ายเพื่อให้ธุรกิจอยู่รอด", 0.99, "axiom"},
    {"business", "ลูกค้าซื้อ value ไม่ใช่ feature", 0.85, "observation"},
    {"business", "ตลาดเปลี่ยนแปลงตลอดเวลา สิ่งที่ขายได้วันนี้อาจไม่ขายได้พรุ่งนี้", 0.8, "experience"},
    {"science", "สมมุติฐานต้องทดสอบได้ (falsifiable)", 0.95, "axiom"},
    {"science", "การทดลองที่ทำซ้ำได้คือหลักฐานที่แข็งแกร่ง", 0.95, "principle"},
    {"science", "พลังงานไม่สูญหาย แค่เปลี่ยนรูป (conservation of energy)", 0.99, "axiom"},
}};

namespace {

// clang-format off
constexpr std::array<std::string_view, 19> PROGRAMMING = {
    "code",
    "bug",
    "error",
    "function",
    "class",
    "api",
    "database",
    "โค้ด",
    "โปรแกรม",
    "ฟังก์ชัน",
    "บัก",
    "เว็บ",
    "แอป",
    "python",
    "java",
    "javascript",
    "sql",
    "deploy",
    "server",
};
// Substring search means "number" is also found in "numbers", and the short Thai entries can turn
// up inside longer words, since Thai is written without spaces between words.
constexpr std::array<std::string_view, 15> MATH = {
    "คำนวณ",
    "สมการ",
    "จำนวน",
    "บวก",
    "ลบ",
    "คูณ",
    "หาร",
    "calculate",
    "equation",
    "number",
    "formula",
    "algebra",
    "เรขาคณิต",
    "probability",
    "statistics",
};
// "DNA" is kept as written: texts are lower-cased before the search, so it never matches.
constexpr std::array<std::string_view, 14> SCIENCE = {
    "วิทยาศาสตร์",
    "ทดลอง",
    "สมมุติฐาน",
    "ธาตุ",
    "เซลล์",
    "science",
    "experiment",
    "hypothesis",
    "chemical",
    "physics",
    "พลังงาน",
    "แรง",
    "อุณหภูมิ",
    "DNA",
};
// No space is needed around a Thai keyword: "ลูกค้าไม่ซื้อ ตลาดเปลี่ยน" holds both "ลูกค้า" and
// "ตลาด".
constexpr std::array<std::string_view, 14> BUSINESS = {
    "ธุรกิจ",
    "ลูกค้า",
    "ตลาด",
    "ขาย",
    "กำไร",
    "ขาดทุน",
    "business",
    "customer",
    "market",
    "revenue",
    "profit",
    "แผน",
    "strategy",
    "การแข่งขัน",
};
// "หน้า" is a common part of other words. "หน้าเว็บ" (web page) holds it and also "เว็บ" from the
// programming list, one hit each, and the tie goes to programming as the earlier domain.
constexpr std::array<std::string_view, 10> THAI_CULTURE = {
    "ไทย",
    "วัฒนธรรม",
    "ประเพณี",
    "สังคม",
    "ครอบครัว",
    "สุภาพ",
    "เคารพ",
    "ผู้อาวุโส",
    "หน้า",
    "ศาสนา",
};
// clang-format on

}  // namespace

// The spans do not own their keywords; they stay valid because the lists above have static
// storage. Row order decides ties, so moving a row can change the detected domain. A new domain
// also needs the size raised here and in the header.
const std::array<DomainKeywords, 5> DOMAIN_KEYWORDS = {{
    {"programming", PROGRAMMING},
    {"math", MATH},
    {"science", SCIENCE},
    {"business", BUSINESS},
    {"thai_culture", THAI_CULTURE},
}};

// clang-format off
const std::array<std::string_view, 20> NEGATION_PATTERNS = {
    "ไม่",
    "ไม่ใช่",
    "ไม่ได้",
    "ไม่ถูก",
    "ผิด",
    "ล้มเหลว",
    "not",
    "never",
    "no",
    "false",
    "wrong",
    "fail",
    "incorrect",
    "impossible",
    "unlikely",
    "contradicts",
    "ตรงข้าม",
    "ขัดแย้ง",
    "ไม่สอดคล้อง",
    "ไม่ตรง",
};
// clang-format on

}  // namespace pipeline::brain::v2::reasoning::novel_tables
