#pragma once
// Helpers shared by the performance analyzer's files; not part of its interface.

#include <optional>
#include <string>

#include "pipeline/modules/quality/tool_run.h"

namespace pipeline::modules::quality::perf_detail {

// A figure with one decimal ("12.3", "inf", "nan").
std::string value_text(double v);
// A limit as its table writes it ("500", or "0.5" for a fraction).
std::string limit_text(double limit);
// The seconds curl printed with -w %{time_total}; nothing when it failed or printed something else.
std::optional<double> seconds_from_curl(const ToolRun& run);

}  // namespace pipeline::modules::quality::perf_detail
