#pragma once
// The process-wide known-word set shared by the simple segmenter and every word-vector build.

#include <string>
#include <vector>

namespace pipeline::brain::v2::language::detail {

void add_known_words(const std::vector<std::string>& words);
inline constexpr const char* SU_LOGGER = "cognara.v2.semantic_understanding";

}  // namespace pipeline::brain::v2::language::detail
