#pragma once
// Axis registry and keyword vocabulary of the composite embedding (defined in
// composite_embedding_tables.cpp).

#include <array>
#include <span>
#include <string_view>

#include "pipeline/brain/v3/composite_embedding.h"

namespace pipeline::brain::v3::tables {

struct AxisRow {
    int id;
    std::string_view name;
    AxisGroup group;
    CompressionTier tier;
    std::string_view description;
};

// A map slot and the keywords that set or score it.
struct KeywordSlot {
    int slot;
    std::span<const std::string_view> keywords;
};

// The 64 axes in id order.
extern const std::array<AxisRow, 64> AXES;
// Intent slots 0-9 except 7, the slot set when none of the others is.
extern const std::array<KeywordSlot, 9> INTENT_SLOTS;
inline constexpr int INTENT_DEFAULT_SLOT = 7;
// Domains 0-9 (health, science, history, technology, law, economics, language, art, philosophy, cooking).
extern const std::array<KeywordSlot, 10> DOMAIN_SLOTS;

}  // namespace pipeline::brain::v3::tables
