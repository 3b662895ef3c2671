/*
 * Holds the items in an insertion-ordered map behind one mutex and never stores a strength.
 * Strength is worked out on demand from an item's importance, decay rate and last use, so the
 * passing of time changes no stored field. Adding sets those three inputs, access refreshes two of
 * them, and consolidation changes the rate. Pruning, listing and statistics take one clock reading
 * before they lock, so all items in a pass are measured at the same moment.
 */
#include "pipeline/brain/memory/memory_decay.h"

#include <algorithm>

#include "common/num.h"
#include "common/random.h"

namespace pipeline::brain::memory {

common::Json decay::MemoryItem::to_dict() const {
    return {{"id", id},
            {"content", content},
            {"importance", importance},
            {"access_count", access_count},
            {"created_at", created_at},
            {"last_accessed", last_accessed},
            {"decay_rate", decay_rate},
            {"layer", layer}};
}

MemoryDecayManager::MemoryDecayManager(common::Clock clock) : clock_(std::move(clock)) {}

MemoryDecayManager::MemoryItem MemoryDecayManager::add(const std::string& content, double importance,
                                                       const std::string& layer) {
    MemoryItem item;
    item.id = common::random_hex(6);
    item.content = content;
    item.importance = std::clamp(importance, 0.0, 1.0);
    // Both times come from a single clock reading, so a new item has age zero and starts at its
    // full importance.
    item.created_at = item.last_accessed = clock_();
    item.layer = layer;
    item.decay_rate = layer == "stm" ? STM_DECAY_RATE : LTM_DECAY_RATE;
    std::lock_guard lock(mu_);
    items_[item.id] = item;
    return item;
}

std::optional<MemoryDecayManager::MemoryItem> MemoryDecayManager::access(const std::string& id) {
    const double now = clock_();
    std::lock_guard lock(mu_);
    auto it = items_.find(id);
    if (it == items_.end()) return std::nullopt;
    // The map's iterators give only const access through it->second; value() is the way to change
    // an item in place.
    MemoryItem& item = it.value();
    item.last_accessed = now;
    item.access_count += 1;
    // The boost compounds with each use until the cap: 0.95 x 1.1 = 1.045 is stored as 1.0.
    item.importance = std::min(item.importance * ACCESS_BOOST, MAX_IMPORTANCE);
    return item;
}

double MemoryDecayManager::strength_at(const MemoryItem& item, double now) const {
    const double hours = (now - item.last_accessed) / 3600.0;
    // With importance 0.4 at the short-term rate, 24 hours give 0.4 x 0.5 = 0.2. A last use later
    // than `now` makes the hours negative and the exponential greater than 1; the clamp then holds
    // the result at 1.0.
    return std::clamp(item.importance * std::exp(-item.decay_rate * hours), 0.0, 1.0);
}

// Works on the caller's copy without the lock, so an access made after that copy was taken does
// not show in the result.
double MemoryDecayManager::get_strength(const MemoryItem& item) const { return strength_at(item, clock_()); }

std::vector<MemoryDecayManager::MemoryItem> MemoryDecayManager::consolidate() {
    std::vector<MemoryItem> moved;
    std::lock_guard lock(mu_);
    for (auto it = items_.begin(); it != items_.end(); ++it) {
        MemoryItem& item = it.value();
        if (!should_consolidate(item)) continue;
        item.layer = "ltm";
        // The last use stays as it was, so the slower rate applies to the whole idle time and the
        // strength rises at once: importance 0.8 after 24 idle hours goes from 0.4 to about 0.78.
        item.decay_rate = LTM_DECAY_RATE;
        moved.push_back(item);
    }
    return moved;
}

int64_t MemoryDecayManager::prune(double threshold) {
    const double now = clock_();
    std::lock_guard lock(mu_);
    int64_t removed = 0;
    for (auto it = items_.begin(); it != items_.end();) {
        if (strength_at(it->second, now) < threshold) {
            // erase returns the position after the removed item, so only the other branch advances
            // the iterator.
            it = items_.erase(it);
            ++removed;
        } else {
            ++it;
        }
    }
    pruned_count_ += removed;
    return removed;
}

std::vector<MemoryDecayManager::MemoryItem> MemoryDecayManager::get_active(double min_strength) const {
    const double now = clock_();
    std::vector<std::pair<double, MemoryItem>> active;
    {
        std::lock_guard lock(mu_);
        for (const auto& [id, item] : items_) {
            const double s = strength_at(item, now);
            if (s >= min_strength) active.emplace_back(s, item);
        }
    }
    // Sorting works on copies after the lock is released. Being stable, it leaves items of equal
    // strength in the order they were added.
    std::stable_sort(active.begin(), active.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<MemoryItem> out;
    for (auto& [s, item] : active) out.push_back(std::move(item));
    return out;
}

common::Json MemoryDecayManager::stats() const {
    const double now = clock_();
    std::lock_guard lock(mu_);
    int64_t stm = 0, ltm = 0;
    double total = 0.0;
    for (const auto& [id, item] : items_) {
        (item.layer == "stm" ? stm : ltm) += 1;
        total += strength_at(item, now);
    }
    return {{"stm_count", stm},
            {"ltm_count", ltm},
            {"total", static_cast<int64_t>(items_.size())},
            {"total_strength", common::py_round(total, 4)},
            {"pruned_count", pruned_count_}};
}

}  // namespace pipeline::brain::memory
