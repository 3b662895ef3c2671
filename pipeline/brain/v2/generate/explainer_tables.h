#pragma once
// Phrase tables of the explainer: step-type descriptions and the teaching and insight openers.
// Defined in explainer_tables.cpp.

#include <array>
#include <string_view>

namespace pipeline::brain::v2::generate::explainer_tables {

struct StepDescription {
    std::string_view type;  // step type name
    std::string_view text;
};

extern const std::array<StepDescription, 6> STEP_TYPE_DESCRIPTIONS;
extern const std::array<std::string_view, 6> TEACHING_PROMPTS;
extern const std::array<std::string_view, 5> TEACHING_INSIGHTS;

}  // namespace pipeline::brain::v2::generate::explainer_tables
