/*
 * Holds the fixed data the planner works from: which strategies to try for a situation, where to
 * split a goal, which words raise its complexity and how a step is worded. The strategy names link
 * the tables to the branches of Planner::run_locked, so a rename has to be made in all of them.
 * The entries are views of string literals and need no owner.
 */
#include "pipeline/brain/v2/reasoning/planner_tables.h"

namespace pipeline::brain::v2::reasoning {

// Not all combinations are listed: "medium" appears only in rows with neither similar procedures
// nor contrasts. Rows with fewer than five strategies end in empty views, which a reader must
// skip.
const std::array<StrategyPriorityRow, 16> STRATEGY_PRIORITY = {{
    {true, false, false, "low", {"direct"}},
    {true, false, false, "medium", {"direct", "simulate"}},
    {true, false, false, "high", {"direct", "simulate", "analyze"}},
    {true, true, false, "low", {"direct", "analogy"}},
    {true, true, false, "high", {"direct", "analogy", "compose"}},
    {true, true, true, "low", {"direct", "analogy", "analyze"}},
    {true, true, true, "high", {"direct", "analogy", "analyze", "compose", "simulate"}},
    {false, true, false, "low", {"analogy", "compose"}},
    {false, true, false, "high", {"analogy", "compose", "blend", "metaphor"}},
    {false, true, true, "low", {"analogy", "analyze", "compose"}},
    {false, true, true, "high", {"analogy", "analyze", "compose", "metaphor", "debate"}},
    {false, false, false, "low", {"metaphor", "beginner", "whatif"}},
    {false, false, false, "medium", {"metaphor", "beginner", "goal_backtrack", "whatif"}},
    {false, false, false, "high", {"goal_backtrack", "metaphor", "debate", "teacher"}},
    {false, false, true, "low", {"analyze", "beginner", "whatif"}},
    {false, false, true, "high", {"analyze", "debate", "metaphor", "teacher"}},
}};

const std::array<std::string_view, 6> DEFAULT_STRATEGIES = {
    "direct", "analogy", "metaphor", "compose", "beginner", "teacher",
};

// These have no surrounding spaces, so they also match inside a word: ขายกับข้าว splits into ขาย
// and ข้าว.
const std::array<std::string_view, 6> THAI_CONNECTORS = {
    "และ",
    "กับ",
    "แล้ว",
    "แล้วก็",
    "พร้อมกับ",
    "รวมถึง",
};

// The spaces keep "and" from matching inside a word such as "band".
const std::array<std::string_view, 4> ENGLISH_CONNECTORS = {
    " and then ",
    " and ",
    " then ",
    ", then ",
};

const std::array<std::string_view, 13> COMPLEXITY_KEYWORDS = {
    "optimize",
    "ออกแบบ",
    "design",
    "วิเคราะห์",
    "analyze",
    "compare",
    "เปรียบเทียบ",
    "integrate",
    "refactor",
    "architecture",
    "complex",
    "multiple",
    "distributed",
};

// The text begins a plan step's action, as in "Execute procedure directly for 'sum list'".
const std::array<StrategyAction, 15> STRATEGY_ACTIONS = {{
    {"direct", "Execute procedure directly"},
    {"analogy", "Find similar procedure and adapt"},
    {"compose", "Combine multiple procedures"},
    {"analyze", "Analyze contrasts and errors"},
    {"simulate", "Simulate outcome from patterns"},
    {"abstract", "Find applicable principle"},
    {"curiosity", "Identify knowledge gaps"},
    {"metaphor", "Search cross-domain structure match"},
    {"constraint", "Relax constraints for solutions"},
    {"blend", "Blend procedures from different domains"},
    {"whatif", "Trace hypothetical consequences"},
    {"goal_backtrack", "Work backwards from goal"},
    {"debate", "Pro/con analysis"},
    {"beginner", "Fresh perspective analysis"},
    {"teacher", "Escalate to teacher"},
}};

}  // namespace pipeline::brain::v2::reasoning
