#pragma once
// Directed edges between domains, meaning that improvements of one domain are followed by improvements of
// another, inferred from the times of accuracy changes; strong edges become carry-over relations. Stored
// in the abacus folder's causal_graph.json. Not thread-safe: the engine calls it under its own lock.

#include <tsl/ordered_map.h>

#include <cstdint>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "common/json.h"
#include "pipeline/brain/abacus/config.h"
#include "pipeline/brain/abacus/data_file.h"

namespace pipeline::brain::abacus {

class CarryoverGate;

struct CausalEdge {
    double strength = 0.0;
    int64_t evidence = 0;
    double updated = 0.0;
};

struct CausalObservation {
    std::string domain;
    double timestamp = 0.0;
    double delta = 0.0;
};

class CausalGraph {
  public:
    using Targets = tsl::ordered_map<std::string, CausalEdge>;

    // Loads causal_graph.json from the config's folder (no edges when missing or damaged).
    explicit CausalGraph(ConfigPtr config);

    void record_observation(const std::string& domain, double delta);
    // The edges set by this run: (from, to, strength).
    std::vector<std::tuple<std::string, std::string, double>> infer_causation(double window_seconds = 3600);
    std::vector<std::pair<std::string, double>> get_causes(const std::string& domain) const;
    std::vector<std::pair<std::string, double>> get_effects(const std::string& domain) const;
    // Every edge above 0.3 with evidence of at least 5 becomes a relation both ways.
    void update_carryover(CarryoverGate& gate) const;
    common::Json stats() const;
    // Writes causal_graph.json atomically. Throws std::runtime_error when it cannot be written.
    void save();

    const tsl::ordered_map<std::string, Targets>& edges() const { return edges_; }
    std::size_t observations() const { return observations_.size(); }

  private:
    void load();

    ConfigPtr config_;
    DataFile file_;
    tsl::ordered_map<std::string, Targets> edges_;
    std::vector<CausalObservation> observations_;
};

}  // namespace pipeline::brain::abacus
