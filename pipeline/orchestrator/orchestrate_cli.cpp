// The orchestrate program: a command word and its words; results that are maps are printed as JSON.

#include <algorithm>
#include <exception>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/text.h"
#include "pipeline/orchestrator/cli_support.h"
#include "pipeline/orchestrator/decision_log.h"
#include "pipeline/orchestrator/knowledge_capture.h"
#include "pipeline/orchestrator/multi_agent.h"
#include "pipeline/orchestrator/orchestrate.h"
#include "pipeline/orchestrator/postmortem.h"
#include "pipeline/orchestrator/task_tracker.h"
#include "pipeline/orchestrator/toolkit_files.h"

namespace pipeline::orchestrator {

using common::Json;

namespace {

// The most entries `activity` shows at once.
constexpr long long MAX_ACTIVITY_COUNT = 1000000;

constexpr const char* HELP =
    "Central Orchestrator — ตัวคุมงานหลักของ Plovex\n"
    "\n"
    "Commands:\n"
    "  run <description>      รันงานผ่าน pipeline (preflight → execute → gate → log)\n"
    "  complete [task_id]     งานเสร็จ — quality gate + postflight\n"
    "  fail [task_id] <err>   งานล้มเหลว — postmortem + log\n"
    "  status                 สถานะปัจจุบัน\n"
    "  resume                 ดูงานค้าง + next task\n"
    "  dashboard              ข้อมูลสำหรับ project dashboard (JSON)\n"
    "  preflight <desc>       ตรวจสอบก่อนเริ่มงาน (standalone)\n"
    "  activity [N]           แสดง activity log ล่าสุด N รายการ\n"
    "  next                   หา task ถัดไปจาก task_tracker + เริ่ม pipeline\n"
    "\n"
    "Usage:\n"
    "  orchestrate run \"ทำ heartbeat loop\"\n"
    "  orchestrate complete task_1a2b3c4d\n"
    "  orchestrate status\n"
    "  orchestrate next\n";

std::string json_text(const Json& j) {
    common::DumpOptions options;
    options.indent = 2;
    options.ensure_ascii = false;
    return common::dumps(j, options);
}

const char* icon_of(const std::string& status) {
    if (status == "start") return ">>";
    if (status == "done") return "OK";
    if (status == "fail") return "XX";
    if (status == "gate_pass") return "GP";
    if (status == "gate_fail") return "GF";
    if (status == "info") return "--";
    return "??";
}

std::string text_or(const Json& state, const char* key, const char* fallback) {
    const auto it = state.find(key);
    if (it == state.end() || it->is_null()) return fallback;
    if (it->is_string()) return it->get<std::string>().empty() ? fallback : it->get<std::string>();
    return it->dump();
}

// A whole number from the command line; nothing when the word is not one.
std::optional<long long> whole_number(const std::string& word) {
    if (word.empty()) return std::nullopt;
    std::size_t used = 0;
    try {
        const long long v = std::stoll(word, &used);
        if (used != word.size()) return std::nullopt;
        return v;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void print_activity(long long n, std::ostream& out) {
    const auto path = toolkit_data_dir() / "activity_log.jsonl";
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) {
        out << "  No activity log yet.\n";
        return;
    }
    // Read from the end, so a long log costs only the lines shown; a damaged one among them is said.
    const auto entries = read_jsonl_tail(path, static_cast<std::size_t>(n), true);
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        const Json& e = *it;
        out << "  [" << icon_of(common::json_text(e, "status")) << "] "
            << common::cp_prefix(common::json_text(e, "timestamp"), 19) << " " << common::json_text(e, "action")
            << ": " << common::cp_prefix(common::json_text(e, "detail"), 60) << "\n";
    }
}

// True when the task tracker holds a task with this id.
bool tracked_task(const std::string& id) {
    const auto tasks = load_tasks();
    return std::any_of(tasks.begin(), tasks.end(), [&](const Json& t) { return common::json_text(t, "id") == id; });
}

// The toolkit files each command reads or may write. They are all read before the command does anything, so
// a file that cannot be read ends the command at once with its name, and nothing is half done: no incident
// without its blocked task, no decision without its log line.
enum class ToolkitFile { state, activity, tracker, postmortems, decisions, knowledge };

struct CommandFiles {
    const char* command;
    std::vector<ToolkitFile> files;
};

const std::vector<CommandFiles>& command_files() {
    using F = ToolkitFile;
    static const std::vector<CommandFiles> table = {
        {"run", {F::state, F::activity, F::postmortems}},
        {"complete", {F::state, F::activity, F::tracker, F::decisions, F::knowledge}},
        {"fail", {F::state, F::activity, F::tracker, F::postmortems}},
        {"status", {F::state, F::tracker}},
        {"resume", {F::tracker}},
        {"dashboard", {F::state, F::activity, F::tracker, F::decisions, F::postmortems}},
        {"preflight", {F::activity, F::postmortems}},
        {"activity", {F::activity}},
        {"next", {F::state, F::activity, F::tracker, F::postmortems}},
    };
    return table;
}

void read_files_of(const std::string& command) {
    for (const auto& c : command_files()) {
        if (command != c.command) continue;
        for (const ToolkitFile f : c.files) {
            switch (f) {
                case ToolkitFile::state:
                    load_state();
                    break;
                // The activity log only grows and may be large: what matters is that a line can be added,
                // and, for the dashboard, that the lines it shows read.
                case ToolkitFile::activity:
                    check_appendable(toolkit_data_dir() / "activity_log.jsonl");
                    if (command == "dashboard")
                        read_jsonl_tail(toolkit_data_dir() / "activity_log.jsonl", 20, true);
                    break;
                case ToolkitFile::tracker:
                    load_projects();
                    load_milestones();
                    load_tasks();
                    break;
                case ToolkitFile::postmortems:
                    load_jsonl(postmortem_storage());
                    break;
                case ToolkitFile::decisions:
                    load_jsonl(toolkit_data_dir() / "decisions.jsonl");
                    break;
                case ToolkitFile::knowledge:
                    load_jsonl(toolkit_data_dir() / "knowledge.jsonl");
                    break;
            }
        }
    }
}

// The task the orchestrator holds as current, or nothing.
std::optional<std::string> current_task_of(const Json& state) {
    const auto it = state.find("current_task");
    if (it == state.end() || !it->is_string() || it->get<std::string>().empty()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

static int orchestrate_body(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
                     const ToolkitCalls& calls) {
    if (argc >= 2 && (std::string_view(argv[1]) == "-h" || std::string_view(argv[1]) == "--help")) {
        out << HELP;
        return 0;
    }
    CLI::App app{"Central Orchestrator — ตัวคุมงานหลักของ Plovex", "orchestrate"};
    app.prefix_command();  // everything after the command word belongs to the command (multi's options too)
    std::string command;
    app.add_option("command", command, "run, complete, fail, status, resume, dashboard, preflight, activity, next, multi");
    if (auto status = cli::parse(app, argc, argv, out, err)) return *status;
    if (command.empty()) {
        out << HELP;
        return 0;
    }
    const std::vector<std::string> words = app.remaining();
    const std::string joined = common::join(words, " ");

    if (command == "multi") {
        std::vector<const char*> forwarded{"multi_agent"};
        for (const auto& w : words) forwarded.push_back(w.c_str());
        return multi_agent_main(static_cast<int>(forwarded.size()), forwarded.data(), out, err);
    }
    static const std::vector<std::string> KNOWN = {"run",       "complete",  "fail",     "status", "resume",
                                                   "dashboard", "preflight", "activity", "next"};
    if (std::find(KNOWN.begin(), KNOWN.end(), command) == KNOWN.end()) {
        out << "Unknown command: " << command
            << "\nUse: run, complete, fail, status, resume, dashboard, preflight, activity, next, multi\n";
        return cli::refuse_usage(err, "Unknown command: " + command);
    }
    // A task description given but blank names nothing (with none at all, the task is "unnamed task").
    if (command == "run" && !words.empty() && common::strip(joined).empty())
        return cli::refuse_usage(err, "run needs a task description with something in it");
    long long activity_count = 10;
    if (command == "activity" && !words.empty()) {
        const auto n = whole_number(words[0]);
        if (!n || *n < 0 || *n > MAX_ACTIVITY_COUNT) {
            err << "Error: activity takes a count of entries, a whole number from 0 to " << MAX_ACTIVITY_COUNT
                << ", not '" << words[0] << "'\n";
            out << HELP;
            return cli::USAGE_STATUS;
        }
        activity_count = *n;
    }

    try {
        // A command that writes holds the orchestrator's state from its read to its last write, and finds out
        // before its first write whether the data folder takes one.
        std::optional<RecordLock> writing;
        if (command == "run" || command == "complete" || command == "fail" || command == "next")
            writing.emplace(state_path());
        read_files_of(command);
        Orchestrator orch(out, calls);
        if (command == "run") {
            const Json result = orch.run_task(std::nullopt, joined.empty() ? "unnamed task" : joined);
            out << json_text(result) << "\n";
            if (common::json_text(result, "status") == "blocked") {
                return cli::fail(
                    err, "the pre-flight checks blocked the task: " + common::json_text(result, "summary"));
            }
        } else if (command == "complete") {
            const std::optional<std::string> id =
                words.empty() ? std::nullopt : std::optional<std::string>(words[0]);
            // Completing a task the tracker does not know, or nothing at all, would log a decision and
            // knowledge for nothing.
            if (id && !tracked_task(*id)) {
                err << "Error: Unknown task: " << *id << "\n";
                return 1;
            }
            if (!id && !current_task_of(orch.state())) {
                return cli::fail(
                    err, "No current task to complete: start one with 'orchestrate run' or name a task id");
            }
            const Json result = orch.complete_task(id, Json{{"status", "ok"}});
            out << json_text(result) << "\n";
            if (common::json_text(result, "status") != "completed") {
                return cli::fail(err,
                                 "the quality gate failed: " + common::json_text(result["gate"], "reason"));
            }
        } else if (command == "fail") {
            const std::optional<std::string> id =
                words.empty() ? std::nullopt : std::optional<std::string>(words[0]);
            const std::vector<std::string> rest = words.size() > 1
                                                      ? std::vector<std::string>(words.begin() + 1, words.end())
                                                      : std::vector<std::string>{};
            // A failure of a task nobody knows would record an incident about nothing and report it as done.
            if (id && !tracked_task(*id)) {
                err << "Error: Unknown task: " << *id << "\n";
                return 1;
            }
            if (!id && !current_task_of(orch.state())) {
                return cli::fail(
                    err, "No current task to fail: start one with 'orchestrate run' or name a task id");
            }
            out << json_text(orch.fail_task(id, rest.empty() ? "unknown error" : common::join(rest, " "))) << "\n";
        } else if (command == "status") {
            const Json& s = orch.state();
            const auto done = s.find("steps_completed");
            out << "\nOrchestrator State:\n"
                << "  Pipeline: " << text_or(s, "pipeline", "idle") << "\n"
                << "  Current task: " << text_or(s, "current_task", "none") << "\n"
                << "  Current step: " << text_or(s, "current_step", "none") << "\n"
                << "  Completed: " << (done != s.end() && done->is_array() ? done->size() : 0) << "\n\n";
            try {
                out << get_resume_context() << "\n";
            } catch (const std::exception& e) {
                out << "  Task tracker error: " << toolkit_error_text(e) << "\n";
                return 1;
            }
        } else if (command == "resume") {
            out << get_resume_context() << "\n";
        } else if (command == "dashboard") {
            out << json_text(get_dashboard()) << "\n";
        } else if (command == "preflight") {
            const Json result = preflight(joined, {}, calls);
            out << json_text(result) << "\n";
            if (result.contains("safe") && result["safe"].is_boolean() && !result["safe"].get<bool>()) {
                return cli::fail(err, "the pre-flight checks found blocking problems");
            }
        } else if (command == "activity") {
            print_activity(activity_count, out);
        } else if (command == "next") {
            // A tracker that cannot be read ends the command with its error (below), not with status 0.
            const auto next = get_next_tasks(std::nullopt, 1);
            if (next.empty()) {
                out << "\nNo pending tasks. All done!\n";
            } else {
                out << "\nNext task: [" << next[0].id << "] " << next[0].title << "\n";
                const Json result = orch.run_task(next[0].id, next[0].title);
                out << json_text(result) << "\n";
                if (common::json_text(result, "status") == "blocked") {
                    return cli::fail(err, "the pre-flight checks blocked the task: " +
                                              common::json_text(result, "summary"));
                }
            }
        }
    } catch (const std::exception& e) {
        err << "Error: " << toolkit_error_text(e) << "\n";
        return 1;
    }
    return 0;
}

int orchestrate_main(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
                     const ToolkitCalls& calls) {
    return cli::guarded(err, [&] { return orchestrate_body(argc, argv, out, err, calls); });
}

}  // namespace pipeline::orchestrator
