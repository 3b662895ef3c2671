#pragma once
// The code reviewer: the code written for one task judged against a weighted checklist of six dimensions,
// answering PASS or FAIL, a score from 0 to 10, issues and suggestions. Static checks (Python syntax, type
// hints, docstrings, bare except clauses; console logging and `var` in script files) score some dimensions,
// an optional AI review can score all of them, and a dimension nobody scored counts as 5.0.
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"

namespace pipeline::ai_client {
class ClaudeCLI;
}

namespace pipeline::modules::build {

struct ReviewIssue {
    std::string category;  // a dimension name or "general"
    std::string severity;  // "critical", "major", "minor" from the static checks; any text from the AI
    std::string file;
    std::optional<int64_t> line;
    std::string message;
    std::string suggestion;
};

struct ChecklistItem {
    std::string_view dimension;
    int weight;
    std::string_view description;
};

inline constexpr std::array<ChecklistItem, 6> REVIEW_CHECKLIST = {{
    {"correctness", 10, "Code correctly implements the task requirements"},
    {"security", 9, "No security vulnerabilities, injection risks, or exposed secrets"},
    {"error_handling", 8, "Proper error handling, no bare excepts, meaningful messages"},
    {"code_quality", 7, "Clean code, proper naming, type hints, docstrings, DRY"},
    {"performance", 5, "No obvious performance issues, efficient algorithms"},
    {"compatibility", 8, "Compatible with project stack, follows conventions"},
}};

using SourceFiles = std::vector<std::pair<std::string, std::string>>;  // path -> code, in order

class CodeReviewer {
  public:
    static constexpr double PASS_THRESHOLD = 7.0;
    static constexpr std::size_t MAX_FILES_PER_REVIEW = 10;
    static constexpr std::size_t MAX_FILE_CHARS = 20000;
    static constexpr int MAX_RETRIES = 3;

    // The client is optional and must outlive the reviewer.
    explicit CodeReviewer(const ai_client::ClaudeCLI* ai_client = nullptr);

    // Blocking; never raises. Answers {"status", "score", "issues", "suggestions", "dimension_scores"}.
    common::Json review(const SourceFiles& files, const std::string& task_description,
                        const common::Json& project_context = common::Json::object()) const;

    // The AI review prompt for one batch.
    static std::string review_prompt(const std::string& task_description, const SourceFiles& batch);
    // What one AI answer contributes: nothing unless it is one JSON object; mistyped parts are left out.
    static void read_ai_answer(const std::string& answer, std::vector<ReviewIssue>& issues,
                               std::vector<std::pair<std::string, double>>& scores);

  private:
    const ai_client::ClaudeCLI* ai_client_;
};

}  // namespace pipeline::modules::build
