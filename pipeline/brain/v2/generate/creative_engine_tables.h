#pragma once
// Tables of the creative composer: default rules and aliases, the default Thai word bank, topic to
// category rows, poem lines by position, essay and tale paragraphs. Defined in creative_engine_tables.cpp,
// one entry per line; the array sizes are the documented counts.

#include <array>
#include <string_view>

namespace pipeline::brain::v2::generate::creative_tables {

struct RuleRow {
    std::string_view name;
    std::string_view alias_of;  // empty for a rule of its own
    int stanzas;
    int lines_per_stanza;
    int syllables_per_line;
    std::string_view rhyme_scheme;
    std::array<std::string_view, 4> structure;  // empty names pad shorter structures
};

// One addition to the default word bank: the word under one or two categories.
struct BankWord {
    std::string_view category;
    std::string_view second_category;  // empty when there is one
    std::string_view word;
};

struct TopicRow {
    std::string_view key;
    std::array<std::string_view, 3> categories;  // empty names pad shorter rows
};

extern const std::array<RuleRow, 9> DEFAULT_RULES;       // in registration order
extern const std::array<BankWord, 204> DEFAULT_WORDS;    // 17 lists in order: 198 distinct words
extern const std::array<TopicRow, 13> TOPIC_CATEGORIES;  // "แม่" and "พ่อ" share one row
extern const std::array<std::string_view, 7> CATEGORY_PLACEHOLDERS;

// Poem lines by position; "{topic}" stands for the topic.
extern const std::array<std::string_view, 7> FIRST_LINE_1;
extern const std::array<std::string_view, 6> FIRST_LINE_2;
extern const std::array<std::string_view, 6> FIRST_LINE_3;
extern const std::array<std::string_view, 6> FIRST_LINE_4;
extern const std::array<std::string_view, 6> MIDDLE_LINE_1;
extern const std::array<std::string_view, 5> MIDDLE_LINE_2;  // middle and last stanzas
extern const std::array<std::string_view, 5> MIDDLE_LINE_3;  // middle and last stanzas
extern const std::array<std::string_view, 5> MIDDLE_LINE_4;
extern const std::array<std::string_view, 3> LAST_LINE_1;
extern const std::array<std::string_view, 3> LAST_LINE_4;

// Essay paragraphs ("{topic}") and tale paragraphs ("{char_name}").
extern const std::array<std::string_view, 2> ESSAY_INTRODUCTIONS;
extern const std::array<std::string_view, 3> ESSAY_BODIES;
extern const std::array<std::string_view, 2> ESSAY_CONCLUSIONS;
extern const std::array<std::string_view, 3> TALE_OPENINGS;
extern const std::array<std::string_view, 3> TALE_MIDDLES;
extern const std::array<std::string_view, 2> TALE_ENDINGS;

}  // namespace pipeline::brain::v2::generate::creative_tables
