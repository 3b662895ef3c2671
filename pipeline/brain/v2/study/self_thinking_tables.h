#pragma once
// Literal vocabulary of the self-thinking engine.

#include <array>
#include <string_view>

namespace pipeline::brain::v2::study::tables {

// Topics a gap exploration draws from when neither study topics nor the curiosity engine give any.
extern const std::array<std::string_view, 16> PROBE_TOPICS;
// Topics of a keyword association when no recent insight has a hypothesis.
extern const std::array<std::string_view, 3> ASSOCIATION_TOPICS;
// Runs of three or more Thai characters: the keywords of an association.
inline constexpr std::string_view THAI_RUN = R"([\u0E00-\u0E7F]{3,})";

}  // namespace pipeline::brain::v2::study::tables
