/*
 * Converts thinking types to their text values and back, using one table indexed by the enum's
 * number.
 */
#include "pipeline/brain/cognition/thinking_type.h"

namespace pipeline::brain::cognition {

namespace {
// Must keep the enum's order: "fail_fast" sits at index 8, the number of ThinkingType::fail_fast.
constexpr std::array<std::string_view, 12> kValues{
    "first_principles", "cross_domain", "hypothesis_test", "pattern_cache", "adversarial", "explain_simply",
    "pattern_fusion",   "meta_cognition", "fail_fast",    "dual_system",   "divergent",   "multi_perspective",
};
}  // namespace

std::string_view thinking_type_value(ThinkingType type) { return kValues[static_cast<std::size_t>(type)]; }

std::optional<ThinkingType> thinking_type_of(std::string_view value) {
    // Matches the whole text, case included.
    for (std::size_t i = 0; i < kValues.size(); ++i)
        if (kValues[i] == value) return kAllThinkingTypes[i];
    return std::nullopt;
}

}  // namespace pipeline::brain::cognition
