#pragma once
// Named loggers ("velk.sync", "cognara.v2.brain") and the node's console lines ("[VELK] ...").
// Loggers are created on first use, never destroyed, and safe to use from any thread.

#include <string>
#include <string_view>

#include <spdlog/spdlog.h>

// spdlog's logger formats through fmt's vformat_to, from a template, so every unit that logs with
// arguments compiled fmt's whole formatter (the integer, float and bigint writers behind it). It is
// compiled once, in log.cpp.
extern template void fmt::detail::vformat_to<char>(fmt::detail::buffer<char>&, fmt::string_view,
                                                   fmt::format_args, fmt::detail::locale_ref);

namespace common {

spdlog::logger& logger(const std::string& name);

// Prints "[VELK] " + message + "\n" to standard output and flushes.
void console(std::string_view message);

}  // namespace common
