#pragma once
// Bug reports of a delivered project, one JSON file per bug in the project's `.bugs` folder, with filters,
// status changes and counts; every change is mirrored to the memory program (`zumo addsrc bug_tracker`). Bug
// files are rewritten whole and atomically; unreadable or invalid ones are passed over and never replaced.
// The tracker does not lock: two writers of one bug overwrite each other's file. Calls block for the memory
// program (bounded by the `zumo` setting).
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/json.h"

namespace pipeline::modules::maintain {

inline constexpr std::array<std::string_view, 6> BUG_STATUSES = {"open",     "in_progress", "fixed",
                                                                 "verified", "closed",      "wontfix"};

struct BugReport {
    std::string id;  // "BUG-" and 8 upper-case hex digits
    std::string error_message;
    std::string stack_trace;
    std::vector<std::string> steps_to_reproduce;
    std::string severity = "medium";
    std::string status = "open";
    std::string created_at;
    std::string updated_at;
    std::string assigned_to;
    std::string component;
    std::vector<std::string> labels;
    std::string fix_commit;
    std::vector<std::string> related_bugs;
    std::string notes;  // one status change a line

    // The fourteen keys in their order.
    common::Json to_dict() const;
    // Known keys only; missing or mistyped ones keep their defaults.
    static BugReport from_dict(const common::Json& data);
    // "[{id}] [{SEVERITY}] [{status}] {first 80 characters of the error}"
    std::string one_line() const;
};

// A new id: "BUG-" and the first 8 hex digits of a random UUID, upper case.
std::string new_bug_id();

class BugTracker {
  public:
    // Creates `<project>/.bugs` when missing.
    explicit BugTracker(std::filesystem::path project_path, common::Clock clock = common::system_clock());

    const std::filesystem::path& bugs_dir() const { return bugs_dir_; }

    BugReport report(const std::string& error_message, const std::string& stack_trace = "",
                     const std::vector<std::string>& steps_to_reproduce = {},
                     const std::string& severity = "medium", const std::string& component = "",
                     const std::vector<std::string>& labels = {}) const;
    // Reports matching every given filter, by severity rank (critical, high, medium, low, anything else) and
    // then by creation time.
    std::vector<BugReport> list_bugs(const std::optional<std::string>& status = std::nullopt,
                                     const std::optional<std::string>& severity = std::nullopt,
                                     const std::optional<std::string>& component = std::nullopt,
                                     const std::optional<std::string>& label = std::nullopt) const;
    // The bug file named by the id, else the first (by name) whose name contains it. Nothing for an empty or
    // blank id, an id with a path separator or "..", no match, or a file that is not a JSON object.
    std::optional<BugReport> get_bug(const std::string& bug_id) const;
    // Sets the status (and `updated_at`), appends a dated line to `notes` when notes are given, sets the fix
    // commit when given. Throws std::invalid_argument "Invalid status '...'. Must be one of: ..." before
    // anything changes; nothing when the bug does not exist.
    std::optional<BugReport> update_status(const std::string& bug_id, const std::string& status,
                                           const std::string& notes = "",
                                           const std::string& fix_commit = "") const;
    // {total, by_status, by_severity, by_component (non-empty components only)}.
    common::Json stats() const;

    // Writes the report's file atomically; throws for an id that is not a plain file name.
    void save(const BugReport& bug) const;

  private:
    std::optional<BugReport> load(const std::filesystem::path& file) const;
    void mirror(const BugReport& bug, const std::string& action) const;

    std::filesystem::path project_;
    std::filesystem::path bugs_dir_;
    common::Clock clock_;
};

}  // namespace pipeline::modules::maintain
