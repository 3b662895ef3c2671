#pragma once
// The world engine: runs the worlds a radar scan chose in a small thread pool through a processor
// function, each with its parameters biased by the neuromodulator state, and collapses the answers.
//
// Threads: run() may be called from several threads; each run starts at most four workers and waits for
// them at most the gather time (6 s). Workers still running then are abandoned, not joined: each holds
// shared ownership of what it uses (the engine's processor and the run's results). They are counted, and
// while more than the cap (8) are still running a run starts no new world and answers the fallback.
// get_world_engine() hands out the process-wide engine by shared pointer, so a run keeps its engine when
// the engine is replaced.

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "pipeline/brain/v2/koopman/koopman_core.h"
#include "pipeline/brain/v2/koopman/neuromodulator.h"
#include "pipeline/brain/v2/koopman/probability_radar.h"

namespace pipeline::brain::v2::koopman {

struct WorldConfig {
    std::string world_id;
    std::string name;
    Theta theta;
    std::string description;
};

const std::vector<WorldConfig>& default_worlds();
// The population standard deviation of the four values.
double tau_variance(const Theta& theta);

// (question, parameters) -> (answer text, score on a 0..10 scale). Called from worker threads.
using WorldProcessor = std::function<std::pair<std::string, double>(const std::string&, const Theta&)>;

// Echoes the question with the parameters' temperature; used until a real processor is installed.
std::pair<std::string, double> placeholder_processor(const std::string& question, const Theta& theta);

struct WorldRun {
    WorldAnswer winner;
    std::string method;
    std::vector<WorldAnswer> answers;
};

class WorldEngine : public std::enable_shared_from_this<WorldEngine> {
  public:
    static constexpr double WORLD_TIMEOUT = 3.0;
    static constexpr std::size_t MAX_WORKERS = 4;
    static constexpr int MAX_ABANDONED = 8;

    explicit WorldEngine(WorldProcessor processor = placeholder_processor,
                         NeuromodulatorSystem* neuromodulator = &get_neuromodulator(),
                         double gather_seconds = 2 * WORLD_TIMEOUT);

    WorldRun run(const std::string& question, const RadarScan& scan);
    WorldConfig create_new_world(const Theta& theta, const std::string& a = "W1", const std::string& b = "W4",
                                 double t = 0.5);
    std::vector<WorldConfig> worlds() const;

    // Workers of all engines given up on and still running.
    static int abandoned_workers();

  private:
    std::string world_name(const std::string& id) const;

    WorldProcessor processor_;
    NeuromodulatorSystem* neuro_;
    const double gather_seconds_;
    mutable std::mutex mu_;  // guards worlds_
    std::vector<WorldConfig> worlds_;
};

// The process-wide engine; created with the placeholder on first call, replaced by a new engine whenever
// a processor is given.
std::shared_ptr<WorldEngine> get_world_engine(WorldProcessor processor = nullptr);

}  // namespace pipeline::brain::v2::koopman
