#pragma once
// Memory items in two layers whose strength fades exponentially with the time since last use: a short-term
// layer ("stm") that halves every 24 hours and a long-term layer that halves every 30 days. Use refreshes an
// item and raises its importance; important, often-used items move to the long-term layer; weak ones are
// pruned. In memory only. The manager guards its items, so the runner and a reflection running on a worker
// thread may share one; results are copies.

#include <tsl/ordered_map.h>

#include <cmath>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/json.h"

namespace pipeline::brain::memory {

// The memory-service client already names its reply items MemoryItem in this namespace; the decaying store's
// items live one level down.
namespace decay {

struct MemoryItem {
    std::string id;  // 12 hex characters
    std::string content;
    double importance = 0.0;  // 0..1
    int64_t access_count = 0;
    double created_at = 0.0;     // seconds since the epoch
    double last_accessed = 0.0;  // seconds since the epoch
    double decay_rate = 0.0;     // per hour
    std::string layer = "stm";   // "stm" or "ltm"

    common::Json to_dict() const;
};

}  // namespace decay

class MemoryDecayManager {
  public:
    using MemoryItem = decay::MemoryItem;

    static inline const double STM_DECAY_RATE = std::log(2.0) / 24.0;
    static inline const double LTM_DECAY_RATE = std::log(2.0) / 720.0;
    static constexpr double ACCESS_BOOST = 1.1;
    static constexpr double MAX_IMPORTANCE = 1.0;
    static constexpr double CONSOLIDATE_MIN_IMPORTANCE = 0.6;
    static constexpr int64_t CONSOLIDATE_MIN_ACCESS = 3;

    explicit MemoryDecayManager(common::Clock clock = common::system_clock());

    // Importance clamped to 0..1; any layer other than "stm" decays at the long-term rate.
    MemoryItem add(const std::string& content, double importance, const std::string& layer = "stm");
    // Refreshes the item and raises its importance by 10 % (at most 1.0); nothing for an unknown id.
    std::optional<MemoryItem> access(const std::string& id);
    // importance × e^(−rate × hours since last use), in 0..1.
    double get_strength(const MemoryItem& item) const;
    // Moves short-term items with importance above 0.6 and more than 3 uses to the long-term layer.
    std::vector<MemoryItem> consolidate();
    static bool should_consolidate(const MemoryItem& item) {
        return item.layer == "stm" && item.importance > CONSOLIDATE_MIN_IMPORTANCE &&
               item.access_count > CONSOLIDATE_MIN_ACCESS;
    }
    // Removes items weaker than `threshold`; returns how many.
    int64_t prune(double threshold = 0.1);
    // Items at least `min_strength` strong, strongest first.
    std::vector<MemoryItem> get_active(double min_strength = 0.2) const;
    // {stm_count, ltm_count, total, total_strength, pruned_count}
    common::Json stats() const;

  private:
    double strength_at(const MemoryItem& item, double now) const;

    common::Clock clock_;
    mutable std::mutex mu_;  // guards items_ and pruned_count_
    tsl::ordered_map<std::string, MemoryItem> items_;
    int64_t pruned_count_ = 0;
};

}  // namespace pipeline::brain::memory
