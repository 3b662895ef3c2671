#pragma once
// Word lists, phrases and patterns of the compute task processors. Their contents and their order are
// part of the contract between nodes: two nodes that differ in one word disagree on verification hashes.
// Regular expressions are written in Python's syntax; tasks_util's py_pattern() turns them into PCRE2.

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

namespace velk::compute::tables {

using Words = std::span<const std::string_view>;

struct NamedWords {
    std::string_view name;
    Words words;
};

struct ScriptRange {
    std::string_view name;
    char32_t lo;
    char32_t hi;
    std::string_view language;
};

// content_analysis
extern const std::array<std::string_view, 5> SPAM_PATTERNS;
extern const std::array<std::string_view, 7> BIAS_STRONG;
extern const std::array<std::string_view, 6> BIAS_MODERATE;
extern const std::array<std::string_view, 7> BIAS_BALANCED;

// Stop words of text_stats (24), keyword_extract (87) and similarity_score / summarize (28).
extern const std::array<std::string_view, 24> STATS_STOP_WORDS;
extern const std::array<std::string_view, 87> KEYWORD_STOP_WORDS;
extern const std::array<std::string_view, 28> SIMILARITY_STOP_WORDS;

// sentiment_analysis
extern const std::array<std::string_view, 49> POSITIVE_WORDS;
extern const std::array<std::string_view, 42> NEGATIVE_WORDS;
extern const std::array<NamedWords, 6> EMOTIONS;
extern const std::array<std::string_view, 5> TOXIC_PATTERNS;

// text_classify: built-in categories in scoring order.
extern const std::array<NamedWords, 8> CATEGORIES;

// language_detect: script ranges in lookup order, and the hint lists of Latin-script languages.
extern const std::array<ScriptRange, 10> SCRIPTS;
extern const std::array<NamedWords, 6> LATIN_HINTS;
// The punctuation characters language_detect counts (the double quote among them).
extern const std::string_view DETECT_PUNCTUATION;
// text_stats strips these from both ends of a word before counting it.
extern const std::string_view STATS_STRIP_CHARS;

// data_validate
extern const std::string_view EMAIL_PATTERN;
extern const std::string_view URL_PATTERN;
extern const std::string_view DATE_ISO_PATTERN;
extern const std::string_view HTML_TAG_PATTERN;

// Patterns shared by several processors.
extern const std::string_view LINK_PATTERN;           // http[s]?://\S+
extern const std::string_view ENTITY_PATTERN;         // capitalised ASCII word runs
extern const std::string_view SUMMARY_SPLIT_PATTERN;  // white space after a sentence end

}  // namespace velk::compute::tables
