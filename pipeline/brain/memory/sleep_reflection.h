#pragma once
// One "sleep" cycle over the pipeline's memory: consolidates strong short-term items, prunes weak ones,
// counts the facts in a batch of recent outputs and turns keywords that recur across outputs into short
// lessons. A reflector shares its decay manager and fact extractor (both safe across threads), so `areflect`
// can run on a worker thread while the caller keeps using the manager.

#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "pipeline/brain/memory/fact_extractor.h"
#include "pipeline/brain/memory/memory_decay.h"

namespace pipeline::brain::memory {

struct ReflectionResult {
    int64_t consolidated_count = 0;
    int64_t pruned_count = 0;
    int64_t facts_extracted = 0;
    std::vector<std::string> lessons;
    double duration_seconds = 0.0;  // rounded to 4 decimals

    common::Json to_dict() const;
};

class SleepReflector {
  public:
    // Missing collaborators are created for this reflector alone.
    explicit SleepReflector(std::shared_ptr<MemoryDecayManager> memory = nullptr,
                            std::shared_ptr<FactExtractor> extractor = nullptr);

    ReflectionResult reflect(const std::vector<std::string>& recent_outputs,
                             std::size_t max_items = 50) const;
    // The same on a named worker thread that shares ownership of the collaborators; the future is ready when
    // the cycle ends (it does not block on destruction).
    std::future<ReflectionResult> areflect(std::vector<std::string> recent_outputs,
                                           std::size_t max_items = 50) const;
    // At least `min_interval_hours` since `last_reflection` (seconds since the epoch).
    static bool should_reflect(double last_reflection, double min_interval_hours = 1.0,
                               double now = common::now());

    // The recurring keywords of the outputs as lessons (keywords found in at least two outputs, among the
    // five most frequent).
    static std::vector<std::string> lessons_of(const std::vector<std::string>& outputs);

    const std::shared_ptr<MemoryDecayManager>& memory() const { return memory_; }

  private:
    std::shared_ptr<MemoryDecayManager> memory_;
    std::shared_ptr<FactExtractor> extractor_;
};

// One cycle with a fresh manager and extractor.
ReflectionResult run_reflection(const std::vector<std::string>& recent_outputs);

}  // namespace pipeline::brain::memory
