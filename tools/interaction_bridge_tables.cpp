/*
 * Constant vocabulary and routing tables; the included header gives these const arrays the
 * external linkage that other files need.
 */
#include "tools/interaction_bridge_tables.h"

namespace tools::bridge_tables {

// One entry per line, as the tables are read and counted.
// clang-format off

const std::array<std::string_view, NEGATIVE_WORD_COUNT> NEGATIVE_WORDS{
    "แก้ไข",
    "ผิด",
    "ไม่ถูก",
    "ไม่ใช่",
    "error",
    "fix",
    "wrong",
    "bug",
    "fail",
};

// The last word is also the end of "ไม่ใช่" among the negative words, so those must be tested
// first.
const std::array<std::string_view, POSITIVE_WORD_COUNT> POSITIVE_WORDS{
    "ดี",
    "เยี่ยม",
    "ขอบคุณ",
    "thanks",
    "good",
    "great",
    "perfect",
    "ok",
    "ใช่",
};

// No two agree in their first 30 characters, which serve as result keys.
const std::array<std::string_view, MEMORY_QUERY_COUNT> MEMORY_QUERIES{
    "agent research round progress",
    "building design pipeline",
    "Yarlo orchestrator protocol",
    "training data system",
    "user preference decision",
    "code review audit",
    "Drevanto OS feature",
};

// Row order is the order of the agents returned; needles must be lower case because the file name
// is lowered before the search.
const std::array<NameRoute, NAME_ROUTE_COUNT> NAME_ROUTES{{
    {"architect", {"floor", "plan", "layout", "arch", "a-", ""}},
    {"structural", {"struct", "found", "beam", "column", "s-", "calc"}},
    {"electrical", {"elec", "light", "power", "e-", "", ""}},
    {"plumbing", {"plumb", "sanit", "pipe", "p-", "", ""}},
    {"accounting", {"boq", "quantity", "cost", "budget", "", ""}},
    {"doc", {"spec", "material", "", "", "", ""}},
}};

// clang-format on

}  // namespace tools::bridge_tables
