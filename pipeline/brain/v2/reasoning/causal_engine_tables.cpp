/*
 * Defines the word lists and regular expressions that decide what kind of causal question is asked
 * and where its subject begins and ends. Each list is written as a constexpr array and copied into
 * the exported constant, so it is initialised at compile time and ready for other static
 * initialisers. The array sizes are repeated in the header and must change together. A size larger
 * than the number of entries would leave empty strings at the end, and an empty pattern or prefix
 * matches any question.
 */
#include "pipeline/brain/v2/reasoning/causal_engine_tables.h"

namespace pipeline::brain::v2::reasoning::causal_tables {

constexpr std::array<std::string_view, 50> ENGLISH_STOP_WORDS_DATA = {
    "the",   "a",     "an",    "is",     "are",   "was",   "were",  "be",    "been",  "being",
    "have",  "has",   "had",   "do",     "does",  "did",   "will",  "would", "shall", "should",
    "can",   "could", "may",   "might",  "must",  "of",    "in",    "to",    "for",   "on",
    "with",  "at",    "by",    "from",   "and",   "or",    "but",   "not",   "this",  "that",
    "these", "those", "it",    "its",    "so",    "then",  "also",  "very",  "much",  "more",
};
const std::array<std::string_view, 50> ENGLISH_STOP_WORDS = ENGLISH_STOP_WORDS_DATA;

// The question is searched without lowering its case, so the English patterns accept either case
// for the first letter only.
constexpr std::array<std::string_view, 12> WHY_PATTERNS_DATA = {
    "ทำไม",
    "เหตุใด",
    "เพราะอะไร",
    "เพราะเหตุใด",
    "สาเหตุ(?:ของ|ที่|คือ|อะไร)",
    "เกิดจากอะไร",
    "เนื่องจากอะไร",
    "อะไร(?:ทำให้|เป็นเหตุ)",
    "[Ww]hy\\b",
    "[Ww]hat\\s+caus",
    "[Hh]ow\\s+come",
    "[Ww]hat\\s+is\\s+the\\s+(?:reason|cause)",
};
const std::array<std::string_view, 12> WHY_PATTERNS = WHY_PATTERNS_DATA;

// The Thai forms ask for at least three characters between the opening word and the consequence,
// so the two words standing side by side do not count as a condition.
constexpr std::array<std::string_view, 9> WHAT_IF_PATTERNS_DATA = {
    "ถ้า.{3,}(?:จะ|แล้ว|ก็)",
    "หาก.{3,}(?:จะ|แล้ว|ก็)",
    "สมมติ(?:ว่า)?.{3,}(?:จะ|แล้ว)",
    "จะเกิดอะไร(?:ขึ้น)?(?:ถ้า|หาก|เมื่อ)",
    "ผลกระทบ.{3,}(?:จะ|คือ|อะไร)",
    "ถ้า.{3,}(?:ผล|เกิด|เปลี่ยน)",
    "[Ii]f\\b.{3,}(?:then|would|will|could)",
    "[Ww]hat\\s+(?:would|will|could)\\s+happen",
    "[Ww]hat\\s+(?:if|happens?\\s+if)",
};
const std::array<std::string_view, 9> WHAT_IF_PATTERNS = WHAT_IF_PATTERNS_DATA;

constexpr std::array<std::string_view, 4> WHY_PREFIXES_DATA = {
    "ทำไม",
    "เหตุใด",
    "เพราะอะไร",
    "เพราะเหตุใด",
};
const std::array<std::string_view, 4> WHY_PREFIXES = WHY_PREFIXES_DATA;

constexpr std::array<std::string_view, 3> WHY_ENDINGS_DATA = {
    "เพราะอะไร",
    "เกิดจากอะไร",
    "เนื่องจากอะไร",
};
const std::array<std::string_view, 3> WHY_ENDINGS = WHY_ENDINGS_DATA;

// Needs an auxiliary after "why", and both are removed together with the space that follows.
const std::string_view WHY_LEADING_AUXILIARY = "^[Ww]hy\\s+(do|does|did|is|are|was|were|can|would|should)\\s+";
const std::string_view HOW_COME_LEADING = "^[Hh]ow\\s+come\\s+";

// The capture is greedy and runs to the last closing particle within reach:
// "ถ้าฝนตกหนักจะเกิดอะไรขึ้น" gives "ฝนตกหนัก".
const std::string_view CONDITION_THAI = "(?:ถ้า|หาก|สมมติ(?:ว่า)?)\\s*(.{3,60})(?:จะ|แล้ว|ก็|ผล)";

// The longer "สมมติว่า" must stay ahead of "สมมติ", since the first match wins and the shorter one
// would leave "ว่า" in the condition.
constexpr std::array<std::string_view, 4> CONDITION_STARTS_DATA = {
    "ถ้า",
    "หาก",
    "สมมติว่า",
    "สมมติ",
};
const std::array<std::string_view, 4> CONDITION_STARTS = CONDITION_STARTS_DATA;

constexpr std::array<std::string_view, 4> CONDITION_CUTS_DATA = {
    "จะเกิดอะไร",
    "จะเป็นอย่างไร",
    "ผลจะเป็นอย่างไร",
    "แล้วจะ",
};
const std::array<std::string_view, 4> CONDITION_CUTS = CONDITION_CUTS_DATA;

const std::string_view CONDITION_IF = "[Ii]f\\s+(.{3,80})(?:,?\\s*(?:then|what|would|will))";
const std::string_view CONDITION_WHAT_HAPPENS = "[Ww]hat\\s+(?:would|will|could)\\s+happen\\s+if\\s+(.{3,80})";

// The outer braces are for std::array and the inner ones for the array it holds; entries with
// braces of their own need both.
constexpr std::array<Connector, 4> CONNECTORS_DATA = {{
    {"causes", "ทำให้"},
    {"enables", "ส่งผลให้"},
    {"prevents", "ป้องกัน"},
    {"conditional", "จะทำให้"},
}};
const std::array<Connector, 4> CONNECTORS = CONNECTORS_DATA;
const std::string_view OTHER_CONNECTOR = "นำไปสู่";

// One character class, so the order inside it does not matter. The hyphen has to stay escaped, or
// it would form a range from the slash to the underscore.
const std::string_view THAI_SPLIT =
    "[ที่ของในให้ได้จะเป็นมีอยู่จากกับและหรือแต่ไม่คือว่าก็แล้วต้องทำการความซึ่งนี้นั้นอันโดยเพื่อต่อตามถึงด้วยเกี่ยวกัน"
    "\\s,.:;!?\\(\\)\\[\\]\"\\'/\\-_#@0-9]+";
// Matches lower-case letters only, so text must be lowered before it is searched.
const std::string_view ENGLISH_WORD = "[a-z]{3,}";

}  // namespace pipeline::brain::v2::reasoning::causal_tables
