#pragma once
// The abacus engine: wires the ten abacus pieces together in front of the chat path. A repeated,
// well-answered question costs a hash lookup and a signature check instead of a full thinking run.
//
// Thread-safe through one lock of its own: `process`, `maintain` and `status` take it, and callers that
// reach a piece directly (the hub's distiller lookup, outcome report, fusion inputs) hold `lock()` while
// they do. Every 100 processed queries one maintenance run starts on the background thread
// "abacus-maintain", holding the lock for the whole run.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "common/json.h"
#include "pipeline/brain/abacus/accumulator.h"
#include "pipeline/brain/abacus/buffer.h"
#include "pipeline/brain/abacus/carryover.h"
#include "pipeline/brain/abacus/causal.h"
#include "pipeline/brain/abacus/config.h"
#include "pipeline/brain/abacus/distiller.h"
#include "pipeline/brain/abacus/episodic.h"
#include "pipeline/brain/abacus/flash.h"
#include "pipeline/brain/abacus/lsh.h"
#include "pipeline/brain/abacus/predictor.h"
#include "pipeline/brain/abacus/quantizer.h"

namespace pipeline::brain::abacus {

// Processed queries between two background maintenance runs.
inline constexpr int64_t MAINTAIN_EVERY_N = 100;

class AbacusEngine {
  public:
    // Builds the pieces in order; each loads its file from the config's folder.
    explicit AbacusEngine(ConfigPtr config = AbacusConfig::from_settings());
    ~AbacusEngine();
    AbacusEngine(const AbacusEngine&) = delete;
    AbacusEngine& operator=(const AbacusEngine&) = delete;

    // One of the three result maps: "flash_hit", "pipeline" with a flash hint, or the plain "pipeline".
    // Only flash hits are counted here (good when the answer is over 10 characters); a pipeline query is counted by the caller's outcome report, which
    // knows whether the answer was good. Errors of the pieces reach the caller.
    common::Json process(std::string_view query, const std::string& user_id = "default");
    // The periodic maintenance; write failures reach the caller.
    common::Json maintain();
    // Writes every piece's file as it stands, with no maintenance: what a short run learned is kept at exit.
    // Write failures reach the caller.
    void save();
    common::Json status();

    // Held by callers reaching a piece directly.
    std::unique_lock<std::mutex> lock() { return std::unique_lock<std::mutex>(mutex_); }
    // Waits for a running background maintenance to end.
    void wait_for_maintenance();
    // Background runs started so far.
    int64_t maintenance_runs() const { return maintenance_runs_.load(); }

    const ConfigPtr& config() const { return config_; }

    // Processed queries between background runs; 0 turns them off (benchmarks time maintenance alone).
    // Set before the engine is shared.
    int64_t maintain_every = MAINTAIN_EVERY_N;

  private:
    common::Json maintain_locked();
    void start_maintenance();

    ConfigPtr config_;
    std::mutex mutex_;

  public:
    AbacusBuffer buffer;
    FlashLookup flash;
    CarryoverGate carryover;
    TrainingAccumulator accumulator;
    AbacusQuantizer quantizer;
    LSHIndex lsh;
    EpisodicMemory episodic;
    QueryPredictor predictor;
    Distiller distiller;
    CausalGraph causal;

  private:
    int64_t processed_ = 0;
    std::mutex thread_mutex_;
    std::thread maintenance_thread_;
    std::atomic<bool> maintenance_running_{false};
    std::atomic<int64_t> maintenance_runs_{0};
};

// True when the text holds an ASCII or Thai digit. Such queries never reuse a similar query's answer:
// two calculations that differ in one number look alike to the fuzzy index.
bool holds_digit(std::string_view text);

// True when every content word of the query (its lower-cased words less stop words and punctuation at
// their ends) occurs among the words of the stored question. A fuzzy match is served only then: "how do i
// recover a file in linux" looks like "how do i delete a file in linux" but asks something else.
bool content_words_covered(std::string_view query, std::string_view question);

}  // namespace pipeline::brain::abacus
