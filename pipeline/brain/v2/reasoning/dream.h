#pragma once
// Dream engine: unusual connections between stored procedures. Each dream starts from a seed procedure, draws
// a few random partners and links the seed to each by shared step structure, shared tags, different domains
// or, by chance, a question whether one could stand in for the other; every dream gets a Thai insight and a
// usefulness score.
//
// Threads: every method may be called from any thread; the generator, the kept dreams and the running totals
// are guarded by `mu_`. The newest MAX_DREAMS dreams are kept; `stats()` counts all dreams ever made.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "common/json.h"

namespace pipeline::brain::v2::reasoning {

class ProcedureMap;

inline constexpr std::size_t MAX_DREAMS = 1000;
// The most dreams one call may ask for.
inline constexpr int MAX_DREAM_COUNT = 100;

struct DreamFragment {
    std::string source_proc;
    std::string target_proc;
    std::string connection_type;  // "structure", "tag" or "random"
    std::string description;
    double novelty = 0.0;
};

struct Dream {
    std::string seed_topic;
    std::vector<DreamFragment> fragments;
    std::string insight;
    double usefulness = 0.0;
};

struct DreamResult {
    std::vector<Dream> dreams;
    std::string best_insight;
    std::size_t new_connections = 0;

    // "Dream: <n> ฝัน | connections ใหม่: <n> | insight: <first 50 characters of the best insight>"
    std::string summary() const;
};

class DreamEngine {
  public:
    // `creativity_level` is the chance of a random question fragment. `seed` fixes the generator (a random
    // seed without one).
    explicit DreamEngine(double creativity_level = 0.7, std::optional<std::uint64_t> seed = std::nullopt);

    // `count` dreams over the procedures; `seed` fixes every dream's seed topic. Fewer than two procedures
    // give an empty result. Throws std::invalid_argument for a count above MAX_DREAM_COUNT.
    DreamResult dream(const ProcedureMap& procedures, int count = 5,
                      const std::optional<std::string>& seed = {});
    // Ten dreams at creativity 1.0; the engine's own level is left as it was.
    DreamResult nightly_dream(const ProcedureMap& procedures);
    // The kept dreams, most useful first (equal ones in the order made), at most `top_n`.
    std::vector<Dream> get_best_dreams(std::size_t top_n = 5) const;
    // {"total_dreams", "creativity_level", "avg_usefulness", "best_insight"}
    common::Json stats() const;

  private:
    DreamResult dream_locked(const ProcedureMap& procedures, int count,
                             const std::optional<std::string>& seed, double creativity);
    std::optional<DreamFragment> fragment(const ProcedureMap& procedures, const std::string& s,
                                          const std::string& t, double creativity);

    double creativity_level_;
    mutable std::mutex mu_;  // guards everything below
    std::mt19937_64 rng_;
    std::deque<Dream> dreams_;
    std::size_t total_dreams_ = 0;
    double usefulness_sum_ = 0.0;
    std::optional<double> best_usefulness_;
    std::string best_insight_;
};

}  // namespace pipeline::brain::v2::reasoning
