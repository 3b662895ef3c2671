#pragma once
// The Koopman layer around the brain engine's chat: before a message, the predictive cache may answer it
// at once; after each answer the cache, the attractor landscape, the free-energy meter and the
// neuromodulators learn from the exchange. With a thinking pipeline, the parallel worlds are wired to it.
//
// Threads: pre_chat and post_chat may run on several chat threads at once; the four objects they feed
// guard themselves, and the layer's counters are atomic. Nothing they do reaches the caller as an error.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/json.h"
#include "pipeline/brain/v2/language/language_engine.h"
#include "pipeline/brain/v2/store/reply_provenance.h"

namespace pipeline::brain::v2::koopman {

class PredictiveCodingEngine;
class AttractorLandscape;
class FreeEnergyCalculator;
class NeuromodulatorSystem;

// What a thinking run gives back: the answer (none when it found nothing) and its confidence.
struct ThinkOutcome {
    std::optional<std::string> answer;
    std::optional<double> confidence;
};

// The thinking pipeline as the layer sees it. think() is called from several world workers at once.
class ThinkingPipelineSlot {
  public:
    virtual ~ThinkingPipelineSlot() = default;
    virtual ThinkOutcome think(const std::string& question, const language::Intent& intent,
                               const common::Json& context) = 0;
};

struct PreChatHit {
    std::string answer;
    double confidence = 0;
    bool from_cache = true;
    store::ReplyProvenance provenance;  // the cached answer's: the turn checks it before serving
};

// The four shared objects; the process-wide ones by default (tests hand in their own).
struct KoopmanObjects {
    PredictiveCodingEngine* predictive = nullptr;
    AttractorLandscape* landscape = nullptr;
    FreeEnergyCalculator* free_energy = nullptr;
    NeuromodulatorSystem* neuromodulator = nullptr;
    static KoopmanObjects process_wide();
};

class KoopmanBrainLayer {
  public:
    // With a pipeline, the process-wide world engine is replaced by one whose processor thinks.
    explicit KoopmanBrainLayer(std::shared_ptr<ThinkingPipelineSlot> pipeline = nullptr,
                               double cache_threshold = 0.15,
                               KoopmanObjects objects = KoopmanObjects::process_wide());

    std::optional<PreChatHit> pre_chat(const std::string& message,
                                       std::optional<int> worlds_hint = std::nullopt);
    // `provenance` is the answer's; the answer is kept in the predictive cache only with a known one.
    void post_chat(const std::string& message, const std::string& answer, double confidence,
                   double elapsed_ms, bool success = true, const store::ReplyProvenance& provenance = {});
    common::Json stats() const;

    // The owner's self-thinking loop, told each chat's topic; absent by default.
    void set_topic_notifier(std::function<void(const std::string&)> notify_topic);
    const KoopmanObjects& objects() const { return objects_; }
    void set_enabled(bool enabled) { enabled_ = enabled; }

  private:
    std::shared_ptr<ThinkingPipelineSlot> pipeline_;
    const double cache_threshold_;
    KoopmanObjects objects_;
    std::atomic<bool> enabled_{true};
    std::atomic<int64_t> pre_hits_{0}, pre_misses_{0}, post_updates_{0};
    mutable std::mutex mu_;  // guards notify_topic_
    std::function<void(const std::string&)> notify_topic_;
};

}  // namespace pipeline::brain::v2::koopman
