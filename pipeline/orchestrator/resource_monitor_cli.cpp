// The resource_monitor program: one report, the snapshot unless only services or only checks are asked for.
#include <CLI/CLI.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "common/num.h"
#include "common/text.h"
#include "pipeline/orchestrator/cli_support.h"
#include "pipeline/orchestrator/resource_monitor.h"
#include "pipeline/orchestrator/toolkit_files.h"

namespace pipeline::orchestrator {

namespace {

// Columns as wide as their widest cell: border, header, border, rows, border.
void print_table(const std::vector<std::string>& header, const std::vector<std::vector<std::string>>& rows,
                 std::ostream& out) {
    // Widths come from cp_length, not the byte size. The header fixes the number of columns: extra
    // cells in a row are ignored here and in the line lambda below.
    std::vector<std::size_t> width(header.size());
    for (std::size_t c = 0; c < header.size(); ++c) width[c] = common::cp_length(header[c]);
    for (const auto& r : rows)
        for (std::size_t c = 0; c < r.size() && c < width.size(); ++c)
            width[c] = std::max(width[c], common::cp_length(r[c]));
    std::string border = "+-";
    // Each piece matches the separators of a text line: widths 10 and 6 give "+-", 10 dashes,
    // "-+-", 6 dashes and "-+", which sit under "| ", " | " and " |".
    for (std::size_t c = 0; c < width.size(); ++c) border += (c ? "-+-" : "") + std::string(width[c], '-');
    border += "-+";
    auto line = [&](const std::vector<std::string>& cells) {
        out << "| ";
        // A row needs at least as many cells as the header, because at() throws std::out_of_range
        // on a shorter one, by then with part of the table written.
        for (std::size_t c = 0; c < width.size(); ++c) out << (c ? " | " : "") << cli::pad(cells.at(c), width[c]);
        out << " |\n";
    };
    out << border << "\n";
    line(header);
    out << border << "\n";
    for (const auto& r : rows) line(r);
    out << border << "\n";
}

// Takes the JSON form, so the snapshot's services section and the list built from check_services
// share one printer.
void print_services(const common::Json& services, std::ostream& out) {
    std::vector<std::vector<std::string>> rows;
    for (const auto& s : services)
        rows.push_back({s["name"].get<std::string>(), std::to_string(s["port"].get<long long>()),
                        s["alive"].get<bool>() ? "UP" : "DOWN", s["detail"].get<std::string>()});
    out << "=== Services ===\n";
    print_table({"Name", "Port", "Status", "Detail"}, rows, out);
}

// The actual value goes through float_text while the detail keeps its own two decimals, so an idle
// processor shows "0.0" beside "cpu OK 0.00 (< 90.00)".
void print_constraints(const common::Json& constraints, std::ostream& out) {
    std::vector<std::vector<std::string>> rows;
    for (const auto& c : constraints)
        rows.push_back({c["expression"].get<std::string>(), c["met"].get<bool>() ? "PASS" : "FAIL",
                        common::float_text(c["actual_value"].get<double>()), c["detail"].get<std::string>()});
    out << "=== Constraints ===\n";
    print_table({"Constraint", "Result", "Actual", "Detail"}, rows, out);
}

std::string pretty(const common::Json& j) {
    common::DumpOptions o;
    o.indent = 2;
    return common::dumps(j, o);
}

// A check that fails is a failed command: status 1, and one line naming the limits not met.
int unmet(const common::Json& constraints, std::ostream& err) {
    // An entry counts as met only when "met" is present, boolean and true; anything else is listed
    // as failed. The message goes to the error stream, so JSON on the output stream stays
    // parseable.
    std::vector<std::string> failed;
    for (const auto& c : constraints)
        if (!(c.contains("met") && c["met"].is_boolean() && c["met"].get<bool>()))
            failed.push_back(common::json_text(c, "expression"));
    if (failed.empty()) return 0;
    err << "Error: " << failed.size() << " constraint(s) not met: " << common::join(failed, ", ") << "\n";
    return 1;
}

}  // namespace

// Parses, validates the constraints, then writes exactly one report. Status 0 is success, 1 an
// unmet constraint or a failed reading, and a malformed constraint gets the usage status.
static int resource_monitor_body(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
                          const ResourceReader& reader) {
    CLI::App app{"Resource Monitor — check system resources, services, constraints."};
    bool snapshot = false, services = false, json = false;
    std::vector<std::string> checks;
    app.add_flag("--snapshot", snapshot, "Full resource snapshot");
    app.add_option("--check", checks, "Check a constraint, e.g. 'ram>4GB' (repeatable)")
        ->check(cli::some_text());
    app.add_flag("--services", services, "Check the default services");
    app.add_flag("--json", json, "Output JSON");
    // A returned value means the run ends here with that status; an empty one means the options
    // are filled in and work goes on.
    if (auto rc = cli::parse(app, argc, argv, out, err)) return *rc;
    // A constraint that does not read is a usage error, refused before anything is measured.
    for (const auto& c : checks) {
        // The all-zero ResourceInfo serves only to run the parser: the result is dropped and just
        // the exception counts. The first bad expression ends the run, so a later valid one is not
        // evaluated.
        try {
            check_constraint(c, ResourceInfo{});
        } catch (const std::invalid_argument& e) {
            return cli::refuse_usage(err, e.what());
        }
    }
    try {
        // The snapshot wins over the other modes and is also the default when nothing is asked
        // for. With --services and --check together but no --snapshot, the services branch below
        // is taken and the checks have only been validated.
        if (snapshot || (!services && checks.empty())) {
            // The empty service list selects the default services. The checks travel with the
            // call, so their results come back inside the snapshot under "constraints".
            const auto snap = get_resource_snapshot({}, checks, reader);
            if (json) {
                out << pretty(snap) << "\n";
                // The status depends on the constraints in JSON form too, so a script can rely on
                // the exit code without reading the report.
                return unmet(snap["constraints"], err);
            }
            const auto& r = snap["resources"];
            const auto& b = snap["budget"];
            // Sizes are shown with two decimals and percentages with one; the JSON report above
            // bypasses this formatting.
            auto g = [](const common::Json& v) { return common::fixed_text(v.get<double>(), 2); };
            auto p = [](const common::Json& v) { return common::fixed_text(v.get<double>(), 1); };
            out << "=== System Resources ===\n"
                << "  RAM : " << g(r["ram_available_gb"]) << " / " << g(r["ram_total_gb"]) << " GB ("
                << p(r["ram_used_percent"]) << "% used)\n"
                << "  CPU : " << p(r["cpu_percent"]) << "% (" << r["cpu_count"].get<long long>() << " cores)\n"
                << "  Disk: " << g(r["disk_free_gb"]) << " / " << g(r["disk_total_gb"]) << " GB ("
                << p(r["disk_used_percent"]) << "% used)\n\n"
                << "=== Budget (headroom) ===\n"
                << "  RAM free : " << g(b["ram_free_gb"]) << " GB (" << p(b["ram_free_percent"]) << "%)\n"
                << "  CPU free : " << p(b["cpu_free_percent"]) << "%\n"
                << "  Disk free: " << g(b["disk_free_gb"]) << " GB (" << p(b["disk_free_percent"]) << "%)\n\n";
            if (!snap["services"].empty()) {
                print_services(snap["services"], out);
                out << "\n";
            }
            // Without --check the array is empty, so the heading and its empty table are left out.
            if (!snap["constraints"].empty()) {
                print_constraints(snap["constraints"], out);
                out << "\n";
            }
            return unmet(snap["constraints"], err);
        }
        // A service that is down shows as DOWN but does not change the status, which is 0 once the
        // list is printed.
        if (services) {
            common::Json list = common::Json::array();
            for (const auto& s : check_services({}, reader)) list.push_back(s.to_json());
            if (json)
                out << pretty(list) << "\n";
            else
                print_services(list, out);
            return 0;
        }
        // Only reached with at least one --check and neither mode flag, since the first branch
        // takes the case where nothing was given.
        common::Json list = common::Json::array();
        for (const auto& c : check_constraints(checks, reader)) list.push_back(c.to_json());
        if (json)
            out << pretty(list) << "\n";
        else
            print_constraints(list, out);
        // The full report is already out, including the constraints that passed; the error line
        // then names just the failed ones.
        return unmet(list, err);
    } catch (const std::exception& e) {
        // Failed readings, such as a proc tree that is not there, end here with 1. That is the
        // same status as an unmet constraint, so only the error text tells them apart.
        err << "Error: " << toolkit_error_text(e) << "\n";
        return 1;
    }
}

int resource_monitor_main(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
                          const ResourceReader& reader) {
    // Option setup and parsing lie outside the body's own try block, so the whole body runs
    // through guarded.
    return cli::guarded(err, [&] { return resource_monitor_body(argc, argv, out, err, reader); });
}

}  // namespace pipeline::orchestrator
