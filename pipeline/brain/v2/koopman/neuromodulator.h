#pragma once
// The neuromodulator system: four parameters in 0.05..0.95 (dopamine, norepinephrine, serotonin,
// acetylcholine) that drift toward fixed targets after successes, failures, novel and urgent questions,
// and bias the parameter vector of each parallel world.
//
// Threads: every operation takes the system's lock, so the chat thread, world workers and the
// self-thinking loop may call at once. get_neuromodulator() is the process-wide system.

#include <array>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"

namespace pipeline::brain::v2::koopman {

struct Theta {
    double dopamine = 0.5;
    double norepinephrine = 0.5;
    double serotonin = 0.6;
    double acetylcholine = 0.5;

    double temperature() const { return 0.6 * dopamine + 0.4 * (1 - norepinephrine); }
    double abstraction() const { return 0.4 * dopamine + 0.6 * serotonin; }
    double learning_rate() const { return acetylcholine; }
    common::Json to_dict() const;
    // Known names are taken, others ignored; missing ones keep their defaults.
    static Theta from_dict(const common::Json& d);
};

struct WorldPreset {
    std::string_view key;
    Theta theta;
};
extern const std::array<WorldPreset, 8> WORLD_PRESETS;

struct NeuroUpdate {
    std::optional<bool> success;
    std::optional<double> response_time_ms;  // accepted, changes nothing
    std::optional<double> error_magnitude;
    bool is_novel = false;
    bool is_urgent = false;
};

class NeuromodulatorSystem {
  public:
    Theta state() const;
    Theta update(const NeuroUpdate& u);
    // 0.7 x the world's preset + 0.3 x the current state; an id with no preset uses the default Theta.
    Theta get_world_theta(std::string_view world_id) const;
    void reset();
    std::size_t history_size() const;

  private:
    mutable std::mutex mu_;  // guards state_ and history_
    Theta state_;
    std::deque<Theta> history_;
};

NeuromodulatorSystem& get_neuromodulator();

}  // namespace pipeline::brain::v2::koopman
