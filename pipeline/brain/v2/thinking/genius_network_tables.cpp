// The thinking dimensions and the built-in personas.

#include "pipeline/brain/v2/thinking/genius_network.h"

namespace pipeline::brain::v2::thinking {

// Twenty-four names forming the vocabulary for persona strengths: each strength key used in
// builtin_geniuses() appears here. Nothing in this table enforces that, so a misspelt key there
// would still compile. The views point at string literals, which live as long as the program, so a
// copied element cannot dangle.
const std::vector<std::string_view> THINKING_DIMENSIONS{
    "first_principles", "socratic",    "analogy",    "paradox",   "observation", "systems",
    "antifragile",      "reductionist", "holistic",  "creative",  "critical",    "bayesian",
    "causal",           "counterfactual", "dialectical", "inductive", "deductive", "abductive",
    "divergent",        "convergent",  "inverse",    "practical", "strategic",   "empathetic"};

// Builds a new vector on each call, so a caller can change its copy without affecting the next
// one. The tests expect the questioner at index 0 and rely on the names questioner and simplifier
// as matching fallbacks.
std::vector<CognitiveDNA> builtin_geniuses() {
    // Entries are initialised by position and must follow CognitiveDNA's field order. The empty
    // braces hold the place of a field these personas leave empty; dropping them would shift the
    // protocol steps into it.
    return {
        {"questioner", "Questioner", {{"socratic", 0.95}, {"critical", 0.8}, {"first_principles", 0.7}},
         {"ทำไม", "จริงหรือ", "สมมติฐาน", "เชื่อ", "why", "assume"}, {},
         {"question", "expose_assumption", "deeper_question", "find_root"}, "answer",
         {"philosophy", "logic", "ethics"}},
        {"thought_experimenter", "Thought Experimenter",
         {{"first_principles", 0.95}, {"counterfactual", 0.8}, {"analogy", 0.6}, {"systems", 0.7}},
         {"ถ้า", "สมมติ", "จริงๆ แล้ว", "ทำไมต้อง", "what if", "imagine"}, {},
         {"strip_assumptions", "thought_experiment", "break_framework", "rebuild"}, "answer",
         {"physics", "science", "systems"}},
        {"investor", "Investor", {{"inverse", 0.9}, {"bayesian", 0.8}, {"critical", 0.7}, {"practical", 0.8}},
         {"ควร", "ตัดสินใจ", "เลือก", "decide", "should", "invest"}, {},
         {"invert_problem", "apply_mental_models", "find_convergence", "decide"}, "answer",
         {"business", "investment", "decision"}},
        {"simplifier", "Simplifier", {{"reductionist", 0.95}, {"analogy", 0.8}, {"creative", 0.6}},
         {"อธิบาย", "explain", "ง่ายๆ", "simple", "เข้าใจ"}, {},
         {"simplify_to_core", "use_analogy", "test_with_child", "if_stuck_go_deeper"}, "answer",
         {"physics", "education", "science"}},
        {"risk_skeptic", "Risk Skeptic",
         {{"antifragile", 0.95}, {"counterfactual", 0.8}, {"critical", 0.7}, {"paradox", 0.6}},
         {"เสี่ยง", "พัง", "risk", "ถ้าพลาด", "worst case", "black swan"}, {},
         {"find_hidden_risk", "check_antifragile", "invert_fragility", "prepare_optionality"}, "answer",
         {"risk", "finance", "systems", "philosophy"}},
    };
}

}  // namespace pipeline::brain::v2::thinking
