#pragma once
// The code writer: every output file of one task, asked of the coding-assistant client with the task, its
// acceptance criteria, reference files and conventions, checked against the project's coding standards
// (Python must parse and carry type hints and docstrings), asked once more with the issues found, formatted
// with black or prettier, written under the project directory and recorded with the memory program. Without
// a client every file is a stub. A writer lives for one write attempt; its lists grow over its life.
#include <cstddef>
#include <string>
#include <vector>

#include "common/json.h"

namespace pipeline::ai_client {
class ClaudeCLI;
}

namespace pipeline::modules::build {

inline constexpr std::size_t MAX_CONTEXT_FILE_CHARS = 30000;    // per reference or related file
inline constexpr std::size_t MAX_TOTAL_CONTEXT_CHARS = 200000;  // prompt plus context
inline constexpr std::size_t MIN_BUDGET_FILE_CHARS = 5000;
inline constexpr double FORMATTER_TIMEOUT = 30.0;

struct Task {
    std::string id;
    std::string description;
    std::vector<std::string> output_files;    // the only files the writer may write
    std::vector<std::string> readonly_files;  // read, never written
    std::vector<std::string> dependencies;
    std::vector<std::string> acceptance_criteria;
    int priority = 0;
};

class CodeWriter {
  public:
    // The client is optional and must outlive the writer.
    explicit CodeWriter(const ai_client::ClaudeCLI* ai_client = nullptr);

    // Blocking. Answers {"files": every full path written so far, "dependencies_added": [], "notes": [...]}.
    // Reads "project_path" (default "."), "stack", "conventions" and "existing_code" of the context. Throws
    // the file-system error when a file cannot be written.
    common::Json write(const Task& task, const common::Json& project_context);

    // The coding-standard issues of one file's code.
    static std::vector<std::string> check_code(const std::string& file, const std::string& code);
    // The placeholder written when no code can be had.
    static std::string stub(const std::string& file, const std::string& description);
    // The prompt for one file.
    static std::string build_prompt(const Task& task, const std::string& file, const common::Json& conventions,
                                    const std::vector<std::string>& issues);
    // The code formatted by black (".py") or prettier (script files); unchanged when that fails.
    static std::string format_code(const std::string& file, const std::string& code);

    // The generation context for a task: its description and criteria, the project's stack and conventions,
    // the reference files (cut to MAX_CONTEXT_FILE_CHARS; missing, unreadable and outside ones left out) and
    // the related code.
    common::Json build_context(const Task& task, const common::Json& project_context);
    // When prompt plus context pass MAX_TOTAL_CONTEXT_CHARS, every reference and related text longer than an
    // even share of the budget (at least MIN_BUDGET_FILE_CHARS) is cut to it.
    static void trim_to_budget(const std::string& prompt, common::Json& context);

  private:
    std::string generate_file(const Task& task, const std::string& file, common::Json& context,
                              const std::vector<std::string>& issues);

    const ai_client::ClaudeCLI* ai_client_;
    std::vector<std::string> files_written_;
    std::vector<std::string> dependencies_added_;
    std::vector<std::string> notes_;
};

}  // namespace pipeline::modules::build
