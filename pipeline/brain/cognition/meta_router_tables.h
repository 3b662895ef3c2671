/*
 * Hands out the keyword tables as read-only views, so a caller can loop over them without copying
 * and without depending on the size or type of the arrays.
 */
#pragma once
// The router's keyword tables (meta_router_tables.cpp).

#include <span>
#include <string_view>
#include <utility>

namespace pipeline::brain::cognition::router_tables {

std::span<const std::pair<std::string_view, double>> complexity_keywords();
std::span<const std::string_view> hard_keywords();
std::span<const std::string_view> coding_keywords();
std::span<const std::string_view> creative_keywords();
std::span<const std::string_view> analysis_keywords();
std::span<const std::string_view> step_indicators();

}  // namespace pipeline::brain::cognition::router_tables
