#pragma once
// Literal vocabulary of the knowledge compressor.

#include <array>
#include <string_view>

namespace pipeline::brain::v2::knowledge {

extern const std::array<std::string_view, 58> COMPRESSOR_STOP_WORDS;

}  // namespace pipeline::brain::v2::knowledge
