#pragma once
// The node version. Every user agent, banner and status reply that shows the version reads this.

#include <string_view>

#include "common/version.h"

namespace velk {
inline constexpr std::string_view VERSION = common::VELK_VERSION;
}  // namespace velk
