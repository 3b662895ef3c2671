#pragma once
// Tables of the response generator: connectors by kind and the introduction, body and conclusion templates
// with their importance and action phrases. Defined in response_generator_tables.cpp.

#include <array>
#include <string_view>

namespace pipeline::brain::v2::generate::response_tables {

extern const std::array<std::string_view, 5> SEQUENCE_CONNECTORS;
extern const std::array<std::string_view, 6> ADDITION_CONNECTORS;
extern const std::array<std::string_view, 6> CONTRAST_CONNECTORS;
extern const std::array<std::string_view, 5> CAUSE_CONNECTORS;
extern const std::array<std::string_view, 5> RESULT_CONNECTORS;
extern const std::array<std::string_view, 5> EXAMPLE_CONNECTORS;
extern const std::array<std::string_view, 5> CONCLUSION_CONNECTORS;

extern const std::array<std::string_view, 4> INTRO_TEMPLATES;
extern const std::array<std::string_view, 4> BODY_TEMPLATES;
extern const std::array<std::string_view, 3> CONCLUSION_TEMPLATES;
extern const std::array<std::string_view, 7> IMPORTANCE_PHRASES;
extern const std::array<std::string_view, 6> ACTION_PHRASES;

}  // namespace pipeline::brain::v2::generate::response_tables
