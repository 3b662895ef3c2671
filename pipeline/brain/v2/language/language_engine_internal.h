#pragma once
// Helpers shared by the language engine's source files; not part of the public interface.

#include <cstddef>
#include <optional>
#include <string>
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

// The intent keywords one lower-cased message holds. A keyword with Latin letters counts only as a whole
// word ("hi" is not in "this"); a Thai keyword counts anywhere, except where the place it occurs overlaps
// a longer keyword ("บาย" inside "อธิบาย"). Built per message from every keyword of the table; it keeps
// a view of the text, which must outlive it.
class KeywordMatcher {
  public:
    KeywordMatcher(std::string_view lowered, const std::vector<std::string>& keywords);
    bool holds(std::string_view keyword) const;

  private:
    struct Hit {
        std::size_t begin, end, length;  // bytes, and the keyword's length in code points
    };
    bool inside_longer(std::size_t begin, std::size_t end, std::size_t length) const;

    std::string_view text_;
    std::vector<Hit> thai_hits_;  // every Thai keyword's places in the text, by where they begin
    std::size_t longest_bytes_ = 0;
};

}  // namespace pipeline::brain::v2::language::detail
