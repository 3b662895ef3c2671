#pragma once
// Regular-expression calls for the reasoning checks, where a match-limit breach on hostile input counts as
// no match for that pattern instead of failing the whole check. Safe from any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/regex.h"

namespace pipeline::brain::v2::reasoning {

std::optional<common::Match> guarded_search(const common::Regex& re, std::string_view text);
bool guarded_test(const common::Regex& re, std::string_view text);
// No matches after a breach.
std::vector<common::Match> guarded_finditer(const common::Regex& re, std::string_view text);
// The whole text as one piece after a breach.
std::vector<std::string> guarded_split(const common::Regex& re, std::string_view text);
// The text unchanged after a breach.
std::string guarded_sub(const common::Regex& re, std::string_view text, std::string_view repl, std::size_t count = 0);

}  // namespace pipeline::brain::v2::reasoning
