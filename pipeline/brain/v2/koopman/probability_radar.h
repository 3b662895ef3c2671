#pragma once
// The probability radar: scores a question against the keyword lists of seven worlds, turns the scores
// into probabilities, chooses the worlds to run (the meta world W8 always among them) and labels the
// question with a query type.
//
// Threads: scan() only reads its tables and counts atomically; get_radar() is the process-wide radar.

#include <array>
#include <atomic>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace pipeline::brain::v2::koopman {

inline constexpr std::array<std::string_view, 8> WORLD_IDS{"W1", "W2", "W3", "W4", "W5", "W6", "W7", "W8"};
inline constexpr double RADAR_ACTIVATE_THRESHOLD = 0.35;

struct RadarScan {
    std::string query;
    std::vector<std::pair<std::string, double>> world_probs;  // W1..W8 in order
    std::vector<std::string> active_worlds;
    double confidence = 0;
    std::string query_type;

    double prob(std::string_view world) const;
};

class ProbabilityRadar {
  public:
    RadarScan scan(const std::string& question);
    common::Json stats() const;

  private:
    std::atomic<int64_t> scans_{0};
};

ProbabilityRadar& get_radar();

}  // namespace pipeline::brain::v2::koopman
