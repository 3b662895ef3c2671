/*
 * Holds the Thai marker words and type orders that steer how a question is split, classified,
 * ranked and turned into a cache key. Each table is a constexpr array copied into the exported
 * const one, so it is initialised at compile time and does not depend on the start-up order of
 * other files. The order of entries carries meaning, so moving one can change results.
 */
#include "pipeline/brain/v2/compose/composition_engine_tables.h"

namespace pipeline::brain::v2::compose::composition_tables {

// "หรือ" comes before "หรือว่า", so a question joined by "หรือว่า" keeps a piece that begins with "ว่า".
constexpr std::array<std::string_view, 7> THAI_CONJUNCTIONS_DATA = {
    "และ", "กับ", "แล้วก็", "รวมถึง", "รวมทั้ง", "หรือ", "หรือว่า",
};
const std::array<std::string_view, 7> THAI_CONJUNCTIONS = THAI_CONJUNCTIONS_DATA;

// WHAT is tested before COMPARE, so a question holding "คือ" is a WHAT question even with "กับ" in it.
constexpr std::array<MarkerRow<6>, 6> QUESTION_PATTERNS_DATA = {{
    {"WHY", {"ทำไม", "เพราะอะไร", "สาเหตุ", "เกิดจาก"}},
    {"HOW", {"อย่างไร", "ยังไง", "วิธี", "ขั้นตอน", "ทำอย่างไร", "ทำยังไง"}},
    {"WHAT", {"คืออะไร", "หมายถึง", "หมายความ", "คือ"}},
    {"COMPARE", {"เปรียบเทียบ", "ต่างกัน", "เหมือนกัน", "แตกต่าง", "กับ"}},
    {"IF", {"ถ้า", "หาก", "สมมติ", "จะเกิดอะไร"}},
    {"LIST", {"มีอะไรบ้าง", "ประกอบด้วย", "แบ่งออก", "กี่ชนิด", "กี่ประเภท"}},
}};
const std::array<MarkerRow<6>, 6> QUESTION_PATTERNS = QUESTION_PATTERNS_DATA;

// A piece holding both "เพราะ" and "จึง" ends up as an effect, and adding "โดย" makes it a
// mechanism.
constexpr std::array<MarkerRow<5>, 3> CAUSAL_MARKERS_DATA = {{
    {"cause", {"เพราะ", "เนื่องจาก", "สาเหตุ", "เกิดจาก", "เนื่องด้วย"}},
    {"effect", {"ทำให้", "ส่งผล", "ผลคือ", "ดังนั้น", "จึง"}},
    {"mechanism", {"โดย", "ผ่านทาง", "ด้วยวิธี", "กลไก"}},
}};
const std::array<MarkerRow<5>, 3> CAUSAL_MARKERS = CAUSAL_MARKERS_DATA;

// The position in the row is the rank: for WHY, cause is 0 and definition is 3.
constexpr std::array<PatternRanks, 6> PATTERN_RANKS_DATA = {{
    {"WHY", {"cause", "mechanism", "effect", "definition"}},
    {"HOW", {"prerequisite", "step", "definition", "tip"}},
    {"WHAT", {"definition", "property", "example", "related"}},
    {"COMPARE", {"definition", "property", "compare", "related"}},
    {"IF", {"definition", "cause", "effect", "related"}},
    {"LIST", {"definition", "cause", "effect", "related"}},
}};
const std::array<PatternRanks, 6> PATTERN_RANKS = PATTERN_RANKS_DATA;

// Removal inside words means "คะแนน" becomes "แนน" in the key.
constexpr std::array<std::string_view, 7> CACHE_PARTICLES_DATA = {
    "ครับ", "ค่ะ", "คะ", "นะ", "จ้า", "หน่อย", "ได้ไหม",
};
const std::array<std::string_view, 7> CACHE_PARTICLES = CACHE_PARTICLES_DATA;

}  // namespace pipeline::brain::v2::compose::composition_tables
