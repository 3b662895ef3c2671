#pragma once
// Novelty scorer: how new and how useful a procedure is. Surprise is one minus its greatest similarity to
// a stored procedure of another name (tags and step structure), usefulness the share of its tests that
// pass, novelty a fixed mix of the two.
//
// Threads: every method may be called from any thread. A score runs the procedure's tests through the
// shared store's procedures (a CALL step reaches them), so it holds the store mutex exclusively; the store
// itself never changes. The counters are guarded by `mu_`.

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/json.h"
#include "pipeline/brain/v2/reasoning/engine_ports.h"
#include "pipeline/brain/v2/store/writer_first_mutex.h"

namespace pipeline::brain::v2::store {
class ConnectionGraph;
class ProcedureStore;
class ContrastMemory;
class CompressionEngine;
struct Procedure;
}  // namespace pipeline::brain::v2::store

namespace pipeline::brain::v2::reasoning {

inline constexpr double W_SURPRISE = 0.6;
inline constexpr double W_USEFULNESS = 0.4;
inline constexpr double W_TAG = 0.5;
inline constexpr double W_STRUCTURE = 0.5;
inline constexpr double DEFAULT_THRESHOLD = 0.3;

struct NoveltyScore {
    std::string procedure_name;
    double surprise = 0.0;
    double usefulness = 0.0;
    double novelty = 0.0;
    std::string reasoning;

    // {"procedure", "surprise", "usefulness", "novelty" (each 3 decimals), "reasoning"}.
    common::Json to_dict() const;
};

// Longest common subsequence of the two step-type sequences over the longer one's length; 0.0 when either
// has no steps.
double structure_similarity(const store::Procedure& a, const store::Procedure& b);

class NoveltyScorer : public EnginePort {
  public:
    // Missing stores are replaced by empty ones of the scorer's own; only the procedure store is read.
    explicit NoveltyScorer(std::shared_ptr<store::ConnectionGraph> graph = nullptr,
                           std::shared_ptr<store::ProcedureStore> procedures = nullptr,
                           std::shared_ptr<store::ContrastMemory> contrasts = nullptr,
                           std::shared_ptr<store::CompressionEngine> compression = nullptr,
                           std::shared_ptr<store::WriterFirstMutex> store_mutex = nullptr);

    // Rates a procedure, stored or not. Its own tests are run (never a stored namesake's); a test that
    // cannot run counts as failed.
    NoveltyScore score(const store::Procedure& procedure);
    // Highest novelty first (equal ones in the given order), at most top_n.
    std::vector<NoveltyScore> rank_novel(const std::vector<store::Procedure>& procedures,
                                         std::size_t top_n = 5);
    bool is_novel(const store::Procedure& procedure, double threshold = DEFAULT_THRESHOLD);
    // {"total_scored", "novel_count", "novel_rate"}.
    common::Json stats() const override;

  private:
    std::shared_ptr<store::ConnectionGraph> graph_;
    std::shared_ptr<store::ProcedureStore> procedures_;
    std::shared_ptr<store::ContrastMemory> contrasts_;
    std::shared_ptr<store::CompressionEngine> compression_;
    std::shared_ptr<store::WriterFirstMutex> store_mu_;

    mutable std::mutex mu_;  // guards the two counters
    std::size_t scored_ = 0;
    std::size_t novel_ = 0;
};

}  // namespace pipeline::brain::v2::reasoning
