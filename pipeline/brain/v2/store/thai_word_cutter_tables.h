#pragma once
// The built-in dictionary of the Thai word cutter: seventeen word sets whose union is the dictionary
// (686 distinct words, the longest of 21 characters). Several sets share words; the tagging order in
// thai_word_cutter.cpp decides which tag such a word ends with. Defined in the thai_word_cutter_tables*.cpp
// files, one word per line.

#include <array>
#include <cstddef>
#include <string_view>

namespace pipeline::brain::v2::store::tables {

template <std::size_t N>
constexpr bool all_set(const std::array<std::string_view, N>& a) {
    for (const auto& x : a) {
        if (x.empty()) return false;
    }
    return true;
}

// Word classes (closed sets, given whole).
extern const std::array<std::string_view, 9> GREETINGS;
extern const std::array<std::string_view, 27> PRONOUNS;
extern const std::array<std::string_view, 23> PARTICLES;
extern const std::array<std::string_view, 34> CONJUNCTIONS;
extern const std::array<std::string_view, 23> PREPOSITIONS;
extern const std::array<std::string_view, 30> ADVERBS;
extern const std::array<std::string_view, 21> NUMBERS;
extern const std::array<std::string_view, 14> QUESTION_WORDS;

// Open word classes.
extern const std::array<std::string_view, 114> COMMON_VERBS;
extern const std::array<std::string_view, 49> COMMON_ADJECTIVES;
extern const std::array<std::string_view, 113> MISC_COMMON;

// Topic sets: their words become nouns unless a word class tagged them first.
extern const std::array<std::string_view, 78> SCIENCE_TERMS;
extern const std::array<std::string_view, 50> SOCIAL_TERMS;
extern const std::array<std::string_view, 27> TECH_TERMS;
extern const std::array<std::string_view, 31> BODY_HEALTH;
extern const std::array<std::string_view, 32> NATURE_WEATHER;
extern const std::array<std::string_view, 38> FOOD_COOKING;

}  // namespace pipeline::brain::v2::store::tables
