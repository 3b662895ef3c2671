#pragma once
// Literal vocabulary of unified knowledge.

#include <array>
#include <string_view>

namespace pipeline::brain::v2::knowledge {

extern const std::array<std::string_view, 64> UNIFIED_STOP_WORDS;
extern const std::array<std::string_view, 5> VALID_NODE_TYPES;
extern const std::array<std::string_view, 3> VALID_DATA_TYPES;

}  // namespace pipeline::brain::v2::knowledge
