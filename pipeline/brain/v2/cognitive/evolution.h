#pragma once
// A/B evolution: one experiment at a time on the brain engine's answering. For each query the caller runs
// the production path A and an experimental path B; the user only ever sees A's result. The engine judges
// which path did better on confidence, speed, self-sufficiency and richness, counts the wins, recommends
// promotion once B has won often enough, and makes B production only with the owner's approval. Nothing on
// the chat path calls it: it is a facility for an operator.
//
// The optional state file holds the counters and the experiment's name and description; it is written
// whole and atomically, and a damaged one is moved aside before anything replaces it.
//
// Threads: every method may be called from any thread. The experiment and the statistics sit behind `mu_`;
// the two paths run outside it.

#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "common/clock.h"
#include "common/json.h"

namespace pipeline::brain::v2::cognitive {

// The judgement of one query. `path_a` and `path_b` are the two paths' result maps, as they returned them.
struct ABResult {
    std::string query;
    common::Json path_a = common::Json::object();
    common::Json path_b = common::Json::object();
    std::string winner = "tie";  // "a", "b" or "tie"
    std::string reason;
};

struct Experiment {
    std::string name;
    std::string description;
    double created_at = 0.0;  // epoch seconds
    common::Json config_a = common::Json::object();
    common::Json config_b = common::Json::object();
};

struct ABStats {
    static constexpr std::size_t HISTORY_LIMIT = 200;

    int total = 0;
    int a_wins = 0;
    int b_wins = 0;
    int ties = 0;
    // {"winner", "query" (first 100 characters), "reason", "ts"}, the newest last.
    std::deque<common::Json> history;

    // Wins of B among the decided queries; ties do not count. 0.0 when nothing was decided.
    double b_win_rate() const;
    // {"total", "a_wins", "b_wins", "ties", "b_win_rate" (3 places)}
    common::Json to_dict() const;
};

class EvolutionEngine {
  public:
    // One path of the answering: the query in, a result map out ("confidence", "elapsed_ms",
    // "used_teacher", "response" are read; missing or mistyped ones count as 0, false or empty).
    using Path = std::function<common::Json(const std::string& query)>;

    // With a state path, loads it when it exists; without one, nothing is ever written.
    explicit EvolutionEngine(std::optional<std::filesystem::path> state_path = std::nullopt,
                             common::Clock clock = common::system_clock());

    bool has_experiment() const;
    // Replaces any running experiment and starts the statistics afresh.
    void start_experiment(const std::string& name, const std::string& description,
                          common::Json config_a = common::Json::object(),
                          common::Json config_b = common::Json::object());
    // Runs A, then B, judges and records. A path that throws propagates, and nothing is recorded.
    ABResult run_ab(const std::string& query, const Path& path_a, const Path& path_b);
    bool should_promote(int min_queries = 50, double min_win_rate = 0.6) const;
    // The caller that passes `owner_approved` answers for the approval coming from the owner.
    bool promote_b(bool owner_approved = false);
    bool rollback();
    // {"has_experiment", "stats"} and, with an experiment, "experiment" {"name", "description"} and
    // "recommendation".
    common::Json status() const;

    std::optional<Experiment> experiment() const;
    ABStats stats() const;

    // The judgement alone: (winner, reason).
    static std::pair<std::string, std::string> evaluate(const common::Json& a, const common::Json& b);

  private:
    void load();
    // Call with `mu_` held.
    void save_locked() const;
    void end_locked();

    const std::optional<std::filesystem::path> state_path_;
    const common::Clock clock_;

    mutable std::mutex mu_;  // guards experiment_ and stats_, and orders the state file's writes
    std::optional<Experiment> experiment_;
    ABStats stats_;
};

}  // namespace pipeline::brain::v2::cognitive
