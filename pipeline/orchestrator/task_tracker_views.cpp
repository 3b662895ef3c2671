// The task tracker's status tree and its import of markdown plans.
#include <fstream>
#include <iterator>

#include "common/num.h"
#include "common/pyform.h"
#include "common/text.h"
#include "pipeline/orchestrator/task_tracker.h"
#include "pipeline/orchestrator/task_tracker_store.h"
#include "pipeline/orchestrator/toolkit_files.h"

namespace pipeline::orchestrator {

using common::Json;
using namespace tracker_detail;

namespace {

// An unknown status gives "?" and not an error, so a hand-edited record still shows in the tree.
std::string task_icon(const std::string& status) {
    if (status == "pending") return "○";
    if (status == "in_progress") return "◉";
    if (status == "done") return "●";
    if (status == "blocked") return "✖";
    if (status == "skipped") return "◌";
    return "?";
}

std::string project_icon(const std::string& status) {
    if (status == "active") return "▶";
    if (status == "completed") return "✅";
    if (status == "paused") return "⏸";
    if (status == "archived") return "📦";
    return "?";
}

// A task without a status counts as pending, so it is shown as open and not counted as finished.
std::string status_of(const Json& record) { return common::json_text(record, "status", "pending"); }

}  // namespace

// Collects the tree as separate lines and joins them at the end. Tasks are loaded once and matched
// by id, while progress and milestones are fetched for each project shown. Without an id all
// projects are listed; an id that matches none leaves the list empty and gives the "No projects
// found." text.
std::string get_full_status(const std::optional<std::string>& project_id) {
    std::vector<std::string> lines;
    const auto tasks = load_tasks();
    for (const auto& p : load_projects()) {
        const std::string id = common::json_text(p, "id");
        if (project_id && id != *project_id) continue;
        const std::string pstatus = common::json_text(p, "status", "active");
        lines.push_back(project_icon(pstatus) + " " + common::json_text(p, "title") + " [" +
                        progress_percent_text(get_progress(id)) + "%] (" + pstatus + ")");
        const auto milestones = get_milestones(id);
        // With no milestones to group by, tasks hang directly under the project, matched by
        // project_id. The continue also skips the empty line that closes a project with
        // milestones.
        if (milestones.empty()) {
            for (const auto& t : tasks)
                if (common::json_text(t, "project_id") == id)
                    lines.push_back("  " + task_icon(status_of(t)) + " [" + common::json_text(t, "id") + "] " +
                                    common::json_text(t, "title"));
            continue;
        }
        for (const auto& m : milestones) {
            // Pointers into tasks avoid copying the records. They stay valid because tasks is
            // const and outlives the loop.
            std::vector<const Json*> mine;
            for (const auto& t : tasks)
                if (common::json_text(t, "milestone_id") == m.id) mine.push_back(&t);
            int64_t finished = 0;
            for (const Json* t : mine)
                if (status_of(*t) == "done" || status_of(*t) == "skipped") ++finished;
            const int64_t count = static_cast<int64_t>(mine.size());
            // An empty milestone shows 0% and never divides by zero. Halves go to the even number:
            // 5 of 8 is 62.5 and prints 62, 7 of 8 is 87.5 and prints 88.
            const int64_t pct = count ? common::py_round_int(double(finished) / double(count) * 100.0) : 0;
            lines.push_back("  ├── " + m.title + " [" + std::to_string(pct) + "%] (" + std::to_string(finished) + "/" +
                            std::to_string(count) + ")");
            for (const Json* t : mine) {
                const std::string s = status_of(*t);
                std::string extra;
                if (s == "blocked") extra = " — BLOCKED: " + common::json_text(*t, "blocked_reason", "?");
                if (s == "in_progress") extra = " ← WORKING";
                lines.push_back("  │   " + task_icon(s) + " [" + common::json_text(*t, "id") + "] " +
                                common::json_text(*t, "title") + extra);
            }
        }
        // After the join this becomes a blank line between two projects, or a closing newline
        // after the last one.
        lines.push_back("");
    }
    if (lines.empty()) return "No projects found.";
    return common::join(lines, "\n");
}

namespace {

// Searching backwards from position 0 can only match at the start, so the rest of s is not
// scanned.
bool starts_with(const std::string& s, std::string_view prefix) { return s.rfind(prefix, 0) == 0; }

bool has_digit(const std::string& s) {
    // Walks code points and not bytes, so a multi-byte character is judged as one unit.
    for (char32_t c : common::to_u32(s))
        if (common::is_digit(c)) return true;
    return false;
}

// Words in a table's first cell that mark a header or a non-task row.
bool is_skipped_number(const std::string& cell) {
    static const char* const kSkipped[] = {"#",    ":-:",   "---",     "KPI",      "Risk",
                                           "Stage", "Quarter", "Resource", "Setting"};
    for (const char* word : kSkipped)
        if (cell == word) return true;
    // A task row needs a digit in its first cell: "3" or "A1" passes, "Next" does not.
    return !has_digit(cell);
}

// Python's str.lstrip(chars) for ASCII `chars`.
std::string lstrip_chars(const std::string& s, std::string_view chars) {
    const std::size_t at = s.find_first_not_of(chars);
    // npos means s is empty or made up only of chars; substr would throw on it.
    return at == std::string::npos ? "" : s.substr(at);
}

// The bold marks go first, so spaces inside them are stripped too: "** Setup **" becomes "Setup".
std::string heading_title(const std::string& text) { return common::strip(common::replace_all(text, "**", "")); }

}  // namespace

// Walks the plan once, line by line, remembering the current milestone, whether a table is open
// and whether an item was ticked. Records are stored as their lines are met, so a task goes to the
// last milestone opened before it.
std::string import_plan(const std::string& plan_file, const std::string& project_title) {
    // A plan that is there but cannot be read (a folder, no permission) is an error, not "not found".
    const auto text = read_state_file(plan_file);
    if (!text) return "File not found: " + plan_file;
    const std::string content = common::sanitize_utf8(*text);

    std::string title = project_title;
    // A given title is used unchanged. Otherwise the file name supplies it: "shop_launch.md"
    // becomes "Shop Launch".
    if (title.empty())
        title = common::py_title(common::replace_all(std::filesystem::path(plan_file).stem().string(), "_", " "));

    // Held until the function returns, so another holder of this lock cannot write between the
    // records of one import.
    FileLock lock(lock_file());
    // An import writes all three files: each must read before the first record is added.
    load_jsonl(projects_file());
    load_jsonl(milestones_file());
    load_jsonl(tasks_file());
    const Project project = new_project(title, "Imported from " + plan_file, {});
    std::optional<Milestone> current;
    int milestone_count = 0, task_count = 0;
    bool in_table = false;
    bool any_done = false;

    auto open_milestone = [&](const std::string& heading) {
        // The length is in code points, not bytes. A heading of two characters or fewer changes
        // nothing: the previous milestone stays current and an open table stays open.
        if (common::cp_length(heading) <= 2) return;
        ++milestone_count;
        // The counter is also the order, so headings are numbered from 1 as they appear.
        current = new_milestone(project.id, heading, "", milestone_count);
        in_table = false;
    };

    for (const auto& raw : common::split(content, "\n")) {
        const std::string line = common::strip(raw);
        // Only the leading "#" and spaces are removed, so "Phase 1:" stays in the title. Another
        // heading with a single "#" opens no milestone and merely ends a table.
        if (starts_with(line, "# Phase ") || starts_with(line, "# Supporting")) {
            open_milestone(heading_title(lstrip_chars(line, "# ")));
            continue;
        }
        if (starts_with(line, "## ")) {
            open_milestone(heading_title(line.substr(3)));
            continue;
        }
        // A "|---|" rule does not match here; inside an open table it is dropped below, as its
        // first cell has no digit.
        if (starts_with(line, "| #") || starts_with(line, "|:-")) {
            in_table = true;
            continue;
        }
        if (starts_with(line, "|")) {
            // Unlike a checklist item, a table row never opens the General milestone, so a row
            // before the first heading is dropped.
            if (!in_table || !current) continue;
            std::vector<std::string> cells;
            // Splitting "| 3 | Build |" also yields empty text outside the outer bars. Dropping it
            // makes cells[0] the number and cells[1] the title.
            for (const auto& c : common::split(line, "|")) {
                std::string cell = common::strip(c);
                if (!cell.empty()) cells.push_back(std::move(cell));
            }
            if (cells.size() < 2 || is_skipped_number(cells[0])) continue;
            int64_t priority = 5;
            if (cells.size() >= 4) {
                // More stars mean a smaller number: one gives 5, four give 2, five or more give 1.
                // Stars are read from the last cell, and only in rows with at least four cells.
                const auto stars = static_cast<int64_t>(common::count_of(cells.back(), "★"));
                if (stars > 0) priority = std::max<int64_t>(1, 6 - stars);
            }
            const std::string description = cells.size() > 2 ? cells[2] : "";
            new_task(current->id, "[" + cells[0] + "] " + cells[1], description, priority, {}, "plovex", {});
            ++task_count;
            continue;
        }
        // Reached by blank lines as well, so an empty line ends a table.
        in_table = false;
        const bool ticked = starts_with(line, "- [x]") || starts_with(line, "- [X]");
        if (!ticked && !starts_with(line, "- [ ]")) continue;
        // The box takes five characters. For "- [ ] ]  second" the rest is "]  second" once
        // stripped, and removing leading brackets and spaces leaves "second".
        const std::string item = common::strip(lstrip_chars(common::strip(line.substr(5)), "] "));
        if (item.empty()) continue;
        // Order 0 places General before the headings, which start at 1.
        if (!current) current = new_milestone(project.id, "General", "", 0);
        const Task task = new_task(current->id, item, "", 5, {}, "plovex", {});
        if (ticked) {
            // None of the arguments of new_task carries a status, so the task is stored first and
            // then marked done by its id.
            update_task(task.id, [](Json& t) { mark_done(t, "imported as done", {}); });
            any_done = true;
        }
        ++task_count;
    }
    // One check after the whole plan is in: a plan that opens with ticked items must not mark its
    // project completed before its pending items are imported.
    if (any_done) check_project_completion(project.id);
    return "Imported: " + title + " (" + project.id + ") — " + std::to_string(milestone_count) + " milestones, " +
           std::to_string(task_count) + " tasks";
}

}  // namespace pipeline::orchestrator
