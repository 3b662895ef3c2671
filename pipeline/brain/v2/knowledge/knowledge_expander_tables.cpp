/*
 * Holds the sentence patterns and word lists that turn Thai and English text into facts, tags and
 * gap questions. Row order carries meaning: the first pattern that fits a sentence decides its
 * fact type, and gaps are reported from the top down. Each table is a constexpr array copied into
 * the const object that the header declares extern. Sizes are spelled out here and in the header
 * and must agree; too many rows fail to compile, while too few leave empty rows at the end.
 */
#include "pipeline/brain/v2/knowledge/knowledge_expander_tables.h"

namespace pipeline::brain::v2::knowledge {

// Thai rows first. The lazy subject ends before the first place where the trigger fits.
constexpr std::array<ExpanderPattern, 14> EXPANDER_PATTERNS_DATA = {{
    {R"((.+?)(?:คือ|หมายถึง|แปลว่า|นิยามว่า)\s*(.*))", "definition", "is"},
    {R"((.+?)\s+เป็น\s+(.*?)(?:[,.]|$))", "definition", "is"},
    {R"((.+?)(?:ทำให้|เป็นสาเหตุ(?:ของ)?|ส่งผลให้|นำไปสู่|ก่อให้เกิด)\s*(.*))", "causation", "causes"},
    {R"((.+?)(?:มี|ใช้|ต้องการ|ประกอบด้วย|รวมถึง|รองรับ)\s*(.*))", "relation", "has"},
    {R"((.+?)(?:ดีกว่า|เร็วกว่า|แพงกว่า|ถูกกว่า|ใหญ่กว่า|เล็กกว่า|สูงกว่า|ต่ำกว่า|มากกว่า|น้อยกว่า)\s*(.*))", "comparison",
     "better_than"},
    {R"((.+?)\s+(?:เร็ว|ช้า|ดี|แย่|ใหญ่|เล็ก|แพง|ถูก|เสถียร|ไม่เสถียร)(?:\s*$|[,.])())", "property", "is"},
    {R"((.+?)(?:มี|ราคา|ขนาด|จำนวน|น้ำหนัก|ความยาว)\s*(\d[\d,.]*\s*\S+))", "quantity", "has_quantity"},
    {R"((.+?)(?:เกิดขึ้น(?:เมื่อ)?|สร้างเมื่อ|เริ่มเมื่อ|สิ้นสุดเมื่อ|จบเมื่อ)\s*(.*))", "temporal", "occurred_at"},
    {R"((.+?)\s+(?:is|are|was|were)\s+(?:(?:a|an|the)\s+)?(.*?)(?:[,.]|$))", "definition", "is"},
    {R"((.+?)\s+(?:causes|cause|leads\s+to|lead\s+to|results\s+in|result\s+in|produces|produce|triggers|trigger)\s+(.*))",
     "causation", "causes"},
    {R"((.+?)\s+(?:has|have|had|uses|use|requires|require|contains|contain|includes|include|supports|support)\s+(.*))",
     "relation", "has"},
    {R"((.+?)\s+is\s+(?:\w+er|more\s+\w+|less\s+\w+)\s+than\s+(.*))", "comparison", "compared_to"},
    {R"((.+?)\s+(?:has|costs|cost|weighs|weigh|measures|measure)\s+(\d[\d,.]*\s*\S+))", "quantity",
     "has_quantity"},
    {R"((.+?)\s+(?:happened|occurred|started|ended|was\s+(?:created|built|founded))\s+(?:in|on|at)\s+(.*))",
     "temporal", "occurred_at"},
}};
// The copy is constant-initialised, so static initialisers in other files already see the rows
// filled.
const std::array<ExpanderPattern, 14> EXPANDER_PATTERNS = EXPANDER_PATTERNS_DATA;

// The same ten words as in the property row's pattern. That row's second group captures nothing,
// so a word added to one list belongs in the other too.
constexpr std::array<std::string_view, 10> EXPANDER_PROPERTY_WORDS_DATA = {
    "เร็ว", "ช้า", "ดี", "แย่", "ใหญ่", "เล็ก", "แพง", "ถูก", "เสถียร", "ไม่เสถียร",
};
const std::array<std::string_view, 10> EXPANDER_PROPERTY_WORDS = EXPANDER_PROPERTY_WORDS_DATA;

// Matching ignores word boundaries, so short words reach far: "go" also sits in "good" and "rust"
// in "trust".
constexpr std::array<ExpanderTagRule, 3> EXPANDER_TAG_RULES_DATA = {{
    {"programming",
     "python|java|rust|go|code|api|function|class|module|library|framework|database|sql|javascript|"
     "typescript|"
     "react|node|docker"},
    {"thai", "ไทย|ประเทศไทย|กรุงเทพ|thai|thailand|bangkok"},
    {"math", "คูณ|หาร|บวก|ลบ|สมการ|คำนวณ|math|calculate|equation|formula|number"},
}};
const std::array<ExpanderTagRule, 3> EXPANDER_TAG_RULES = EXPANDER_TAG_RULES_DATA;

// One row per fact type, spelled as fact_type_value gives it. The nightly pass keeps only the
// first two questions for a subject, so the rows at the top are the ones asked most readily.
constexpr std::array<ExpanderGapText, 7> EXPANDER_GAP_TEXTS_DATA = {{
    {"definition", "ไม่รู้นิยามของ '{topic}'", "'{topic}' คืออะไร? นิยามหรืออธิบาย"},
    {"relation", "ไม่รู้ว่า '{topic}' เกี่ยวข้องกับอะไร", "'{topic}' เกี่ยวข้องกับอะไรบ้าง?"},
    {"property", "ไม่รู้คุณสมบัติของ '{topic}'", "'{topic}' มีคุณสมบัติอะไรบ้าง?"},
    {"causation", "ไม่รู้ว่า '{topic}' เป็นสาเหตุ/ผลของอะไร", "'{topic}' มีสาเหตุจากอะไร หรือส่งผลให้เกิดอะไร?"},
    {"comparison", "ไม่มีข้อมูลเปรียบเทียบ '{topic}' กับอื่น", "'{topic}' เปรียบเทียบกับอะไรที่คล้ายกัน?"},
    {"temporal", "ไม่รู้ข้อมูลเวลา/เหตุการณ์ของ '{topic}'", "'{topic}' เกิดขึ้นเมื่อไหร่? ลำดับเหตุการณ์?"},
    {"quantity", "ไม่รู้ข้อมูลเชิงปริมาณของ '{topic}'", "'{topic}' มีจำนวน/ขนาด/น้ำหนักเท่าไหร่?"},
}};
const std::array<ExpanderGapText, 7> EXPANDER_GAP_TEXTS = EXPANDER_GAP_TEXTS_DATA;

// Used only below three facts, so the count shown is 0, 1 or 2.
const std::string_view EXPANDER_FEW_FACTS_GAP = "ยังมีข้อมูลน้อยเกี่ยวกับ '{topic}' (แค่ {count} facts)";
// find_gaps passes no count for this text, so it can hold "{topic}" only.
const std::string_view EXPANDER_FEW_FACTS_QUESTION = "'{topic}' คืออะไร? อธิบายรายละเอียดเพิ่มเติม";

}  // namespace pipeline::brain::v2::knowledge
