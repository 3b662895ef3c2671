/*
 * Holds the constant data behind composition: how far each candidate reaches, which phrases reveal
 * a relation, and which endings make a particle unnecessary. Each relation has a Thai and an
 * English marker row, so the connectors learned for it can mix both languages.
 */
#include "pipeline/brain/v3/composer_tables.h"

namespace pipeline::brain::v3::tables {

// Values follow the field order of ComposerProfileRow. The included header's extern declarations
// give these constexpr arrays external linkage; without them each would be private to this source.
// Row counts must match the sizes declared there.
constexpr std::array<ComposerProfileRow, 4> COMPOSER_PROFILES = {{
    {"concise", 1, 2, "formal", false, 0.2},
    {"balanced", 2, 3, "formal", false, 0.5},
    {"detailed", 2, 5, "formal", true, 0.8},
    {"narrative", 2, 4, "narrative", true, 0.7},
}};

// clang-format off
constexpr std::array<RelationMarker, 12> RELATION_MARKERS = {{
    {"define", R"((.{2,30})\s*(?:คือ|เป็น|หมายถึง)\s*(.{5,}))", "คือ"},
    {"define", R"((.{2,30})\s*(?:is|are|means?)\s+(.{5,}))", "is"},
    {"cause", R"((.{5,})\s*(?:เนื่องจาก|เพราะว่า|เพราะ|สาเหตุ(?:คือ|จาก))\s*(.{5,}))", "เนื่องจาก"},
    {"cause", R"((.{5,})\s*(?:because|due to|caused by)\s+(.{5,}))", "because"},
    {"effect", R"((.{5,})\s*(?:ทำให้|ส่งผลให้|จึง|ดังนั้น)\s*(.{5,}))", "ทำให้"},
    {"effect", R"((.{5,})\s*(?:therefore|thus|resulting in)\s+(.{5,}))", "therefore"},
    {"example", R"((.{5,})\s*(?:เช่น|ตัวอย่างเช่น|อาทิ|ได้แก่)\s*(.{5,}))", "เช่น"},
    {"example", R"((.{5,})\s*(?:such as|for example|e\.g\.)\s+(.{5,}))", "such as"},
    {"property", R"((.{2,30})\s*(?:มี|ประกอบด้วย|ประกอบไปด้วย)\s*(.{5,}))", "มี"},
    {"property", R"((.{2,30})\s*(?:has|have|contains?|consists? of)\s+(.{5,}))", "has"},
    {"contrast", R"((.{5,})\s*(?:แต่|อย่างไรก็ตาม|ในขณะที่|ต่างจาก)\s*(.{5,}))", "แต่"},
    {"contrast", R"((.{5,})\s*(?:but|however|while|whereas)\s+(.{5,}))", "but"},
}};
// clang-format on

constexpr std::array<std::string_view, 9> QUALITY_CONNECTORS = {
    "เนื่องจาก", "นอกจากนี้", "ดังนั้น", "เพราะ", "ทำให้", "แต่", "และ", "โดย", "ซึ่ง",
};

constexpr std::array<std::string_view, 3> POLITE_ENDINGS = {"ครับ", "ค่ะ", "คะ"};
// Strings rather than single chars, because 。 and the emoji take several bytes in UTF-8 and are
// compared as whole suffixes.
constexpr std::array<std::string_view, 7> CLOSING_CHARACTERS = {"!", "?", ".", "。", "😄", "😊", "🙏"};

}  // namespace pipeline::brain::v3::tables
