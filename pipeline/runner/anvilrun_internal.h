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

// The layers (backend, frontend, database) the brief names outright, from the specification's
// `preferred_stack` first, then the brief: whole words, any case, the first one per layer, each
// {framework, name, language, score 1.0, reasons ["Named in the brief"]}.
common::Json named_stack(const common::Json& spec, const std::string& brief);

// JSON as the runner writes its files: two-space indentation, non-ASCII kept.
std::string pretty_json(const common::Json& value);

}  // namespace pipeline::runner
