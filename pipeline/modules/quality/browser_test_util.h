#pragma once
// Small helpers shared by the browser tester, the fix-plan generator and the feedback loop. Internal to this
// folder's browser library.

#include <chrono>
#include <string>

#include "common/json.h"
#include "common/num.h"

namespace pipeline::modules::quality::browser_util {

// Milliseconds since `t0`, rounded to one decimal as the reports carry them.
inline double elapsed_ms(std::chrono::steady_clock::time_point t0) {
    return common::py_round(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count(), 1);
}

// JSON as the prompts show it: Python's separators, non-ASCII written as it stands.
inline std::string prompt_json(const common::Json& v) { return common::dumps(v, {.ensure_ascii = false}); }

}  // namespace pipeline::modules::quality::browser_util
