#pragma once
// The knowledge base's literal tables: its nine categories, each category's keywords (compared in lower
// case), the stop words of keyword extraction and the 102 built-in facts. Defined in knowledge_base_tables.cpp
// and knowledge_base_facts.cpp, one entry per line.

#include <array>
#include <cstddef>
#include <string_view>

namespace pipeline::brain::v2::knowledge::tables {

// One built-in fact; `keywords` joins the fact's keywords with "|".
struct FactRow {
    std::string_view topic;
    std::string_view category;
    std::string_view question;
    std::string_view answer;
    std::string_view keywords;
};

template <std::size_t N>
constexpr bool all_set(const std::array<std::string_view, N>& a) {
    for (const auto& x : a)
        if (x.empty()) return false;
    return true;
}

template <std::size_t N>
constexpr bool all_set(const std::array<FactRow, N>& a) {
    for (const auto& r : a)
        if (r.topic.empty() || r.category.empty() || r.question.empty() || r.answer.empty() || r.keywords.empty())
            return false;
    return true;
}

extern const std::array<std::string_view, 9> CATEGORIES;

extern const std::array<std::string_view, 38> MATH_KEYWORDS;
extern const std::array<std::string_view, 41> SCIENCE_KEYWORDS;
extern const std::array<std::string_view, 24> HISTORY_KEYWORDS;
extern const std::array<std::string_view, 25> GEOGRAPHY_KEYWORDS;
extern const std::array<std::string_view, 18> LANGUAGE_KEYWORDS;
extern const std::array<std::string_view, 25> TECHNOLOGY_KEYWORDS;
extern const std::array<std::string_view, 21> LIFE_KEYWORDS;
extern const std::array<std::string_view, 21> THAI_CULTURE_KEYWORDS;
extern const std::array<std::string_view, 18> WORLD_KEYWORDS;

extern const std::array<std::string_view, 31> STOP_WORDS;

extern const std::array<FactRow, 102> BUILTIN_FACTS;

}  // namespace pipeline::brain::v2::knowledge::tables
