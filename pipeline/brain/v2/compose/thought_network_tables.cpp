/*
 * Defines the Thai and English word lists declared in the header, as views of string literals that
 * need no setup at program start.
 */
#include "pipeline/brain/v2/compose/thought_network_tables.h"

namespace pipeline::brain::v2::compose::network_tables {

// The count stands here, in the copy below and in the header, and must change in each; a count
// larger than the number of words leaves empty views at the end.
constexpr std::array<std::string_view, 25> STOP_WORDS_DATA = {
    "และ", "หรือ", "นี้", "เป็น", "จะ", "มี", "จาก", "ได้", "แต่", "การ", "ทำไม", "อย่างไร", "ของ",
    "นั้น", "ไม่", "อะไร", "แล้ว", "ใน", "ว่า", "ก็", "ความ", "ที่", "คือ", "ให้", "กับ",
};
const std::array<std::string_view, 25> STOP_WORDS = STOP_WORDS_DATA;

constexpr std::array<std::string_view, 12> CAUSAL_MARKERS_DATA = {
    "เพราะ", "ทำให้", "ส่งผล", "เนื่องจาก", "จึง", "ดังนั้น", "เหตุ", "ผล",
    "because", "therefore", "causes", "leads",
};
const std::array<std::string_view, 12> CAUSAL_MARKERS = CAUSAL_MARKERS_DATA;

constexpr std::array<std::string_view, 7> NEGATIONS_DATA = {
    "ยัง", "ไม่ใช่", "มิ", "ไม่ได้", "ไม่", "ไม่มี", "มิได้",
};
const std::array<std::string_view, 7> NEGATIONS = NEGATIONS_DATA;

}  // namespace pipeline::brain::v2::compose::network_tables
