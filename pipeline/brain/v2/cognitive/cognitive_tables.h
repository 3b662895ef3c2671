#pragma once
// The fixed vocabulary of the cognitive meta-layer: the five goals, the owner-command phrases, the urgent
// words and the texts of its decisions.

#include <array>
#include <string_view>

#include "pipeline/brain/v2/cognitive/types.h"

namespace pipeline::brain::v2::cognitive::tables {

struct GoalRow {
    std::string_view name;
    GoalLevel level;
    double weight;
    bool active;
    std::string_view description;
};
extern const std::array<GoalRow, 5> GOALS;

extern const std::array<std::string_view, 8> OWNER_PHRASES;
extern const std::array<std::string_view, 11> URGENT_WORDS;

extern const std::string_view MODEL_NAME;
extern const std::string_view ENCODER_MISSING;  // the warning when no encoder can be loaded

// Synthesis reasonings; the formats take the confidence (and urgency) with 2 places.
extern const std::string_view REASON_EMPTY_BOARD;
extern const std::string_view REASON_NO_VECTORS;
extern const std::string_view REASON_CONFIDENT;  // {:.2f}
extern const std::string_view REASON_URGENT;     // {:.2f}, {:.2f}
extern const std::string_view REASON_INSUFFICIENT;
extern const std::string_view REASON_ESCALATE;  // {:.2f}

// Hierarchy texts.
extern const std::string_view OWNER_REASON_PREFIX;  // followed by the command
extern const std::string_view WAIT_REPLY;
extern const std::string_view CAVEAT_LINE;  // {:.0f} = the confidence as a whole percentage

}  // namespace pipeline::brain::v2::cognitive::tables
