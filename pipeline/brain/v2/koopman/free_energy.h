#pragma once
// The free-energy meter: a running score F in 0..1 made of the recent prediction error and the number of
// active attractors, with a status (confused, learning, stable) and a trend over the last 20 updates.
//
// Threads: every operation takes the meter's lock. get_free_energy() is the process-wide meter.

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace pipeline::brain::v2::koopman {

struct FreeEnergyState {
    double timestamp = 0;
    double prediction_error = 0;
    double model_complexity = 0;
    double total_F = 0;
    std::string status;
    std::string action;
};

struct FreeEnergyReport {
    double current_F = 0.5;
    double avg_F_recent = 0.5;
    std::string trend;
    std::string status;
    int n_active_eigenfunctions = 0;
    std::vector<std::string> recommendations;
};

class FreeEnergyCalculator {
  public:
    static constexpr std::size_t WINDOW = 100;
    static constexpr double HIGH_F = 0.7;
    static constexpr double LOW_F = 0.2;

    // n absent: keep the last number of active eigenfunctions.
    FreeEnergyState update(double prediction_error, std::optional<int> n_active = std::nullopt);
    FreeEnergyReport report() const;
    double current_F() const;
    bool is_confused() const { return current_F() > HIGH_F; }
    bool is_stable() const { return current_F() < LOW_F; }

  private:
    mutable std::mutex mu_;  // guards everything below
    std::deque<FreeEnergyState> states_;
    int n_active_ = 0;
    int max_eigenfunctions_ = 100;
};

FreeEnergyCalculator& get_free_energy();

}  // namespace pipeline::brain::v2::koopman
