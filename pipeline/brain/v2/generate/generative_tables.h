#pragma once
// Fixed vocabulary of the generative engine: stop words, sentence-type keywords, connectors, built-in
// sentence templates, rhyme groups and verse phrases.

#include <array>
#include <string_view>
#include <utility>

namespace pipeline::brain::v2::generate {

struct TypeKeywords {
    std::string_view type;
    std::array<std::string_view, 6> keywords;  // unused tail entries are empty
};

struct ConnectorKind {
    std::string_view kind;
    std::array<std::string_view, 4> connectors;
};

struct FallbackTemplates {
    std::string_view type;
    std::array<std::string_view, 3> templates;
};

struct RhymeGroup {
    std::string_view key;
    std::array<std::string_view, 8> words;
};

struct VersePhrases {
    std::string_view topic;
    std::array<std::string_view, 18> phrases;
};

extern const std::array<std::string_view, 157> kStopWords;
extern const std::array<TypeKeywords, 10> kTypeKeywords;
extern const std::array<ConnectorKind, 6> kConnectors;
extern const std::array<FallbackTemplates, 11> kFallbackTemplates;
extern const std::array<RhymeGroup, 23> kRhymeGroups;
extern const std::array<VersePhrases, 3> kVersePhrases;

bool is_stop_word(std::string_view word);

}  // namespace pipeline::brain::v2::generate
