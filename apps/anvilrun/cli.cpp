#include "apps/anvilrun/cli.h"

#include <pthread.h>
#include <signal.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <istream>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

#include "common/fs.h"
#include "common/json.h"
#include "common/text.h"
#include "common/thread.h"
#include "pipeline/orchestrator/runner_hooks.h"
#include "pipeline/runner/anvilrun.h"
#include "pipeline/runner/pipeline_stages.h"

namespace apps::anvilrun {

namespace {

constexpr int EXIT_BAD_ARGUMENTS = 2;

sigset_t stop_signal_set() {
    sigset_t set;
    sigemptyset(&set);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, sig);
    return set;
}

bool stop_signals_blocked() {
    sigset_t now;
    sigemptyset(&now);
    pthread_sigmask(SIG_BLOCK, nullptr, &now);
    return sigismember(&now, SIGTERM) == 1;
}

// Prints the run's result map and its verdict; answers the exit status.
int report_result(const common::Json& result, std::ostream& out, std::ostream& err) {
    common::DumpOptions pretty;
    pretty.ensure_ascii = false;
    pretty.indent = 2;
    out << common::dumps(result, pretty) << "\n" << std::flush;
    const std::string status = common::json_text(result, "status");
    const std::string message = common::json_text(result, "message");
    // The stages that had nothing to act on are part of the verdict: a completed run without a deployment
    // must say so.
    std::string skipped;
    if (result.contains("skipped_stages") && result["skipped_stages"].is_object()) {
        for (const auto& [stage, reason] : result["skipped_stages"].items()) {
            skipped += (skipped.empty() ? " (skipped: " : ", ") + stage + ": " +
                       (reason.is_string() ? reason.get<std::string>() : common::dumps(reason));
        }
        if (!skipped.empty()) skipped += ")";
    }
    // Checks that measured nothing are no pass: the verdict names them with their reasons.
    std::string unmeasured;
    if (result.contains("not_measured") && result["not_measured"].is_object()) {
        for (const auto& [stage, reasons] : result["not_measured"].items()) {
            for (const auto& reason : reasons.is_array() ? reasons : common::Json::array()) {
                unmeasured += (unmeasured.empty() ? " (not measured: " : "; ") + stage + ": " +
                              (reason.is_string() ? reason.get<std::string>() : common::dumps(reason));
            }
        }
        if (!unmeasured.empty()) unmeasured += ")";
    }
    // A failed run names every cause it recorded, one a line, above its verdict.
    if (status != "completed") {
        const common::Json& state =
            result.contains("pipeline_state") ? result["pipeline_state"] : common::Json();
        const common::Json& errors =
            state.is_object() && state.contains("errors") ? state["errors"] : common::Json();
        for (const auto& e : errors.is_array() ? errors : common::Json::array()) {
            if (e.is_string()) err << "Cause: " << e.get<std::string>() << "\n";
        }
    }
    err << "Verdict: " << status << ": " << message.substr(0, message.find('\n')) << skipped << unmeasured
        << "\n"
        << std::flush;
    return status == "completed" ? 0 : 1;
}

// The one writer of a run's result: the finished run's, or, when a stop signal comes first, what the run
// knew then. Never destroyed: the signal thread may outlive run_cli's frame until the process ends.
struct ResultWriter {
    std::mutex mu;  // guards done, and keeps the runner alive while a signal's result is made from it
    bool done = false;
};

// Ends every program the run started: each is the leader of its own process group, and a sandbox's reaper
// ends its program's descendants when it is asked to stop.
void end_started_programs() {
    std::vector<pid_t> children;
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc/self/task", ec), end; !ec && it != end;
         it.increment(ec)) {
        const auto text = common::read_text(it->path() / "children");
        if (!text) continue;
        for (const auto& pid : common::split(*text, " "))
            if (const long n = std::atol(pid.c_str()); n > 0) children.push_back(static_cast<pid_t>(n));
    }
    // A sandbox's reaper ends its program's descendants (a new session among them) when asked to stop: it
    // is given a few seconds for that before its whole group is killed.
    for (const pid_t pid : children) ::kill(pid, SIGTERM);
    const auto running = [](pid_t pid) {
        const auto stat = common::read_text("/proc/" + std::to_string(pid) + "/stat");
        const auto close = stat ? stat->rfind(')') : std::string::npos;
        return close != std::string::npos && close + 2 < stat->size() && (*stat)[close + 2] != 'Z';
    };
    for (int i = 0; i < 300 && std::any_of(children.begin(), children.end(), running); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (const pid_t pid : children) ::kill(-pid, SIGKILL);
}

}  // namespace

