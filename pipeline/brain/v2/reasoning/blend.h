#pragma once
// Blend engine: joins two stored procedures, typically of different domains, into a hybrid. When the first
// has a top-level loop, the second is called inside every such loop; otherwise the second runs after the
// first and its result is returned. It also ranks procedures of other domains as blending partners,
// preferring a similar step structure and different tags.
//
// Threads: every method may be called from any thread. `blend` and `auto_blend` add to the shared store and
// hold the store mutex exclusively; `find_blendable` holds it shared. The counters are guarded by `mu_`.

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"
#include "pipeline/brain/v2/reasoning/engine_ports.h"
#include "pipeline/brain/v2/store/writer_first_mutex.h"

namespace pipeline::brain::v2::store {
class ProcedureStore;
class ConnectionGraph;
}  // namespace pipeline::brain::v2::store

namespace pipeline::brain::v2::reasoning {

struct BlendResult {
    bool success = false;
    std::string new_name;
    std::string source_a;
    std::string source_b;
    std::string domain_a;  // empty when that procedure is missing
    std::string domain_b;
    std::string new_domain;
    std::string description;
    std::size_t steps_count = 0;

    // The nine fields under their own names.
    common::Json to_dict() const;
};

class BlendEngine : public EnginePort {
  public:
    // Missing stores are replaced by empty ones of the engine's own; the graph is held, never read.
    explicit BlendEngine(std::shared_ptr<store::ProcedureStore> procedures = nullptr,
                         std::shared_ptr<store::ConnectionGraph> graph = nullptr,
                         std::shared_ptr<store::WriterFirstMutex> store_mutex = nullptr);

    // Stores the hybrid under `new_name`, replacing any procedure of that name.
    BlendResult blend(const std::string& a, const std::string& b, const std::string& new_name,
                      const std::string& new_domain = "blended");
    // (name, score) of the best partners, best first; empty for an unknown procedure.
    std::vector<std::pair<std::string, double>> find_blendable(const std::string& name,
                                                               std::size_t top_n = 5) const;
    // The blend with the single best partner as "<name>_<partner>_blend"; no value without a partner.
    std::optional<BlendResult> auto_blend(const std::string& name);
    // {"total_blends", "successful_blends", "success_rate"}.
    common::Json stats() const override;

  private:
    BlendResult blend_locked(const std::string& a, const std::string& b, const std::string& new_name,
                             const std::string& new_domain);
    std::vector<std::pair<std::string, double>> rank_locked(const std::string& name, std::size_t top_n) const;

    std::shared_ptr<store::ProcedureStore> procedures_;
    std::shared_ptr<store::ConnectionGraph> graph_;
    std::shared_ptr<store::WriterFirstMutex> store_mu_;

    mutable std::mutex mu_;  // guards the two counters
    std::size_t total_ = 0;
    std::size_t successful_ = 0;
};

}  // namespace pipeline::brain::v2::reasoning
