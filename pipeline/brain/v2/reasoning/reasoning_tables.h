#pragma once
// Fixed vocabulary of the reasoning engine.

#include <array>
#include <string_view>

namespace pipeline::brain::v2::reasoning::tables {

// Words that say nothing about which method solves a problem.
extern const std::array<std::string_view, 16> STOP_WORDS;

}  // namespace pipeline::brain::v2::reasoning::tables
