#pragma once
// Sentiment lexicon, intensifiers, pronouns with their referent types, key-concept stop words and the
// markers that find referents. Sizes are the documented counts.

#include <array>
#include <string_view>

namespace pipeline::brain::v2::language::tables {

struct WordWeight {
    std::string_view word;
    double weight;
};

struct PronounRow {
    std::string_view pronoun;
    std::string_view type;
};

// Table order breaks ties between words of equal length.
extern const std::array<WordWeight, 106> SENTIMENT_WORDS;
// Table order decides which intensifier is found first ("มาก" before "มากๆ").
extern const std::array<WordWeight, 21> INTENSIFIERS;
extern const std::array<PronounRow, 19> THAI_PRONOUNS;
extern const std::array<std::string_view, 43> STOPWORDS_TH;
extern const std::array<std::string_view, 58> STOPWORDS_EN;
extern const std::array<std::string_view, 11> PERSON_MARKERS;
extern const std::array<std::string_view, 6> PEOPLE_MARKERS;
extern const std::array<std::string_view, 10> PLACE_MARKERS;
extern const std::array<std::string_view, 5> WAY_MARKERS;
extern const std::array<std::string_view, 5> TOPIC_MARKERS;
extern const std::array<std::string_view, 23> AGAIN_MARKERS;

}  // namespace pipeline::brain::v2::language::tables
