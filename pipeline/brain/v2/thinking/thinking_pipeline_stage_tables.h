#pragma once
// The literal vocabulary of the thinking pipeline's stage operations: stop words, split words, endings, cue
// words and the detectors' patterns with their Thai answers.

#include <array>
#include <string_view>

namespace pipeline::brain::v2::thinking::stage_tables {

using Words72 = std::array<std::string_view, 72>;

extern const std::array<std::string_view, 72> RETRIEVE_STOP_WORDS;
extern const std::array<std::string_view, 26> SEARCH_STOP_WORDS;

// Query splitting.
extern const std::array<std::string_view, 5> SPLIT_SEPARATORS;
extern const std::array<std::string_view, 6> SPLIT_SECOND_HALF_REMOVALS;
extern const std::array<std::string_view, 3> SPLIT_CAUSE_PREFIXES;
extern const std::array<std::string_view, 3> SPLIT_RELATION_WORDS;
extern const std::array<std::string_view, 3> SPLIT_RELATION_REMOVALS;

// Question endings removed before a section is looked for, in this order.
extern const std::array<std::string_view, 7> SECTION_ENDINGS;

// Popular sites whose names in an answer count as a garbage signal.
extern const std::array<std::string_view, 3> GARBAGE_SITES;

// Words of the relevance check that say nothing of the topic.
extern const std::array<std::string_view, 14> RELEVANCE_REMOVALS;

// Infer stage.
extern const std::array<std::string_view, 8> SEQUENCE_CUES;
// Words that ask for the sum of the terms, not the next one.
extern const std::array<std::string_view, 7> SERIES_SUM_CUES;
struct FixedCase {
    std::string_view pattern;
    std::string_view answer;  // empty: the weights case, whose answer is built from the match
};
extern const std::array<FixedCase, 4> FIXED_CASES;
extern const std::string_view KINSHIP_RELATION_PATTERN;
extern const std::string_view KINSHIP_QUESTION_PATTERN;
extern const std::array<std::string_view, 2> KINSHIP_CUES;
struct KinshipRule {
    std::string_view first;
    std::string_view second;
    std::string_view answer;
};
extern const std::array<KinshipRule, 6> KINSHIP_RULES;
extern const std::string_view EQUATION_PATTERN;
extern const std::string_view DIGIT_COUNT_PATTERN;
extern const std::string_view NUMBER_PATTERN;
extern const std::array<std::string_view, 8> TIME_TRAVEL_CUES;
extern const std::array<std::string_view, 8> CROWD_CUES;

// Chain stage.
extern const std::array<std::string_view, 8> CAUSAL_CUES;
extern const std::array<std::string_view, 7> HOW_TO_CUES;

// Decompose stage.
extern const std::array<std::string_view, 5> QUESTION_WORDS;
extern const std::array<std::string_view, 9> LATIN_ENTITY_STOP_WORDS;

}  // namespace pipeline::brain::v2::thinking::stage_tables
