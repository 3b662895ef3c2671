/*
 * Holds the constant data behind the pattern bank, the section flows and the connector words.
 * Small arrays of string views feed two tables of named lists, which are searched by exact name,
 * while the seed patterns are copied into each new bank. The list lengths and the order of entries
 * affect results, so an edit here changes behaviour and not just wording. Including the header
 * first matters: its extern declarations give these constexpr tables external linkage, which they
 * would otherwise lack.
 */
#include "pipeline/brain/v3/generative_engine_tables.h"

namespace pipeline::brain::v3::tables {

namespace {
using W = std::string_view;

// clang-format off
constexpr std::array<W, 5> FLOW_EXPLAIN = {"definition", "cause", "effect", "example", "summary"};
// Flow length also caps how many signals are joined. With six sections this one never cuts the
// five that the engine takes, while a three-section flow does.
constexpr std::array<W, 6> FLOW_COMPARE = {"overview", "subject_a", "subject_b", "difference", "similarity", "conclusion"};
constexpr std::array<W, 4> FLOW_DEFINE = {"term", "definition", "elaboration", "example"};
constexpr std::array<W, 3> FLOW_HOWTO = {"goal", "steps", "tips"};
// Also serves every intent that has no flow of its own.
constexpr std::array<W, 3> FLOW_FACTUAL = {"fact", "evidence", "context"};
constexpr std::array<W, 4> FLOW_CREATIVE = {"opening", "body", "twist", "conclusion"};
constexpr std::array<W, 4> FLOW_MATH = {"problem", "approach", "calculation", "answer"};
constexpr std::array<W, 3> FLOW_SUMMARIZE = {"main_point", "key_details", "conclusion"};
constexpr std::array<W, 4> FLOW_OPINION = {"position", "argument", "counter", "conclusion"};

// Order matters in each connector list: the first word goes before the second part, the next
// before the third, and the last word repeats for any parts left over.
constexpr std::array<W, 4> CAUSE = {"เพราะ", "เนื่องจาก", "สาเหตุคือ", "เกิดจาก"};
constexpr std::array<W, 4> EFFECT = {"ทำให้", "ส่งผลให้", "จึง", "ดังนั้น"};
constexpr std::array<W, 4> CONTRAST = {"แต่", "อย่างไรก็ตาม", "ในทางกลับกัน", "ต่างจาก"};
// Used for unknown relations too, so it must not become empty: the linker subtracts one from the
// list's size.
constexpr std::array<W, 4> ADDITION = {"นอกจากนี้", "อีกทั้ง", "รวมถึง", "และ"};
constexpr std::array<W, 4> EXAMPLE = {"เช่น", "ตัวอย่างเช่น", "อาทิ", "ยกตัวอย่าง"};
constexpr std::array<W, 3> SUMMARY = {"สรุปคือ", "โดยรวมแล้ว", "กล่าวได้ว่า"};
constexpr std::array<W, 4> SEQUENCE = {"ขั้นแรก", "จากนั้น", "ต่อมา", "สุดท้าย"};
// clang-format on
}  // namespace

// Fields are template, intent, domain (empty for any) and starting confidence. Entries with equal
// scores are ranked in this order, so moving one can change which pattern is picked. The size must
// match the header and the number of rows: too many rows fail to compile, but too few leave blank
// patterns at the end.
constexpr std::array<SeedPattern, 14> SEED_PATTERNS = {{
    {"{subject} คือ {definition}", "define", "", 0.7},
    {"{subject} หมายถึง {definition} โดย {elaboration}", "define", "", 0.7},
    {"{subject} เกิดจาก {cause} ทำให้ {effect}", "explain", "", 0.7},
    {"สาเหตุที่ {subject} เป็นเพราะ {cause} ซึ่ง {elaboration}", "explain", "", 0.7},
    {"{subject} ทำงานโดย {mechanism} ส่งผลให้ {result}", "explain", "", 0.7},
    {"{subject_a} กับ {subject_b} ต่างกันตรงที่ {difference} แต่เหมือนกันที่ {similarity}", "compare", "", 0.7},
    {"ข้อแตกต่างหลักคือ {difference} ส่วนข้อเหมือนคือ {similarity}", "compare", "", 0.7},
    {"วิธี{action} มีขั้นตอนดังนี้: {steps}", "howto", "", 0.7},
    {"สามารถ{action}ได้โดย {method} ซึ่ง {elaboration}", "howto", "", 0.7},
    {"{subject} {predicate} {object}", "factual", "", 0.6},
    {"{subject} มี {attribute} ที่สำคัญคือ {details}", "factual", "", 0.6},
    {"{nutrient} มีประโยชน์ต่อ {benefit} ช่วย {action} และ {action2}", "factual", "health", 0.7},
    {"{disease} เกิดจาก {cause} อาการคือ {symptoms} รักษาโดย {treatment}", "explain", "health", 0.7},
    {"{opening}\n{body}\n{conclusion}", "creative", "", 0.6},
}};

// The spans point at the arrays above, which live as long as the program. "factual" has to stay,
// because lookups fall back to it.
constexpr std::array<NamedList, 9> FLOWS = {{
    {"explain", FLOW_EXPLAIN},
    {"compare", FLOW_COMPARE},
    {"define", FLOW_DEFINE},
    {"howto", FLOW_HOWTO},
    {"factual", FLOW_FACTUAL},
    {"creative", FLOW_CREATIVE},
    {"math", FLOW_MATH},
    {"summarize", FLOW_SUMMARIZE},
    {"opinion", FLOW_OPINION},
}};

// "addition" is the fallback name here, and "cause", "contrast" and "sequence" are the names the
// engine asks for by intent.
constexpr std::array<NamedList, 7> CONNECTORS = {{
    {"cause", CAUSE},
    {"effect", EFFECT},
    {"contrast", CONTRAST},
    {"addition", ADDITION},
    {"example", EXAMPLE},
    {"summary", SUMMARY},
    {"sequence", SEQUENCE},
}};

}  // namespace pipeline::brain::v3::tables
