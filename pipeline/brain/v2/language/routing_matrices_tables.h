#pragma once
// Keyword tables of the routing matrices. Variable-length lists are one flat word array per table with
// rows giving each group's slice, so every count is checked by the compiler.

#include <array>
#include <cstddef>
#include <string_view>

namespace pipeline::brain::v2::language::tables {

struct WordGroup {
    std::string_view name;
    std::size_t first;
    std::size_t count;
};

struct UrgencyRow {
    std::string_view level;
    double base;
    std::size_t first;  // Thai then English keywords
    std::size_t count;
};

struct EmotionRow {
    std::string_view emotion;
    std::string_view tone;
    std::size_t first;
    std::size_t count;
};

struct DomainWeight {
    std::string_view domain;
    double weight;
};

// An agent's position in its domain gives its weight; some agents serve several domains.
extern const std::array<std::string_view, 45> DOMAIN_AGENTS_WORDS;
extern const std::array<WordGroup, 12> DOMAIN_AGENTS;
extern const std::array<std::string_view, 170> AGENT_DOMAIN_KEYWORDS_WORDS;
extern const std::array<WordGroup, 10> AGENT_DOMAIN_KEYWORDS;
extern const std::array<std::string_view, 67> URGENCY_KEYWORDS_WORDS;
extern const std::array<UrgencyRow, 4> URGENCY_KEYWORDS;
extern const std::array<std::string_view, 8> URGENCY_PATTERNS_WORDS;
extern const std::array<WordGroup, 4> URGENCY_PATTERNS;
extern const std::array<std::string_view, 63> COMPLEXITY_INDICATORS_WORDS;
extern const std::array<WordGroup, 5> COMPLEXITY_INDICATORS;
extern const std::array<std::string_view, 101> EMOTION_KEYWORDS_WORDS;
extern const std::array<EmotionRow, 8> EMOTION_KEYWORDS;
extern const std::array<DomainWeight, 11> DOMAIN_COMPLEXITY;
extern const std::array<std::string_view, 12> CLAUSE_MARKERS;
extern const std::array<std::string_view, 16> REPEAT_CONSONANTS;
extern const std::array<int, 5> ESTIMATED_TOKENS;

}  // namespace pipeline::brain::v2::language::tables
