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
#include "pipeline/orchestrator/multi_agent.h"
#include "pipeline/orchestrator/orchestrate.h"
#include "pipeline/orchestrator/task_tracker.h"
#include "pipeline/orchestrator/toolkit_files.h"

namespace pipeline::orchestrator {

using common::Json;

namespace {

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
    if (!std::filesystem::exists(path)) {
        out << "  No activity log yet.\n";
        return;
    }
    auto entries = read_jsonl_tail(path, static_cast<std::size_t>(n));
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
        return cli::fail(err, "Unknown command: " + command);
    }
    long long activity_count = 10;
    if (command == "activity" && !words.empty()) {
        const auto n = whole_number(words[0]);
        if (!n || *n < 0) {
            err << "Error: activity takes a count of entries (a whole number of 0 or more), not '" << words[0]
                << "'\n";
            out << HELP;
            return 1;
        }
        activity_count = *n;
    }

    try {
        Orchestrator orch(out, calls);
        if (command == "run") {
            out << json_text(orch.run_task(std::nullopt, joined.empty() ? "unnamed task" : joined)) << "\n";
        } else if (command == "complete") {
            const std::optional<std::string> id =
                words.empty() ? std::nullopt : std::optional<std::string>(words[0]);
            // Completing a task the tracker does not know would log a decision and knowledge for nothing.
            if (id && !tracked_task(*id)) {
                err << "Error: Unknown task: " << *id << "\n";
                return 1;
            }
            out << json_text(orch.complete_task(id, Json{{"status", "ok"}})) << "\n";
        } else if (command == "fail") {
            const std::optional<std::string> id =
                words.empty() ? std::nullopt : std::optional<std::string>(words[0]);
            const std::vector<std::string> rest = words.size() > 1
                                                      ? std::vector<std::string>(words.begin() + 1, words.end())
                                                      : std::vector<std::string>{};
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
                out << "  Task tracker error: " << e.what() << "\n";
            }
        } else if (command == "resume") {
            out << get_resume_context() << "\n";
        } else if (command == "dashboard") {
            out << json_text(get_dashboard()) << "\n";
        } else if (command == "preflight") {
            out << json_text(preflight(joined, {}, calls)) << "\n";
        } else if (command == "activity") {
            print_activity(activity_count, out);
        } else if (command == "next") {
            // A tracker that cannot be read ends the command with its error (below), not with status 0.
            const auto next = get_next_tasks(std::nullopt, 1);
            if (next.empty()) {
                out << "\nNo pending tasks. All done!\n";
            } else {
                out << "\nNext task: [" << next[0].id << "] " << next[0].title << "\n";
                out << json_text(orch.run_task(next[0].id, next[0].title)) << "\n";
            }
        }
    } catch (const std::exception& e) {
        err << "Error: " << e.what() << "\n";
        return 1;
    }
    return 0;
}

int orchestrate_main(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
                     const ToolkitCalls& calls) {
    return cli::guarded(err, [&] { return orchestrate_body(argc, argv, out, err, calls); });
}

}  // namespace pipeline::orchestrator
