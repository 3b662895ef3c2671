/*
 * Builds graphs of what depends on what, either from the imports of Python files in a folder or
 * from a map of services, and answers questions about them. Each edge is stored twice, once from
 * each end, so lookups in both directions are direct; add_edge keeps the two maps in step and the
 * other methods only read them. Names sit in sorted containers, which makes the results come out
 * in the same order for the same graph. The free functions fill a graph, and callers then sort it,
 * print it or turn it into a plain map.
 */
#include "pipeline/orchestrator/dependency_map.h"

#include <algorithm>
#include <deque>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "common/py_repr.h"
#include "common/text.h"
#include "common/thread.h"
#include "pipeline/modules/build/python_source.h"
#include "pipeline/orchestrator/toolkit_files.h"

namespace pipeline::orchestrator {

const ServiceConfig& default_services() {
    static const ServiceConfig services = {
        {"ChromaDB", {}}, {"API", {"ChromaDB"}}, {"Landing", {"API"}}, {"VELK", {"API"}}};
    return services;
}

void DependencyGraph::add_node(const std::string& name) {
    nodes_.insert(name);
    // Indexing creates an empty set for a new name and leaves an existing one alone, so adding a
    // node again does not lose its edges.
    dependencies_[name];
    dependents_[name];
}

// Both ends become nodes first, so every name in an edge is also in nodes_, which topological_sort
// relies on. A repeated edge changes nothing because the ends are kept in sets.
void DependencyGraph::add_edge(const std::string& dependent, const std::string& dependency) {
    add_node(dependent);
    add_node(dependency);
    dependencies_[dependent].insert(dependency);
    dependents_[dependency].insert(dependent);
}

std::set<std::string> DependencyGraph::get_dependencies(const std::string& node) const {
    // Uses find because indexing would insert the name; an unknown node simply gives an empty set.
    auto it = dependencies_.find(node);
    return it == dependencies_.end() ? std::set<std::string>{} : it->second;
}

std::set<std::string> DependencyGraph::get_dependents(const std::string& node) const {
    auto it = dependents_.find(node);
    return it == dependents_.end() ? std::set<std::string>{} : it->second;
}

// Walks outward with an explicit stack instead of recursion. The start is not put in the result up
// front, but it does appear if it lies on a cycle: with a and b depending on each other, the
// answer for a is both.
std::set<std::string> DependencyGraph::get_all_dependents(const std::string& node) const {
    std::set<std::string> seen;
    std::vector<std::string> stack;
    for (const auto& d : get_dependents(node)) stack.push_back(d);
    while (!stack.empty()) {
        const std::string n = std::move(stack.back());
        stack.pop_back();
        // A node can be pushed by several others before it is popped, so the check is needed here
        // as well as before pushing.
        if (!seen.insert(n).second) continue;
        for (const auto& d : get_dependents(n))
            if (!seen.count(d)) stack.push_back(d);
    }
    return seen;
}

// Returns the nodes with dependencies before their dependents, and the nodes that could not be
// ordered as groups. If web needs api and api needs db, the counts start at 1, 1 and 0: db goes
// out first, which frees api, which frees web.
std::pair<std::vector<std::string>, std::vector<std::vector<std::string>>> DependencyGraph::topological_sort() const {
    std::map<std::string, std::size_t> in_degree;
    for (const auto& n : nodes_) in_degree[n] = get_dependencies(n).size();
    std::deque<std::string> queue;
    for (const auto& n : nodes_)  // std::set: sorted by character code
        if (in_degree[n] == 0) queue.push_back(n);
    std::vector<std::string> order;
    while (!queue.empty()) {
        const std::string n = queue.front();
        queue.pop_front();
        order.push_back(n);
        // Each edge is held once in the sets, so a count drops once per dependency and reaches 0
        // exactly when the last one has been placed.
        for (const auto& d : get_dependents(n))
            if (--in_degree[d] == 0) queue.push_back(d);
    }
    // What is left never reached a count of 0: nodes on a cycle and nodes that depend on one,
    // directly or through others.
    std::set<std::string> left(nodes_);
    for (const auto& n : order) left.erase(n);
    std::vector<std::vector<std::string>> groups;
    std::set<std::string> grouped;
    for (const auto& start : left) {
        if (grouped.count(start)) continue;
        std::vector<std::string> group, stack{start};
        while (!stack.empty()) {
            const std::string n = std::move(stack.back());
            stack.pop_back();
            if (!grouped.insert(n).second) continue;
            group.push_back(n);
            // Stays within the leftover nodes, since dependencies that were already ordered play
            // no part in a cycle.
            for (const auto& d : get_dependencies(n))
                if (left.count(d) && !grouped.count(d)) stack.push_back(d);
        }
        // The walk order depends on the stack, so sorting gives the group a stable form.
        std::sort(group.begin(), group.end());
        groups.push_back(std::move(group));
    }
    return {order, groups};
}

// Prints a node and, below it, the nodes that depend on it. The path holds just the chain from the
// root to here, so a node reached by two branches is printed under both, and only one that repeats
// on its own chain is marked as a cycle.
void DependencyGraph::tree_lines(const std::string& node, int level, std::vector<std::string>& path,
                                 std::vector<std::string>& lines) const {
    // Two spaces per level, then "+-" below the root: level 2 gives four spaces, "+-" and the
    // name.
    const std::string head = std::string(static_cast<std::size_t>(level) * 2, ' ') + (level > 0 ? "+-" : "") + node;
    if (std::find(path.begin(), path.end(), node) != path.end()) {
        lines.push_back(head + " [CYCLE]");
        return;
    }
    lines.push_back(head);
    path.push_back(node);
    for (const auto& d : get_dependents(node)) tree_lines(d, level + 1, path, lines);
    // Must match the push above, or siblings would be taken for ancestors and marked as cycles.
    path.pop_back();
}

std::string DependencyGraph::print_tree(const std::optional<std::string>& root) const {
    std::vector<std::string> lines, path;
    if (root) {
        tree_lines(*root, 0, path, lines);
    } else {
        for (const auto& n : nodes_)
            if (get_dependents(n).empty()) tree_lines(n, 0, path, lines);
    }
    return common::join(lines, "\n");
}

std::map<std::string, std::vector<std::string>> DependencyGraph::dependents_map() const {
    std::map<std::string, std::vector<std::string>> out;
    // Goes through all nodes so that one without dependents still gets an entry, with an empty
    // list.
    for (const auto& n : nodes_) {
        const auto d = get_dependents(n);
        out[n] = std::vector<std::string>(d.begin(), d.end());
    }
    return out;
}

namespace {

// Parsing dominates a scan, so a large tree is split among a few python3 runs at once (one per core, at
// most four, each taking at least 250 files).
std::vector<std::optional<std::vector<std::string>>> imports_in_parallel(const std::vector<std::string>& paths) {
    // hardware_concurrency may return 0 when the number is not known.
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    // 600 files give 2 runs on two or more cores; fewer than 500 give 1. An empty list also gives
    // 1 and returns on the next line, so the division by paths.size() below does not meet zero.
    const std::size_t runs = std::clamp<std::size_t>(paths.size() / 250, 1, std::min<std::size_t>(cores, 4));
    if (runs == 1) return pipeline::modules::build::python_imports(paths);
    std::vector<std::vector<std::string>> chunks(runs);
    // Splits into contiguous blocks: with 600 files and 2 runs, 0 to 299 go to the first and 300
    // to 599 to the second. Joining the blocks in order then restores the order of the paths,
    // which the caller needs to match answers to files by index.
    for (std::size_t i = 0; i < paths.size(); ++i) chunks[i * runs / paths.size()].push_back(paths[i]);
    // Sized before the threads start, so each one writes to its own element and the vector does
    // not move under them.
    std::vector<std::vector<std::optional<std::vector<std::string>>>> answers(runs);
    std::vector<std::thread> workers;
    for (std::size_t r = 0; r < runs; ++r)
        workers.push_back(common::start_thread(
            "depmap-imports", [&, r] { answers[r] = pipeline::modules::build::python_imports(chunks[r]); }));
    for (auto& w : workers) w.join();
    std::vector<std::optional<std::vector<std::string>>> out;
    for (auto& a : answers)
        for (auto& item : a) out.push_back(std::move(item));
    return out;
}

}  // namespace

DependencyGraph scan_python_imports(const std::filesystem::path& directory) {
    namespace fs = std::filesystem;
    DependencyGraph graph;
    const fs::path root = fs::absolute(directory).lexically_normal();
    std::vector<std::string> names, paths;
    std::error_code ec;
    // Errors go into ec instead of being thrown; one ends the walk, and the files found up to then
    // are still used.
    for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        const std::string file = p.filename().string();
        // The size test comes first because size() - 3 would wrap around for a shorter name.
        if (file.size() < 3 || file.compare(file.size() - 3, 3, ".py") != 0) continue;
        std::error_code kind;
        // A folder whose name ends in .py is not listed as a file, but the walk still goes into
        // it.
        if (it->is_directory(kind)) continue;
        // The two vectors grow together: the same index gives the name in the graph and the path
        // to parse.
        names.push_back(p.lexically_relative(root).generic_string());
        paths.push_back(p.string());
    }
    // Added up front so that files without any edge still show up in the graph.
    for (const auto& n : names) graph.add_node(n);
    const auto imports = imports_in_parallel(paths);
    for (std::size_t i = 0; i < names.size(); ++i) {
        // A file with no import answer keeps its node but gets no outgoing edges.
        if (!imports[i]) continue;
        for (const auto& module : *imports[i]) {
            const std::string rel = common::replace_all(module, ".", "/");
            // For "pkg.util" this tries pkg/util.py, then pkg/util/__init__.py, and stops at the
            // first that exists. Modules from outside the folder match neither and add no edge.
            for (const std::string& candidate : {rel + ".py", rel + "/__init__.py"}) {
                std::error_code e;
                if (!fs::is_regular_file(root / candidate, e)) continue;
                // Brought to the same form as the entries in names, or one file could end up as
                // two nodes.
                const std::string hit = (root / candidate).lexically_normal().lexically_relative(root).generic_string();
                if (hit != names[i]) graph.add_edge(names[i], hit);
                break;
            }
        }
    }
    return graph;
}

