#pragma once
// Helpers shared by the runner's own source files; not part of its interface.

#include <optional>
#include <string>

#include <spdlog/spdlog.h>

#include "common/json.h"

namespace pipeline::runner {

spdlog::logger& anvil_log();

// Seconds since the epoch of a local ISO-8601 time ("2026-03-01T14:05:09.250000"), nothing when unreadable.
std::optional<double> parse_iso_local(const std::string& text);

// JSON as the runner writes its files: two-space indentation, non-ASCII kept.
std::string pretty_json(const common::Json& value);

}  // namespace pipeline::runner
