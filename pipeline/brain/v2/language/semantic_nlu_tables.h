#pragma once
// Fixed vocabulary of the semantic analyser: negation words and phrases, contrast connectors and the
// phrase table. Array sizes are the documented counts.

#include <array>
#include <string_view>

namespace pipeline::brain::v2::language::tables {

struct PhraseRow {
    std::string_view phrase;
    std::string_view meaning;
    std::string_view type;
};

extern const std::array<std::string_view, 19> DIRECT_NEGATIONS;
extern const std::array<std::string_view, 16> ENGLISH_NEG_CONTRACTIONS;
extern const std::array<std::string_view, 12> NEGATION_PHRASES;
extern const std::array<std::string_view, 5> DOUBLE_NEGATION_PATTERNS;
// They end negation scopes and split sentiment segments.
extern const std::array<std::string_view, 16> CONTRAST_CONNECTORS;
extern const std::array<PhraseRow, 41> PHRASE_PATTERNS;

}  // namespace pipeline::brain::v2::language::tables
