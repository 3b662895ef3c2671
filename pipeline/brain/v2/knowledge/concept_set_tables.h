#pragma once
// Literal vocabulary of the concept network.

#include <array>
#include <string_view>

namespace pipeline::brain::v2::knowledge {

// Property words: Thai-block runs and Latin-letter runs of 2 to 30 characters (longer runs are cut into
// successive pieces), and digit runs.
extern const std::string_view CONCEPT_WORD_PATTERN;
extern const std::array<std::string_view, 44> CONCEPT_STOP_WORDS;

// Explanations of emergent concepts (positional arguments).
extern const std::string_view EMERGE_UNION_SHARED;  // {0} properties
extern const std::string_view EMERGE_UNION_FROM;    // {0} name, {1} properties
extern const std::string_view EMERGE_UNIVERSAL;     // {0} count, {1} properties
extern const std::string_view EMERGE_GAP;           // {0} count
extern const std::string_view EMERGE_BRIDGE;        // {0} subject a, {1} subject b, {2} properties
extern const std::string_view EMERGE_ANALOGY;       // {0} a, {1} b, {2} properties, {3} c

}  // namespace pipeline::brain::v2::knowledge
