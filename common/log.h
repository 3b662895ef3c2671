#pragma once
// Named loggers ("velk.sync", "cognara.v2.brain") and the node's console lines ("[VELK] ...").
// Loggers are created on first use, never destroyed, and safe to use from any thread.

#include <string>
#include <string_view>

#include <spdlog/spdlog.h>

namespace common {

spdlog::logger& logger(const std::string& name);

// Prints "[VELK] " + message + "\n" to standard output and flushes.
void console(std::string_view message);

}  // namespace common
