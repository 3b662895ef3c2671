#pragma once
// The Markdown reader's patterns.

#include <string_view>

namespace tools::parsers {

// Matched per line.
inline constexpr std::string_view MD_HEADING_PATTERN = R"(^(#{1,6})\s+(.+)$)";
// Matched on the trimmed line.
inline constexpr std::string_view MD_TABLE_ROW_PATTERN = R"(^\|(.+)\|$)";
// Front matter: "---" and a line break at the very start of the text, then everything up to the next
// line break followed by "---". Found with plain searches: a lazy pattern over a whole large file would
// run into the matcher's step limit when the closing line is missing.
inline constexpr std::string_view MD_FRONTMATTER_OPEN = "---\n";
inline constexpr std::string_view MD_FRONTMATTER_CLOSE = "\n---";
// A code block: a fence with an optional language word and a line break (this pattern, matched where a
// fence starts), then everything up to the next fence, found with a plain search for the same reason.
inline constexpr std::string_view MD_CODE_FENCE_HEADER_PATTERN = R"(\G```(\w*)\n)";
inline constexpr std::string_view MD_CODE_FENCE = "```";

}  // namespace tools::parsers
