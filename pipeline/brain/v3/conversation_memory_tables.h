#pragma once
// Vocabulary of the conversation memory (defined in conversation_memory_tables.cpp).

#include <array>
#include <string_view>

namespace pipeline::brain::v3::tables {

// Pronouns replaced by the current topic, in replacement order.
extern const std::array<std::string_view, 3> PRONOUNS;
// Words that hold a pronoun's letters without being that pronoun ("น้ำมัน" is oil, not "water it").
extern const std::array<std::string_view, 22> PRONOUN_COMPOUNDS;

}  // namespace pipeline::brain::v3::tables
