#include "pipeline/orchestrator/task_tracker.h"

#include <algorithm>
#include <set>

#include "common/num.h"
#include "pipeline/orchestrator/toolkit_files.h"

namespace pipeline::orchestrator {

using common::Json;

namespace {

std::string status_of(const Json& task) { return common::json_text(task, "status", "pending"); }

std::vector<Json> tasks_of(const std::optional<std::string>& project_id) {
    std::vector<Json> out;
    for (auto& t : load_tasks())
        if (!project_id || common::json_text(t, "project_id") == *project_id) out.push_back(std::move(t));
    return out;
}

int64_t count_of(const Json& map, const char* key) { return map.contains(key) ? map[key].get<int64_t>() : 0; }

// A Python-style number text: 50.0 stays "50.0", the empty tracker's integer 0 stays "0".
std::string percent_text(const Json& progress) {
    const Json& p = progress["progress_percent"];
    return p.is_number_float() ? common::float_text(p.get<double>()) : p.dump();
}

}  // namespace

std::vector<Json> load_projects() { return read_jsonl(toolkit_data_dir() / "projects.jsonl"); }
std::vector<Json> load_tasks() { return read_jsonl(toolkit_data_dir() / "tasks.jsonl"); }

Json get_progress(const std::optional<std::string>& project_id) {
    const auto tasks = tasks_of(project_id);
    if (tasks.empty()) return Json{{"total", 0}, {"progress_percent", 0}};
    Json by_status = Json::object();
    for (const auto& t : tasks) {
        const std::string s = status_of(t);
        by_status[s] = (by_status.contains(s) ? by_status[s].get<int64_t>() : 0) + 1;
    }
    const int64_t total = static_cast<int64_t>(tasks.size());
    const int64_t done = count_of(by_status, "done") + count_of(by_status, "skipped");
    return Json{{"total", total},
                {"by_status", by_status},
                {"progress_percent", common::py_round(double(done) / double(total) * 100.0, 1)},
                {"done", done},
                {"remaining", total - done},
                {"blocked", count_of(by_status, "blocked")},
                {"in_progress", count_of(by_status, "in_progress")}};
}

std::vector<Json> get_next_tasks(const std::optional<std::string>& project_id, std::size_t limit) {
    const auto tasks = tasks_of(project_id);
    std::set<std::string> finished;
    for (const auto& t : tasks) {
        const std::string s = status_of(t);
        if (s == "done" || s == "skipped") finished.insert(common::json_text(t, "id"));
    }
    std::vector<Json> ready;
    for (const auto& t : tasks) {
        if (status_of(t) != "pending") continue;
        bool ok = true;
        if (t.contains("depends_on") && t["depends_on"].is_array())
            for (const auto& d : t["depends_on"])
                if (!d.is_string() || !finished.count(d.get<std::string>())) ok = false;
        if (ok) ready.push_back(t);
    }
    std::stable_sort(ready.begin(), ready.end(), [](const Json& a, const Json& b) {
        return common::json_int(a, "priority", 5) < common::json_int(b, "priority", 5);
    });
    if (ready.size() > limit) ready.resize(limit);
    return ready;
}

std::string get_resume_context() {
    std::vector<std::string> lines;
    for (const auto& p : load_projects()) {
        if (common::json_text(p, "status", "active") != "active") continue;
        const std::string id = common::json_text(p, "id");
        const Json prog = get_progress(id);
        lines.push_back("## " + common::json_text(p, "title") + " [" + percent_text(prog) + "%]");
        lines.push_back("   " + std::to_string(count_of(prog, "done")) + "/" +
                        std::to_string(count_of(prog, "total")) + " tasks done | " +
                        std::to_string(count_of(prog, "blocked")) + " blocked | " +
                        std::to_string(count_of(prog, "in_progress")) + " in progress");
        const auto tasks = tasks_of(id);
        std::vector<std::string> working, blocked;
        for (const auto& t : tasks) {
            const std::string head =
                "   - [" + common::json_text(t, "id") + "] " + common::json_text(t, "title");
            if (status_of(t) == "in_progress") working.push_back(head);
            if (status_of(t) == "blocked")
                blocked.push_back(head + " — " + common::json_text(t, "blocked_reason", "?"));
        }
        if (!working.empty()) {
            lines.push_back("   IN PROGRESS:");
            lines.insert(lines.end(), working.begin(), working.end());
        }
        if (!blocked.empty()) {
            lines.push_back("   BLOCKED:");
            lines.insert(lines.end(), blocked.begin(), blocked.end());
        }
        const auto next = get_next_tasks(id, 3);
        if (!next.empty()) {
            lines.push_back("   NEXT:");
            for (const auto& t : next)
                lines.push_back("   - [" + common::json_text(t, "id") + "] " + common::json_text(t, "title") +
                                " (P" + std::to_string(common::json_int(t, "priority", 5)) + ")");
        }
        lines.push_back("");
    }
    if (lines.empty()) return "No active projects.";
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
    return out;
}

}  // namespace pipeline::orchestrator
