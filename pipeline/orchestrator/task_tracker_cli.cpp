// The task_tracker program: a command word and its arguments; options may stand anywhere among the words.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/orchestrator/cli_support.h"
#include "pipeline/orchestrator/task_tracker.h"
#include "pipeline/orchestrator/toolkit_cli.h"
#include "pipeline/orchestrator/toolkit_files.h"

namespace pipeline::orchestrator {

namespace {

// Turns one command line into one call on the task tracker and prints the answer. The arguments
// are split into plain words and options, then checked for shape, blank names, readable tracker
// files and, for queries, a known project, before a chain of comparisons on the first word picks
// the branch to run. One table of patterns feeds both the help text and the usage errors, so the
// two agree. Results go to `out` and errors to `err`, while the help goes to `out` even after an
// error. No state is kept between calls; what lasts is in the tracker's own files.
struct CommandHelp {
    const char* pattern;
    const char* what;
};

// Each pattern must begin with its command word, followed by a space or nothing, because
// command_pattern cuts the word out of it. A command that has a branch but no row here would be
// reported as unknown when its arguments are missing.
constexpr CommandHelp kTrackerCommands[] = {
    {"create <title> [--desc text]", "Create new project"},
    {"add-milestone <project_id> <title>", "Add milestone to project"},
    {"add-task <milestone_id> <title> [--priority N] [--depends id1,id2] [--assign who]", "Add task to milestone"},
    {"start <task_id>", "Mark task as in_progress"},
    {"done <task_id> [--note text] [--files a,b]", "Mark task as done"},
    {"block <task_id> [--reason text]", "Mark task as blocked"},
    {"skip <task_id> [reason]", "Skip a task"},
    {"status [project_id]", "Show full status tree"},
    {"next [project_id]", "Show next actionable tasks"},
    {"progress [project_id]", "Show progress summary"},
    {"active", "Show all in_progress tasks"},
    {"resume", "Generate resume context for new session"},
    {"import-plan <file> [--title text]", "Import from markdown plan"},
    {"projects", "List all projects"},
};

// Priorities run from 1, the most urgent, to 10; a plan's stars give 1 to 5 and a new task 5.
constexpr int64_t MIN_PRIORITY = 1;
constexpr int64_t MAX_PRIORITY = 10;

// The command words that name something and so must hold more than blanks: (command, word index, name).
struct NamedWord {
    std::string_view command;
    std::size_t index;
    const char* name;
};

// Index 0 is the command itself, so {"add-task", 2, "title"} means the third word typed. The
// reason of `skip` has no row because it may be blank.
constexpr NamedWord kNamedWords[] = {
    {"create", 1, "title"},        {"add-milestone", 1, "project_id"},
    {"add-milestone", 2, "title"}, {"add-task", 1, "milestone_id"},
    {"add-task", 2, "title"},      {"start", 1, "task_id"},
    {"done", 1, "task_id"},        {"block", 1, "task_id"},
    {"skip", 1, "task_id"},        {"status", 1, "project_id"},
    {"next", 1, "project_id"},     {"progress", 1, "project_id"},
    {"import-plan", 1, "file"},
};

std::string tracker_help() {
    std::string out = "Task Tracker — Persistent project tracking across sessions\n\nCommands:\n";
    for (const auto& c : kTrackerCommands) {
        std::string pattern = c.pattern;
        // The test keeps resize from cutting long patterns: "start <task_id>" has 15 characters
        // and gains 29 spaces, while the add-task pattern is longer than 44 and stays whole.
        if (pattern.size() < 44) pattern.resize(44, ' ');
        out += "  " + pattern + "  " + c.what + "\n";
    }
    return out;
}

// The `projects` listing knows three project states.
std::string listing_icon(const std::string& status) {
    if (status == "active") return "▶";
    if (status == "completed") return "✅";
    if (status == "paused") return "⏸";
    // "archived" ends here too, as does a status the tracker does not know.
    return "?";
}

// The help line's pattern of the command word `cmd`, or nothing when the tracker has no such command.
std::optional<std::string> command_pattern(const std::string& cmd) {
    for (const auto& c : kTrackerCommands) {
        const std::string_view pattern = c.pattern;
        // For a pattern without a space, such as "active", find gives npos and substr keeps the
        // whole pattern. The match is exact, so "add" does not find "add-task".
        if (pattern.substr(0, pattern.find(' ')) == cmd) return std::string(pattern);
    }
    return std::nullopt;
}

// Keeps a word that was not typed (nullopt) apart from one typed as an empty string.
std::optional<std::string> word(const std::vector<std::string>& words, std::size_t i) {
    return i < words.size() ? std::optional<std::string>(words[i]) : std::nullopt;
}

bool tracker_holds_project(const std::string& id) {
    const auto projects = get_projects();
    return std::any_of(projects.begin(), projects.end(), [&](const Project& p) { return p.id == id; });
}

}  // namespace

// Every step returns early on failure, and the branches that change files come last, so a call
// refused by an earlier check has written nothing.
static int task_tracker_body(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    CLI::App app{"Task Tracker", "task_tracker"};
    // Removes CLI11's built-in help, which would throw out of parse and land in the ParseError
    // handler below as a usage error. The plain flag that replaces it lets help end with status 0.
    app.set_help_flag();
    bool help = false;
    std::vector<std::string> words;
    // These values stand when an option is not given. The options belong to the whole program, so
    // each is parsed and checked whichever command is named.
    std::string desc, depends, assign = "plovex", note, files, reason, title;
    int64_t priority = 5;
    app.add_flag("-h,--help", help);
    app.add_option("--desc", desc)->check(cli::any_text());
    // A transform may rewrite the text before CLI11 converts it to a number; a check may only
    // accept or refuse it.
    app.add_option("--priority", priority)->transform(cli::whole_in(MIN_PRIORITY, MAX_PRIORITY));
    app.add_option("--depends", depends)->check(cli::any_text());
    app.add_option("--assign", assign)->check(cli::some_text());
    app.add_option("--note", note)->check(cli::any_text());
    app.add_option("--files", files)->check(cli::any_text());
    app.add_option("--reason", reason)->check(cli::any_text());
    app.add_option("--title", title)->check(cli::any_text());
    // Collects what is not an option, in order: `done T1 --note ok` leaves "done" and "T1". Words
    // are taken by position, so a title with spaces must arrive as one argument.
    app.add_option("words", words)->check(cli::any_text());
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        err << "Error: " << cli::usage_message(e) << "\n";
        out << tracker_help();
        return cli::USAGE_STATUS;
    }
    if (help) {
        out << tracker_help();
        return 0;
    }
    const auto cmd = word(words, 0);
    const auto a1 = word(words, 1), a2 = word(words, 2);
    // A call the tracker cannot act on says why before the help.
    auto usage = [&] {
        if (!cmd)
            err << "Error: a command is required\n";
        else if (const auto pattern = command_pattern(*cmd))
            err << "Error: usage: " << *pattern << "\n";
        else
            err << "Error: Unknown command: " << *cmd << "\n";
        out << tracker_help();
        return cli::USAGE_STATUS;
    };
    if (!cmd) return usage();
    for (const auto& rule : kNamedWords) {
        // A missing word is passed over here; the command's own branch decides whether it was
        // required.
        if (*cmd != rule.command || rule.index >= words.size()) continue;
        const std::string why = cli::check_value(cli::some_text(), rule.name, words[rule.index]);
        if (!why.empty()) {
            err << "Error: " << why << "\n";
            return usage();
        }
    }
    // Every command reads the tracker's files, and some change one after another: all three must read first.
    load_projects();
    // The results are dropped, as only the StateFileError matters. `done`, for one, changes the
    // task first and may then complete its project. Help and a missing command are answered
    // earlier, so they work even with a damaged file.
    load_milestones();
    load_tasks();
    // A query about a project the tracker does not hold says so, rather than reporting an empty one.
    if ((*cmd == "status" || *cmd == "next" || *cmd == "progress") && a1 && !tracker_holds_project(*a1)) {
        // The command was well formed, so the answer is status 1 without the help text.
        err << "Error: Unknown project: " << *a1 << "\n";
        return 1;
    }

