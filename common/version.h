#pragma once
// The node version; every user agent, banner and status reply reads this one constant.

#include <string_view>

namespace common {
inline constexpr std::string_view VELK_VERSION = "1.5.7";
}  // namespace common
