#pragma once
// Vocabulary of the knowledge store's fallback word rules (defined in kb_store_tables.cpp).

#include <array>
#include <string_view>

namespace pipeline::brain::v3::tables {

// Particles a Thai run is split at, tried in this order at each position (the first match is taken).
extern const std::array<std::string_view, 35> KB_SPLIT_PARTICLES;
// Pieces that are never words.
extern const std::array<std::string_view, 26> KB_STOP_PIECES;
// Prefixes whose compounds also count as the prefix and the rest.
extern const std::array<std::string_view, 13> KB_COMPOUND_PREFIXES;

}  // namespace pipeline::brain::v3::tables
