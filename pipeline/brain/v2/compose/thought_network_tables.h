#pragma once
// Word lists of the thought network and the contradiction matrix, defined in thought_network_tables.cpp.

#include <array>
#include <string_view>

namespace pipeline::brain::v2::compose::network_tables {

// Words never taken as keywords.
extern const std::array<std::string_view, 25> STOP_WORDS;
// An answer that holds one of these explains a cause.
extern const std::array<std::string_view, 12> CAUSAL_MARKERS;
// Negation words, checked directly before an entity name.
extern const std::array<std::string_view, 7> NEGATIONS;

}  // namespace pipeline::brain::v2::compose::network_tables
