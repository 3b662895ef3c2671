// The service_manager program: one command word, an optional target and --config.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "common/text.h"
#include "pipeline/orchestrator/cli_support.h"
#include "pipeline/orchestrator/service_manager.h"
#include "pipeline/orchestrator/toolkit_files.h"

namespace pipeline::orchestrator {

namespace {

// Both answer whether every line was "[OK]": a "[FAIL]" line makes the program exit 1.
bool print_results(const std::vector<NamedServiceResult>& results, std::ostream& out) {
    // Each line is printed before its result is folded in, so one failure never cuts the list
    // short. An empty list answers true and so exits 0.
    bool ok = true;
    for (const auto& r : results) {
        out << "  [" << (r.ok ? "OK" : "FAIL") << "] " << r.name << ": " << r.message << "\n";
        ok = ok && r.ok;
    }
    out << "\n";
    return ok;
}

bool print_one(const ServiceResult& r, std::ostream& out) {
    out << "  [" << (r.ok ? "OK" : "FAIL") << "] " << r.message << "\n";
    return r.ok;
}

}  // namespace

// Only writes to `out`: the rows and the memory figure come from the caller, so the function
// probes nothing itself.
void print_service_status(const std::vector<ServiceStatusRow>& rows, long long available_mb, std::ostream& out) {
    const std::string eq(70, '='), dash(70, '-');
    // The header and the service rows go through this one lambda, which keeps the columns aligned.
    // Changing a width here moves both, and the node test compares the padded text, so it has to
    // follow.
    auto row = [&](const std::string& name, const std::string& port, const std::string& pid,
                   const std::string& status, const std::string& detail) {
        out << "  " << cli::pad(name, 14) << " " << cli::pad(port, 7) << " " << cli::pad(pid, 6) << " "
            << cli::pad(status, 8) << " " << common::cp_prefix(detail, 40) << "\n";
    };
    out << "\n  Plovex Service Dashboard\n  " << eq << "\n";
    row("Service", "Port", "PID", "Status", "Detail");
    out << "  " << dash << "\n";
    for (const auto& r : rows)
        row(r.name, r.port ? std::to_string(*r.port) : "-", r.pid ? std::to_string(*r.pid) : "-",
            r.healthy ? "UP" : "DOWN", r.detail);
    out << "  " << dash << "\n  Available RAM: " << available_mb << " MB\n\n";
}

// Checks run from cheap to costly: the words, then a missing target, then the named file, then
// building the manager, then the target's name. No service is touched until all of them pass. The
// result is the parser's own code, 1 for a refusal or a failed line, or 0.
static int service_manager_body(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
                         ServiceManagerOptions options) {
    CLI::App app{"Plovex Service Manager"};
    app.footer(
        "Examples:\n"
        "  service_manager status\n"
        "  service_manager start all\n"
        "  service_manager start API\n"
        "  service_manager stop all\n"
        "  service_manager restart VELK\n"
        "  service_manager health\n"
        "  service_manager recover\n"
        "  service_manager order");
    std::string command;
    std::string target;
    std::string config;
    // The allowed words are fixed here, so the chain of branches at the end needs no final else. A
    // new command needs an entry in this list as well as a branch there.
    app.add_option("command", command, "Command")
        ->required()
        ->check(cli::one_of({"status", "start", "stop", "restart", "health", "recover", "order"}));
    app.add_option("target", target, "Service name or 'all'")->check(cli::any_text());
    app.add_option("--config", config, "Path to services.json")->check(cli::some_text());
    // A set value means the program ends here with that code, before any file is read or written.
    if (auto rc = cli::parse(app, argc, argv, out, err)) return *rc;

    // The reason goes to the error stream and the help to the normal one. The answer is 1, so a
    // caller can return it directly.
    auto usage = [&](const char* why) {
        err << "Error: " << why << "\n";
        out << app.help();
        return 1;
    };
    // The other commands work on the whole set and need no target.
    if (target.empty()) {
        if (command == "start") return usage("'start' requires a service name or 'all'");
        if (command == "stop") return usage("'stop' requires a service name or 'all'");
        if (command == "restart") return usage("'restart' requires a service name");
    }

    // A named configuration that is not there is a mistake to report, not a place to write defaults.
    if (!config.empty() && !read_state_file(config)) {
        err << "Error: service configuration not found: " << config << "\n";
        return 1;
    }
    // Left empty at first because the manager is built inside the try block but used after it.
    std::optional<ServiceManager> mgr;
    try {
        // Without --config the manager picks its default file and creates it when missing. Parse
        // errors surface here as exceptions.
        mgr.emplace(config.empty() ? std::nullopt : std::optional<std::filesystem::path>(config), options);
    } catch (const std::exception& e) {
        err << "Error: " << toolkit_error_text(e) << "\n";
        return 1;
    }
    // Any case of the word counts, so "ALL" works like "all".
    const bool all = common::lower(target) == "all";
    if (!all && !target.empty()) {
        const auto& known = mgr->services();
        // Names match in any case: "velk" finds VELK. The word is passed on as typed, since the
        // manager's methods ignore case too. The check applies to whichever command was given, so
        // a wrong name stops "status" as well.
        const bool found = std::any_of(known.begin(), known.end(), [&](const auto& s) {
            return s.name == target || common::lower(s.name) == common::lower(target);
        });
        if (!found) return cli::fail(err, "Service '" + target + "' not found");
    }
    bool all_ok = true;
    // A service that is down does not change the exit code here: status reports, while "health"
    // below answers 1 for the same state.
    if (command == "status") {
        print_service_status(mgr->get_status(), mgr->available_mb(), out);
    } else if (command == "start") {
        all_ok = all ? print_results(mgr->start_all(), out) : print_one(mgr->start_service(target), out);
    } else if (command == "stop") {
        all_ok = all ? print_results(mgr->stop_all(), out) : print_one(mgr->stop_service(target), out);
    } else if (command == "restart") {
        all_ok = print_one(mgr->restart_service(target), out);
    } else if (command == "health") {
        out << "\n  Health Check:\n";
        for (const auto& s : mgr->services()) {
            // Every service is probed and printed, even after a failure. The detail is cut at 60
            // here and at 40 in the status table.
            const auto [ok, detail] = mgr->health_check(s);
            out << "  [" << (ok ? "OK" : "FAIL") << "] " << s.name << ": " << common::cp_prefix(detail, 60) << "\n";
            all_ok = all_ok && ok;
        }
        out << "\n";
    } else if (command == "recover") {
        out << "\n  Auto-Recovery:\n";
        all_ok = print_results(mgr->auto_recover(), out);
    } else if (command == "order") {
        out << "\n  Startup order:\n";
        const auto order = mgr->get_start_order();
        // Numbers count from 1, so the first line reads "    1. ChromaDB" with the default
        // definitions.
        for (std::size_t i = 0; i < order.size(); ++i) out << "    " << i + 1 << ". " << order[i] << "\n";
        out << "\n";
    }
    return all_ok ? 0 : 1;
}

int service_manager_main(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
                         ServiceManagerOptions options) {
    return cli::guarded(err, [&] { return service_manager_body(argc, argv, out, err, options); });
}

}  // namespace pipeline::orchestrator
