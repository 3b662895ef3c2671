#pragma once
// The two small Python modules every generated project carries: `ai_safety.py` keeps the generated
// program's own prompts and contexts within a size budget, `checkpoint.py` lets it resume its own task list
// after an interruption. The texts are fixed templates; the pipeline writes them, never runs them.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace pipeline::runner {

extern const std::string_view AI_SAFETY_PY;
extern const std::string_view CHECKPOINT_PY;

// Writes whichever of the two modules is missing into the first of `src`, `app` and `lib` that is a folder
// inside the project (else the project folder itself); existing files are never overwritten. Answers the
// created files' paths relative to the project folder. Throws the file-system error when a file cannot be
// written.
std::vector<std::string> inject_safety_files(const std::filesystem::path& project_dir);

}  // namespace pipeline::runner
