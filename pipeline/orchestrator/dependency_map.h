#pragma once
// The dependency map: dependencies as a directed graph, an edge from A to B meaning "A depends on B"
// (B must exist or start before A). It scans a folder of Python sources for imports between them (one
// python3 `ast` run over all files), holds the dependencies among the local services, computes a start
// order, finds cycles and prints what a change would affect. A graph is a plain value: one thread at a time.

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"

namespace pipeline::orchestrator {

// Service name -> the services it depends on.
using ServiceConfig = std::map<std::string, std::vector<std::string>>;

// ChromaDB depends on nothing; API on ChromaDB; Landing and VELK on API.
const ServiceConfig& default_services();

class DependencyGraph {
  public:
    void add_node(const std::string& name);
    // `dependent` depends on `dependency`; both become nodes.
    void add_edge(const std::string& dependent, const std::string& dependency);

    // Direct, as sets (empty for an unknown node).
    std::set<std::string> get_dependencies(const std::string& node) const;
    std::set<std::string> get_dependents(const std::string& node) const;
    // Every node that depends on `node` directly or through others (itself too when it is in a cycle).
    std::set<std::string> get_all_dependents(const std::string& node) const;
    const std::set<std::string>& nodes() const { return nodes_; }
    bool has_node(const std::string& name) const { return nodes_.count(name) > 0; }

    // Kahn's order (ties by character code), and the groups of nodes in or behind a cycle, each sorted:
    // starting from each left-over node not yet grouped (in sorted order), every left-over node reachable
    // along dependency edges.
    std::pair<std::vector<std::string>, std::vector<std::vector<std::string>>> topological_sort() const;

    // The tree of dependents under `root`, or under every node nothing depends on: "{two blanks per
    // level}{"+-" below the top}{node}", " [CYCLE]" for a node already on the path.
    std::string print_tree(const std::optional<std::string>& root = std::nullopt) const;

    // name -> its dependents, sorted: the form the impact analyzer reads.
    std::map<std::string, std::vector<std::string>> dependents_map() const;

  private:
    void tree_lines(const std::string& node, int level, std::vector<std::string>& path,
                    std::vector<std::string>& lines) const;

    std::set<std::string> nodes_;
    std::map<std::string, std::set<std::string>> dependencies_;
    std::map<std::string, std::set<std::string>> dependents_;
};

// The Python files under `directory` (recursively), named by their path relative to it, with an edge from
// each file to every file under the folder that one of its imports names ("{dotted path}.py", else
// "{dotted path}/__init__.py"). A file that does not parse stays a node without edges.
DependencyGraph scan_python_imports(const std::filesystem::path& directory);

// The services' graph; the defaults without a configuration.
DependencyGraph build_service_graph(const std::optional<ServiceConfig>& config = std::nullopt);

// A service configuration file: a JSON map from service name to the list of services it depends on.
// Throws std::runtime_error with the parse error (or what is wrong with the map).
ServiceConfig load_service_config(const std::filesystem::path& path);

// The default service graph as name -> dependents, for the impact analyzer.
std::map<std::string, std::vector<std::string>> service_dependents_graph();

// A list as Python prints it: ['API', 'VELK'].
std::string py_list_text(const std::vector<std::string>& items);

}  // namespace pipeline::orchestrator
