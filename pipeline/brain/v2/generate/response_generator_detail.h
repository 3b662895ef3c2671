#pragma once
// Helpers shared by the response generator's sources; not part of its interface.

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"

namespace pipeline::brain::v2::generate::response_detail {

// The item's value at `key` as text; "" when absent, null or an empty text.
std::string field(const common::Json& item, const char* key);
double number_field(const common::Json& item, const char* key, double fallback);
// Puts values into "{name}" places in one pass, so braces inside a value are kept as they are.
std::string fill(std::string_view tmpl,
                 std::initializer_list<std::pair<std::string_view, std::string>> values);
// The lower-cased topic cut at runs of blanks, commas and points, keeping words longer than one character.
std::vector<std::string> topic_words(std::string_view topic);

}  // namespace pipeline::brain::v2::generate::response_detail
