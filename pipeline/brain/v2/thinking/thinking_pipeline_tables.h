#pragma once
// Tables of the thinking pipeline's driver: the seven stage names, the stage order per intent (used without a
// route), the base confidence each stage's answer needs, the shortest answer per intent, the stage that runs
// each routed engine name, and the time past which a stage is reported slow.

#include <array>
#include <span>
#include <string_view>

namespace pipeline::brain::v2::thinking::tables {

extern const std::array<std::string_view, 7> STAGE_NAMES;

struct StageOrder {
    std::string_view intent;
    std::span<const std::string_view> stages;
};
extern const std::array<StageOrder, 8> STAGE_ORDERS;
// For any intent without a row.
extern const std::span<const std::string_view> DEFAULT_STAGE_ORDER;

struct NamedValue {
    std::string_view name;
    double value;
};
extern const std::array<NamedValue, 7> STAGE_THRESHOLDS;
inline constexpr double DEFAULT_STAGE_THRESHOLD = 0.5;

struct MinLength {
    std::string_view intent;
    int chars;
};
extern const std::array<MinLength, 6> MIN_ANSWER_LENGTHS;
inline constexpr int DEFAULT_MIN_ANSWER_LENGTH = 30;

struct EngineStage {
    std::string_view engine;
    std::string_view stage;
};
// Any other engine name stands for itself.
extern const std::array<EngineStage, 13> ENGINE_TO_STAGE;

// Seconds; a stage running longer is only reported.
extern const std::array<NamedValue, 7> STAGE_SLOW_LIMITS;
inline constexpr double DEFAULT_STAGE_SLOW_LIMIT = 3.0;

}  // namespace pipeline::brain::v2::thinking::tables
