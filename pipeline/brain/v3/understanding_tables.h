#pragma once
// Vocabulary of question understanding (defined in understanding_tables.cpp). Patterns are matched
// case-insensitively with UTF and Unicode classes on; "." does not match a line break.

#include <array>
#include <cstddef>
#include <string_view>
#include <type_traits>

namespace pipeline::brain::v3::tables {

struct IntentPattern {
    std::string_view intent;
    std::string_view pattern;
};

template <typename T, std::size_t N>
constexpr bool all_set(const std::array<T, N>& a) {
    for (const auto& x : a) {
        if constexpr (std::is_same_v<T, IntentPattern>) {
            if (x.intent.empty() || x.pattern.empty()) return false;
        } else {
            if (x.empty()) return false;
        }
    }
    return true;
}

// Whole-message classes, tried in order against the whole trimmed text.
extern const std::array<IntentPattern, 5> WHOLE_MESSAGE_CLASSES;
extern const std::string_view SELF_QUESTION_PATTERN;
extern const std::string_view CLOSING_PARTICLES_PATTERN;
extern const std::string_view FORCE_LOGIC_PATTERN;
extern const std::string_view ADVICE_PATTERN;
// Intents that need the knowledge store, tried in order; none found gives "factual".
extern const std::array<IntentPattern, 8> KB_INTENTS;
// Entity patterns in order; every captured group is one entity.
extern const std::array<std::string_view, 9> ENTITY_PATTERNS;
// Closing particles stripped from the end of an entity (one, with any blanks after it).
extern const std::array<std::string_view, 6> ENTITY_PARTICLES;
// Alternatives of the math and logic patterns, joined into one alternation each.
extern const std::array<std::string_view, 46> MATH_ALTERNATIVES;
extern const std::array<std::string_view, 68> LOGIC_ALTERNATIVES;

}  // namespace pipeline::brain::v3::tables
