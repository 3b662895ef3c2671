#pragma once
// The fix workflow for one bug of a delivered project: the root cause classified from the error text and
// stack trace, similar bugs (memory program and the project's own reports), a fix plan, search-and-replace
// patches from the coding assistant (validated, applied only on request and only inside the project), review
// notes, a regression test, the fix pattern recorded in the memory program, and the bug's status moved. Steps
// run one after another; `fix` blocks for the assistant and the memory program.
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "pipeline/modules/maintain/bug_tracker.h"

namespace pipeline::ai_client {
class ClaudeCLI;
}

namespace pipeline::modules::maintain {

inline constexpr int MAX_PATCH_LINE_FEEDS = 50;

struct ErrorCategory {
    std::string_view category;
    std::array<std::string_view, 6> patterns;  // unused slots are empty
    std::string_view fix_strategy;
    std::string_view root_cause;
};
// Tried in order; a category matches when one of its patterns occurs in the error text (both lower-cased).
extern const std::array<ErrorCategory, 8> ERROR_PATTERNS;
extern const ErrorCategory UNKNOWN_ERROR;

struct RootCauseAnalysis {
    std::string category;
    std::string description;
    std::vector<std::string> affected_files;
    std::vector<std::string> affected_functions;
    double confidence = 0.0;
    std::vector<std::string> evidence;
};

struct FixResult {
    std::string bug_id;
    bool success = false;
    std::string root_cause;
    std::string fix_description;
    std::vector<std::string> files_modified;
    std::string regression_test;
    std::vector<std::string> similar_bugs;
    std::string review_notes;
    std::vector<std::string> errors;
    std::string summary() const;
};

struct Patch {
    std::string file;
    std::string old_code;
    std::string new_code;
};

class BugFixer {
  public:
    // The client is optional and must outlive the fixer.
    explicit BugFixer(std::filesystem::path project_path, const ai_client::ClaudeCLI* ai_client = nullptr,
                      common::Clock clock = common::system_clock());

    BugTracker& tracker() { return tracker_; }

    // An unknown id gives a failed result "Bug not found: {id}" and changes nothing.
    FixResult fix(const std::string& bug_id, bool auto_apply = false);
    FixResult fix(const BugReport& bug, bool auto_apply = false);

    RootCauseAnalysis analyze(const BugReport& bug) const;
    // Entries {id, source} from memory, {id, error_message, status, source} from the project; at most 10.
    std::vector<common::Json> similar_bugs(const BugReport& bug) const;
    // The first failing rule's reason, or nothing for a valid patch.
    std::optional<std::string> validate_patch(const common::Json& patch) const;
    // Patches out of an assistant reply: the span from its first "[" to its last "]" as JSON.
    std::vector<Patch> parse_patches(const std::string& reply) const;
    // True when every patch was applied.
    bool apply_patches(const std::vector<Patch>& patches) const;
    std::string regression_skeleton(const BugReport& bug, const RootCauseAnalysis& rca) const;
    std::string patch_prompt(const BugReport& bug, const RootCauseAnalysis& rca,
                             const std::vector<common::Json>& similar) const;

  private:
    // The project file a name from a trace or a patch stands for, when it lies inside the project.
    std::optional<std::filesystem::path> project_file(const std::string& file) const;
    std::vector<Patch> ai_patches(const BugReport& bug, const RootCauseAnalysis& rca,
                                  const std::vector<common::Json>& similar) const;
    std::string regression_test(const BugReport& bug, const RootCauseAnalysis& rca) const;

    std::filesystem::path project_;
    const ai_client::ClaudeCLI* ai_client_;
    BugTracker tracker_;
};

}  // namespace pipeline::modules::maintain
