#pragma once
// Helpers shared by the study group's source files; not part of the module's interface.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/log.h"
#include "pipeline/brain/v2/study/study_group.h"

namespace pipeline::brain::v2::study::detail {

spdlog::logger& study_log();  // "cognara.v2.study_group"
bool contains(std::string_view hay, std::string_view needle);
// The distinct white-space separated words of `lowered` of at least `min_chars` characters, in order.
std::vector<std::string> distinct_words(const std::string& lowered, std::size_t min_chars);
// The string elements of a JSON array (nothing for anything else).
std::vector<std::string> string_list(const common::Json& v);
// A search result as a pool map: maps as they are, [question, answer] pairs as a map; null otherwise.
common::Json as_pool_entry(const common::Json& result);
// Adds `connection` to every record that lacks it.
void add_connection(std::vector<NewKnowledge>& records, const std::string& connection);

}  // namespace pipeline::brain::v2::study::detail
