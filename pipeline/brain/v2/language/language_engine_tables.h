#pragma once
// Built-in vocabulary of the language engine: intent patterns, reply templates in four languages, the math
// forms and the stop words of topic extraction. Each array's size is the documented count, so a slip in
// copying shows up at compile time.

#include <array>
#include <cstddef>
#include <string_view>

#include "pipeline/brain/v2/language/language_engine.h"

namespace pipeline::brain::v2::language::tables {

// One built-in pattern group: `count` patterns of PATTERN_WORDS from `first`, in table order.
struct PatternGroupRow {
    IntentType intent;
    double weight;
    std::size_t first;
    std::size_t count;
};
extern const std::array<PatternGroupRow, 15> PATTERN_GROUPS;
extern const std::array<std::string_view, 114> PATTERN_WORDS;

// One reply template; consecutive rows of one intent form that intent's ordered list.
struct TemplateRow {
    IntentType intent;
    std::string_view text;
};
extern const std::array<TemplateRow, 14> TEMPLATES_TH;
extern const std::array<TemplateRow, 14> TEMPLATES_EN;
extern const std::array<TemplateRow, 8> TEMPLATES_JA;
extern const std::array<TemplateRow, 8> TEMPLATES_ZH;

// Thai question words that become tokens although Thai has no blanks between words.
extern const std::array<std::string_view, 11> THAI_COMPOUNDS;
extern const std::array<std::string_view, 27> TOPIC_STOP_WORDS;

struct TopicWordsRow {
    IntentType intent;
    std::string_view word;
};
extern const std::array<TopicWordsRow, 31> TOPIC_INTENT_WORDS;

extern const std::array<std::string_view, 7> CODE_LANGUAGES;

struct ThaiOperatorRow {
    std::string_view word;
    std::string_view operation;
};
extern const std::array<ThaiOperatorRow, 5> THAI_OPERATORS;

struct SymbolRow {
    std::string_view symbol;
    std::string_view operation;
};
// Form 4 tries the symbols in this order, not by their position in the message.
extern const std::array<SymbolRow, 7> SYMBOL_OPERATORS;

// The regular expressions of the math forms, by form number (1-based, form 1 and 4 are built per operator).
struct MathPatterns {
    std::string_view fraction;
    std::string_view negative_first;
    std::string_view sqrt;
    std::string_view percent_of;
    std::string_view mod;
    std::string_view factorial;
    std::string_view gcd_joined;
    std::string_view gcd_side;
    std::string_view lcm_joined;
    std::string_view lcm_side;
    std::string_view signed_pair;
    std::string_view percent_change;
    std::string_view mean;
};
extern const MathPatterns MATH_PATTERNS;

}  // namespace pipeline::brain::v2::language::tables
