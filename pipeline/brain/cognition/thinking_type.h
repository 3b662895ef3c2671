/*
 * Gives each strategy an enum value whose number doubles as its index in the list below and in the
 * table of text values. A new type needs the same position in all three.
 */
#pragma once
// The twelve thinking strategies by type, with their text values ("first_principles", ...).

#include <array>
#include <optional>
#include <string_view>

namespace pipeline::brain::cognition {

enum class ThinkingType {
    first_principles,
    cross_domain,
    hypothesis_test,
    pattern_cache,
    adversarial,
    explain_simply,
    pattern_fusion,
    meta_cognition,
    fail_fast,
    dual_system,
    divergent,
    multi_perspective,
};

// Loops over every strategy use this list, so a type left out here would go untested.
inline constexpr std::array<ThinkingType, 12> kAllThinkingTypes{
    ThinkingType::first_principles, ThinkingType::cross_domain,   ThinkingType::hypothesis_test,
    ThinkingType::pattern_cache,    ThinkingType::adversarial,    ThinkingType::explain_simply,
    ThinkingType::pattern_fusion,   ThinkingType::meta_cognition, ThinkingType::fail_fast,
    ThinkingType::dual_system,      ThinkingType::divergent,      ThinkingType::multi_perspective,
};

std::string_view thinking_type_value(ThinkingType type);
std::optional<ThinkingType> thinking_type_of(std::string_view value);

}  // namespace pipeline::brain::cognition
