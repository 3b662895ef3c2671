#pragma once
// Literal vocabulary of the web research engine.

#include <array>
#include <string_view>

namespace tools {

// Lower-case phrases that mark a text as advertising, an error page or a dictionary stub.
extern const std::array<std::string_view, 23> GARBAGE_PHRASES;
// Result sources in the order their texts are preferred when the answer is composed.
extern const std::array<std::string_view, 5> SOURCE_PRIORITY;

}  // namespace tools
