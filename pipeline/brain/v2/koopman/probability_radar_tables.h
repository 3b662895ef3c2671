#pragma once
// Keyword tables of the probability radar, matched as substrings of the lower-cased question.

#include <array>
#include <span>
#include <string_view>

namespace pipeline::brain::v2::koopman::tables {

// Keywords of W1 to W7 (W8 has none and always scores 1.0).
extern const std::array<std::span<const std::string_view>, 7> WORLD_KEYWORDS;

struct QueryType {
    std::string_view type;
    std::span<const std::string_view> keywords;
};
// Tried in order; the first type with a keyword inside the question wins, else "general".
extern const std::array<QueryType, 5> QUERY_TYPES;

}  // namespace pipeline::brain::v2::koopman::tables
