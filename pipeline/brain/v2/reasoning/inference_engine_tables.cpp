/*
 * Holds the Thai and English word lists and the regular-expression sources that rule extraction,
 * fact cleaning and question analysis run on. Order carries meaning where entries are tried or
 * removed one after another, while REJECTED_FACTS and the cue lists are only tested for a hit.
 * Each list's size is part of its type, so adding an entry means raising the number as well.
 */
#include "pipeline/brain/v2/reasoning/inference_engine_tables.h"

namespace pipeline::brain::v2::reasoning::inference_tables {

// Each pattern must keep its two parts in capturing groups 1 and 2, which extract_rules reads;
// other groups use (?:...). The lazy first group makes the split fall at the earliest connector
// that leaves it its minimum length.
constexpr std::array<ExtractionPattern, 10> PATTERNS_DATA = {{
    {"(.{3,30}?)ทำให้(.{3,50})", "causal"},
    {"(.{3,30}?)ส่งผล(?:ให้|ต่อ)(.{3,50})", "causal"},
    {"(.{3,30}?)เป็นสาเหตุ(?:ของ)?(.{3,50})", "causal"},
    {"ถ้า(.{3,30}?)(?:แล้ว|จะ|จึง)(.{3,50})", "conditional"},
    {"เมื่อ(.{3,30}?)(?:จะ|จึง|ก็)(.{3,50})", "conditional"},
    {"(.{3,30}?)(?:เพราะ|เนื่องจาก|เพราะว่า)(.{3,50})", "causal_reverse"},
    {"(.{2,20}?)\\s*คือ\\s*(.{3,80})", "definitional"},
    {"(.{2,20}?)\\s*ประกอบด้วย\\s*(.{3,80})", "compositional"},
    {"(.{3,30}?)ช่วย(?:ให้)?(.{3,50})", "causal"},
    {"(.{3,30}?)ป้องกัน(.{3,50})", "preventive"},
}};
const std::array<ExtractionPattern, 10> PATTERNS = PATTERNS_DATA;

constexpr std::array<std::string_view, 39> REJECTED_FACTS_DATA = {
    "และ",
    "หรือ",
    "เมื่อ",
    "เป็น",
    "โดย",
    "จะ",
    "ยัง",
    "มี",
    "ไป",
    "จาก",
    "ได้",
    "ทำ",
    "แต่",
    "การ",
    "ต้อง",
    "สิ่งที่",
    "อยู่",
    "กัน",
    "นั้น",
    "ของ",
    "เพื่อ",
    "จึง",
    "ไม่",
    "แล้ว",
    "ใน",
    "ซึ่ง",
    "ถ้า",
    "ว่า",
    "ก็",
    "ความ",
    "ขึ้น",
    "ลง",
    "ที่",
    "เพราะ",
    "ให้",
    "มา",
    "หาก",
    "ทำให้",
    "กับ",
};
const std::array<std::string_view, 39> REJECTED_FACTS = REJECTED_FACTS_DATA;

// Tried once each from top to bottom, so cuts can follow one another: a text starting with
// "จะทำให้" loses "จะ" first and "ทำให้" at the last entry.
constexpr std::array<std::string_view, 12> PREFIXES_DATA = {
    "การ",
    "ความ",
    "ซึ่ง",
    "ที่",
    "จะ",
    "ให้",
    "ก็",
    "แล้ว",
    "ว่า",
    "ที่จะ",
    "จะทำให้",
    "ทำให้",
};
const std::array<std::string_view, 12> PREFIXES = PREFIXES_DATA;

constexpr std::array<std::string_view, 9> ENDINGS_DATA = {
    "ได้",
    "ครับ",
    "ค่ะ",
    "นะ",
    "เลย",
    "ขึ้น",
    "ลง",
    "ไป",
    "มา",
};
const std::array<std::string_view, 9> ENDINGS = ENDINGS_DATA;

constexpr std::array<std::string_view, 10> TOPIC_QUESTION_WORDS_DATA = {
    "ทำไม",
    "อธิบาย",
    "อะไรคือ",
    "คืออะไร",
    "เพราะอะไร",
    "ถ้า",
    "หาก",
    "สมมติว่า",
    "why",
    "what if",
};
const std::array<std::string_view, 10> TOPIC_QUESTION_WORDS = TOPIC_QUESTION_WORDS_DATA;

constexpr std::array<std::string_view, 7> TOPIC_PARTICLES_DATA = {
    "ครับ",
    "ค่ะ",
    "คะ",
    "หรือ",
    "ไหม",
    "บ้าง",
    "นะ",
};
const std::array<std::string_view, 7> TOPIC_PARTICLES = TOPIC_PARTICLES_DATA;

// A size larger than the list would add empty entries, and an empty cue is found in any question.
constexpr std::array<std::string_view, 4> WHY_CUES_DATA = {
    "ทำไม",
    "เพราะอะไร",
    "สาเหตุ",
    "why",
};
const std::array<std::string_view, 4> WHY_CUES = WHY_CUES_DATA;

constexpr std::array<std::string_view, 4> WHAT_IF_CUES_DATA = {
    "ถ้า",
    "หาก",
    "สมมติ",
    "what if",
};
const std::array<std::string_view, 4> WHAT_IF_CUES = WHAT_IF_CUES_DATA;

// Longer forms come first; removing "ไม่" before "ไม่ได้" would leave "ได้" behind.
constexpr std::array<std::string_view, 3> NEGATION_REMOVALS_DATA = {
    "ไม่ได้",
    "ไม่ใช่",
    "ไม่",
};
const std::array<std::string_view, 3> NEGATION_REMOVALS = NEGATION_REMOVALS_DATA;

const std::string_view SENTENCE_SPLIT = "[.。\\n;]";
const std::string_view CONCEPT_SPLIT = "[,\\s.;:()（）\\[\\]\"'“”‘’]+";
// Takes a decimal as one number, so "3.5" is not read as "3" and "5".
const std::string_view NUMBER = "\\d+(?:\\.\\d+)?";
const std::string_view DIGITS = "\\d";

}  // namespace pipeline::brain::v2::reasoning::inference_tables
