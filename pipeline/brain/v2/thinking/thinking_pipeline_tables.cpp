/*
 * Constant lookup tables that decide which stages run for an intent and how sure, how long and how
 * quick their answers should be. Rows are tied together only by their text, so a stage renamed in
 * one table has to be renamed in the others too. Each order starts with retrieve and ends with
 * teacher, which leaves the teacher as the last resort.
 */
#include "pipeline/brain/v2/thinking/thinking_pipeline_tables.h"

namespace pipeline::brain::v2::thinking::tables {

namespace {

constexpr std::array<std::string_view, 7> DEFAULT{
    "retrieve", "infer", "chain", "compose", "decompose", "search", "teacher",
};
constexpr std::array<std::string_view, 7> EXPLAIN{
    "retrieve", "chain", "infer", "compose", "decompose", "search", "teacher",
};
constexpr std::array<std::string_view, 7> DEFINE{
    "retrieve", "infer", "chain", "compose", "decompose", "search", "teacher",
};
constexpr std::array<std::string_view, 7> COMPARE{
    "retrieve", "chain", "infer", "compose", "decompose", "search", "teacher",
};
constexpr std::array<std::string_view, 7> HOW_TO{
    "retrieve", "chain", "infer", "compose", "decompose", "search", "teacher",
};
constexpr std::array<std::string_view, 6> LIST{
    "retrieve", "chain", "compose", "decompose", "search", "teacher",
};
constexpr std::array<std::string_view, 7> UNKNOWN{
    "retrieve", "infer", "chain", "compose", "decompose", "search", "teacher",
};
// Code and search questions go without chain, compose and decompose.
constexpr std::array<std::string_view, 4> CODE{"retrieve", "infer", "search", "teacher"};
constexpr std::array<std::string_view, 4> SEARCH{"retrieve", "infer", "search", "teacher"};

}  // namespace

const std::array<std::string_view, 7> STAGE_NAMES = DEFAULT;

// The spans do not own their stages; they stay valid because the arrays above have static storage.
const std::array<StageOrder, 8> STAGE_ORDERS{{
    {"explain", EXPLAIN},
    {"define", DEFINE},
    {"compare", COMPARE},
    {"how_to", HOW_TO},
    {"list", LIST},
    {"unknown", UNKNOWN},
    {"code", CODE},
    {"search", SEARCH},
}};

const std::span<const std::string_view> DEFAULT_STAGE_ORDER{DEFAULT};

// The values fall along the default order, so a later stage may answer with less confidence than
// an earlier one.
const std::array<NamedValue, 7> STAGE_THRESHOLDS{{
    {"retrieve", 0.72},
    {"infer", 0.65},
    {"chain", 0.55},
    {"compose", 0.45},
    {"decompose", 0.40},
    {"search", 0.35},
    {"teacher", 0.30},
}};

// Code and search have no row and so fall under DEFAULT_MIN_ANSWER_LENGTH, 30 characters.
const std::array<MinLength, 6> MIN_ANSWER_LENGTHS{{
    {"explain", 80},
    {"compare", 100},
    {"how_to", 60},
    {"define", 40},
    {"list", 30},
    {"unknown", 30},
}};

const std::array<EngineStage, 13> ENGINE_TO_STAGE{{
    {"core_facts", "retrieve"},
    {"retrieve", "retrieve"},
    {"causal_engine", "chain"},
    {"chain", "chain"},
    {"infer", "infer"},
    {"compose", "compose"},
    {"decompose", "decompose"},
    {"goal_backtracker", "chain"},
    {"time_traveler", "chain"},
    {"creative_composer", "compose"},
    {"search", "search"},
    {"teacher", "teacher"},
    {"math_fast_path", "infer"},
}};

const std::array<NamedValue, 7> STAGE_SLOW_LIMITS{{
    {"retrieve", 3.0},
    {"infer", 2.0},
    {"chain", 2.0},
    {"compose", 3.0},
    {"decompose", 3.0},
    {"search", 2.0},
    {"teacher", 8.0},
}};

}  // namespace pipeline::brain::v2::thinking::tables
