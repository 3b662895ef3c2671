#pragma once
// Runs the companion command-line tools (`zumo`, `quillrec`) with "~/.local/bin" ahead of the search path.
// Internal to the interaction bridge; any thread.

#include <string>
#include <vector>

#include "common/process.h"

namespace tools::bridge_detail {

// argv[0] is looked up in ~/.local/bin, then on PATH; a tool that is not found gives a result that did not
// start. The child's PATH also begins with ~/.local/bin.
common::ProcessResult run_companion_tool(const std::vector<std::string>& argv, double timeout_s);

}  // namespace tools::bridge_detail
