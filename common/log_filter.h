#pragma once
// A filter every log line passes before any sink sees it, so one subsystem can keep what it must never log
// (a pasted secret) out of every logger's output, test sinks included. Installed once; any thread.

#include <string>
#include <string_view>

namespace common {

// Gets the logger's name and the formatted message; returns the message to log.
using LogFilter = std::string (*)(std::string_view logger_name, std::string_view message);

// Installs `filter` for every logger, made before or after; nullptr removes it.
void set_log_filter(LogFilter filter);

}  // namespace common
