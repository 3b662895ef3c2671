/*
 * Supplies the expressions and the colour list with which the analyzers pull details out of OCR
 * text. Where a pattern begins with a keyword, group 1 holds the value after it.
 */
#pragma once
// Patterns and word lists of the domain analyzers' details.

#include <array>
#include <cstddef>
#include <string_view>

namespace tools::analyzer_tables {

// Building
inline constexpr std::string_view DIMENSION = R"(\d+(?:\.\d+)?\s*[mM])";
inline constexpr std::string_view TITLE = R"((?:title|ชื่อแบบ)[:\s]*(.+))";
// Accepts both "1:100" and "1/50"; the separators after the keyword are left out of the group.
inline constexpr std::string_view SCALE = R"((?:scale|มาตราส่วน)[:\s]*([\d:/.]+))";
// Chart
inline constexpr std::string_view DATA_LABEL = R"(\b\d+(?:[,.]\d+)?\b%?)";
// Document
inline constexpr std::string_view DATE =
    R"(\b\d{1,2}[/\-.]\d{1,2}[/\-.]\d{2,4}\b|\b\d{4}[/\-]\d{1,2}[/\-]\d{1,2}\b)";
// Needs case folding to find "Ref" or "No.", since the keywords are written in lower case.
inline constexpr std::string_view REFERENCE = R"((?:ref|เลขที่|no\.?|หมายเลข)[:\s]*([A-Za-z0-9\-/]+))";
inline constexpr std::string_view PARTY = R"((?:ระหว่าง|between|นาย|นาง|นางสาว|บริษัท|company)[:\s]*(.+))";
// Product
inline constexpr std::string_view PRICE = R"(฿?\d+(?:[,.]\d+)*\s*บาท?)";
inline constexpr std::string_view BRAND = R"(\b[A-Z][a-zA-Z]{2,}\b)";  // case matters
// Must equal the number of initialisers in the definition of COLORS.
inline constexpr std::size_t COLOR_COUNT = 14;
extern const std::array<std::string_view, COLOR_COUNT> COLORS;

}  // namespace tools::analyzer_tables
