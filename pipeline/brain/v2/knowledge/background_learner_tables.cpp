#include "pipeline/brain/v2/knowledge/background_learner_tables.h"

namespace pipeline::brain::v2::knowledge {

constexpr std::array<std::string_view, 6> LEARNER_EXTRA_STOP_WORDS_DATA = {
    "ขอ", "ครับ", "ค่ะ", "จ้า", "ดี", "นะ",
};
const std::array<std::string_view, 6> LEARNER_EXTRA_STOP_WORDS = LEARNER_EXTRA_STOP_WORDS_DATA;

// The subject runs from the start of the line to the first keyword, the object to the end of that line.
// Thai keywords may stand without spaces around them; English keywords stand between white space.
constexpr std::array<FactPattern, 15> LEARNER_FACT_PATTERNS_DATA = {{
    {R"((.+?)\s*คือ\s*(.+))", "definition"},
    {R"((.+?)\s*เท่ากับ\s*(.+))", "equality"},
    {R"((.+?)\s*มี\s*(.+))", "property"},
    {R"((.+?)\s*ประกอบด้วย\s*(.+))", "composition"},
    {R"((.+?)\s*เกิดจาก\s*(.+))", "causation"},
    {R"((.+?)\s*ทำให้\s*(.+))", "effect"},
    {R"((.+?)\s*อยู่ที่\s*(.+))", "location"},
    {R"((.+?)\s*สร้างใน\s*(.+))", "creation"},
    {R"((.+?)\s+is\s+(.+))", "definition"},
    {R"((.+?)\s+means\s+(.+))", "definition"},
    {R"((.+?)\s+equals?\s+(.+))", "equality"},
    {R"((.+?)\s+has\s+(.+))", "property"},
    {R"((.+?)\s+contains?\s+(.+))", "composition"},
    {R"((.+?)\s+causes?\s+(.+))", "causation"},
    {R"((.+?)\s+located\s+(?:in|at)\s+(.+))", "location"},
}};
const std::array<FactPattern, 15> LEARNER_FACT_PATTERNS = LEARNER_FACT_PATTERNS_DATA;

}  // namespace pipeline::brain::v2::knowledge
