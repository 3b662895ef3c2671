/*
 * Declares the marker arrays that the axis computer counts in a query, with the phrases themselves
 * kept in one source file so that editing them does not recompile the users of this header.
 */
#pragma once
// Marker lists of the query axis vector; every test is a plain substring test on the lower-cased query.

#include <array>
#include <string_view>

namespace pipeline::brain::v2::language::tables {

// The extern is needed because a const object at namespace scope is otherwise private to its
// source file; the definitions get external linkage by including this header. The size is part of
// the type, so a list that grows must change in both places.
extern const std::array<std::string_view, 10> AXIS_SPECIFIC_TH;
extern const std::array<std::string_view, 10> AXIS_SPECIFIC_EN;
extern const std::array<std::string_view, 6> AXIS_BROAD_TH;
extern const std::array<std::string_view, 6> AXIS_BROAD_EN;
extern const std::array<std::string_view, 11> AXIS_FRESH_TH;
extern const std::array<std::string_view, 12> AXIS_FRESH_EN;
extern const std::array<std::string_view, 10> AXIS_STATIC;
extern const std::array<std::string_view, 14> AXIS_SENSITIVE_TH;
extern const std::array<std::string_view, 14> AXIS_SENSITIVE_EN;
extern const std::array<std::string_view, 8> AXIS_PERSONAL;
extern const std::array<std::string_view, 6> AXIS_TRUST_UP;
extern const std::array<std::string_view, 9> AXIS_TRUST_DOWN;
extern const std::array<std::string_view, 6> AXIS_WHY;
extern const std::array<std::string_view, 10> AXIS_ABSTRACT_TH;
extern const std::array<std::string_view, 10> AXIS_ABSTRACT_EN;
extern const std::array<std::string_view, 10> AXIS_CONCRETE;
extern const std::array<std::string_view, 10> AXIS_MULTI_STEP_TH;
extern const std::array<std::string_view, 10> AXIS_MULTI_STEP_EN;
extern const std::array<std::string_view, 10> AXIS_CREATIVITY_TH;
extern const std::array<std::string_view, 10> AXIS_CREATIVITY_EN;

}  // namespace pipeline::brain::v2::language::tables
