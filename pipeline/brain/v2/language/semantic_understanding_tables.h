#pragma once
// Vocabulary of the word-vector space and the frame parser.

#include <array>
#include <string_view>

namespace pipeline::brain::v2::language::tables {

struct CausalRow {
    std::string_view pattern;
    std::string_view kind;   // "cause", "caused_by" or "conditional"
    bool group1_is_cause;    // else group 1 is the effect and group 2 the cause
};

extern const std::array<std::string_view, 42> THAI_STOP;
extern const std::array<std::string_view, 20> VERB_PATTERNS;
extern const std::array<CausalRow, 7> CAUSAL_PATTERNS;

}  // namespace pipeline::brain::v2::language::tables
