#pragma once
// Analogy engine: finds stored procedures that resemble a new problem (shared tags, nearness in the
// knowledge graph, richness of step structure, parameter fit; a procedure the contrast memory lists as wrong
// for one of the problem's tags is penalised) and adapts one into a new stored procedure by substituting
// whole argument values.
//
// Threads: every method may be called from any thread. `adapt` and `find_and_adapt` add, test and remove
// procedures and hold the store mutex exclusively; `find_similar` and `graph_proximity` hold it shared. The
// history and counters are guarded by `mu_`.

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "pipeline/brain/v2/reasoning/engine_ports.h"
#include "pipeline/brain/v2/store/procedure_store.h"
#include "pipeline/brain/v2/store/writer_first_mutex.h"

namespace pipeline::brain::v2::store {
class ConnectionGraph;
class ContrastMemory;
}  // namespace pipeline::brain::v2::store

namespace pipeline::brain::v2::reasoning {

struct AnalogyMatch {
    std::string source_procedure;
    double similarity_score = 0.0;
    std::vector<std::string> match_reasons;
    std::vector<std::string> adaptations_needed;

    // {"source", "similarity" (3 decimals), "reasons", "adaptations"}.
    common::Json to_dict() const;
};

struct AdaptResult {
    std::string original;
    std::string adapted_name;
    std::optional<store::Procedure> procedure;
    bool success = false;
    bool test_passed = false;
    std::vector<std::string> steps_taken;
    double elapsed_ms = 0.0;

    // {"original", "adapted_name", "success", "test_passed", "steps", "elapsed_ms"}.
    common::Json to_dict() const;
};

class AnalogyEngine : public EnginePort {
  public:
    static constexpr double W_TAGS = 0.35;
    static constexpr double W_GRAPH = 0.25;
    static constexpr double W_STRUCTURE = 0.25;
    static constexpr double W_PARAMS = 0.15;
    static constexpr double SIMILARITY_THRESHOLD = 0.3;

    // Missing stores are replaced by empty ones of the engine's own, a missing mutex likewise.
    explicit AnalogyEngine(std::shared_ptr<store::ConnectionGraph> graph = nullptr,
                           std::shared_ptr<store::ProcedureStore> procedures = nullptr,
                           std::shared_ptr<store::ContrastMemory> contrasts = nullptr,
                           std::shared_ptr<store::WriterFirstMutex> store_mutex = nullptr);

    // Stored procedures scoring at least SIMILARITY_THRESHOLD, best first, at most `top_n`. Without tags the
    // problem's own words are its tags; without params it has none.
    std::vector<AnalogyMatch> find_similar(
        const std::string& problem, const std::vector<std::string>& tags = {},
        const std::optional<std::vector<std::string>>& params = std::nullopt, std::size_t top_n = 5);
    // `substitutions` maps whole argument values to new ones; `tests` is a list of {"inputs", "expected"}.
    AdaptResult adapt(const AnalogyMatch& match, const std::string& new_name,
                      const std::optional<std::vector<std::string>>& new_params = std::nullopt,
                      const std::string& new_description = "",
                      const common::Json& substitutions = common::Json::object(),
                      const common::Json& tests = common::Json::array());
    // The first successful adaptation among the three best matches, or nothing.
    std::optional<AdaptResult> find_and_adapt(
        const std::string& problem, const std::string& new_name, const std::vector<std::string>& tags = {},
        const std::optional<std::vector<std::string>>& params = std::nullopt,
        const common::Json& substitutions = common::Json::object(),
        const common::Json& tests = common::Json::array());
    // 1 / (1 + links) of the shortest directed path of at most 4 links between the problem's node and the
    // procedure's node, either way; 0 when there is none. One path search per call.
    double graph_proximity(const std::string& problem, const std::string& procedure_name) const;
    // {"total_searches", "total_matches", "total_adaptations", "successful_adaptations", "success_rate",
    //  "adaptation_history"}.
    common::Json stats() const override;

  private:
    struct Proximity;
    std::vector<AnalogyMatch> find_locked(const std::string& problem, const std::vector<std::string>& tags,
                                          const std::optional<std::vector<std::string>>& params,
                                          std::size_t top_n);
    AdaptResult adapt_locked(const AnalogyMatch& match, const std::string& new_name,
                             const std::optional<std::vector<std::string>>& new_params,
                             const std::string& new_description, const common::Json& substitutions,
                             const common::Json& tests);
    double proximity_locked(const std::string& problem, const std::string& procedure_name) const;

    std::shared_ptr<store::ConnectionGraph> graph_;
    std::shared_ptr<store::ProcedureStore> procedures_;
    std::shared_ptr<store::ContrastMemory> contrasts_;
    std::shared_ptr<store::WriterFirstMutex> store_mu_;

    mutable std::mutex mu_;              // guards the history and the counters
    std::vector<common::Json> history_;  // the newest adaptations
    std::size_t history_total_ = 0;
    std::size_t searches_ = 0;
    std::size_t matches_ = 0;
    std::size_t adaptations_ = 0;
    std::size_t successful_ = 0;
};

// Tags of a problem text: lower-cased, "_" and "-" read as spaces, without stop words and one-letter words.
std::vector<std::string> analogy_problem_tags(const std::string& problem);
// A copy of `value` with every text equal to a key of `substitutions` replaced by its value, through maps
// and through maps and texts inside lists. Throws std::invalid_argument past the store's nesting cap.
common::Json substitute_values(const common::Json& value, const common::Json& substitutions);

}  // namespace pipeline::brain::v2::reasoning
