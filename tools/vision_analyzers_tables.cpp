/*
 * Holds the constant tables that decide an image's sub-type, confidence and agent, one set per
 * domain. Each accessor at the end ties a domain's defaults to its patterns or keyword groups and
 * its routes. Matching stops at the first hit, so the order of pattern rows and keyword groups is
 * part of the behaviour, and the confidence of a later row does not matter. Sub-type names link
 * the tables: a name in a pattern or group must be spelled the same in the routing table, or the
 * default agent is used.
 */
#include "tools/vision_analyzers_tables.h"

#include <array>

#include "tools/vision_analyzers.h"

namespace tools {

// One entry per line, as the tables are read and counted.
// clang-format off

const std::string_view MEDICAL_DISCLAIMER =
    "ข้อมูลเพื่อการศึกษาเท่านั้น ไม่ใช่การวินิจฉัย — For educational purposes only, not a diagnosis";

namespace analyzer_tables {
// Entries must be lower case because they are searched in lower-cased text. The size is fixed by
// COLOR_COUNT: one entry too many does not compile, while one too few leaves an empty view that is
// found in every text. The extern declaration in the included header gives this const array
// external linkage.
const std::array<std::string_view, COLOR_COUNT> COLORS{
    "red", "blue", "green", "black", "white", "yellow", "pink",
    "แดง", "น้ำเงิน", "เขียว", "ดำ", "ขาว", "เหลือง", "ชมพู",
};
}  // namespace analyzer_tables

namespace {

// The broad words for detail and interior come last, so "electrical detail" is electrical. The
// first row accepts ผัง only before ชั้น or พื้น, which leaves ผังบริเวณ to site_plan.
constexpr std::array<SubTypePattern, 10> BUILDING_PATTERNS{{
    {R"(floor\s*plan|แปลน|ผัง(ชั้น|พื้น))", "floor_plan", 0.85},
    {R"(site\s*plan|ผังบริเวณ)", "site_plan", 0.8},
    {R"(elevation|รูปด้าน)", "elevation", 0.8},
    {R"(section|รูปตัด|ภาพตัด)", "section", 0.8},
    {R"(foundation|ฐานราก)", "foundation", 0.85},
    {R"(structural|โครงสร้าง|เสา|คาน|beam|column)", "structural", 0.8},
    {R"(electrical|ไฟฟ้า|wiring|breaker|load\s*schedule)", "electrical", 0.8},
    {R"(plumbing|สุขาภิบาล|ประปา|ท่อ|fixture)", "plumbing", 0.8},
    {R"(detail|รายละเอียด)", "detail", 0.7},
    {R"(interior|ภายใน|ตกแต่ง)", "interior", 0.7},
}};
// Row order has no effect on routing, but it is the order in which SUB_TYPES() lists the names.
constexpr std::array<AgentRoute, 10> BUILDING_ROUTING{{
    {"floor_plan", "architect"},
    {"site_plan", "architect"},
    {"elevation", "architect"},
    {"section", "architect"},
    {"foundation", "structural"},
    {"structural", "structural"},
    {"electrical", "electrical"},
    {"plumbing", "plumbing"},
    {"detail", "draftsman"},
    {"interior", "interior"},
}};

// Candlestick must stay ahead of bar_chart, because แท่งเทียน contains แท่ง and would otherwise be
// taken for a bar chart. The table row comes last since words such as "column" and "header" can
// occur in other charts.
constexpr std::array<SubTypePattern, 7> CHART_PATTERNS{{
    {R"(candlestick|OHLC|open\s*high\s*low|แท่งเทียน)", "candlestick", 0.85},
    {R"(dashboard|แดชบอร์ด)", "dashboard", 0.8},
    {R"(heatmap|heat\s*map)", "heatmap", 0.8},
    {R"(pie\s*chart|วงกลม|pie)", "pie_chart", 0.8},
    {R"(bar\s*chart|แท่ง|bar\s*graph)", "bar_chart", 0.75},
    {R"(line\s*chart|line\s*graph|เส้น|trend)", "line_chart", 0.75},
    {R"(table|ตาราง|row|column|header)", "table", 0.7},
}};
constexpr std::array<AgentRoute, 7> CHART_ROUTING{{
    {"candlestick", "trader"},
    {"dashboard", "biz_analyst"},
    {"bar_chart", "general_analyst"},
    {"line_chart", "general_analyst"},
    {"pie_chart", "general_analyst"},
    {"table", "general_analyst"},
    {"heatmap", "general_analyst"},
}};

// id_card must come before letter: หนังสือเดินทาง begins with หนังสือ, which is a letter word. The
// trailing \s after เรียน requires white space there, as in a salutation.
constexpr std::array<SubTypePattern, 7> DOCUMENT_PATTERNS{{
    {R"(contract|สัญญา|agreement|ข้อตกลง)", "contract", 0.85},
    {R"(invoice|ใบแจ้งหนี้|ใบกำกับภาษี|tax\s*invoice)", "invoice", 0.85},
    {R"(receipt|ใบเสร็จ|ใบรับเงิน)", "receipt", 0.85},
    {R"(id\s*card|บัตรประชาชน|passport|หนังสือเดินทาง)", "id_card", 0.85},
    {R"(form|แบบฟอร์ม|application)", "form", 0.75},
    {R"(letter|จดหมาย|หนังสือ|เรียน\s)", "letter", 0.75},
    {R"(report|รายงาน|สรุป)", "report", 0.7},
}};
constexpr std::array<AgentRoute, 7> DOCUMENT_ROUTING{{
    {"contract", "legal"},
    {"invoice", "accounting"},
    {"receipt", "accounting"},
    {"form", "secretary"},
    {"letter", "secretary"},
    {"id_card", "secretary"},
    {"report", "general_analyst"},
}};

// Upper-case words such as CBC and BP match the lower-cased search text only because compiled()
// ignores case by default. The first row accepts "xray", "x-ray" and "x ray".
constexpr std::array<SubTypePattern, 7> MEDICAL_PATTERNS{{
    {R"(x[\-\s]?ray|เอกซเรย์|radiograph)", "xray", 0.85},
    {R"(ct\s*scan|computed\s*tomography|ซีที)", "ct_scan", 0.85},
    {R"(mri|magnetic\s*resonance|เอ็มอาร์ไอ)", "mri", 0.85},
    {R"(lab\s*result|ผลแล็บ|ผลตรวจ|CBC|BUN|creatinine)", "lab_result", 0.8},
    {R"(vital|สัญญาณชีพ|BP|heart\s*rate|SpO2)", "vital_chart", 0.8},
    {R"(prescription|rx|ใบสั่งยา|ยา|medication)", "prescription", 0.8},
    {R"(anatomy|กายวิภาค|organ|อวัยวะ)", "anatomy", 0.7},
}};
// Every route equals the default agent, yet the rows are still needed, because SUB_TYPES() reads
// its names from here.
constexpr std::array<AgentRoute, 7> MEDICAL_ROUTING{{
    {"xray", "medical_general"},
    {"ct_scan", "medical_general"},
    {"mri", "medical_general"},
    {"lab_result", "medical_general"},
    {"vital_chart", "medical_general"},
    {"prescription", "medical_general"},
    {"anatomy", "medical_general"},
}};

// Price and product words come last, so a priced item whose text also mentions a logo is branding
// at 0.8, not product_photo at 0.7.
constexpr std::array<SubTypePattern, 5> PRODUCT_PATTERNS{{
    {R"(brand|logo|แบรนด์|โลโก้|branding)", "branding", 0.8},
    {R"(store|display|ร้าน|ชั้นวาง|shelf)", "store_display", 0.8},
    {R"(catalog|แคตตาล็อก|catalogue)", "catalog", 0.8},
    {R"(package|packaging|บรรจุภัณฑ์|กล่อง)", "packaging", 0.75},
    {R"(product|สินค้า|price|ราคา)", "product_photo", 0.7},
}};
constexpr std::array<AgentRoute, 5> PRODUCT_ROUTING{{
    {"product_photo", "marketing"},
    {"packaging", "marketing"},
    {"store_display", "marketing"},
    {"branding", "graphic"},
    {"catalog", "sales"},
}};

// Keywords are matched anywhere in the lower-cased text, even inside longer words, so they must be
// lower case, and short ones such as "app" also hit "apple".
constexpr std::array<std::string_view, 6> SCREENSHOT_WORDS{"screenshot", "screen", "desktop", "browser", "app", "ui"};
constexpr std::array<std::string_view, 5> DIAGRAM_WORDS{"diagram", "flowchart", "uml", "workflow", "ไดอะแกรม"};
constexpr std::array<std::string_view, 5> ILLUSTRATION_WORDS{"illustration", "drawing", "art", "sketch", "ภาพวาด"};
// Diagram has to precede illustration: "flowchart" contains "art" and would otherwise become an
// illustration. The groups hold spans into the word arrays above, which therefore need static
// storage.
constexpr std::array<KeywordGroup, 3> GENERAL_GROUPS{{
    {"screenshot", SCREENSHOT_WORDS, 0.55},
    {"diagram", DIAGRAM_WORDS, 0.55},
    {"illustration", ILLUSTRATION_WORDS, 0.55},
}};
// "photo" has no keyword group; it is reached only as the default type.
constexpr std::array<AgentRoute, 4> GENERAL_ROUTING{{
    {"photo", "orchestrator"},
    {"screenshot", "orchestrator"},
    {"diagram", "orchestrator"},
    {"illustration", "orchestrator"},
}};

}  // namespace

const AnalyzerTable& building_analyzer_table() {
    // A static object gives the same address on every call, which add_details relies on to
    // recognise the domain. Being constexpr, it needs no run-time initialisation. The default
    // confidence of 0.5 lies below that of each pattern, so a match always scores higher than no
    // match.
    static constexpr AnalyzerTable T{"building", "floor_plan", 0.5, "architect", BUILDING_PATTERNS, {}, BUILDING_ROUTING};
    return T;
}
const AnalyzerTable& chart_analyzer_table() {
    static constexpr AnalyzerTable T{"chart", "bar_chart", 0.4, "general_analyst", CHART_PATTERNS, {}, CHART_ROUTING};
    return T;
}
const AnalyzerTable& document_analyzer_table() {
    static constexpr AnalyzerTable T{"document", "report", 0.4, "secretary", DOCUMENT_PATTERNS, {}, DOCUMENT_ROUTING};
    return T;
}
const AnalyzerTable& medical_analyzer_table() {
    static constexpr AnalyzerTable T{"medical", "anatomy", 0.4, "medical_general", MEDICAL_PATTERNS, {}, MEDICAL_ROUTING};
    return T;
}
const AnalyzerTable& product_analyzer_table() {
    static constexpr AnalyzerTable T{"product", "product_photo", 0.45, "marketing", PRODUCT_PATTERNS, {}, PRODUCT_ROUTING};
    return T;
}
const AnalyzerTable& general_analyzer_table() {
    // With no patterns, refine_type goes straight to the keyword groups.
    static constexpr AnalyzerTable T{"general", "photo", 0.3, "orchestrator", {}, GENERAL_GROUPS, GENERAL_ROUTING};
    return T;
}

// clang-format on

}  // namespace tools
