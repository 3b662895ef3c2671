#pragma once
// Vocabulary of the causal engine, defined in causal_engine_tables.cpp.

#include <array>
#include <string_view>

namespace pipeline::brain::v2::reasoning::causal_tables {

extern const std::array<std::string_view, 50> ENGLISH_STOP_WORDS;
// Searched in the trimmed question as written; a WHY match wins over a WHAT_IF match.
extern const std::array<std::string_view, 12> WHY_PATTERNS;
extern const std::array<std::string_view, 9> WHAT_IF_PATTERNS;
// Topic of a WHY question: the first matching prefix and the first matching ending are removed.
extern const std::array<std::string_view, 4> WHY_PREFIXES;
extern const std::array<std::string_view, 3> WHY_ENDINGS;
extern const std::string_view WHY_LEADING_AUXILIARY;
extern const std::string_view HOW_COME_LEADING;
// Condition of a WHAT_IF question.
extern const std::string_view CONDITION_THAI;
extern const std::array<std::string_view, 4> CONDITION_STARTS;
extern const std::array<std::string_view, 4> CONDITION_CUTS;
extern const std::string_view CONDITION_IF;
extern const std::string_view CONDITION_WHAT_HAPPENS;

struct Connector {
    std::string_view relation;
    std::string_view thai;
};
// Thai wording of a relation; any other relation reads as OTHER_CONNECTOR.
extern const std::array<Connector, 4> CONNECTORS;
extern const std::string_view OTHER_CONNECTOR;

// Thai keywords are the pieces between runs of these characters. The class holds every character of the
// particles it was written from (ที่ ของ ใน ...), so it cuts at those characters wherever they stand; graph
// and questions are cut by the same rule, so they still meet.
extern const std::string_view THAI_SPLIT;
extern const std::string_view ENGLISH_WORD;

}  // namespace pipeline::brain::v2::reasoning::causal_tables
