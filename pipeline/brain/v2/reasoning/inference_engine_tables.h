#pragma once
// Vocabulary of the inference engine, defined in inference_engine_tables.cpp.

#include <array>
#include <string_view>

namespace pipeline::brain::v2::reasoning::inference_tables {

struct ExtractionPattern {
    std::string_view pattern;    // group 1 and group 2 are the two parts of the rule
    std::string_view rule_type;  // "causal_reverse" puts the premise in group 2
};

// Tried in this order on each sentence.
extern const std::array<ExtractionPattern, 10> PATTERNS;
// Texts that are never a fact.
extern const std::array<std::string_view, 39> REJECTED_FACTS;
// Removed from the front, then the back, of an extracted fact, in this order.
extern const std::array<std::string_view, 12> PREFIXES;
extern const std::array<std::string_view, 9> ENDINGS;
// Removed wherever they occur when a question is reduced to its topic: question words, then particles.
extern const std::array<std::string_view, 10> TOPIC_QUESTION_WORDS;
extern const std::array<std::string_view, 7> TOPIC_PARTICLES;
// Cues of a "why" question (looked for in the lower-cased question) and of a "what if" question (as written).
extern const std::array<std::string_view, 4> WHY_CUES;
extern const std::array<std::string_view, 4> WHAT_IF_CUES;
// Negation words taken out before two statements are compared, in this order.
extern const std::array<std::string_view, 3> NEGATION_REMOVALS;

// Sentence and concept splitters, the number pattern of the numeric-conflict check, and a digit test.
extern const std::string_view SENTENCE_SPLIT;
extern const std::string_view CONCEPT_SPLIT;
extern const std::string_view NUMBER;
extern const std::string_view DIGITS;

}  // namespace pipeline::brain::v2::reasoning::inference_tables
