// The multi_agent command line: one word per operation, options as flags, the answers as indented JSON.

#include <exception>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "common/text.h"
#include "pipeline/orchestrator/multi_agent.h"
#include "pipeline/orchestrator/toolkit_files.h"

namespace pipeline::orchestrator {

// Splits the arguments into a command word and the words after it, runs one operation and turns
// the outcome into an exit status: 0 for success, 1 for a failed operation or missing run id, 2
// for a refused call. Most operations answer with a JSON map that goes through one shared printer,
// while resume and list write plain text. State files are read after the words are sorted and
// before the command is chosen. An outer entry point wraps all this, so an exception becomes an
// error line and status 1.
static int multi_agent_body(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    // argv[0], the program name, is skipped, so argc must be at least 1.
    std::vector<std::string> words(argv + 1, argv + argc);
    // The empty test must come first, since words[0] needs a word to exist. Help is answered
    // before any state file is read, so it works even when those are unreadable.
    if (words.empty() || words[0] == "-h" || words[0] == "--help") {
        out << "Multi-Agent Orchestrator — Claude หลาย instance ทำงานพร้อมกัน\n\nCommands:\n"
               "  plan <description>              วางแผนแบ่งงาน สร้าง contracts\n"
               "  start <run_id> [--interactive]  สร้าง worktree + spawn Claude CLI\n"
               "  status [run_id]                 ดูสถานะ agents\n"
               "  merge <run_id> [--force]        merge ทุก branch กลับ main\n"
               "  resume [run_id]                 context string สำหรับ session ใหม่\n"
               "  clean <run_id>                  ลบ worktree + branches\n"
               "  run <description>               auto mode (plan + start interactive)\n"
               "  list [--all]                    แสดงรายการ runs\n\n"
               "Usage:\n"
               "  multi_agent plan \"add user login\"\n"
               "  multi_agent start run_1a2b3c4d\n"
               "  multi_agent status\n"
               "  multi_agent merge run_1a2b3c4d\n";
        return 0;
    }
    const std::string cmd = words[0];
    std::vector<std::string> rest(words.begin() + 1, words.end());
    // Looks for an exact match anywhere after the command, so "merge --force run_1" and "merge
    // run_1 --force" mean the same.
    auto has = [&](const char* flag) {
        for (const auto& w : rest)
            if (w == flag) return true;
        return false;
    };
    std::vector<std::string> plain;
    // Words starting with "--" are dropped whether known or not: "plan fix --fast login" leaves
    // "fix" and "login".
    for (const auto& w : rest)
        if (w.rfind("--", 0) != 0) plain.push_back(w);
    const std::string text = plain.empty() ? "unnamed task" : common::join(plain, " ");
    // A map answer holding "error" is a failed operation: the shell sees it in the exit status too.
    int status_code = 0;
    // The whole answer goes to out even when it failed; err gets the extra line, and status_code
    // is changed through the reference capture.
    const auto show = [&](const common::Json& answer) {
        out << multi_agent_json_text(answer) << "\n";
        if (answer.is_object() && answer.contains("error")) {
            const auto& e = answer["error"];
            err << "Error: " << (e.is_string() ? e.get<std::string>() : e.dump()) << "\n";
            status_code = 1;
        }
    };
    // A description given but blank names nothing to plan (with none at all, the task is "unnamed task").
    if ((cmd == "plan" || cmd == "run") && !plain.empty() && common::strip(text).empty()) {
        err << "Error: " << cmd << " needs a description with something in it\n";
        return 2;  // the toolkit's status for a command refused for how it was called
    }
    try {
        // A throw here lands in the catch below with status 1 before any operation has been
        // called.
        read_multi_agent_files(plain.empty() ? std::nullopt : std::optional<std::string>(plain[0]));
        if (cmd == "plan") {
            show(plan(text));
        } else if (cmd == "start") {
            if (plain.empty()) { out << "Usage: start <run_id> [--interactive]\n"; err << "Error: start needs a run id\n"; return 1; }
            // start gets out as its notices stream, so anything it writes there precedes the JSON:
            // show runs only once start has returned.
            show(start(plain[0], has("--interactive"), &out));
        } else if (cmd == "status") {
            show(status(plain.empty() ? std::nullopt : std::optional<std::string>(plain[0])));
        } else if (cmd == "merge") {
            if (plain.empty()) { out << "Usage: merge <run_id> [--force]\n"; err << "Error: merge needs a run id\n"; return 1; }
            show(merge(plain[0], has("--force")));
        } else if (cmd == "resume") {
            const std::string context = resume(plain.empty() ? std::nullopt : std::optional<std::string>(plain[0]));
            // resume returns plain text, so a failure shows only in its wording. This comparison
            // must stay identical to the sentence resume builds, or an unknown id would be printed
            // as context with status 0.
            if (!plain.empty() && context == "Run " + plain[0] + " not found.") {
                err << "Error: " << context << "\n";
                return 1;
            }
            out << context << "\n";
        } else if (cmd == "clean") {
            if (plain.empty()) { out << "Usage: clean <run_id>\n"; err << "Error: clean needs a run id\n"; return 1; }
            show(clean(plain[0]));
        } else if (cmd == "run") {
            // No agent specifications are passed and interactive is fixed to true, so flags have
            // no effect on this command.
            show(run_auto(text, {}, true, &out));
        } else if (cmd == "list") {
            // The parameter means "active only", hence the negation: "--all" passes false.
            const auto runs = list_runs(!has("--all"));
            if (runs.empty()) out << "No runs found.\n";
            for (const auto& r : runs)
                out << "  [" << r["status"].get<std::string>() << "] " << r["id"].get<std::string>() << " — "
                    << r["description"].get<std::string>() << " (" << r["agents"].get<long long>() << " agents, "
                    << r["created"].get<std::string>() << ")\n";
        } else {
            out << "Unknown command: " << cmd << "\nUse: plan, start, status, merge, resume, clean, run, list\n";
            err << "Error: Unknown command: " << cmd << "\n";
            return 2;  // refused for how it was called
        }
    } catch (const std::exception& e) {
        err << "Error: " << toolkit_error_text(e) << "\n";
        return 1;
    }
    return status_code;
}

// Catches what the body's own try does not cover: exceptions thrown while the words are being
// sorted, and those not derived from std::exception.
int multi_agent_main(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    // Built into the node's own library, without the command-line kit: the same guard, spelled out.
    try {
        return multi_agent_body(argc, argv, out, err);
    } catch (const std::exception& e) {
        err << "Error: " << toolkit_error_text(e) << "\n";
    } catch (...) {
        err << "Error: the command failed\n";
    }
    return 1;
}

}  // namespace pipeline::orchestrator
