/*
 * Holds the term pattern and the common-word list with which the gate's relevance rule picks the
 * telling words of a question.
 */
#include "pipeline/brain/v2/knowledge/ingest_gate_tables.h"

namespace pipeline::brain::v2::knowledge {

// Three characters are the minimum: "c++" is a term, "ai" is not. Text must be lower-cased before
// matching.
const std::string_view INGEST_TERM_PATTERN = R"([a-z][a-z0-9_+#.]{2,})";

// Words too common to show that a long answer is on its question's topic.
constexpr std::array<std::string_view, 52> INGEST_COMMON_WORDS_DATA = {
    "about",   "all",   "also",  "an",    "and", "any",  "are",  "as",    "at",   "be",   "been",
    "between", "but",   "by",    "could", "did", "do",   "does", "for",   "from", "had",  "has",
    "have",    "how",   "if",    "in",    "is",  "more", "most", "not",   "of",   "on",   "or",
    "should",  "some",  "than",  "that",  "the", "this", "to",   "vs",    "was",  "were", "what",
    "when",    "where", "which", "who",   "why", "will", "with", "would",
};
const std::array<std::string_view, 52> INGEST_COMMON_WORDS = INGEST_COMMON_WORDS_DATA;

}  // namespace pipeline::brain::v2::knowledge
