#pragma once
// Internal to common/regex: rewrites a pattern written in Python's re dialect into the PCRE2 pattern that
// matches the same texts (see regex.h for the spellings that differ). Stateless; safe from any thread.

#include <string>
#include <string_view>

namespace common::detail {

struct TranslatedPattern {
    std::string text;
    unsigned flags = 0;  // RE_* flags after the pattern's leading global flags, e.g. "(?i)", are applied
    bool ascii = false;  // (?a): \w, \d, \s and \b match ASCII only
};

// Throws std::invalid_argument for an unknown \N{NAME} or a flag a text pattern cannot take.
TranslatedPattern translate_python_pattern(std::string_view pattern, unsigned flags);

}  // namespace common::detail
