#pragma once
// The carry-over gate: a strongly activated domain lends value to related domains through a 24 x 24 byte
// matrix of relation weights (byte = floor(weight x 255), row-major, stored as carry_graph.bin). It starts
// from 28 built-in relations, learns from co-activation (Hebbian, rows normalised), loses weak links by
// pruning and names pairs where one domain could teach another.
// Not thread-safe: the engine calls the gate under its own lock.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "common/json.h"
#include "pipeline/brain/abacus/buffer.h"
#include "pipeline/brain/abacus/config.h"
#include "pipeline/brain/abacus/data_file.h"

namespace pipeline::brain::abacus {

class TrainingAccumulator;

inline constexpr std::size_t GRAPH_SIZE = NUM_COLUMNS * NUM_COLUMNS;

struct BuiltinRelation {
    std::string_view from;
    std::string_view to;
    double weight;
};
inline constexpr std::size_t NUM_BUILTIN_RELATIONS = 28;
extern const std::array<BuiltinRelation, NUM_BUILTIN_RELATIONS> BUILTIN_RELATIONS;

// "<from>-><to>" -> amount carried, in the order first carried.
using Propagations = std::vector<std::pair<std::string, int>>;

struct TransferCandidate {
    std::string from;
    std::string to;
    double weight;
};

class CarryoverGate {
  public:
    // Loads carry_graph.bin from the config's folder; any other size than 576 bytes gives the built-ins.
    explicit CarryoverGate(ConfigPtr config);

    // Carries strong columns into related ones and rewrites the context's columns (at most 4).
    Propagations propagate(AbacusContext& context);
    // (column, weight) with weight above 0, strongest first (ties in column order).
    std::vector<std::pair<std::string, double>> get_relations(std::string_view name) const;
    // Both directions become floor(weight x 255), clamped to 0..255. Names that are not columns are ignored.
    void set_relation(std::string_view from, std::string_view to, double weight);
    // Every existing outgoing relation of the column and its reverse gain `amount`, capped at 255.
    void boost(std::string_view name, int amount = 10);
    // Cuts every pair whose byte is above 0 and below max(1, floor(min_weight x 255)); returns the pairs cut.
    int prune_weak_edges(double min_weight = 0.02);
    // Up to 10 pairs where a strong, accurate domain could teach a weaker related one.
    std::vector<TransferCandidate> get_transfer_candidates(const TrainingAccumulator& accumulator) const;
    // Writes the 576 bytes (atomically). Throws std::runtime_error when the file cannot be written.
    void save();
    // True when a 576-byte file was read; otherwise the matrix stays as it was.
    bool load();
    common::Json stats() const;

    uint8_t byte(std::size_t from, std::size_t to) const { return graph_[from * NUM_COLUMNS + to]; }
    void set_byte(std::size_t from, std::size_t to, uint8_t value) {
        graph_[from * NUM_COLUMNS + to] = value;
    }
    const std::array<uint8_t, GRAPH_SIZE>& graph() const { return graph_; }
    // Replaces the matrix with the built-in relations.
    void reset_builtin();

  private:
    void hebbian_update(const std::vector<std::string>& names);

    ConfigPtr config_;
    DataFile file_;
    std::array<uint8_t, GRAPH_SIZE> graph_{};
};

}  // namespace pipeline::brain::abacus
