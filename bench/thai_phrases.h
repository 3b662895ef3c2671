// Benchmark fixtures of Thai text: the word cutter's dictionary words, and random phrases drawn from them.
#pragma once

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/brain/v2/store/thai_word_cutter_tables.h"

namespace bench {

// The words of the given dictionary sets, in order.
template <typename... Sets>
std::vector<std::string_view> words_of(const Sets&... sets) {
    std::vector<std::string_view> words;
    (words.insert(words.end(), sets.begin(), sets.end()), ...);
    return words;
}

// Every set of everyday words the dictionary has.
inline std::vector<std::string_view> thai_vocabulary() {
    namespace t = pipeline::brain::v2::store::tables;
    return words_of(t::COMMON_VERBS, t::COMMON_ADJECTIVES, t::SCIENCE_TERMS, t::SOCIAL_TERMS, t::TECH_TERMS,
                    t::BODY_HEALTH, t::NATURE_WEATHER, t::FOOD_COOKING, t::MISC_COMMON);
}

// Between `min_words` and `max_words` random words joined by `gap` (Thai runs words together; text written
// for reading separates phrases with blanks).
inline std::string phrase(std::mt19937& rng, const std::vector<std::string_view>& words, int min_words,
                          int max_words, std::string_view gap = "") {
    std::uniform_int_distribution<std::size_t> pick(0, words.size() - 1);
    std::uniform_int_distribution<int> len(min_words, max_words);
    std::string out;
    for (int n = len(rng); n > 0; --n) {
        if (!out.empty()) out += gap;
        out += words[pick(rng)];
    }
    return out;
}

}  // namespace bench
