#pragma once
// Helpers shared by the semantic analyser's source files; not part of the public interface.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace pipeline::brain::v2::language::detail {

// Lower case one code point for one code point, so offsets found in the result hold in the original.
std::u32string lower_aligned(std::u32string_view s);
bool is_ascii(std::u32string_view s);
std::u32string strip32(std::u32string_view s);
// Stable: equal lengths keep their order.
std::vector<std::u32string> longest_first(std::vector<std::u32string> words);
bool starts_with_connector(std::u32string_view rest);
// Where a negation that ends at `position` stops reaching.
std::size_t negation_scope_end(std::u32string_view text, std::size_t position);

}  // namespace pipeline::brain::v2::language::detail
