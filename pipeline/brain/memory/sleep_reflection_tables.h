#pragma once
// Words the reflection's keyword step leaves out.

#include <array>
#include <string_view>

namespace pipeline::brain::memory::tables {

extern const std::array<std::string_view, 77> REFLECTION_STOP_WORDS;

}  // namespace pipeline::brain::memory::tables
