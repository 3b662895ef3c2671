#pragma once
// Fixed vocabulary of the vision providers: the local keyword patterns per domain, the image-type patterns,
// the entity patterns and the cloud prompt's lines.

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

namespace tools::vision_tables {

inline constexpr std::size_t BUILDING_KEYWORD_COUNT = 30;
inline constexpr std::size_t MEDICAL_KEYWORD_COUNT = 20;
inline constexpr std::size_t PRODUCT_KEYWORD_COUNT = 18;
inline constexpr std::size_t CHART_KEYWORD_COUNT = 17;
inline constexpr std::size_t DOCUMENT_KEYWORD_COUNT = 18;

struct DomainKeywords {
    std::string_view domain;
    std::span<const std::string_view> patterns;
};
// building, medical, product, chart, document: the order that breaks ties.
inline constexpr std::size_t KEYWORD_DOMAIN_COUNT = 5;
const std::array<DomainKeywords, KEYWORD_DOMAIN_COUNT>& domain_keywords();

struct DomainAgent {
    std::string_view domain;
    std::string_view agent;
};
inline constexpr std::size_t DOMAIN_AGENT_COUNT = 6;
const std::array<DomainAgent, DOMAIN_AGENT_COUNT>& domain_agent_map();

// Building image types: the first whose patterns match names the type.
struct TypePatterns {
    std::string_view type;
    std::span<const std::string_view> patterns;
};
inline constexpr std::size_t BUILDING_TYPE_COUNT = 6;
const std::array<TypePatterns, BUILDING_TYPE_COUNT>& building_types();

// Medical and chart image types: plain substrings in order.
struct SubstringType {
    std::string_view needle;
    std::string_view type;
};
inline constexpr std::size_t MEDICAL_TYPE_COUNT = 4;
const std::array<SubstringType, MEDICAL_TYPE_COUNT>& medical_types();
inline constexpr std::size_t CHART_TYPE_COUNT = 3;
const std::array<SubstringType, CHART_TYPE_COUNT>& chart_types();

// Entity patterns of the local provider (matched case-insensitively on the OCR text).
inline constexpr std::size_t ENTITY_PATTERN_COUNT = 4;
const std::array<std::string_view, ENTITY_PATTERN_COUNT>& entity_patterns();

// The cloud prompt, one line per entry (joined by line breaks).
inline constexpr std::size_t PROMPT_LINE_COUNT = 23;
const std::array<std::string_view, PROMPT_LINE_COUNT>& prompt_lines();

}  // namespace tools::vision_tables
