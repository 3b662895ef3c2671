/*
 * Tidies stored memories and sums up recent outputs as counts and recurring keywords. reflect does
 * the work in one pass: it consolidates and prunes through the memory manager, extracts facts from
 * each kept output, then derives lessons from their keywords. areflect runs the same pass on a
 * detached thread and hands back a future. The reflector holds shared pointers to its manager and
 * extractor, so copies of it work on the same objects.
 */
#include "pipeline/brain/memory/sleep_reflection.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <thread>

#include "common/log.h"
#include "common/num.h"
#include "common/text.h"
#include "common/thread.h"
#include "pipeline/brain/memory/sleep_reflection_tables.h"

namespace pipeline::brain::memory {
namespace {

spdlog::logger& sleep_reflection_log() { return common::logger("pipeline.brain.sleep_reflection"); }

std::vector<std::string> keywords_of(const std::string& text) {
    // Built on the first call and then reused. The views point into the table's own text, which
    // has to stay alive as long as the set.
    static const std::set<std::string_view> stops(tables::REFLECTION_STOP_WORDS.begin(),
                                                  tables::REFLECTION_STOP_WORDS.end());
    std::vector<std::string> out;
    for (const auto& token : common::split(common::lower(text))) {
        std::string word = common::strip(token, ".,;:!?\"'()[]{}");
        // Length is counted in code points, not bytes, after punctuation is stripped from the
        // ends; punctuation inside a word stays, as in "don't".
        if (common::cp_length(word) < 3 || stops.count(word)) continue;
        out.push_back(std::move(word));
    }
    return out;
}

}  // namespace

common::Json ReflectionResult::to_dict() const {
    return {{"consolidated_count", consolidated_count},
            {"pruned_count", pruned_count},
            {"facts_extracted", facts_extracted},
            {"lessons", lessons},
            {"duration_seconds", duration_seconds}};
}

// A null argument is replaced by a new object, so reflect can use both pointers without a check.
SleepReflector::SleepReflector(std::shared_ptr<MemoryDecayManager> memory,
                               std::shared_ptr<FactExtractor> extractor)
    : memory_(memory ? std::move(memory) : std::make_shared<MemoryDecayManager>()),
      extractor_(extractor ? std::move(extractor) : std::make_shared<FactExtractor>()) {}

// Counts total uses and distinct outputs separately. For "cache miss cache" and "cache hit", and
// if "cache" is no stop word, it is counted 3 times in 2 outputs and gives a lesson; "miss" and
// "hit", found in one output each, give none.
std::vector<std::string> SleepReflector::lessons_of(const std::vector<std::string>& outputs) {
    std::vector<std::string> order;  // first appearance
    std::map<std::string, int64_t> counts;
    std::map<std::string, int64_t> outputs_with;
    for (const auto& text : outputs) {
        std::set<std::string> in_this;
        for (auto& k : keywords_of(text)) {
            // A count of 0 before the increment marks the first sighting, so a word enters the
            // order once.
            if (counts[k]++ == 0) order.push_back(k);
            // The set is new for each output, so a word repeated within one output adds 1 here.
            if (in_this.insert(k).second) outputs_with[k] += 1;
        }
    }
    // The stable sort leaves words with equal counts in order of first appearance, which keeps the
    // result repeatable.
    std::stable_sort(order.begin(), order.end(),
                     [&](const std::string& a, const std::string& b) { return counts[a] > counts[b]; });
    // The cut to five comes before the two-output test, so a word frequent in a single output
    // takes up a place and fewer than five lessons may result.
    if (order.size() > 5) order.resize(5);
    std::vector<std::string> lessons;
    for (const auto& k : order) {
        if (outputs_with[k] < 2) continue;
        lessons.push_back("Pattern: '" + k + "' appeared " + std::to_string(counts[k]) + " times across " +
                          std::to_string(outputs_with[k]) + " outputs");
    }
    return lessons;
}

ReflectionResult SleepReflector::reflect(const std::vector<std::string>& recent_outputs,
                                         std::size_t max_items) const {
    const auto started = std::chrono::steady_clock::now();
    // Takes items from the front of the list; the min keeps the end iterator inside it when
    // max_items is larger.
    const std::vector<std::string> kept(recent_outputs.begin(),
                                        recent_outputs.begin() + std::min(max_items, recent_outputs.size()));
    sleep_reflection_log().info("Sleep reflection started — {} outputs to process", kept.size());
    ReflectionResult result;
    // Consolidating and pruning take no outputs, so they run even for an empty list and max_items
    // does not limit them.
    result.consolidated_count = static_cast<int64_t>(memory_->consolidate().size());
    result.pruned_count = memory_->prune();
    for (const auto& text : kept)
        result.facts_extracted += static_cast<int64_t>(extractor_->extract_facts(text).size());
    result.lessons = lessons_of(kept);
    sleep_reflection_log().info("Reflection complete — consolidated={} pruned={} facts={} lessons={}",
                                result.consolidated_count, result.pruned_count, result.facts_extracted,
                                result.lessons.size());
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    result.duration_seconds = common::py_round(elapsed, 4);
    return result;
}

std::future<ReflectionResult> SleepReflector::areflect(std::vector<std::string> recent_outputs,
                                                       std::size_t max_items) const {
    // A promise can only be moved; sharing it keeps the lambda copyable and the promise alive
    // after this method returns.
    auto promise = std::make_shared<std::promise<ReflectionResult>>();
    auto future = promise->get_future();
    // A copy of this reflector shares the manager and extractor, so the worker never outlives what it uses.
    common::start_thread("sleep-reflect", [self = *this, outputs = std::move(recent_outputs), max_items, promise] {
        // An exception leaving a detached thread would end the process; stored in the promise, it
        // is rethrown to whoever calls get() on the future.
        try {
            promise->set_value(self.reflect(outputs, max_items));
        } catch (...) {
            promise->set_exception(std::current_exception());
        }
    }).detach();
    // Unlike a future from std::async, this one does not wait for the work when it is destroyed.
    return future;
}

// Both times are in seconds and the interval in hours: 7200 seconds apart is 2.0, which satisfies
// an interval of exactly 2.
bool SleepReflector::should_reflect(double last_reflection, double min_interval_hours, double now) {
    return (now - last_reflection) / 3600.0 >= min_interval_hours;
}

ReflectionResult run_reflection(const std::vector<std::string>& recent_outputs) {
    return SleepReflector().reflect(recent_outputs);
}

}  // namespace pipeline::brain::memory