// An empty map that is given yields an empty graph; the defaults apply only when none is given. A
// dependency that is not listed as a service itself still becomes a node through add_edge.
DependencyGraph build_service_graph(const std::optional<ServiceConfig>& config) {
    DependencyGraph graph;
    for (const auto& [service, deps] : config ? *config : default_services()) {
        graph.add_node(service);
        for (const auto& d : deps) graph.add_edge(service, d);
    }
    return graph;
}

// Throws at the first entry of the wrong shape, so a caller gets a complete configuration or none.
// A service with an empty list is valid and is kept.
ServiceConfig load_service_config(const std::filesystem::path& path) {
    const auto read = read_state_json(path);
    if (!read)
        throw StateFileError(path, "cannot read service configuration " + path.string() + ": no such file");
    const common::Json& j = *read;
    if (!j.is_object())
        throw std::runtime_error("service configuration " + path.string() + " is not a map of service names");
    ServiceConfig config;
    for (auto it = j.begin(); it != j.end(); ++it) {
        auto& deps = config[it.key()];
        if (!it.value().is_array())
            throw std::runtime_error("service '" + it.key() + "' in " + path.string() + " does not list its dependencies");
        for (const auto& d : it.value()) {
            if (!d.is_string())
                throw std::runtime_error("service '" + it.key() + "' in " + path.string() + " names a dependency that is not text");
            deps.push_back(d.get<std::string>());
        }
    }
    return config;
}

std::map<std::string, std::vector<std::string>> service_dependents_graph() {
    return build_service_graph().dependents_map();
}

// Joins the items in the form of a Python list, with quoting left to py_repr_text; no items give
// "[]".
std::string py_list_text(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + common::py_repr_text(items[i]);
    return out + "]";
}

}  // namespace pipeline::orchestrator
