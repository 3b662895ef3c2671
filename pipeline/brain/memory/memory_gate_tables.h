#pragma once
// Vocabulary of the memory gate, the snapshot matcher and the feedback receiver: stop words of the keyword
// step, the feedback patterns per kind and the technology tags. Patterns are searched in lower-cased text.

#include <array>
#include <string_view>

namespace pipeline::brain::memory::tables {

struct TechTag {
    std::string_view tag;
    std::string_view pattern;
};

// Dropped by both the gate and the matcher.
extern const std::array<std::string_view, 65> MATCH_STOP_WORDS;
// Dropped by the gate only, beside the list above.
extern const std::array<std::string_view, 16> GATE_EXTRA_STOP_WORDS;

extern const std::array<std::string_view, 13> CORRECTION_PATTERNS;
extern const std::array<std::string_view, 14> APPROVAL_PATTERNS;
extern const std::array<std::string_view, 9> PREFERENCE_PATTERNS;
extern const std::array<std::string_view, 11> REJECTION_PATTERNS;

// In tagging order.
extern const std::array<TechTag, 9> TECH_TAGS;

}  // namespace pipeline::brain::memory::tables
