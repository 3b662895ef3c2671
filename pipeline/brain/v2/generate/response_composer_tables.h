#pragma once
// Tables of the response composer: perspective labels and keywords, question, comparison, list and step
// markers, conjunctions, format and tone descriptions, tone suffixes, depth and length tables. Defined in
// response_composer_tables.cpp, one entry per line.

#include <array>
#include <string_view>

namespace pipeline::brain::v2::generate::composer_tables {

struct KeyText {
    std::string_view key;
    std::string_view text;
};

struct DepthConfig {
    std::string_view depth;
    int words;
    int examples;
    std::string_view detail;
};

struct LengthTarget {
    std::string_view length;
    int min_words;
    int max_words;
};

extern const std::array<KeyText, 8> PERSPECTIVE_LABELS;
extern const std::array<KeyText, 56> PERSPECTIVE_KEYWORDS;  // perspective -> keyword, in table order
extern const std::array<std::string_view, 8> CONJUNCTIONS;
extern const std::array<std::string_view, 10> QUESTION_MARKERS;
extern const std::array<std::string_view, 12> COMPARISON_MARKERS;
extern const std::array<std::string_view, 10> LIST_MARKERS;
extern const std::array<std::string_view, 9> STEP_MARKERS;
extern const std::array<KeyText, 7> FORMAT_DESCRIPTIONS;
extern const std::array<KeyText, 6> TONE_DESCRIPTIONS;
extern const std::array<KeyText, 6> TONE_SUFFIXES;
extern const std::array<DepthConfig, 4> DEPTH_CONFIGS;
extern const std::array<LengthTarget, 4> LENGTH_TARGETS;
extern const std::array<std::string_view, 8> DEFAULT_PERSPECTIVES;

}  // namespace pipeline::brain::v2::generate::composer_tables
