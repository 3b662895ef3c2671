#pragma once
// Helpers shared by the language engine's source files; not part of the public interface.

#include <optional>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/regex.h"

namespace pipeline::brain::v2::language::detail {

inline constexpr const char* LOGGER = "cognara.v2.language_engine";

// Search that treats a hit of the kit's match limit as "no match" (logged), so hostile text never throws.
std::optional<common::Match> safe_search(const common::Regex& re, std::string_view text);
std::vector<common::Match> safe_finditer(const common::Regex& re, std::string_view text);

// A number text ("-?\d+\.?\d*", any Unicode decimal digits): an integer without a decimal point, else a
// float; an integer too long for 64 bits becomes a float.
common::Json number_value(std::string_view text);

}  // namespace pipeline::brain::v2::language::detail
