#pragma once
// Composer profiles, relation markers and reply texts (defined in composer_tables.cpp).

#include <array>
#include <string_view>

namespace pipeline::brain::v3::tables {

struct ComposerProfileRow {
    std::string_view name;
    int expand_depth;
    int max_fragments;
    std::string_view connector_style;
    bool include_examples;
    double verbosity;
};

// A relation marker: texts matching `pattern` (case-insensitive) record `connector` for `relation`.
struct RelationMarker {
    std::string_view relation;
    std::string_view pattern;
    std::string_view connector;
};

extern const std::array<ComposerProfileRow, 4> COMPOSER_PROFILES;
extern const std::array<RelationMarker, 12> RELATION_MARKERS;
// Connectors whose variety raises a candidate's quality score.
extern const std::array<std::string_view, 9> QUALITY_CONNECTORS;
// Endings that need no added particle, and the last characters that need none in Thai.
extern const std::array<std::string_view, 3> POLITE_ENDINGS;
extern const std::array<std::string_view, 7> CLOSING_CHARACTERS;

inline constexpr std::string_view NO_ANSWER_WITH_TOPIC =
    "ขออภัยครับ ผมไม่มีข้อมูลเกี่ยวกับ{topic}ในตอนนี้ ลองถามเรื่องอื่นได้ครับ";
inline constexpr std::string_view NO_ANSWER = "ขออภัยครับ ผมไม่แน่ใจคำตอบ ลองถามใหม่หรือถามเรื่องอื่นได้ครับ";
inline constexpr std::string_view GENERATOR_SEED = "คำถาม: {question}\nเรื่อง: {topic}\nคำตอบ: ";
inline constexpr std::string_view ANSWER_MARK = "คำตอบ: ";

}  // namespace pipeline::brain::v3::tables
