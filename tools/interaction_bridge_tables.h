#pragma once
// Fixed vocabulary of the interaction bridge: feedback words and the retroactive memory queries.

#include <array>
#include <cstddef>
#include <string_view>

namespace tools::bridge_tables {

inline constexpr std::size_t NEGATIVE_WORD_COUNT = 9;
extern const std::array<std::string_view, NEGATIVE_WORD_COUNT> NEGATIVE_WORDS;
inline constexpr std::size_t POSITIVE_WORD_COUNT = 9;
extern const std::array<std::string_view, POSITIVE_WORD_COUNT> POSITIVE_WORDS;
inline constexpr std::size_t MEMORY_QUERY_COUNT = 7;
extern const std::array<std::string_view, MEMORY_QUERY_COUNT> MEMORY_QUERIES;

// Agents by file name: substrings of the lower-cased name, tested in this order.
struct NameRoute {
    std::string_view agent;
    std::array<std::string_view, 6> needles;  // unused places are empty
};
inline constexpr std::size_t NAME_ROUTE_COUNT = 6;
extern const std::array<NameRoute, NAME_ROUTE_COUNT> NAME_ROUTES;

}  // namespace tools::bridge_tables
