#pragma once
// The Markdown reader's patterns.

#include <string_view>

namespace tools::parsers {

// Matched per line.
inline constexpr std::string_view MD_HEADING_PATTERN = R"(^(#{1,6})\s+(.+)$)";
// Matched on the trimmed line.
inline constexpr std::string_view MD_TABLE_ROW_PATTERN = R"(^\|(.+)\|$)";
// At the very start of the text; "." also matches line breaks.
inline constexpr std::string_view MD_FRONTMATTER_PATTERN = R"(^---\n(.*?)\n---)";
// A fence, an optional language word, a line break and everything up to the next fence.
inline constexpr std::string_view MD_CODE_BLOCK_PATTERN = R"(```(\w*)\n(.*?)```)";

}  // namespace tools::parsers
