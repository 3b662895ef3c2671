#pragma once
// Tables of sentence algebra: sentence patterns, paragraph plans, where each shard type goes, section
// templates, connector families and their order per plan, and the word pairs of `vary`. Defined in
// sentence_algebra_tables.cpp, one entry per line.

#include <array>
#include <string_view>

namespace pipeline::brain::v2::compose::algebra_tables {

struct KeyText {
    std::string_view key;
    std::string_view text;
};

struct Plan {
    std::string_view name;
    std::array<std::string_view, 5> sections;  // empty names pad shorter plans
    int size;
};

struct TypeSection {
    std::string_view plan;
    std::string_view shard_type;
    std::string_view section;
};

struct FamilySequence {
    std::string_view plan;
    std::array<std::string_view, 4> families;
    int size;
};

extern const std::array<KeyText, 20> SENTENCE_PATTERNS;
extern const std::array<Plan, 7> PARAGRAPH_PLANS;
extern const std::array<TypeSection, 35> TYPE_SECTIONS;
extern const std::array<KeyText, 13> SECTION_TEMPLATES;  // key = section
extern const std::array<std::string_view, 10> CONNECTOR_FAMILIES;
extern const std::array<KeyText, 56> CONNECTORS;  // key = family, in rotation order
extern const std::array<FamilySequence, 7> FAMILY_SEQUENCES;
extern const std::array<KeyText, 6> FORMAL_PAIRS;  // key replaced by text
extern const std::array<KeyText, 6> SIMPLE_PAIRS;

}  // namespace pipeline::brain::v2::compose::algebra_tables
