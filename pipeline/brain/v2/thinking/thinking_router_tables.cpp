/*
 * Holds the data that drives routing, so behaviour can be tuned here without touching the router's
 * code. SIGNALS turns words into weighted types, and ROUTES turns the winning type into engines,
 * minimum level and budget. BOOSTERS raise the complexity, INTENT_TYPES translate the caller's
 * intent, and ESCALATION_BARS set the confidence needed to stay at a level. Type names link the
 * tables and must be spelled alike in each.
 */
#include "pipeline/brain/v2/thinking/thinking_router_tables.h"

namespace pipeline::brain::v2::thinking::tables {

namespace {

// Entries are compared with lower-cased text, so a capital letter here would never match. Order
// within a list is irrelevant, as the first hit ends the row.
constexpr std::array<std::string_view, 7> CAUSAL{
    "ทำไม", "เพราะอะไร", "สาเหตุ", "เหตุ", "why", "because", "cause",
};
constexpr std::array<std::string_view, 7> COUNTERFACTUAL{
    "ถ้า", "หาก", "สมมติ", "จะเป็นยังไง", "if", "what if", "imagine",
};
constexpr std::array<std::string_view, 7> COMPARE{
    "เปรียบเทียบ", "ต่างกัน", "เหมือนกัน", "vs", "versus", "compare", "differ",
};
constexpr std::array<std::string_view, 5> EXPLAIN{
    "อธิบาย", "explain", "หมายความว่า", "คืออะไร", "meaning",
};
constexpr std::array<std::string_view, 6> PROCEDURAL{
    "ทำยังไง", "ขั้นตอน", "วิธี", "how to", "steps", "process",
};
constexpr std::array<std::string_view, 6> VERIFY{
    "จริงไหม", "ถูกไหม", "ใช่ไหม", "is it true", "correct", "right",
};
// "create" is also in CREATIVE, so it yields two signals: design wins with 0.8 over 0.75, and the
// pair adds 0.3 to the complexity.
constexpr std::array<std::string_view, 6> DESIGN{
    "ออกแบบ", "สร้าง", "design", "create", "build", "วางแผน",
};
constexpr std::array<std::string_view, 6> ANALYSIS{
    "วิเคราะห์", "ผลกระทบ", "analyze", "impact", "ประเมิน", "evaluate",
};
constexpr std::array<std::string_view, 7> DECISION{
    "ควร", "เลือก", "ตัดสินใจ", "should", "choose", "decide", "better",
};
constexpr std::array<std::string_view, 7> RISK{
    "เสี่ยง", "อันตราย", "พัง", "risk", "danger", "fail", "worst",
};
constexpr std::array<std::string_view, 7> CREATIVE{
    "แต่ง", "เขียน", "compose", "create", "กลอน", "เพลง", "poem",
};
constexpr std::array<std::string_view, 8> FACTUAL{
    "คือ", "เมื่อไร", "ที่ไหน", "กี่", "what is", "when", "where", "how many",
};
// The "-" entry counts only between digits; the router treats it apart from the other signs.
constexpr std::array<std::string_view, 10> MATH{
    "บวก", "ลบ", "คูณ", "หาร", "เท่าไร", "+", "-", "×", "÷", "=",
};

// The route rows hold spans into these arrays, which therefore need static storage. Engines are
// listed in running order.
constexpr std::array<std::string_view, 3> R_FACTUAL{"core_facts", "retrieve", "infer"};
constexpr std::array<std::string_view, 1> R_MATH{"math_fast_path"};
constexpr std::array<std::string_view, 3> R_CAUSAL{"retrieve", "causal_engine", "chain"};
constexpr std::array<std::string_view, 3> R_COUNTERFACTUAL{"retrieve", "time_traveler", "chain"};
constexpr std::array<std::string_view, 4> R_COMPARE{"retrieve", "infer", "chain", "compose"};
constexpr std::array<std::string_view, 5> R_EXPLAIN{"retrieve", "infer", "chain", "decompose", "compose"};
constexpr std::array<std::string_view, 3> R_PROCEDURAL{"retrieve", "goal_backtracker", "chain"};
constexpr std::array<std::string_view, 2> R_VERIFY{"retrieve", "infer"};
constexpr std::array<std::string_view, 4> R_DESIGN{"retrieve", "chain", "compose", "decompose"};
constexpr std::array<std::string_view, 4> R_ANALYSIS{"retrieve", "chain", "compose", "decompose"};
constexpr std::array<std::string_view, 3> R_DECISION{"retrieve", "chain", "compose"};
constexpr std::array<std::string_view, 4> R_RISK{"retrieve", "causal_engine", "chain", "compose"};
constexpr std::array<std::string_view, 1> R_CREATIVE{"creative_composer"};

}  // namespace

// Math has the highest weight, so it wins over whatever else is found. Moving a row changes which
// of two equal weights wins, such as compare and analysis at 0.85.
const std::array<SignalRow, 13> SIGNALS{{
    {"causal", 0.9, CAUSAL},
    {"counterfactual", 0.85, COUNTERFACTUAL},
    {"compare", 0.85, COMPARE},
    {"explain", 0.8, EXPLAIN},
    {"procedural", 0.8, PROCEDURAL},
    {"verify", 0.8, VERIFY},
    {"design", 0.8, DESIGN},
    {"analysis", 0.85, ANALYSIS},
    {"decision", 0.85, DECISION},
    {"risk", 0.8, RISK},
    {"creative", 0.75, CREATIVE},
    {"factual", 0.7, FACTUAL},
    {"math", 0.95, MATH},
}};

// Each type in SIGNALS has a row here; one without would silently be routed as factual, the first
// row.
const std::array<RouteRow, 13> ROUTES{{
    {"factual", R_FACTUAL, 0, 500, false},
    {"math", R_MATH, 0, 100, false},
    {"causal", R_CAUSAL, 1, 2000, false},
    {"counterfactual", R_COUNTERFACTUAL, 1, 2000, false},
    {"compare", R_COMPARE, 1, 2000, false},
    {"explain", R_EXPLAIN, 2, 4000, false},
    {"procedural", R_PROCEDURAL, 1, 2000, false},
    {"verify", R_VERIFY, 1, 2000, false},
    {"design", R_DESIGN, 2, 5000, false},
    {"analysis", R_ANALYSIS, 2, 5000, true},
    {"decision", R_DECISION, 2, 4000, true},
    {"risk", R_RISK, 2, 4000, true},
    {"creative", R_CREATIVE, 1, 3000, false},
}};

// Boosts are summed in this order, and rounding can decide a level at its bound, so reordering is
// not neutral.
const std::array<Booster, 6> BOOSTERS{{
    {"(และ|กับ|แล้ว|แล้วก็|and|then|also|moreover)", 0.3},
    {".{80,}", 0.2},
    {"(ทุก|ทั้งหมด|all|every|each)", 0.2},
    {"\\?.*\\?", 0.3},
    {"(ลึก|ละเอียด|deep|detail|thorough)", 0.3},
    {"(ระหว่าง|between|among)", 0.2},
}};

// The second name must be a type in ROUTES, or the lookup falls back to factual.
const std::array<IntentMapping, 8> INTENT_TYPES{{
    {"explain", "explain"},
    {"define", "factual"},
    {"compare", "compare"},
    {"how_to", "procedural"},
    {"code", "factual"},
    {"search", "factual"},
    {"list", "factual"},
    {"math", "math"},
}};

// The bar drops as the level rises: 0.6 confidence escalates a level 0 decision but lets a level 1
// decision stand.
const std::array<EscalationBar, 4> ESCALATION_BARS{{
    {0, 0.7},
    {1, 0.5},
    {2, 0.4},
    {3, 0.3},
}};

}  // namespace pipeline::brain::v2::thinking::tables