void block_stop_signals() {
    const sigset_t set = stop_signal_set();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int run_cli(int argc, const char* const* argv, std::istream& in, std::ostream& out, std::ostream& err) {
    CLI::App app{"Run a project brief through the software-building pipeline", "anvilrun"};
    std::optional<std::string> brief;
    std::optional<std::string> brief_file;
    std::optional<std::string> project_dir;
    std::optional<std::string> resume;
    bool auto_approve = false;
    app.add_option("brief", brief, "The project brief");
    app.add_option("--brief-file", brief_file, "Read the brief from this file");
    app.add_option("--project-dir", project_dir, "Folder of the project folders (default ~/yarlo-data/projects)");
    app.add_option("--resume", resume, "Run the saved brief of this project again, resuming where it stopped");
    app.add_flag("--auto-approve", auto_approve, "Approve every human gate without asking");
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        out << app.help();
        return 0;
    } catch (const CLI::ParseError& e) {
        err << "Error: " << e.what() << "\n" << app.help();
        return EXIT_BAD_ARGUMENTS;
    }
    const int sources = (brief ? 1 : 0) + (brief_file ? 1 : 0) + (resume ? 1 : 0);
    if (sources != 1) {
        err << "Error: give exactly one of BRIEF, --brief-file FILE and --resume SLUG\n" << app.help();
        return EXIT_BAD_ARGUMENTS;
    }

    pipeline::runner::AnvilrunOptions options;
    if (project_dir) options.project_base_dir = std::filesystem::absolute(*project_dir);
    options.auto_approve = auto_approve;
    options.hooks = pipeline::orchestrator::toolkit_runner_hooks();
    options.gate_in = &in;
    options.gate_out = &err;
    pipeline::runner::use_pipeline_stages(options);
    std::optional<pipeline::runner::Anvilrun> runner;
    try {
        runner.emplace(std::move(options));
    } catch (const std::exception& e) {
        err << "Error: the pipeline runner could not start: " << e.what() << "\n";
        return 1;
    }

    std::string text;
    if (brief) {
        text = *brief;
    } else if (brief_file) {
        const auto read = common::read_text(*brief_file);
        if (!read) {
            err << "Error: cannot read the brief file " << *brief_file << "\n";
            return EXIT_BAD_ARGUMENTS;
        }
        text = *read;
    } else {
        const auto saved = runner->state_manager().load(*resume);
        if (!saved) {
            err << "Error: No pipeline state found for '" << *resume << "'\n";
            return EXIT_BAD_ARGUMENTS;
        }
        err << runner->get_resume_context(*resume) << "\n";
        text = saved->brief;
    }
    if (common::strip(text).empty()) {
        err << "Error: the brief is empty\n";
        return EXIT_BAD_ARGUMENTS;
    }

    // A stop signal ends the run with its result written: what the run knew, the programs it started ended.
    auto* writer = new ResultWriter;
    if (stop_signals_blocked()) {
        pipeline::runner::Anvilrun* live = &*runner;
        std::thread t = common::start_thread("anvil-signals", [writer, live, &out, &err] {
            const sigset_t set = stop_signal_set();
            int sig = 0;
            while (sigwait(&set, &sig) != 0) {
            }
            std::lock_guard lock(writer->mu);
            if (!writer->done) {
                end_started_programs();
                const std::string name = sig == SIGTERM ? "SIGTERM" : sig == SIGINT ? "SIGINT" : "SIGHUP";
                report_result(live->interrupted("The run was ended by " + name + " before it finished"), out,
                              err);
            }
            std::_Exit(128 + sig);
        });
        t.detach();
    }
    const common::Json result = runner->run(text);
    std::lock_guard lock(writer->mu);
    writer->done = true;
    return report_result(result, out, err);
}

}  // namespace apps::anvilrun
