#pragma once
// Stop words of the retriever (defined in retriever_tables.cpp).

#include <array>
#include <string_view>

namespace pipeline::brain::v3::tables {

// Removed from a question's words before topic tests and word counts.
extern const std::array<std::string_view, 39> RETRIEVER_STOP_WORDS;

}  // namespace pipeline::brain::v3::tables
