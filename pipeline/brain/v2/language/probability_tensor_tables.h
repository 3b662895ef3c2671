#pragma once
// Vocabulary, prediction tables and factor rows of the probability tensor. Defined in
// probability_tensor_tables.cpp, one entry per line; the array sizes are the documented counts.

#include <array>
#include <cstddef>
#include <string_view>

namespace pipeline::brain::v2::language::tensor_tables {

// One cell of a prediction table: what the `row` category of the lower layer predicts for `category`.
struct Prediction {
    std::string_view row;
    std::string_view category;
    double p;
};

// A conditioning factor: when the lower layer's top (or feature) is `key`, `category` is scaled by `factor`.
struct Factor {
    std::string_view key;
    std::string_view category;
    double factor;
};

struct TopicWord {
    std::string_view topic;
    std::string_view word;
};

struct ValenceWord {
    std::string_view valence;  // "positive", "negative" or "surprise"
    std::string_view word;
};

extern const std::array<std::string_view, 8> LAYER_NAMES;

extern const std::array<std::string_view, 10> THAI_QUESTION_PARTICLES;
extern const std::array<ValenceWord, 23> THAI_EMOTION_WORDS;
extern const std::array<std::string_view, 19> THAI_COMMAND_WORDS;
extern const std::array<std::string_view, 5> THAI_GREETINGS;
extern const std::array<std::string_view, 14> COMPLAINT_WORDS;
extern const std::array<std::string_view, 14> PATTERN_TYPES;
extern const std::array<std::string_view, 8> TOPIC_NAMES;
extern const std::array<TopicWord, 85> TOPIC_KEYWORDS;

extern const std::array<Prediction, 33> SENSORY_TO_PATTERN;
extern const std::array<Prediction, 27> PATTERN_TO_SEMANTIC;

// L1 sensory.
extern const std::array<std::string_view, 14> SENSORY_FEATURES;
extern const std::array<std::string_view, 15> CODE_MARKERS;

// L2 pattern.
extern const std::array<std::string_view, 3> GREETING_WORDS_EN;
extern const std::array<std::string_view, 5> FAREWELL_WORDS;
extern const std::array<std::string_view, 11> QUESTION_WORDS;
extern const std::array<std::string_view, 10> MATH_OPERATORS;
extern const std::array<std::string_view, 7> COMPARISON_WORDS;
extern const std::array<std::string_view, 4> DEFINITION_WORDS;
extern const std::array<std::string_view, 5> HOWTO_WORDS;
extern const std::array<Factor, 10> PATTERN_FACTORS;

// L3 semantic.
extern const std::array<std::string_view, 16> SEMANTIC_CATEGORIES;
extern const std::array<std::string_view, 12> SEEKING_WORDS;
extern const std::array<std::string_view, 10> ACTION_WORDS;
extern const std::array<std::string_view, 9> PROBLEM_WORDS;
extern const std::array<std::string_view, 9> MODIFY_WORDS;
extern const std::array<std::string_view, 7> CALCULATE_WORDS;
extern const std::array<Factor, 27> SEMANTIC_FACTORS;

// L4 contextual.
extern const std::array<std::string_view, 6> CONTEXT_CATEGORIES;
extern const std::array<std::string_view, 13> REFERENCE_WORDS;
extern const std::array<std::string_view, 8> FOLLOW_UP_WORDS;
extern const std::array<std::string_view, 7> CLARIFY_WORDS;
extern const std::array<Factor, 5> CONTEXT_FACTORS;

// L5 knowledge.
extern const std::array<std::string_view, 5> KNOWLEDGE_CATEGORIES;
extern const std::array<std::string_view, 12> COMMON_TOPICS;
extern const std::array<std::string_view, 9> TIME_SENSITIVE_WORDS;
extern const std::array<Factor, 5> KNOWLEDGE_FACTORS;

// L6 reasoning.
extern const std::array<std::string_view, 7> REASONING_CATEGORIES;

// L7 emotional.
extern const std::array<std::string_view, 7> EMOTION_CATEGORIES;
extern const std::array<std::string_view, 9> URGENT_WORDS;
extern const std::array<std::string_view, 7> CONFUSED_WORDS;
extern const std::array<std::string_view, 7> POSITIVE_WORDS_EN;
extern const std::array<std::string_view, 7> NEGATIVE_WORDS_EN;

// L8 confidence.
extern const std::array<std::string_view, 5> CONFIDENCE_CATEGORIES;

}  // namespace pipeline::brain::v2::language::tensor_tables
