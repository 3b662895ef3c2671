// The dependency_map program: service dependencies and start order, an import scan of a folder of Python
// sources, and what a change to one name would affect.
#include <ostream>

#include "common/text.h"
#include "pipeline/orchestrator/cli_support.h"
#include "pipeline/orchestrator/dependency_map.h"
#include "pipeline/orchestrator/toolkit_cli.h"
#include "pipeline/orchestrator/toolkit_files.h"

namespace pipeline::orchestrator {

namespace {

// The separator goes in front of each group but the first: {{"a", "b"}, {"c"}} gives [['a', 'b'],
// ['c']], and no groups give [].
std::string groups_text(const std::vector<std::vector<std::string>>& groups) {
    std::string out = "[";
    for (std::size_t i = 0; i < groups.size(); ++i) out += (i ? ", " : "") + py_list_text(groups[i]);
    return out + "]";
}

// A std::set iterates in key order, so the copy is sorted without a sort call.
std::vector<std::string> sorted(const std::set<std::string>& s) { return {s.begin(), s.end()}; }

// An unknown name also has an empty set of direct dependents and would get the "no dependents"
// line, so the caller checks has_node first.
void impact_text(std::ostream& out, const DependencyGraph& g, const std::string& target) {
    const auto direct = g.get_dependents(target);
    if (direct.empty()) {
        out << "'" << target << "' has no dependents.\n";
        return;
    }
    // This set contains the direct dependents again, and the target itself when it lies in a
    // cycle, so the printed count can include the target.
    const auto all = g.get_all_dependents(target);
    out << "Impact of changing '" << target << "':\n"
        << "  Direct dependents : " << py_list_text(sorted(direct)) << "\n"
        << "  All affected (" << all.size() << "): " << py_list_text(sorted(all)) << "\n\n"
        << "Dependency tree:\n"
        << g.print_tree(target) << "\n";
}

}  // namespace

// The sections print in a fixed order, with the impact last because it may need both the service
// graph and the scanned files. A failure further down leaves the sections already printed on
// `out`.
static int dependency_map_body(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    CLI::App app{"Plovex Dependency Map — analyse file & service dependencies", "dependency_map"};
    std::string scan_dir, impact, service_config;
    bool start_order = false, services = false;
    auto* scan_opt = app.add_option("--scan", scan_dir, "Scan a folder of Python files for imports")
                         ->check(cli::some_text());
    auto* impact_opt = app.add_option("--impact", impact, "What a change to this service or file affects")
                           ->check(cli::some_text());
    app.add_flag("--start-order", start_order, "Print the services' start order");
    app.add_flag("--services", services, "Print the service dependencies");
    auto* config_opt =
        app.add_option("--service-config", service_config, "A JSON service map instead of the defaults")
            ->check(cli::some_text());

    if (auto status = cli::parse(app, argc, argv, out, err)) return *status;
    // A named service map is read first, also when nothing else is asked: one that is not there is an error.
    DependencyGraph service_graph;
    try {
        service_graph = config_opt->count() ? build_service_graph(load_service_config(service_config)) : build_service_graph();
    } catch (const std::exception& e) {
        return cli::fail(err, toolkit_error_text(e));
    }
    // --service-config does not count as a request: given alone, its file is still loaded and
    // checked above, then the help is printed with status 0.
    if (!scan_opt->count() && !impact_opt->count() && !start_order && !services) {
        out << app.help();
        return 0;
    }
    // Sorted once for both service sections. Services in or behind a cycle are missing from
    // `order`, which is why each section prints the groups beside it.
    const auto [order, cycles] = service_graph.topological_sort();

    if (services) {
        out << "=== Service Dependencies ===\n";
        for (const auto& s : service_graph.nodes()) {
            const auto deps = sorted(service_graph.get_dependencies(s));
            out << "  " << s << " depends on: " << (deps.empty() ? "(none)" : common::join(deps, ", ")) << "\n";
        }
        out << "\nStartup order: " << common::join(order, " -> ") << "\n";
        if (!cycles.empty()) out << "WARNING — cycles detected: " << groups_text(cycles) << "\n";
        out << "\n";
    }
    if (start_order) {
        out << "=== Service Startup Order ===\n";
        for (std::size_t i = 0; i < order.size(); ++i) out << "  " << i + 1 << ". " << order[i] << "\n";
        if (!cycles.empty()) out << "  WARNING — cyclic dependencies: " << groups_text(cycles) << "\n";
        out << "\n";
    }
    // Stays empty without --scan, which lets the impact section tell "not scanned" from "scanned
    // but not found".
    std::optional<DependencyGraph> files;
    if (scan_opt->count()) {
        std::error_code ec;
        // With an error code, is_directory answers false instead of throwing, so an unreadable or
        // missing path takes this branch too.
        if (!std::filesystem::is_directory(scan_dir, ec)) return cli::fail(err, "'" + scan_dir + "' is not a directory");
        files = scan_python_imports(scan_dir);
        const auto file_cycles = files->topological_sort().second;
        out << "=== Scanning " << std::filesystem::absolute(scan_dir).lexically_normal().string() << " ===\n"
            << "  Found " << files->nodes().size() << " Python files\n";
        if (file_cycles.empty()) {
            out << "  No circular imports detected.\n";
        } else {
            out << "  Circular imports detected (" << file_cycles.size() << " groups):\n";
            for (const auto& g : file_cycles) out << "    - " << py_list_text(g) << "\n";
        }
        out << "\n";
    }
    if (impact_opt->count()) {
        // A name may be in both graphs; then both impact sections are printed.
        const bool is_service = service_graph.has_node(impact);
        if (is_service) {
            out << "=== Service Impact ===\n";
            impact_text(out, service_graph, impact);
            out << "\n";
        }
        // The match is exact, and file names are relative to the scanned folder, such as
        // "pkg/sub.py".
        if (files && files->has_node(impact)) {
            out << "=== File Impact ===\n";
            impact_text(out, *files, impact);
            out << "\n";
        } else if (files && !is_service) {
            std::vector<std::string> matches;
            // Case-sensitive substring search over sorted names; the first ten hits are kept.
            for (const auto& n : files->nodes())
                if (n.find(impact) != std::string::npos && matches.size() < 10) matches.push_back(n);
            if (!matches.empty()) {
                out << "'" << impact << "' not found exactly. Possible matches:\n";
                for (const auto& m : matches) out << "  " << m << "\n";
            }
            // Suggestions do not make it a success: they go to `out`, while the run still ends
            // through cli::fail.
            return cli::fail(err, "'" + impact + "' not found in any graph.");
        } else if (!files && !is_service) {
            return cli::fail(err, "'" + impact + "' not found in service graph. Use --scan to load file graph.");
        }
    }
    return 0;
}

int dependency_map_main(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    return cli::guarded(err, [&] { return dependency_map_body(argc, argv, out, err); });
}

}  // namespace pipeline::orchestrator
