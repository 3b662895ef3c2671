#pragma once
// Tables of the text generator: sentence frames by structure, connectors by kind, sections by intent,
// keyword stop words and the characters that cut n-gram chunks. Defined in text_generator_tables.cpp.

#include <array>
#include <string_view>

namespace pipeline::brain::v2::generate::text_tables {

struct Frame {
    std::string_view key;  // structure name or connector kind
    std::string_view text;
};

struct IntentPlan {
    std::string_view intent;  // "" for any other intent
    std::array<std::string_view, 4> sections;
    int size;
};

extern const std::array<Frame, 14> STRUCTURES;  // tried in order within a structure
extern const std::array<Frame, 27> CONNECTORS;
extern const std::array<std::string_view, 13> KEYWORD_STOP_WORDS;
extern const std::array<IntentPlan, 7> INTENT_SECTIONS;
extern const std::array<std::string_view, 14> SPLIT_CHARACTERS;
extern const std::array<std::string_view, 4> STOP_TOKENS;

}  // namespace pipeline::brain::v2::generate::text_tables