    if (*cmd == "create") {
        if (!a1) return usage();
        const Project p = create_project(*a1, desc);
        out << "Created: " << p.title << " (" << p.id << ")\n";
    } else if (*cmd == "add-milestone") {
        // Words fill up in order, so having a2 proves that a1 is there and may be dereferenced.
        if (!a2) return usage();
        const Milestone m = add_milestone(*a1, *a2);
        out << "Milestone: " << m.title << " (" << m.id << ")\n";
    } else if (*cmd == "add-task") {
        if (!a2) return usage();
        // A dependency on a task that does not exist could never be met: the task would wait for ever.
        const auto tasks = load_tasks();
        // Tasks of every project are searched, and the first unknown id ends the command before
        // add_task writes anything.
        for (const auto& dep : comma_list(depends)) {
            if (std::none_of(tasks.begin(), tasks.end(), [&](const common::Json& t) { return common::json_text(t, "id") == dep; })) {
                return cli::fail(err, "Unknown task in --depends: " + dep);
            }
        }
        const Task t = add_task(*a1, *a2, "", priority, comma_list(depends), assign);
        out << "Task: " << t.title << " (" << t.id << ")\n";
    } else if (*cmd == "start") {
        if (!a1) return usage();
        // An unknown id throws here, so the success line prints only after the change. `done`,
        // `block` and `skip` rely on the same.
        start_task(*a1);
        out << "Started: " << *a1 << "\n";
    } else if (*cmd == "done") {
        if (!a1) return usage();
        // When the file list comes out empty, complete_task keeps the files already recorded on
        // the task.
        complete_task(*a1, note, comma_list(files));
        out << "Done: " << *a1 << "\n";
    } else if (*cmd == "block") {
        if (!a1) return usage();
        block_task(*a1, reason);
        out << "Blocked: " << *a1 << " — " << reason << "\n";
    } else if (*cmd == "skip") {
        if (!a1) return usage();
        // The reason is the third word here, not --reason; when absent it becomes "", which
        // skip_task records as "skipped".
        skip_task(*a1, a2.value_or(""));
        out << "Skipped: " << *a1 << "\n";
    } else if (*cmd == "status") {
        out << get_full_status(a1) << "\n";
    } else if (*cmd == "next") {
        // Without a project id, the tasks of all projects compete for these five places, lowest
        // priority number first.
        const auto next = get_next_tasks(a1, 5);
        if (next.empty()) {
            out << "No actionable tasks (all done or blocked).\n";
        } else {
            out << "Next actionable tasks:\n";
            for (const auto& t : next)
                out << "  ○ [" << t.id << "] " << t.title << " (P" << t.priority << ", assign: " << t.assigned_to << ")\n";
        }
    } else if (*cmd == "progress") {
        // With no tasks the map holds just the total and the percentage; progress_count gives 0
        // for the missing keys, so the line reads "0% (0/0)".
        const common::Json p = get_progress(a1);
        out << "Progress: " << progress_percent_text(p) << "% (" << progress_count(p, "done") << "/"
            << progress_count(p, "total") << ")\n"
            << "  Remaining: " << progress_count(p, "remaining") << " | Blocked: " << progress_count(p, "blocked")
            << " | In progress: " << progress_count(p, "in_progress") << "\n";
    } else if (*cmd == "active") {
        const auto active = get_active_tasks();
        if (active.empty()) {
            out << "No tasks currently in progress.\n";
        } else {
            out << "Active tasks:\n";
            for (const auto& t : active) out << "  ◉ [" << t.id << "] " << t.title << " (project: " << t.project_id << ")\n";
        }
    } else if (*cmd == "resume") {
        out << get_resume_context() << "\n";
    } else if (*cmd == "import-plan") {
        if (!a1) return usage();
        const std::string result = import_plan(*a1, title);
        // import_plan reports a missing file through its result text, not an exception, so this
        // prefix must match its wording or the failure would end with status 0. Searching from
        // position 0 matches only at the start.
        if (result.rfind("File not found: ", 0) == 0) return cli::fail(err, result);
        out << result << "\n";
    } else if (*cmd == "projects") {
        // No status filter is given, so completed and paused projects are listed too.
        const auto projects = get_projects();
        if (projects.empty()) out << "No projects.\n";
        for (const auto& p : projects)
            out << "  " << listing_icon(p.status) << " [" << p.id << "] " << p.title << " — "
                << progress_percent_text(get_progress(p.id)) << "% (" << p.status << ")\n";
    } else {
        // An unknown command word is refused only here, after the tracker's files have been read.
        return usage();
    }
    return 0;
}

int task_tracker_main(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    // The body lets StateFileError and std::invalid_argument escape, so it runs inside guarded
    // instead of being called directly.
    return cli::guarded(err, [&] { return task_tracker_body(argc, argv, out, err); });
}

}  // namespace pipeline::orchestrator
