// Domain keywords, one per line; the array sizes are the counts of each column's list.
#include "pipeline/brain/abacus/config.h"

namespace pipeline::brain::abacus {

namespace {

// clang-format off
constexpr std::array<std::string_view, 11> MEDICAL = {
    "หมอ",
    "โรค",
    "ยา",
    "สุขภาพ",
    "อาการ",
    "รักษา",
    "ผู้ป่วย",
    "medical",
    "health",
    "doctor",
    "disease",
};
// The size is written by hand: a number larger than the list leaves empty string_views at the end,
// and a smaller one does not compile. Adding a word here means raising this size and NUM_KEYWORDS
// together, or the total in the config test no longer agrees.
constexpr std::array<std::string_view, 11> LEGAL = {
    "กฎหมาย",
    "สัญญา",
    "พ.ร.บ",
    "จดทะเบียน",
    "ฟ้อง",
    "ศาล",
    "ทนาย",
    "legal",
    "law",
    "contract",
    "court",
};
constexpr std::array<std::string_view, 10> ACCOUNTING = {
    "บัญชี",
    "ภาษี",
    "งบ",
    "ค่าใช้จ่าย",
    "รายได้",
    "ใบเสร็จ",
    "accounting",
    "tax",
    "invoice",
    "budget",
};
constexpr std::array<std::string_view, 6> ENGINEERING = {
    "วิศวกรรม",
    "ระบบ",
    "เครื่องจักร",
    "engineering",
    "system",
    "machine",
};
// "แปลน" begins with LANGUAGE's "แปล", and "ออกแบบอาคาร" begins with CREATIVE's "ออกแบบ", so a
// text with one of these words also holds a keyword of the other column.
constexpr std::array<std::string_view, 7> ARCHITECT = {
    "สถาปัตย์",
    "แบบบ้าน",
    "แปลน",
    "ออกแบบอาคาร",
    "architect",
    "building",
    "floor plan",
};
constexpr std::array<std::string_view, 8> STRUCTURAL = {
    "โครงสร้าง",
    "เสา",
    "คาน",
    "ฐานราก",
    "structural",
    "beam",
    "column",
    "foundation",
};
constexpr std::array<std::string_view, 7> ELECTRICAL = {
    "ไฟฟ้า",
    "สายไฟ",
    "breaker",
    "วงจร",
    "electrical",
    "wiring",
    "circuit",
};
// "ท่อ" is also the start of LIFESTYLE's "ท่องเที่ยว", so a text about travel holds this keyword
// too.
constexpr std::array<std::string_view, 6> PLUMBING = {
    "ประปา",
    "ท่อ",
    "สุขภัณฑ์",
    "plumbing",
    "pipe",
    "fixture",
};
constexpr std::array<std::string_view, 5> INTERIOR = {
    "ตกแต่ง",
    "เฟอร์นิเจอร์",
    "interior",
    "furniture",
    "decoration",
};
constexpr std::array<std::string_view, 5> LANDSCAPE = {
    "สวน",
    "ภูมิทัศน์",
    "ต้นไม้",
    "landscape",
    "garden",
};
// Some entries keep their capitals ("UI", "React") and others are lower case, so a comparison with
// lowered text has to lower the keyword as well.
constexpr std::array<std::string_view, 8> FRONTEND = {
    "หน้าเว็บ",
    "UI",
    "UX",
    "React",
    "HTML",
    "CSS",
    "frontend",
    "component",
};
// "server" stands here and again in DEVOPS. Both lists count it, so the keyword total is one of
// entries and not of distinct words.
constexpr std::array<std::string_view, 7> BACKEND = {
    "API",
    "server",
    "database",
    "backend",
    "endpoint",
    "query",
    "SQL",
};
constexpr std::array<std::string_view, 7> DEVOPS = {
    "deploy",
    "Docker",
    "CI/CD",
    "server",
    "devops",
    "kubernetes",
    "container",
};
constexpr std::array<std::string_view, 7> SECURITY = {
    "ความปลอดภัย",
    "encrypt",
    "hack",
    "firewall",
    "security",
    "vulnerability",
    "auth",
};
// "smart contract" holds LEGAL's "contract" and, inside "smart", CREATIVE's "art".
constexpr std::array<std::string_view, 7> BLOCKCHAIN = {
    "blockchain",
    "smart contract",
    "token",
    "DeFi",
    "wallet",
    "solidity",
    "Web3",
};
// "แผนธุรกิจ" contains "ธุรกิจ" from this same list, so a text with the longer word holds two
// keywords of the column.
constexpr std::array<std::string_view, 6> BUSINESS = {
    "ธุรกิจ",
    "กลยุทธ์",
    "แผนธุรกิจ",
    "business",
    "strategy",
    "revenue",
};
constexpr std::array<std::string_view, 7> MARKETING = {
    "การตลาด",
    "โฆษณา",
    "แบรนด์",
    "marketing",
    "ads",
    "brand",
    "campaign",
};
constexpr std::array<std::string_view, 7> TRADING = {
    "เทรด",
    "หุ้น",
    "forex",
    "crypto",
    "chart",
    "trading",
    "investment",
};
constexpr std::array<std::string_view, 7> EDUCATION = {
    "เรียน",
    "สอน",
    "หลักสูตร",
    "education",
    "course",
    "learn",
    "teach",
};
// "วิทยาศาสตร์" contains MEDICAL's two-letter "ยา", which makes that short word part of a science
// text too.
constexpr std::array<std::string_view, 7> SCIENCE = {
    "วิทยาศาสตร์",
    "ฟิสิกส์",
    "เคมี",
    "ชีวะ",
    "science",
    "physics",
    "chemistry",
};
constexpr std::array<std::string_view, 7> CREATIVE = {
    "ออกแบบ",
    "กราฟิก",
    "สร้างสรรค์",
    "creative",
    "design",
    "graphic",
    "art",
};
constexpr std::array<std::string_view, 6> LANGUAGE = {
    "ภาษา",
    "แปล",
    "ไวยากรณ์",
    "language",
    "translate",
    "grammar",
};
constexpr std::array<std::string_view, 7> LIFESTYLE = {
    "อาหาร",
    "ท่องเที่ยว",
    "ออกกำลังกาย",
    "lifestyle",
    "food",
    "travel",
    "fitness",
};
constexpr std::array<std::string_view, 6> GENERAL = {
    "ทั่วไป",
    "อธิบาย",
    "คืออะไร",
    "general",
    "explain",
    "what is",
};

// clang-format on

}  // namespace

// Row i must carry the name in COLUMNS[i]; the config test compares the two position by position.
// The rows hold 172 entries in all, starting 11 + 11 + 10 = 32 for the first three. A row beyond
// NUM_COLUMNS does not compile, but a missing one would leave an empty row at the end.
const std::array<KeywordRow, NUM_COLUMNS> DOMAIN_KEYWORDS = {{
    {"medical", MEDICAL},         {"legal", LEGAL},         {"accounting", ACCOUNTING},
    {"engineering", ENGINEERING}, {"architect", ARCHITECT}, {"structural", STRUCTURAL},
    {"electrical", ELECTRICAL},   {"plumbing", PLUMBING},   {"interior", INTERIOR},
    {"landscape", LANDSCAPE},     {"frontend", FRONTEND},   {"backend", BACKEND},
    {"devops", DEVOPS},           {"security", SECURITY},   {"blockchain", BLOCKCHAIN},
    {"business", BUSINESS},       {"marketing", MARKETING}, {"trading", TRADING},
    {"education", EDUCATION},     {"science", SCIENCE},     {"creative", CREATIVE},
    {"language", LANGUAGE},       {"lifestyle", LIFESTYLE}, {"general", GENERAL},
}};

}  // namespace pipeline::brain::abacus
